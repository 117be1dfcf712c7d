// The operator tree below SQL text: cursors of scans and joins of every
// kind, and the checks of the operator interface that no statement reaches.
#include "engine/sql/relational_operator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/script_processor.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// The constructor empties the database and creates table a, whose ids are stored in the order 2,
// 1, 3. It also creates table b, which holds id 1 twice and an id 4 that a lacks. The destructor
// empties the database again, and copying is forbidden.
struct MemoryDb : TSqlDatabase {
  MemoryDb() {
    DropAll();
    TSQLScriptProcessor(
        "CREATE TABLE a (id INTEGER, name STRING(5));"
        "CREATE TABLE b (id INTEGER, x STRING(5));"
        "INSERT INTO a VALUES (2, 'b'); INSERT INTO a VALUES (1, 'a');"
        "INSERT INTO a VALUES (3, 'c'); INSERT INTO b VALUES (3, 'x3');"
        "INSERT INTO b VALUES (1, 'x1'); INSERT INTO b VALUES (1, 'x2');"
        "INSERT INTO b VALUES (4, 'x4')",
        nullptr)
        .ExecuteAll(*this);
    // BeginStatement follows the setup script, so it runs after ExecuteAll has filled both tables.
    BeginStatement();
  }
  ~MemoryDb() override { DropAll(); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;
};

// NativeCode returns the native code of an ETblException thrown by run, or 0 when nothing is
// thrown. Other exceptions pass through.
int NativeCode(const std::function<void()>& run) {
  try {
    run();
  } catch (const ETblException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

// Every row of the operator, its columns' text joined by "|".
std::vector<std::string> Rows(TVazuAO& op) {
  std::vector<std::string> rows;
  for (op.First(); !op.Eof(); op.Next()) {
    std::string row;
    for (int i = 0; i < op.ColumnCount(); ++i) {
      // The separator goes only between columns, so an empty value still takes its place, as in
      // "2|b||".
      row += (i ? "|" : "") + ValueDisplayText(op.ReadValue(i, true));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(SqlOperators, ScanCursorWalksStoredRowsAndCountsThem) {
  MemoryDb db;
  TSqlRowContext ctx(&db);
  TVazuAOTable scan(ctx, db.Open("a"), "a", "");
  // A scan gives rows in stored order, not sorted by id.
  EXPECT_EQ(Rows(scan), (std::vector<std::string>{"2|b", "1|a", "3|c"}));
  EXPECT_EQ(scan.RecordCount(), 3);
  // Counting leaves the cursor on the first row.
  EXPECT_EQ(ValueDisplayText(scan.ReadValue(1, true)), "b");
  std::vector<int> found;
  // "NAME" and "A" match the column name and the table name "a" whatever their case, giving one
  // column at index 1.
  EXPECT_EQ(scan.FindColumns("NAME", "A", false, &found, true), 1);
  EXPECT_EQ(found, std::vector<int>{1});
  EXPECT_FALSE(scan.Columns[1].Hidden);
  // The table name "b" does not match this scan of "a", so no column is counted.
  EXPECT_EQ(scan.FindColumns("name", "b", false, nullptr, false), 0);
  // "*" with the true flag counts both columns of a.
  EXPECT_EQ(scan.FindColumns("*", "", true, nullptr, false), 2);
}

TEST(SqlOperators, JoinKindsGiveTheirRowsInKeyOrder) {
  struct Case {
    int Kind;
    std::vector<std::string> Rows;
  };
  // Rows come in key order. The two b rows with id 1 pair with a's row 1. Left and full joins keep
  // a's id 2 with empty b columns, and right and full joins keep b's id 4 with empty a columns.
  const Case cases[] = {
      {join_kind::kInner, {"1|a|1|x1", "1|a|1|x2", "3|c|3|x3"}},
      {join_kind::kLeft, {"1|a|1|x1", "1|a|1|x2", "2|b||", "3|c|3|x3"}},
      {join_kind::kRight, {"1|a|1|x1", "1|a|1|x2", "3|c|3|x3", "||4|x4"}},
      {join_kind::kFull, {"1|a|1|x1", "1|a|1|x2", "2|b||", "3|c|3|x3", "||4|x4"}},
  };
  for (const auto& c : cases) {
    MemoryDb db;
    TSqlRowContext ctx(&db);
    auto left = std::make_unique<TVazuAOTable>(ctx, db.Open("a"), "a", "");
    auto right = std::make_unique<TVazuAOTable>(ctx, db.Open("b"), "b", "");
    TVazuAOJoin join(ctx, std::move(left), std::move(right), c.Kind);
    auto cmp = std::make_unique<TETblExprNodeComparison>(op::kEqual);
    cmp->Add(std::make_unique<TETblExprNodeField>("a", "id"));
    cmp->Add(std::make_unique<TETblExprNodeField>("b", "id"));
    // Keys holds raw pointers to cmp's children. They stay valid after cmp moves into join.On,
    // because moving the unique_ptr does not move the node it owns.
    cmp->Bind(&ctx);
    join.Keys.emplace_back(cmp->Children[0].get(), cmp->Children[1].get());
    join.On.push_back(std::move(cmp));
    EXPECT_EQ(Rows(join), c.Rows) << "join kind " << c.Kind;
    EXPECT_EQ(join.RecordCount(), static_cast<std::int64_t>(c.Rows.size()));
  }
  MemoryDb db;
  TSqlRowContext ctx(&db);
  TVazuAOJoin cross(ctx, std::make_unique<TVazuAOTable>(ctx, db.Open("a"), "a", ""),
                    std::make_unique<TVazuAOTable>(ctx, db.Open("b"), "b", ""), join_kind::kCross);
  // A cross join pairs 3 rows of a with 4 rows of b, giving 12 rows.
  EXPECT_EQ(cross.RecordCount(), 12);
  // Index 3 follows a's two columns and b's id, so it names b's x.
  EXPECT_EQ(cross.GetColumnName(3, true), "x");
}

// Keys are found by value whichever way the table answers: by hash while
// every key is plain, through the ordered map once one is not.
TEST(SqlOperators, KeyTableFindsEqualKeysInStoringOrder) {
  auto text = [](const char* t) {
    TETblValue v;
    v.SetString(t);
    return v;
  };
  // Only the three listed widths set a value, and any other type leaves v untouched.
  auto whole = [](std::int64_t n, FieldType type) {
    TETblValue v;
    if (type == FieldType::ftSmallint) v.SetSmallInt(static_cast<std::int16_t>(n));
    if (type == FieldType::ftInteger) v.SetInteger(static_cast<std::int32_t>(n));
    if (type == FieldType::ftLargeint) v.SetLargeInt(n);
    return v;
  };
  TETblValue null;
  null.SetNull(FieldType::ftString);
  for (const bool spoil : {false, true}) {
    TSqlKeyTable table(2);
    std::vector<TSqlRow> keys;
    for (int i = 0; i < 40; ++i) {
      // Even i stores "ab " and odd i stores "ab", with i % 10 as the number. So ("ab", 3) sits at
      // i = 3, 13, 23, 33, which maps to rows 103 to 133. The key ("ab", 4) never occurs, because
      // 4 is always even.
      keys.push_back({text(i % 2 ? "ab" : "ab "), whole(i % 10, FieldType::ftInteger)});
    }
    for (std::size_t i = 0; i < keys.size(); ++i) table.Insert(keys[i], 100 + i);
    // A NULL or a non-ASCII text leaves the hash for the ordered map.
    if (spoil) {
      table.Insert(TSqlRow{text("\xC3\xA9"), whole(1, FieldType::ftInteger)}, 900);
      table.Insert(TSqlRow{null, whole(1, FieldType::ftInteger)}, 901);
    }
    std::vector<std::size_t> found;
    // A Smallint 3 finds keys stored as Integer 3, so only the value counts, not the width.
    table.Find(TSqlRow{text("ab"), whole(3, FieldType::ftSmallint)}, found);
    EXPECT_EQ(found, (std::vector<std::size_t>{103, 113, 123, 133})) << spoil;
    table.Find(TSqlRow{text("ab "), whole(4, FieldType::ftLargeint)}, found);
    EXPECT_EQ(found, (std::vector<std::size_t>{104, 114, 124, 134})) << spoil;
    EXPECT_EQ(table.FindFirst(TSqlRow{text("ab"), whole(4, FieldType::ftInteger)}),
              TSqlKeyTable::kNone);
    // "AB" finds nothing, so letter case counts in these keys.
    EXPECT_EQ(table.FindFirst(TSqlRow{text("AB"), whole(3, FieldType::ftInteger)}),
              TSqlKeyTable::kNone);
    // The non-ASCII key exists only after the spoiled inserts, and a Smallint 1 finds it under row
    // 900.
    EXPECT_EQ(table.FindFirst(TSqlRow{text("\xC3\xA9"), whole(1, FieldType::ftSmallint)}),
              spoil ? 900 : TSqlKeyTable::kNone);
  }
  // Without key values every key is the same.
  TSqlKeyTable empty(0);
  // With zero key columns, every row shares one key, and Find returns the rows in insertion order.
  empty.Insert(TSqlRow{}, 7);
  empty.Insert(TSqlRow{}, 8);
  std::vector<std::size_t> found;
  empty.Find(TSqlRow{}, found);
  EXPECT_EQ(found, (std::vector<std::size_t>{7, 8}));
}

TEST(SqlOperators, InterfaceChecksGiveTheirCodes) {
  MemoryDb db;
  TSqlRowContext ctx(&db);
  TVazuAOTable scan(ctx, db.Open("a"), "a", "");
  scan.First();
  // This operator has no table, only one visible column link that is not bound to anything.
  TVazuAO bare(ctx);
  TETblFieldLink unbound;
  unbound.Hidden = false;
  bare.Columns.push_back(unbound);
  // Each entry pairs the expected native code with an action on the scan or on the bare operator.
  // Index 2 is past the scan's two columns, and -1 is below them.
  const std::pair<int, std::function<void()>> cases[] = {
      {41, [&] { scan.ReadValue(2, true); }},
      {16, [&] { scan.ReadValue(0, false); }},
      {11, [&] { scan.GetColumnName(-1, true); }},
      {45, [&] { scan.ColumnType(2); }},
      {42, [&] { scan.ColumnSize(-1); }},
      {15, [&] { bare.ReadValue(0, false); }},
      {17,
       [&] {
         bare.IndexFields = {0};
         bare.ApplyIndex();
       }},
      {24,
       [&] {
         // Here the only output column is hidden, and materializing is forced.
         bare.Columns[0].Hidden = true;
         bare.OutputColumns = {0};
         bare.MustMaterialize = true;
         bare.Materialize();
       }},
      {40,
       [&] {
         // The union is built over two bare operators with kind 7.
         TVazuAOUnion bad(ctx, std::make_unique<TVazuAO>(ctx), std::make_unique<TVazuAO>(ctx), 7,
                          false, false, {});
       }},
  };
  // An action that throws nothing yields 0 and so fails its expectation.
  for (const auto& [code, run] : cases) EXPECT_EQ(NativeCode(run), code);
}

TEST(SqlOperators, MaterializedRowsAreOrderedDistinctAndCut) {
  MemoryDb db;
  TSqlRowContext ctx(&db);
  TVazuAOTable scan(ctx, db.Open("b"), "b", "");
  std::vector<TETblSelectListItem> items(1);
  items[0].FieldName = "id";
  // The select list holds only b's id, with the true flag set.
  scan.SetSelectList(items, true);
  scan.SetIndexFields({scan.OutputColumns.front()}, {true});
  scan.SetLimit(2, 2);
  // Opening builds the rows at once, so TakeResult can hand over the whole result.
  scan.Open();
  EXPECT_TRUE(scan.Materialized);
  // Distinct ids 4, 3, 1 in descending order, from the second row on.
  const TSqlResult result = scan.TakeResult();
  // The result keeps the selected name "id" as its only column.
  EXPECT_EQ(result.ColumnNames, std::vector<std::string>{"id"});
  std::vector<std::string> ids;
  for (const auto& row : result.Rows) ids.push_back(ValueDisplayText(row[0]));
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "1"}));
}

}  // namespace
}  // namespace velmora
