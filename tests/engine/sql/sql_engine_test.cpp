// Behaviour that script files cannot show: the shape of parsed trees,
// refusal of pathological nesting, parameters and the query component.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/dataset/table.h"
#include "engine/sql/expression.h"
#include "engine/sql/script_processor.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_store.h"
#include "engine/sql/vazu_query.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// The process-wide memory database, emptied before and after each use.
struct MemoryDb : TSqlDatabase {
  MemoryDb() { DropAll(); }
  ~MemoryDb() override { DropAll(); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;
};

// Runs the statements one by one, then lets their tables go.
void RunAll(TSqlDatabase& db, std::initializer_list<std::string> statements) {
  for (const std::string& sql : statements) TSQLScriptProcessor(sql, nullptr).ExecuteAll(db);
  db.ReleaseAll();
}

// The first column of the statement's rows, each followed by a blank.
std::string FirstColumn(TSqlDatabase& db, const std::string& sql) {
  TSQLScriptProcessor p(sql, nullptr);
  p.ExecuteAll(db);
  std::string out;
  for (const auto& row : p.ResultDataset()->Rows) out += ValueDisplayText(row.at(0)) + " ";
  return out;
}

int NativeCode(const std::function<void()>& run) {
  try {
    run();
  } catch (const ETblException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

std::unique_ptr<TETblExprNode> ParseCondition(const std::string& text) {
  TVazuLexer lexer(text);
  lexer.NextCommand();
  TETblExpression expr(lexer);
  expr.Parse();
  return std::move(expr.Root);
}

std::string FieldOf(const TETblExprNode& comparison) {
  return static_cast<const TETblExprNodeField&>(*comparison.Children[0]).FieldName;
}

TEST(SqlExpressionTree, NestedConjunctionsFlattenAndDisjunctionsNestLeft) {
  auto root = ParseCondition("a = 1 AND (b = 2 AND c = 3) AND d = 4");
  ASSERT_EQ(root->Operator, op::kAnd);
  ASSERT_EQ(root->Children.size(), 4u);
  EXPECT_EQ(FieldOf(*root->Children[0]), "a");
  EXPECT_EQ(FieldOf(*root->Children[1]), "d");
  EXPECT_EQ(FieldOf(*root->Children[2]), "b");
  EXPECT_EQ(FieldOf(*root->Children[3]), "c");

  root = ParseCondition("a = 1 OR b = 2 OR c = 3");
  ASSERT_EQ(root->Operator, op::kOr);
  EXPECT_EQ(root->Children[0]->Operator, op::kOr);
  EXPECT_EQ(FieldOf(*root->Children[1]), "c");

  // The sign belongs to the factor: -5 * 2 is (-5) * 2.
  TVazuLexer lexer("- 5 * 2");
  lexer.NextCommand();
  TETblExpression value(lexer);
  value.ParseValue();
  ASSERT_EQ(value.Root->Operator, op::kProduct);
  EXPECT_EQ(value.Root->Children[0]->Operator, op::kNegate);
}

// A literal that ends a list item takes a shorter way through the parser
// than one followed by more text; both must give the same constant, or the
// same error.
TEST(SqlExpressionTree, LiteralsEndingAListItemParseAsAnywhereElse) {
  struct Parsed {
    bool Ok = false;
    int Code = 0;
    FieldType Type = FieldType::ftUnknown;
    bool Null = false;
    std::string Text;
  };
  // Parses the value at token `position` of the text.
  const auto parse = [](const std::string& text, std::int32_t position = 0) {
    Parsed out;
    TVazuLexer lexer(text);
    lexer.NextCommand();
    TToken ignored;
    lexer.SetPosition(position, ignored);
    TETblExpression value(lexer);
    out.Code = NativeCode([&] { out.Ok = value.TryParseValue(); });
    if (out.Ok) {
      const TETblValue& v = value.Evaluate();
      out.Type = v.DataType();
      out.Null = v.IsNull();
      out.Text = ValueDisplayText(v);
    }
    return out;
  };
  for (const char* literal :
       {"0", "2147483647", "2147483648", "-2147483649", "99999999999999999999", "1.5", "1e3",
        "1e999", "'text'", "'it''s'", "''", "'\xc3\xa9t\xc3\xa9'", "NULL", "TRUE"}) {
    SCOPED_TRACE(literal);
    const Parsed alone = parse(literal);
    const Parsed beforeComma = parse(std::string(literal) + ", 1");
    const Parsed closing = parse("(" + std::string(literal) + ")", 1);
    const Parsed followed = parse(std::string(literal) + " AS x");
    for (const Parsed* p : {&alone, &beforeComma, &closing}) {
      EXPECT_EQ(p->Ok, followed.Ok);
      EXPECT_EQ(p->Code, followed.Code);
      EXPECT_EQ(p->Type, followed.Type);
      EXPECT_EQ(p->Null, followed.Null);
      EXPECT_EQ(p->Text, followed.Text);
    }
  }
}

TEST(SqlLimits, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  constexpr int kDepth = 5000;
  const std::string open(kDepth, '(');
  const std::string close(kDepth, ')');
  const std::string texts[] = {
      "SELECT * FROM t WHERE " + open + "a = 1" + close,
      "SELECT " + open + "1" + close + " FROM t",
      open + "SELECT * FROM t" + close,
      "SELECT * FROM " + open + "t" + close,
      "SELECT * FROM t WHERE a IN " + open + "1" + close,
      "SELECT UPPER" + open + "'x'" + close + " FROM t",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(NativeCode([&] { TSQLScriptProcessor p(text, nullptr); }), 1090)
        << text.substr(0, 40);
  }
}

TEST(SqlLimits, LongOperatorChainsAndManyTablesAreRefused) {
  // These build trees one level deeper per operator, or recurse per table.
  auto repeat = [](const std::string& first, const std::string& each, int n) {
    std::string text = first;
    for (int i = 0; i < n; ++i) text += each;
    return text;
  };
  constexpr int kLong = 20000;
  const std::string texts[] = {
      "SELECT * FROM t WHERE " + repeat("a = 1", " OR a = 1", kLong),
      "SELECT " + repeat("1", " * 1", kLong) + " FROM t",
      repeat("SELECT a FROM t", " UNION SELECT a FROM t", kLong / 10),
      "SELECT * FROM " + repeat("t a0", ", t a", kLong / 10),
      "SELECT * FROM " + repeat("t", " JOIN t ON 1 = 1", kLong / 10),
  };
  for (const auto& text : texts) {
    EXPECT_EQ(NativeCode([&] { TSQLScriptProcessor p(text, nullptr); }), 1090)
        << text.substr(0, 40);
  }
}

TEST(SqlLimits, BacktrackingOverNestedConcatenationsStaysBounded) {
  // Each level makes the value grammar try the numeric and the string
  // reading; without a bound this would take 2^200 steps.
  std::string text = "'a'";
  for (int i = 0; i < 140; ++i) text = "(" + text + " || 'b')";
  const int code = NativeCode([&] {
    MemoryDb db;
    TSQLScriptProcessor create("CREATE TABLE t (a INTEGER)", nullptr);
    create.ExecuteAll(db);
    TSQLScriptProcessor p("SELECT " + text + " FROM t", nullptr);
    p.ExecuteAll(db);
  });
  EXPECT_TRUE(code == 0 || code == 1090) << code;
}

TEST(SqlQuery, OpenShowsRowsExecSqlCountsAndParametersSubstitute) {
  MemoryDb db;
  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("CREATE TABLE t (a INTEGER, b STRING(10))");
  query.ExecSQL();
  query.SetSQL("INSERT INTO t VALUES (:n, :s)");
  TETblValue n;
  n.SetInteger(7);
  TETblValue s;
  s.SetString("it's");
  query.Params().Set("n", n);
  query.Params().Set("s", s);
  EXPECT_EQ(query.ExecSQL(), 1);

  // Open runs the statement before it finds that there are no rows to show.
  query.SetSQL("UPDATE t SET a = a + 1");
  EXPECT_EQ(NativeCode([&] { query.Open(); }), 1088);
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.ExecSQL(), 1);

  for (bool live : {false, true}) {
    query.RequestLive = live;
    query.SetSQL("SELECT a, b AS text FROM t WHERE b = :s");
    query.Open();
    EXPECT_TRUE(query.IsLiveResult());
    ASSERT_EQ(query.RecordCount(), 1);
    ASSERT_EQ(query.FieldCount(), 2);
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 9);
    EXPECT_EQ(query.FieldByName("text").AsString(), "it's");
    query.Close();
    EXPECT_FALSE(query.Active());
  }
}

TEST(SqlQuery, SimpleSelectionIsALiveViewOtherResultsAreDroppedCopies) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE t (f INTEGER, g STRING(5))", "INSERT INTO t VALUES (1, 'a')",
              "INSERT INTO t VALUES (2, 'b')"});

  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("SELECT * FROM t WHERE f = 1");
  query.Open();
  ASSERT_TRUE(query.IsLiveResult());
  EXPECT_EQ(query.RecordCount(), 1);
  TVazuTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName("t");
  other.Open();
  for (int f : {1, 3}) {
    other.Append();
    other.FieldByName("f").SetAsInteger(f);
    other.Post();
  }
  EXPECT_EQ(query.RecordCount(), 2);
  other.Close();
  query.Close();

  const std::size_t tables = db.TableNames().size();
  query.SetSQL("SELECT g, COUNT(*) AS n FROM t GROUP BY g ORDER BY g");
  query.Open();
  EXPECT_FALSE(query.IsLiveResult());
  EXPECT_EQ(db.TableNames().size(), tables + 1);  // the result copy
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    rows.push_back(query.FieldByName("g").AsString() + "=" + query.FieldByName("n").AsString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"=2", "a=1", "b=1"}));
  query.Close();
  EXPECT_EQ(db.TableNames().size(), tables);
}

TEST(SqlQuery, DistinctAndOrderStayLiveThroughIndexes) {
  MemoryDb db;
  TSQLScriptProcessor("CREATE TABLE m (fType STRING(10), fArtist STRING(10))", nullptr)
      .ExecuteAll(db);
  for (const char* row : {"'Audio', 'Zed'", "'Video', 'Abe'", "'Audio', 'Abe'", "'Audio', 'Zed'"}) {
    TSQLScriptProcessor(std::string("INSERT INTO m VALUES (") + row + ")", nullptr).ExecuteAll(db);
  }
  db.ReleaseAll();
  const auto artists = [](TVazuQuery& q) {
    std::string seen;
    for (q.First(); !q.Eof(); q.Next()) seen += q.FieldByName("fArtist").AsString() + " ";
    return seen;
  };
  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("SELECT DISTINCT fArtist FROM m WHERE fType = 'Audio' ORDER BY fArtist");
  query.Open();
  EXPECT_TRUE(query.IsLiveResult());
  EXPECT_EQ(artists(query), "Abe Zed ");
  TVazuTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName("m");
  other.Open();
  other.Append();
  other.FieldByName("fType").SetAsString("Audio");
  other.FieldByName("fArtist").SetAsString("Moe");
  other.Post();
  other.Close();
  EXPECT_EQ(artists(query), "Abe Moe Zed ");
  query.SetSQL("SELECT fArtist FROM m WHERE fType = 'Audio' ORDER BY fArtist DESC");
  query.Open();
  EXPECT_TRUE(query.IsLiveResult());
  EXPECT_EQ(artists(query), "Zed Zed Moe Abe ");
  query.Close();
}

TEST(SqlQuery, DataSourceGivesUnboundParametersAndMayNotLeadBack) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE t (f INTEGER, g STRING(5))", "INSERT INTO t VALUES (1, 'a')",
              "INSERT INTO t VALUES (2, 'b')"});

  TVazuTable master;
  master.SetDatabaseName("MEMORY");
  master.SetTableName("t");
  master.Open();
  master.Last();
  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  EXPECT_EQ(NativeCode([&] { query.SetDataSource(&query); }), 1056);
  query.SetDataSource(&master);
  query.SetSQL("SELECT g FROM t WHERE f = :f");
  ASSERT_NE(query.Params().FindOrNull("f"), nullptr);  // read from the text
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("g").AsString(), "b");
  // The query follows the source's moves.
  master.First();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(query.FieldByName("g").AsString(), "a");
  TVazuQuery second;
  second.SetDataSource(&query);
  EXPECT_EQ(NativeCode([&] { query.SetDataSource(&second); }), 1056);
  second.SetDataSource(nullptr);
  query.Close();
  master.Next();
  EXPECT_FALSE(query.Active());
  query.SetDataSource(nullptr);
  master.Close();
}

TEST(SqlQuery, UnionColumnsTakeTheCommonTypeOfBothSides) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE u (n INTEGER, s STRING(5), w WORD)",
              "INSERT INTO u VALUES (1, 'one', 60000)", "INSERT INTO u VALUES (2, 'two', 8)"});
  struct Case {
    const char* Sql;
    FieldType Type;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {"SELECT n FROM u WHERE n = 1 UNION SELECT s FROM u WHERE n = 2",
       FieldType::ftString,
       {"1", "two"}},
      {"SELECT s FROM u WHERE n = 2 UNION SELECT n FROM u WHERE n = 1",
       FieldType::ftString,
       {"two", "1"}},
      // A Word beside an Integer widens on either side.
      {"SELECT w FROM u WHERE n = 1 UNION SELECT n FROM u",
       FieldType::ftInteger,
       {"60000", "1", "2"}},
      {"SELECT n FROM u UNION SELECT w FROM u WHERE n = 1",
       FieldType::ftInteger,
       {"1", "2", "60000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TSQLScriptProcessor processor(c.Sql, nullptr);
    processor.ExecuteAll(db);
    ASSERT_EQ(processor.ResultDataset()->ColumnTypes.at(0), c.Type);
    for (const auto& row : processor.ResultDataset()->Rows) EXPECT_EQ(row.at(0).DataType(), c.Type);
    TVazuQuery query;
    query.SetDatabaseName("MEMORY");
    query.SetSQL(c.Sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) rows.push_back(query.Fields(0).AsString());
    EXPECT_EQ(rows, c.Rows);
  }
}

// Caps the rows the SQL operators of this thread may visit while alive.
struct RowBudget {
  explicit RowBudget(std::size_t rows) { TVazuSQLSelect::SetRowBudget(rows); }
  ~RowBudget() { TVazuSQLSelect::SetRowBudget(0); }
  RowBudget(const RowBudget&) = delete;
  RowBudget& operator=(const RowBudget&) = delete;
};

TEST(SqlQuery, LiveViewNeitherRunsNorCopiesTheSelection) {
  MemoryDb db;
  TSQLScriptProcessor("CREATE TABLE t (f INTEGER, g STRING(5))", nullptr).ExecuteAll(db);
  for (int f = 1; f <= 20; ++f) {
    TSQLScriptProcessor("INSERT INTO t VALUES (" + std::to_string(f) + ", 'x')", nullptr)
        .ExecuteAll(db);
  }
  db.ReleaseAll();
  TVazuTable master;
  master.SetDatabaseName("MEMORY");
  master.SetTableName("t");
  master.Open();

  // Running the SELECT would visit every row, past the budget.
  const RowBudget budget(5);
  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("SELECT f, g FROM t WHERE f > 10 ORDER BY f");
  query.Open();
  ASSERT_TRUE(query.IsLiveResult());
  EXPECT_EQ(query.RecordCount(), 10);
  query.Close();

  query.SetDataSource(&master);
  query.SetSQL("SELECT g FROM t WHERE f >= :f");
  query.Open();
  ASSERT_TRUE(query.IsLiveResult());
  EXPECT_EQ(query.RecordCount(), 20);
  for (int moves = 0; moves < 5; ++moves) master.Next();  // each move opens the query again
  ASSERT_TRUE(query.IsLiveResult());
  EXPECT_EQ(query.RecordCount(), 15);
  query.Close();
  query.SetDataSource(nullptr);
  master.Close();

  // What the view cannot show is run, with the statement's own errors.
  query.SetSQL("SELECT nosuch FROM t");
  EXPECT_EQ(NativeCode([&] { query.Open(); }), 33);
  query.SetSQL("SELECT f FROM t WHERE nosuch = 1");
  EXPECT_EQ(NativeCode([&] { query.Open(); }), 1052);
  EXPECT_FALSE(query.Active());
}

TEST(SqlQuery, CopiedResultsKeepTextsWholeOrRefuseThem) {
  MemoryDb db;
  const std::string long_text = std::string(19000, 'x') + "end";
  RunAll(db, {"CREATE TABLE l (s STRING(20000))", "INSERT INTO l VALUES ('" + long_text + "')"});
  TVazuQuery query;
  query.SetDatabaseName("MEMORY");
  // Computed columns make a copy; declared widths too wide for one record
  // give way to what the values need.
  query.SetSQL("SELECT UPPER(s) AS a, LOWER(s) AS b, TRIM(s) AS c, 'short' AS d FROM l");
  query.Open();
  ASSERT_FALSE(query.IsLiveResult());
  for (const char* name : {"b", "c"}) {
    const std::string value = query.FieldByName(name).AsString();
    EXPECT_TRUE(value == long_text) << name << " holds " << value.size() << " characters";
  }
  EXPECT_EQ(query.FieldByName("d").AsString(), "short");
  query.Close();
  // Values that no record can hold are refused, not cut.
  query.SetSQL("SELECT s, UPPER(s), LOWER(s), TRIM(s) FROM l");
  EXPECT_THROW(query.Open(), std::exception);
  EXPECT_FALSE(query.Active());
}

// Field copies and text lookups are made once a table is read often; they
// must give what the records give, and follow every change.
TEST(SqlStore, CopiesAndLookupsFollowTheTable) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE k (name STRING(20), n INTEGER)", "CREATE INDEX ixName ON k (name)"});
  for (int i = 0; i < 300; ++i) {
    TSQLScriptProcessor(
        "INSERT INTO k VALUES ('n" + std::to_string(i % 50) + "', " + std::to_string(i) + ")",
        nullptr)
        .ExecuteAll(db);
  }
  const auto rows = [&](const std::string& sql) { return FirstColumn(db, sql); };
  // Equal keys come in record-ID order, through the index or the lookup.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(rows("SELECT n FROM k WHERE name = 'n7'"), "7 57 107 157 207 257 ") << i;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k a JOIN k b ON a.name = b.name"), "1800 ");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(rows("SELECT COUNT(*) FROM k WHERE n >= 290"), "10 ");
  // Another dataset changes the table between statements.
  TVazuTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName("k");
  other.Open();
  other.Append();
  other.FieldByName("name").SetAsString("n7");
  other.FieldByName("n").SetAsInteger(1000);
  other.Post();
  other.First();
  other.Delete();  // the record with n = 0
  other.Close();
  EXPECT_EQ(rows("SELECT n FROM k WHERE name = 'n7'"), "7 57 107 157 207 257 1000 ");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE n >= 290"), "11 ");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE n = 0"), "0 ");
  // A text the lookup cannot answer by its bytes is left to the index.
  RunAll(db, {"INSERT INTO k VALUES ('caf\xC3\xA9', 5000)"});
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(rows("SELECT n FROM k WHERE name = 'n8'"), "8 58 108 158 208 258 ") << i;
  // One statement changes every row the copies hold: each reads its own
  // values as they were before its change.
  RunAll(db, {"UPDATE k SET n = n + 1 WHERE n < 1000"});
  EXPECT_EQ(rows("SELECT n FROM k WHERE name = 'n7'"), "8 58 108 158 208 258 1000 ");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE n = 1"), "0 ");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE n = 300"), "1 ");
}

// Copies of fields follow the table's changes one by one instead of being
// made again: rows added, changed and deleted by statements and by another
// dataset, one at a time and in runs longer than the table keeps note of,
// must read back as the records say.
TEST(SqlStore, CopiesFollowRandomChangesLikeTheRecords) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE f (name STRING(20), n INTEGER)", "CREATE INDEX ixF ON f (n)"});
  const auto exec = [&](const std::string& sql) { TSQLScriptProcessor(sql, nullptr).ExecuteAll(db); };
  std::map<int, std::string> model;  // n (unique) -> name
  int next_n = 0;
  const auto insert = [&](const std::string& name) {
    exec("INSERT INTO f VALUES ('" + name + "', " + std::to_string(next_n) + ")");
    model[next_n++] = name;
  };
  for (int i = 0; i < 400; ++i) insert("g" + std::to_string(i % 7));
  // The whole table through the copies, and the model, in the same form.
  const auto groups = [&] {
    TSQLScriptProcessor p("SELECT name, COUNT(*), SUM(n), MIN(n) FROM f GROUP BY name", nullptr);
    p.ExecuteAll(db);
    std::string out;
    for (const auto& row : p.ResultDataset()->Rows) {
      for (const auto& v : row) out += ValueDisplayText(v) + " ";
      out += "| ";
    }
    return out;
  };
  const auto expected = [&] {
    std::map<std::string, std::tuple<long long, long long, int>> by_name;
    for (const auto& [n, name] : model) {
      auto [it, added] = by_name.try_emplace(name, 0, 0, n);
      ++std::get<0>(it->second);
      std::get<1>(it->second) += n;
      std::get<2>(it->second) = std::min(std::get<2>(it->second), n);
    }
    std::string out;
    for (const auto& [name, agg] : by_name) {
      out += name + " " + std::to_string(std::get<0>(agg)) + " " + std::to_string(std::get<1>(agg)) +
             " " + std::to_string(std::get<2>(agg)) + " | ";
    }
    return out;
  };
  ASSERT_EQ(groups(), expected());
  TVazuTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName("f");
  other.Open();
  // A record changed and then moved by a delete, before the copies look:
  // its new values must reach its new place.
  const auto append_other = [&](const std::string& name) {
    other.Append();
    other.FieldByName("name").SetAsString(name);
    other.FieldByName("n").SetAsInteger(next_n);
    other.Post();
    model[next_n++] = name;
  };
  append_other("moved");
  other.Last();
  other.Edit();
  other.FieldByName("name").SetAsString("moved and changed");
  other.Post();
  model[next_n - 1] = "moved and changed";
  other.First();
  model.erase(other.FieldByName("n").AsInteger());
  other.Delete();
  append_other("after");
  ASSERT_EQ(groups(), expected());
  std::mt19937 random(20261214);
  const auto some_n = [&] {
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    return it->first;
  };
  for (int step = 0; step < 300; ++step) {
    const std::string name = "g" + std::to_string(random() % 9);
    switch (random() % 7) {
      case 0:
        insert(name);
        break;
      case 1: {
        const int n = some_n();
        exec("UPDATE f SET name = '" + name + "' WHERE n = " + std::to_string(n));
        model[n] = name;
        break;
      }
      case 2: {
        const int n = some_n();
        exec("DELETE FROM f WHERE n = " + std::to_string(n));
        model.erase(n);
        break;
      }
      case 3: {  // many rows in one statement
        const std::string from = "g" + std::to_string(random() % 9);
        exec("UPDATE f SET name = '" + name + "' WHERE name = '" + from + "'");
        for (auto& [n, text] : model) {
          if (text == from) text = name;
        }
        break;
      }
      case 4: {  // another dataset: a run of changes, sometimes longer than is noted
        const int run = random() % 3 == 0 ? 40 : 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < run && model.size() > 50; ++i) {
          // The last record often: a later delete moves it, and its
          // change must go with it.
          if (random() % 3 == 0) {
            other.Last();
          } else {
            other.First();
            for (int skip = static_cast<int>(random() % 20); skip > 0; --skip) other.Next();
          }
          const int n = other.FieldByName("n").AsInteger();
          if (random() % 2 == 0) {
            other.Delete();
            model.erase(n);
          } else {
            other.Edit();
            other.FieldByName("name").SetAsString(name);
            other.Post();
            model[n] = name;
          }
        }
        append_other(name);
        break;
      }
      default:
        break;  // only read
    }
    ASSERT_EQ(groups(), expected()) << "step " << step;
  }
  other.Close();
}

// A table filled from empty keeps copies of its fields as rows are added,
// also by a statement reading the same table, until they pass the memory
// set for them; the answers stay those of the records throughout.
TEST(SqlStore, TableFilledFromEmptyAnswersAsItGrowsPastTheCopyBudget) {
  MemoryDb db;
  constexpr int kFields = 128;  // 128 fields of 8,192 rows pass a million values
  std::string create = "CREATE TABLE w (";
  std::string first_row = "INSERT INTO w VALUES (";
  for (int f = 0; f < kFields; ++f) {
    create += (f ? ", c" : "c") + std::to_string(f) + " INTEGER";
    first_row += f ? ", 1" : "1";
  }
  RunAll(db, {create + ")"});
  TSQLScriptProcessor(first_row + ")", nullptr).ExecuteAll(db);
  for (int rows = 2; rows <= 8192; rows *= 2) {
    TSQLScriptProcessor("INSERT INTO w SELECT * FROM w", nullptr).ExecuteAll(db);
    const std::string n = std::to_string(rows);
    ASSERT_EQ(FirstColumn(db, "SELECT COUNT(*) FROM w"), n + " ");
    ASSERT_EQ(FirstColumn(db, "SELECT SUM(c0) + SUM(c127) FROM w"), std::to_string(2 * rows) + " ");
  }
  TSQLScriptProcessor("UPDATE w SET c64 = 2 WHERE c0 = 1", nullptr).ExecuteAll(db);
  EXPECT_EQ(FirstColumn(db, "SELECT SUM(c64) FROM w"), "16384 ");
}

// Equality through an index answers alike while lookups are few (a search
// of the records) and once they are many (the dataset's copy of the keys),
// for keys the text lookup cannot take and for whole numbers.
TEST(SqlStore, IndexSearchesAgreeAcrossTheirWays) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE w (name STRING(20), n INTEGER)", "CREATE INDEX ixW ON w (name)",
              "CREATE INDEX ixN ON w (n)"});
  const std::string e = "\xC3\xA9";  // not plain ASCII
  for (int i = 0; i < 2100; ++i) {
    TSQLScriptProcessor("INSERT INTO w VALUES ('" + e + std::to_string(i % 300) + "', " +
                            std::to_string(i % 700) + ")",
                        nullptr)
        .ExecuteAll(db);
  }
  const auto rows = [&](const std::string& sql) { return FirstColumn(db, sql); };
  // Equal keys come in record-ID order.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(rows("SELECT n FROM w WHERE name = '" + e + "7'"), "7 307 607 207 507 107 407 ")
        << i;
    ASSERT_EQ(rows("SELECT name FROM w WHERE n = 650"), e + "50 " + e + "150 " + e + "250 ") << i;
    ASSERT_EQ(rows("SELECT n FROM w WHERE name = '" + e + "300'"), "") << i;
  }
}

// An inner join that looks its keys up in the right table's index gives
// every pair of equal keys, ordered by the key (letter case counts), equal
// keys in the left's then the right's record order; a key the lookup cannot
// decide by its bytes, NULLs, a side without rows and changes between
// statements included.
TEST(SqlStore, IndexedInnerJoinGivesEveryPairInKeyOrder) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE ja (k STRING(20), n INTEGER)", "CREATE TABLE jb (k STRING(20), m INTEGER)",
              "CREATE INDEX ixJb ON jb (k)"});
  std::vector<std::pair<std::string, int>> left;
  std::vector<std::pair<std::string, int>> right;
  const auto insert = [&](const char* table, auto& rows, const std::string& key, int value) {
    TSQLScriptProcessor("INSERT INTO " + std::string(table) + " VALUES (" +
                            (key.empty() ? std::string("NULL") : "'" + key + "'") + ", " +
                            std::to_string(value) + ")",
                        nullptr)
        .ExecuteAll(db);
    rows.emplace_back(key, value);
  };
  // The pairs the join must give, in its order.
  const auto expected = [&] {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t a = 0; a < left.size(); ++a) {
      for (std::size_t b = 0; b < right.size(); ++b) {
        if (!left[a].first.empty() && left[a].first == right[b].first) pairs.emplace_back(a, b);
      }
    }
    const auto text = [](const std::string& s) {
      TETblValue v;
      v.SetString(s);
      return v;
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
      return CompareForOrder(text(left[x.first].first), text(left[y.first].first)) < 0;
    });
    std::string out;
    for (const auto& [a, b] : pairs) {
      out += std::to_string(left[a].second) + ":" + std::to_string(right[b].second) + " ";
    }
    return out;
  };
  const auto joined = [&] {
    TSQLScriptProcessor p("SELECT ja.n, jb.m FROM ja INNER JOIN jb ON ja.k = jb.k", nullptr);
    p.ExecuteAll(db);
    std::string out;
    for (const auto& row : p.ResultDataset()->Rows) {
      out += ValueDisplayText(row.at(0)) + ":" + ValueDisplayText(row.at(1)) + " ";
    }
    return out;
  };
  EXPECT_EQ(joined(), "");
  const char* const keys[] = {"b", "B", "a", "A", "ab", "aB", "a b", "Zz", "z", "", "10", "9", "_x"};
  for (int i = 0; i < 40; ++i) insert("jb", right, keys[(i * 7) % std::size(keys)], i);
  EXPECT_EQ(joined(), "");
  // Enough left rows that the lookups move from index searches to a hash.
  for (int i = 0; i < 300; ++i) insert("ja", left, keys[(i * 5) % std::size(keys)], i);
  insert("ja", left, "only left", 300);
  EXPECT_EQ(joined(), expected());
  insert("jb", right, "only left", 40);
  insert("jb", right, "a", 41);
  EXPECT_EQ(joined(), expected());
  TSQLScriptProcessor("DELETE FROM jb WHERE m < 5", nullptr).ExecuteAll(db);
  right.erase(right.begin(), right.begin() + 5);
  EXPECT_EQ(joined(), expected());
  // A key with a letter beyond ASCII is ordered by collating the keys.
  const std::string e = "\xC3\xA9";
  insert("ja", left, e, 301);
  insert("jb", right, e, 42);
  EXPECT_EQ(joined(), expected());
}

// Key searches and the order of indexes follow rows whose keys change,
// come and go: texts differing in letter case only, texts that share their
// first sixteen characters, NULLs and texts beyond ASCII, in ascending,
// descending and case-blind indexes.
TEST(SqlStore, KeySearchesFollowKeysThatChange) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE v (name STRING(30), n INTEGER)", "CREATE INDEX ixV ON v (name)",
              "CREATE INDEX ixVDown ON v (name DESC)", "CREATE INDEX ixVCase ON v (name NOCASE)"});
  const std::vector<std::string> names = {"a", "A", "ab", "aB", "b", "shared_prefix_0123_x",
                                          "shared_prefix_0123_y", "shared_prefix_0123",
                                          "", "\xC3\xA9t\xC3\xA9", "z9", "Z10"};
  std::vector<std::pair<std::string, int>> model;
  const auto exec = [&](const std::string& sql) {
    TSQLScriptProcessor(sql, nullptr).ExecuteAll(db);
  };
  const auto quoted = [](const std::string& name) {
    return name.empty() ? std::string("NULL") : "'" + name + "'";
  };
  std::mt19937 random(11);
  for (int step = 0; step < 300; ++step) {
    const std::string& name = names[random() % names.size()];
    const int action = static_cast<int>(random() % 4);
    if (model.empty() || action < 2) {
      exec("INSERT INTO v VALUES (" + quoted(name) + ", " + std::to_string(step) + ")");
      model.emplace_back(name, step);
    } else {
      auto& row = model[random() % model.size()];
      const std::string where = " WHERE n = " + std::to_string(row.second);
      if (action == 2) {
        exec("UPDATE v SET name = " + quoted(name) + where);
        row.first = name;
      } else {
        exec("DELETE FROM v" + where);
        row = model.back();
        model.pop_back();
      }
    }
    if (step % 10 != 9) continue;
    for (const std::string& probe : names) {
      if (probe.empty()) continue;
      std::vector<int> wanted;
      for (const auto& [k, n] : model) {
        if (k == probe) wanted.push_back(n);
      }
      std::sort(wanted.begin(), wanted.end());
      std::string expected;
      for (int n : wanted) expected += std::to_string(n) + " ";
      ASSERT_EQ(FirstColumn(db, "SELECT n FROM v WHERE name = '" + probe + "' ORDER BY n"),
                expected)
          << step << " " << probe;
    }
    std::vector<std::string> order;
    for (const auto& row : model) order.push_back(row.first);
    std::sort(order.begin(), order.end(), [](const std::string& x, const std::string& y) {
      TETblValue a;
      TETblValue b;
      if (!x.empty()) a.SetString(x);
      if (!y.empty()) b.SetString(y);
      return CompareForOrder(a, b) > 0;
    });
    std::string expected;
    for (const std::string& k : order) expected += k + " ";
    ASSERT_EQ(FirstColumn(db, "SELECT name FROM v ORDER BY name DESC"), expected) << step;
  }
}

// Keyed UPDATE and DELETE change exactly the rows named: the same row twice
// in a row, after another dataset moved records about, and rows whose record
// number another row took over.
TEST(SqlStore, KeyedChangesFindTheirRowsByRecordId) {
  MemoryDb db;
  RunAll(db, {"CREATE TABLE u (name STRING(20), n INTEGER)", "CREATE INDEX ixU ON u (name)"});
  for (int i = 0; i < 40; ++i) {
    TSQLScriptProcessor(
        "INSERT INTO u VALUES ('r" + std::to_string(i) + "', " + std::to_string(i) + ")", nullptr)
        .ExecuteAll(db);
  }
  const auto text = [&](const std::string& sql) { return FirstColumn(db, sql); };
  const auto exec = [&](const std::string& sql) {
    TSQLScriptProcessor(sql, nullptr).ExecuteAll(db);
  };
  exec("UPDATE u SET n = 100 WHERE name = 'r5'");
  exec("UPDATE u SET n = n + 1 WHERE name = 'r5'");  // the same focus as before
  exec("DELETE FROM u WHERE name = 'r3'");           // the last record moves into its place
  exec("UPDATE u SET n = 200 WHERE name = 'r39'");   // the moved record
  // Another dataset deletes a record: the last one moves again.
  TVazuTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName("u");
  other.Open();
  other.First();
  other.Delete();  // r0
  other.Close();
  exec("UPDATE u SET n = 300 WHERE name = 'r38'");
  exec("DELETE FROM u WHERE name = 'r5'");
  exec("UPDATE u SET n = 400 WHERE name = 'r39'");
  EXPECT_EQ(text("SELECT COUNT(*) FROM u"), "37 ");
  EXPECT_EQ(text("SELECT n FROM u WHERE name IN ('r0', 'r3', 'r5', 'r38', 'r39', 'r7') ORDER BY n"),
            "7 300 400 ");
  EXPECT_EQ(text("SELECT COUNT(*) FROM u WHERE n >= 100"), "2 ");
  // Under a unique key an UPDATE that keeps the key passes and one that takes
  // another row's key fails.
  exec("CREATE UNIQUE INDEX ixUnique ON u (name)");
  exec("UPDATE u SET n = 500 WHERE name = 'r8'");
  EXPECT_ANY_THROW(exec("UPDATE u SET name = 'r9' WHERE name = 'r8'"));
  EXPECT_EQ(text("SELECT n FROM u WHERE name IN ('r8', 'r9') ORDER BY n"), "9 500 ");
}

TEST(SqlScript, ParseFailureStopsTheScriptBeforeAnythingRuns) {
  MemoryDb db;
  TSQLScriptProcessor("CREATE TABLE t (a INTEGER)", nullptr).ExecuteAll(db);
  EXPECT_EQ(NativeCode([&] {
              TSQLScriptProcessor p("INSERT INTO t VALUES (1); SELECT * FROM", nullptr);
              p.ExecuteAll(db);
            }),
            1015);
  TSQLScriptProcessor count("SELECT COUNT(*) FROM t", nullptr);
  count.ExecuteAll(db);
  EXPECT_EQ(count.ResultDataset()->Rows[0][0].IntegerValue(), 0);
  EXPECT_EQ(NativeCode([] { TSQLScriptProcessor p("-- nothing\n/* here */", nullptr); }), 1001);
}

}  // namespace
}  // namespace velmora
