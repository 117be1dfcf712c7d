// TETblExprNodeAlias: a HAVING condition's reference to a computed item of
// the select list by its alias. It evaluates the item's own expression,
// which the grouping accumulates as an output column, so it has no children
// and accumulates nothing itself. Shares ownership of the item's expression.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/expr_nodes.h"

namespace velmora {

class TETblExprNodeAlias final : public TETblExprNode {
 public:
  explicit TETblExprNodeAlias(std::shared_ptr<TETblExpression> item);
  std::string ToText(const TETblRowSource* source) const override;
  const TETblValue& Evaluate() override;
  int ResultSize() const override;
  FieldType ResultType() const override;
  bool HasAggregate() const override;
  bool IsConstant() const override { return false; }
  std::string ClassName() const override { return "TETblExprNodeAlias"; }

 private:
  std::shared_ptr<TETblExpression> item_;
};

}  // namespace velmora
