#include "engine/sql/expr_node_alias.h"

#include "engine/sql/expression.h"

namespace velmora {

TETblExprNodeAlias::TETblExprNodeAlias(std::shared_ptr<TETblExpression> item)
    : TETblExprNode(0), item_(std::move(item)) {}

std::string TETblExprNodeAlias::ToText(const TETblRowSource* source) const {
  return item_->Root->ToText(source);
}

const TETblValue& TETblExprNodeAlias::Evaluate() {
  return item_->Root->Evaluate();
}

int TETblExprNodeAlias::ResultSize() const {
  return item_->Root->ResultSize();
}

FieldType TETblExprNodeAlias::ResultType() const {
  return item_->Root->ResultType();
}

bool TETblExprNodeAlias::HasAggregate() const {
  return item_->Root->HasAggregate();
}

}  // namespace velmora
