// Expression nodes: the tree that conditions and value expressions are
// parsed into (constants, fields, arithmetic, comparisons, Boolean logic
// with three-valued results, LIKE, IN, BETWEEN, IS NULL, string and date
// functions, CAST and the aggregates).
//
// Every node owns its children. A field node holds a non-owning pointer to
// the row source it was bound to. Evaluate returns a reference to a value
// that stays valid until the node (or, for fields, the source's row) is
// evaluated again. Not synchronised.
//
// Evaluation throws ETblException with the engine's codes (2107, 2109, 2114,
// 2121 to 2125, 2140 and the value-conversion codes); Bind throws 2108.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/date_formater.h"
#include "engine/sql/row_source.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

// Operator codes of the nodes.
namespace op {
inline constexpr int kEqual = 1;
inline constexpr int kNotEqual = 2;
inline constexpr int kGreater = 3;
inline constexpr int kLess = 4;
inline constexpr int kGreaterEqual = 5;
inline constexpr int kLessEqual = 6;
inline constexpr int kNot = 7;
inline constexpr int kAnd = 8;
inline constexpr int kOr = 9;
inline constexpr int kIn = 10;
inline constexpr int kNotIn = 11;
inline constexpr int kBetween = 12;
inline constexpr int kNotBetween = 13;
inline constexpr int kLike = 14;
inline constexpr int kNotLike = 15;
inline constexpr int kIsNull = 16;
inline constexpr int kIsNotNull = 17;
inline constexpr int kSum = 20;
inline constexpr int kNegate = 21;
inline constexpr int kProduct = 22;
inline constexpr int kQuotient = 23;
inline constexpr int kConcat = 25;
inline constexpr int kUpper = 26;
inline constexpr int kLower = 27;
inline constexpr int kTrim = 28;
inline constexpr int kLTrim = 29;
inline constexpr int kRTrim = 30;
inline constexpr int kLength = 31;
inline constexpr int kPosition = 32;
inline constexpr int kSubstring = 33;
inline constexpr int kAggSum = 34;
inline constexpr int kAggAvg = 35;
inline constexpr int kAggMin = 36;
inline constexpr int kAggMax = 37;
inline constexpr int kAggCount = 38;
inline constexpr int kAggCountAll = 39;
inline constexpr int kNow = 40;
inline constexpr int kCurrentDate = 41;
inline constexpr int kCurrentTime = 42;
inline constexpr int kToDate = 43;
inline constexpr int kToString = 44;
inline constexpr int kCast = 45;
inline constexpr int kLastAutoInc = 46;
}  // namespace op

class TETblExprNode {
 public:
  explicit TETblExprNode(int op_code) : Operator(op_code) {}
  virtual ~TETblExprNode() = default;
  TETblExprNode(const TETblExprNode&) = delete;
  TETblExprNode& operator=(const TETblExprNode&) = delete;

  std::vector<std::unique_ptr<TETblExprNode>> Children;
  int Operator;
  TETblValue Value;

  virtual bool IsBoundTo(const TETblRowSource& source) const;
  virtual std::string ToText(const TETblRowSource* source) const;
  virtual void ApplySelectAliases(const std::vector<TETblSelectListItem>& items);
  virtual void Bind(const TETblRowSource* source);
  virtual const TETblValue& Evaluate() = 0;
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual int ResultSize() const;
  virtual FieldType ResultType() const;
  virtual bool HasAggregate() const;
  virtual bool IsConstant() const;
  virtual void DumpTree(int level, std::string& out) const;
  virtual std::string ClassName() const { return "TETblExprNode"; }

  void Add(std::unique_ptr<TETblExprNode> child) { Children.push_back(std::move(child)); }
};

class TETblExprNodeConst final : public TETblExprNode {
 public:
  explicit TETblExprNodeConst(TETblValue value) : TETblExprNode(0) { Value = std::move(value); }
  bool IsBoundTo(const TETblRowSource&) const override { return true; }
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override { return Value; }
  int ResultSize() const override;
  FieldType ResultType() const override { return Value.DataType(); }
  void DumpTree(int level, std::string& out) const override;
  std::string ClassName() const override { return "TETblExprNodeConst"; }
};

class TETblExprNodeField final : public TETblExprNode {
 public:
  TETblExprNodeField(std::string table_name, std::string field_name)
      : TETblExprNode(0), TableName(std::move(table_name)), FieldName(std::move(field_name)) {}
  const TETblRowSource* Source = nullptr;
  int FieldIndex = -1;
  std::string TableName;
  std::string FieldName;

  bool IsBoundTo(const TETblRowSource& source) const override;
  std::string ToText(const TETblRowSource* source) const override;
  void ApplySelectAliases(const std::vector<TETblSelectListItem>& items) override;
  void Bind(const TETblRowSource* source) override;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override;
  bool IsConstant() const override { return false; }
  void DumpTree(int level, std::string& out) const override;
  std::string ClassName() const override { return "TETblExprNodeField"; }
};

class TETblExprNodeArithmetic final : public TETblExprNode {
 public:
  using TETblExprNode::TETblExprNode;
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override;
  std::string ClassName() const override { return "TETblExprNodeArithmetic"; }
};

class TETblExprNodeComparison final : public TETblExprNode {
 public:
  using TETblExprNode::TETblExprNode;
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  FieldType ResultType() const override { return FieldType::ftBoolean; }
  std::string ClassName() const override { return "TETblExprNodeComparison"; }
};

class TETblExprNodeBoolean final : public TETblExprNode {
 public:
  using TETblExprNode::TETblExprNode;
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  FieldType ResultType() const override { return FieldType::ftBoolean; }
  std::string ClassName() const override { return "TETblExprNodeBoolean"; }
};

class TETblExprNodeCast final : public TETblExprNode {
 public:
  explicit TETblExprNodeCast(FieldType target) : TETblExprNode(op::kCast), TargetType(target) {}
  FieldType TargetType;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override { return TargetType; }
  std::string ClassName() const override { return "TETblExprNodeCast"; }
};

class TETblExprNodeStringFunction final : public TETblExprNode {
 public:
  using TETblExprNode::TETblExprNode;
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override;
  std::string ClassName() const override { return "TETblExprNodeStringFunction"; }
};

class TETblExprNodeDateFunction final : public TETblExprNode {
 public:
  TETblExprNodeDateFunction(int op_code, std::string_view format);
  std::unique_ptr<TDateFormater> Formatter;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override;
  bool IsConstant() const override { return false; }
  std::string ClassName() const override { return "TETblExprNodeDateFunction"; }
};

// Supplies the last AutoInc value of a table; the executor gives it a lookup.
class TETblAutoIncLookup {
 public:
  virtual ~TETblAutoIncLookup() = default;
  virtual std::int32_t LastAutoInc(std::string_view table_name, bool in_memory) const = 0;
};

class TETblExprNodeSystem final : public TETblExprNode {
 public:
  TETblExprNodeSystem(std::string table_name, std::string password, bool in_memory)
      : TETblExprNode(op::kLastAutoInc),
        TableName(std::move(table_name)),
        Password(std::move(password)),
        InMemory(in_memory) {}
  const TETblAutoIncLookup* Lookup = nullptr;
  std::string TableName;
  std::string Password;
  bool InMemory;
  void Bind(const TETblRowSource* source) override;
  const TETblValue& Evaluate() override;
  FieldType ResultType() const override { return FieldType::ftInteger; }
  bool IsConstant() const override { return false; }
  std::string ClassName() const override { return "TETblExprNodeSystem"; }
};

// What an aggregate has gathered over the rows of one group.
struct TETblAggregateState {
  std::int32_t Count = 0;
  TETblValue Sum;    // AVG
  TETblValue Value;  // SUM, MIN, MAX; the result handed out
};

class TETblExprNodeAggregated final : public TETblExprNode {
 public:
  TETblExprNodeAggregated(int op_code, bool distinct)
      : TETblExprNode(op_code), Distinct(distinct) {}
  bool Distinct;
  // Gathers into and evaluates from `state` from now on (nullptr: the
  // node's own), so that one node can serve many groups at once. The
  // state must outlive its use.
  void UseState(TETblAggregateState* state) noexcept { state_ = state ? state : &own_; }
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  void ResetAggregates() override;
  void Accumulate() override;
  FieldType ResultType() const override;
  bool HasAggregate() const override { return true; }
  bool IsConstant() const override { return false; }
  std::string ClassName() const override { return "TETblExprNodeAggregated"; }

 private:
  TETblAggregateState own_;
  TETblAggregateState* state_ = &own_;
};

// Size a String result of a sum, concatenation or cast needs for its children.
int TextResultSize(const TETblExprNode& node, FieldType result_type);
// Characters a value of `type` (of `size` when a text) needs as text.
int TextSizeOf(FieldType type, int size);

}  // namespace velmora
