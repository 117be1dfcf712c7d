// Behaviour that script files cannot show: the shape of parsed trees,
// refusal of pathological nesting, parameters and the query component.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/expression.h"
#include "engine/sql/script_processor.h"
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
  TVazuQuery query(db);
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

  query.SetSQL("SELECT a, b FROM t WHERE b = :s");
  query.Open();
  ASSERT_EQ(query.Result().Rows.size(), 1u);
  EXPECT_EQ(query.Result().Rows[0][0].IntegerValue(), 9);
  EXPECT_EQ(query.Result().Rows[0][1].StringValue(), "it's");
  query.Close();
  EXPECT_FALSE(query.Active());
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
