// TETblExpression: parses a condition or a value expression from the
// lexer's tokens into a tree of expression nodes (expr_nodes.h), binds it to
// a row source and evaluates it per row. Also the rewrites the planner uses:
// select-list aliases, and taking apart the top-level conjunction.
//
// The expression owns its root node. Parsing throws ETblException with the
// grammar's codes and leaves no partial tree; evaluation throws what the
// nodes throw (1070 without a root).
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/sql/expr_nodes.h"
#include "engine/sql/vazu_parser.h"

namespace velmora {

class TETblExpression : public TVazuParser {
 public:
  explicit TETblExpression(TVazuLexer& lexer);
  TETblExpression(TVazuLexer& lexer, std::unique_ptr<TETblExprNode> root);

  std::unique_ptr<TETblExprNode> Root;

  // Parses a condition from the current token; flattens the top conjunction.
  void Parse();
  // Parses a value expression from the current token.
  void ParseValue();
  // Parses one value expression if there is one; false leaves the position.
  bool TryParseValue();

  void Bind(const TETblRowSource* source);
  const TETblValue& Evaluate();
  FieldType ResultType() const { return Root ? Root->ResultType() : FieldType::ftUnknown; }
  int ResultSize() const { return Root ? Root->ResultSize() : 0; }
  bool HasAggregate() const { return Root && Root->HasAggregate(); }
  bool IsConstant() const { return Root && Root->IsConstant(); }
  void ResetAggregates() {
    if (Root) Root->ResetAggregates();
  }
  void Accumulate() {
    if (Root) Root->Accumulate();
  }
  bool IsEmpty() const { return !Root; }
  bool IsField() const;
  // Fails with 1062 when the root is not a field.
  void GetField(std::string& table_name, std::string& field_name) const;
  void ApplySelectAliases(const std::vector<TETblSelectListItem>& items);
  std::string ToText(const TETblRowSource* source) const;
  std::string DumpTree() const;

  // The conjuncts of the root (the root itself when it is no AND node);
  // ownership moves to the caller and the expression becomes empty.
  std::vector<std::unique_ptr<TETblExprNode>> TakeConjuncts();

 private:
  using NodePtr = std::unique_ptr<TETblExprNode>;

  NodePtr Condition();
  NodePtr Conjunction();
  NodePtr Negation();
  NodePtr TruthTest();
  NodePtr PrimaryCondition();
  NodePtr Predicate();
  NodePtr Operand();
  NodePtr ValueExpression();
  NodePtr NumericExpression();
  NodePtr Term();
  NodePtr SignedFactor();
  NodePtr NumericPrimary(bool string_context);
  NodePtr FieldReference();
  NodePtr Aggregate();
  NodePtr Cast();
  NodePtr PositionFunction();
  NodePtr LengthFunction();
  NodePtr LastAutoIncFunction();
  NodePtr StringExpression();
  NodePtr StringPrimary();
  NodePtr StringFunction();
  NodePtr DateFunction();
  NodePtr NumberConstant();

  bool IsComparisonOperator(int& code) const;

  // Positions where a value expression is known not to parse.
  std::unordered_set<std::int32_t> failed_values_;
};

}  // namespace velmora
