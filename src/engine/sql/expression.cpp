#include "engine/sql/expression.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using NodePtr = std::unique_ptr<TETblExprNode>;

NodePtr MakeConst(TETblValue v) {
  return std::make_unique<TETblExprNodeConst>(std::move(v));
}

NodePtr MakeBool(bool b) {
  TETblValue v;
  v.SetBoolean(b);
  return MakeConst(std::move(v));
}

NodePtr MakeUnary(std::unique_ptr<TETblExprNode> node, NodePtr child) {
  node->Add(std::move(child));
  return node;
}

NodePtr Not(NodePtr child) {
  return MakeUnary(std::make_unique<TETblExprNodeBoolean>(op::kNot), std::move(child));
}

// A constant that the numeric grammar may not use.
bool IsNonNumericConst(const TETblExprNode& node) {
  const auto* c = dynamic_cast<const TETblExprNodeConst*>(&node);
  return c != nullptr && c->Value.DataType() != FieldType::ftUnknown &&
         !IsNumericType(c->Value.DataType());
}

bool IsCastType(FieldType t) {
  switch (t) {
    case FieldType::ftString:
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftBoolean:
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftWideString:
    case FieldType::ftLargeint:
      return true;
    default:
      return false;
  }
}

}  // namespace

TETblExpression::TETblExpression(TVazuLexer& lexer) : TVazuParser(lexer) {}

TETblExpression::TETblExpression(TVazuLexer& lexer, std::unique_ptr<TETblExprNode> root)
    : TVazuParser(lexer), Root(std::move(root)) {}

void TETblExpression::Parse() {
  ReadCurrent();
  if (!HasToken()) Fail(1039);
  Root = Condition();
  if (Root && Root->Operator == op::kAnd && dynamic_cast<TETblExprNodeBoolean*>(Root.get())) {
    std::vector<NodePtr> kept;
    std::vector<NodePtr> nested;
    for (auto& child : Root->Children) {
      if (child->Operator == op::kAnd && dynamic_cast<TETblExprNodeBoolean*>(child.get())) {
        for (auto& grand : child->Children) nested.push_back(std::move(grand));
      } else {
        kept.push_back(std::move(child));
      }
    }
    for (auto& n : nested) kept.push_back(std::move(n));
    Root->Children = std::move(kept);
  }
}

void TETblExpression::ParseValue() {
  ReadCurrent();
  if (!HasToken()) Fail(1039);
  Root = ValueExpression();
}

bool TETblExpression::TryParseValue() {
  ReadCurrent();
  if (!HasToken()) return false;
  // A lone literal ending a list item, as most values of an INSERT are,
  // parses to its constant without the grammar's tries.
  const TTokenType after = Lexer().PeekTokenType();
  if (after == TTokenType::tktNone || after == TTokenType::tktComma ||
      after == TTokenType::tktRightParenthesis) {
    if (IsKind(TTokenType::tktInt) || IsKind(TTokenType::tktFloat)) {
      Root = NumberConstant();
      return true;
    }
    if (IsKind(TTokenType::tktQuotedString)) {
      Root = NumericPrimary(true);
      return Root != nullptr;
    }
  }
  Root = ValueExpression();
  return Root != nullptr;
}

void TETblExpression::Bind(const TETblRowSource* source) {
  if (Root) Root->Bind(source);
}

const TETblValue& TETblExpression::Evaluate() {
  if (!Root) throw ETblException(1070);
  return Root->Evaluate();
}

bool TETblExpression::IsField() const {
  return dynamic_cast<const TETblExprNodeField*>(Root.get()) != nullptr;
}

void TETblExpression::GetField(std::string& table_name, std::string& field_name) const {
  const auto* f = dynamic_cast<const TETblExprNodeField*>(Root.get());
  if (f == nullptr) throw ETblException(1062);
  table_name = f->TableName;
  field_name = f->FieldName;
}

void TETblExpression::ApplySelectAliases(const std::vector<TETblSelectListItem>& items) {
  if (Root) Root->ApplySelectAliases(items);
}

std::string TETblExpression::ToText(const TETblRowSource* source) const {
  return Root ? Root->ToText(source) : std::string();
}

std::string TETblExpression::DumpTree() const {
  std::string out;
  if (Root) Root->DumpTree(0, out);
  return out;
}

std::vector<std::unique_ptr<TETblExprNode>> TETblExpression::TakeConjuncts() {
  std::vector<NodePtr> out;
  if (!Root) return out;
  if (Root->Operator == op::kAnd && dynamic_cast<TETblExprNodeBoolean*>(Root.get())) {
    out = std::move(Root->Children);
    Root.reset();
    return out;
  }
  out.push_back(std::move(Root));
  return out;
}

// ---- conditions ----

NodePtr TETblExpression::Condition() {
  auto scope = EnterNesting();
  NodePtr left = Conjunction();
  if (!left) return nullptr;
  int chain = 0;
  while (Is(rw::kOr)) {
    if (++chain > kMaxOperatorChain) Fail(1090);
    NextToken();
    NodePtr right = Conjunction();
    if (!right) Fail(1037);
    auto node = std::make_unique<TETblExprNodeBoolean>(op::kOr);
    node->Add(std::move(left));
    node->Add(std::move(right));
    left = std::move(node);
  }
  return left;
}

NodePtr TETblExpression::Conjunction() {
  NodePtr first = Negation();
  if (!first) return nullptr;
  if (!Is(rw::kAnd)) return first;
  auto node = std::make_unique<TETblExprNodeBoolean>(op::kAnd);
  node->Add(std::move(first));
  while (Is(rw::kAnd)) {
    NextToken();
    NodePtr next = Negation();
    if (!next) Fail(1038);
    node->Add(std::move(next));
  }
  return node;
}

NodePtr TETblExpression::Negation() {
  if (!Is(rw::kNot)) {
    NodePtr t = TruthTest();
    if (!t) Fail(1040);
    return t;
  }
  NextToken();
  NodePtr t = TruthTest();
  if (!t) Fail(1040);
  return Not(std::move(t));
}

NodePtr TETblExpression::TruthTest() {
  NodePtr p = PrimaryCondition();
  if (!p) Fail(1041);
  if (!Is(rw::kIs)) return p;
  NextToken();
  if (!IsKind(TTokenType::tktReservedWord)) Fail(1042);
  bool negated = false;
  if (Is(rw::kNot)) {
    negated = true;
    NextToken();
    if (!IsKind(TTokenType::tktReservedWord)) Fail(1043);
  }
  NodePtr result;
  if (Is(rw::kTrue)) {
    result = negated ? Not(std::move(p)) : std::move(p);
  } else if (Is(rw::kFalse)) {
    result = negated ? std::move(p) : Not(std::move(p));
  } else if (Is(rw::kUnknown)) {
    result =
        MakeUnary(std::make_unique<TETblExprNodeBoolean>(negated ? op::kIsNotNull : op::kIsNull),
                  std::move(p));
  } else {
    FailExpected(1044, "TRUE, FALSE or UNKNOWN");
  }
  NextToken();
  return result;
}

NodePtr TETblExpression::PrimaryCondition() {
  CountStep();
  if (!IsKind(TTokenType::tktLeftParenthesis)) return Predicate();
  auto scope = EnterNesting();
  NextToken();
  NodePtr c = Condition();
  NextToken();  // the closing parenthesis; the lexer has checked the balance
  return c;
}

bool TETblExpression::IsComparisonOperator(int& code) const {
  if (current_->TokenType != TTokenType::tktString) return false;
  const std::string& t = current_->Text;
  if (t == "=") {
    code = op::kEqual;
  } else if (t == "<>") {
    code = op::kNotEqual;
  } else if (t == ">") {
    code = op::kGreater;
  } else if (t == "<") {
    code = op::kLess;
  } else if (t == ">=") {
    code = op::kGreaterEqual;
  } else if (t == "<=") {
    code = op::kLessEqual;
  } else {
    return false;
  }
  return true;
}

NodePtr TETblExpression::Predicate() {
  const std::int32_t start = SavePosition();
  if (Is(rw::kTrue) || Is(rw::kFalse)) {
    TToken next;
    Lexer().PeekToken(next);
    const bool operand_follows =
        next.TokenType == TTokenType::tktString || TVazuLexer::IsReservedWord(next, rw::kLike) ||
        TVazuLexer::IsReservedWord(next, rw::kIs) ||
        TVazuLexer::IsReservedWord(next, rw::kBetween) ||
        TVazuLexer::IsReservedWord(next, rw::kIn) || TVazuLexer::IsReservedWord(next, rw::kNot);
    if (!operand_follows) {
      const bool value = Is(rw::kTrue);
      NextToken();
      return MakeBool(value);
    }
  }
  NodePtr left = Operand();
  if (!left) {
    RestorePosition(start);
    return nullptr;
  }
  const std::int32_t after = SavePosition();

  int code = 0;
  if (IsComparisonOperator(code)) {
    NextToken();
    NodePtr right = Operand();
    if (right) {
      auto node = std::make_unique<TETblExprNodeComparison>(code);
      node->Add(std::move(left));
      node->Add(std::move(right));
      return node;
    }
    RestorePosition(after);
  }

  auto optional_not = [&]() {
    if (!Is(rw::kNot)) return false;
    NextToken();
    return true;
  };

  bool negated = optional_not();
  if (Is(rw::kLike)) {
    NextToken();
    NodePtr pattern = Operand();
    if (pattern) {
      auto node = std::make_unique<TETblExprNodeBoolean>(negated ? op::kNotLike : op::kLike);
      node->Add(std::move(left));
      node->Add(std::move(pattern));
      return node;
    }
  }
  RestorePosition(after);

  if (Is(rw::kIs)) {
    NextToken();
    negated = optional_not();
    if (Is(rw::kNull)) {
      NextToken();
      return MakeUnary(
          std::make_unique<TETblExprNodeBoolean>(negated ? op::kIsNotNull : op::kIsNull),
          std::move(left));
    }
  }
  RestorePosition(after);

  negated = optional_not();
  if (Is(rw::kBetween)) {
    NextToken();
    NodePtr low = Operand();
    if (low && Is(rw::kAnd)) {
      NextToken();
      NodePtr high = Operand();
      if (high) {
        auto node =
            std::make_unique<TETblExprNodeBoolean>(negated ? op::kNotBetween : op::kBetween);
        node->Add(std::move(left));
        node->Add(std::move(low));
        node->Add(std::move(high));
        return node;
      }
    }
  }
  RestorePosition(after);

  negated = optional_not();
  if (Is(rw::kIn)) {
    NextToken();
    if (IsKind(TTokenType::tktLeftParenthesis)) {
      auto scope = EnterNesting();
      NextToken();
      auto node = std::make_unique<TETblExprNodeBoolean>(negated ? op::kNotIn : op::kIn);
      bool ok = true;
      while (true) {
        if (!HasToken()) {
          ok = false;
          break;
        }
        if (IsKind(TTokenType::tktRightParenthesis)) {
          NextToken();
          break;
        }
        if (IsKind(TTokenType::tktComma)) {
          NextToken();
          continue;
        }
        NodePtr element = ValueExpression();
        if (!element) {
          ok = false;
          break;
        }
        node->Add(std::move(element));
      }
      if (ok) {
        node->Children.insert(node->Children.begin(), std::move(left));
        return node;
      }
    }
  }
  RestorePosition(start);
  return nullptr;
}

NodePtr TETblExpression::Operand() {
  if (Is(rw::kNull)) {
    NextToken();
    return MakeConst(TETblValue());
  }
  return ValueExpression();
}

// ---- values ----

NodePtr TETblExpression::ValueExpression() {
  CountStep();
  auto scope = EnterNesting();
  const std::int32_t start = SavePosition();
  if (failed_values_.contains(start)) return nullptr;
  // A quoted text never starts a numeric expression.
  NodePtr n = IsKind(TTokenType::tktQuotedString) ? nullptr : NumericExpression();
  if (n && !IsText("||")) return n;
  RestorePosition(start);
  n = StringExpression();
  if (n) return n;
  RestorePosition(start);
  n = DateFunction();
  if (n) return n;
  RestorePosition(start);
  if (Is(rw::kTrue) || Is(rw::kFalse)) {
    const bool value = Is(rw::kTrue);
    NextToken();
    return MakeBool(value);
  }
  if (Is(rw::kNull)) {
    NextToken();
    return MakeConst(TETblValue());
  }
  failed_values_.insert(start);
  return nullptr;
}

NodePtr TETblExpression::NumericExpression() {
  const std::int32_t start = SavePosition();
  NodePtr first = Term();
  if (!first) return nullptr;
  if (!IsText("+") && !IsText("-")) return first;
  auto sum = std::make_unique<TETblExprNodeArithmetic>(op::kSum);
  sum->Add(std::move(first));
  while (IsText("+") || IsText("-")) {
    NodePtr next = Term();
    if (!next) {
      RestorePosition(start);
      return nullptr;
    }
    sum->Add(std::move(next));
  }
  return sum;
}

NodePtr TETblExpression::Term() {
  const std::int32_t start = SavePosition();
  NodePtr left = SignedFactor();
  if (!left) return nullptr;
  int chain = 0;
  while (IsText("*") || IsText("/")) {
    if (++chain > kMaxOperatorChain) Fail(1090);
    const int code = IsText("*") ? op::kProduct : op::kQuotient;
    NextToken();
    NodePtr right = SignedFactor();
    if (!right) {
      RestorePosition(start);
      return nullptr;
    }
    auto node = std::make_unique<TETblExprNodeArithmetic>(code);
    node->Add(std::move(left));
    node->Add(std::move(right));
    left = std::move(node);
  }
  return left;
}

NodePtr TETblExpression::SignedFactor() {
  const std::int32_t start = SavePosition();
  bool negative = false;
  if (IsText("+") || IsText("-")) {
    negative = IsText("-");
    NextToken();
  }
  NodePtr p = NumericPrimary(false);
  if (!p) {
    RestorePosition(start);
    return nullptr;
  }
  if (!negative) return p;
  return MakeUnary(std::make_unique<TETblExprNodeArithmetic>(op::kNegate), std::move(p));
}

NodePtr TETblExpression::NumberConstant() {
  TETblValue v;
  const std::string& text = current_->Text;
  if (IsKind(TTokenType::tktInt)) {
    if (text.empty()) {
      v.SetNull(FieldType::ftInteger);
    } else {
      std::int64_t i = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        if (i >= std::numeric_limits<std::int32_t>::min() &&
            i <= std::numeric_limits<std::int32_t>::max()) {
          v.SetInteger(static_cast<std::int32_t>(i));
        } else {
          v.SetLargeInt(i);
        }
      } else {
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        v.SetFloat(d);
      }
    }
  } else {
    double d = 0;
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    const auto r = std::from_chars(begin, text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Fail(44);
    v.SetFloat(d);
  }
  NextToken();
  return MakeConst(std::move(v));
}

NodePtr TETblExpression::NumericPrimary(bool string_context) {
  CountStep();
  const std::int32_t start = SavePosition();
  if (IsKind(TTokenType::tktInt) || IsKind(TTokenType::tktFloat)) return NumberConstant();
  if (IsKind(TTokenType::tktQuotedString)) {
    if (!string_context) return nullptr;
    TETblValue v;
    if (!current_->WideText.empty()) {
      v.SetWideString(current_->WideText);
    } else {
      v.SetString(current_->Text);
    }
    NextToken();
    return MakeConst(std::move(v));
  }
  if (NodePtr f = FieldReference()) return f;
  if (NodePtr a = Aggregate()) return a;
  if (IsKind(TTokenType::tktLeftParenthesis)) {
    auto scope = EnterNesting();
    NextToken();
    NodePtr v = ValueExpression();
    if (!v) {
      RestorePosition(start);
      return nullptr;
    }
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2111);
    NextToken();
    if (!string_context && IsNonNumericConst(*v)) {
      RestorePosition(start);
      return nullptr;
    }
    return v;
  }
  if (Is(rw::kCast)) return Cast();
  if (string_context) return nullptr;
  if (Is(rw::kPosition) || Is(rw::kPos)) return PositionFunction();
  if (Is(rw::kLength)) return LengthFunction();
  if (Is(rw::kLastautoinc)) return LastAutoIncFunction();
  return nullptr;
}

NodePtr TETblExpression::FieldReference() {
  if (!IsNameToken(false, true)) return nullptr;
  const std::int32_t start = SavePosition();
  TToken first = *current_;
  NextToken();
  std::string table_name;
  std::string field_name = first.Text;
  bool reserved = first.TokenType == TTokenType::tktReservedWord;
  if (IsKind(TTokenType::tktDot)) {
    NextToken();
    if (!IsNameToken(false, true)) {
      RestorePosition(start);
      return nullptr;
    }
    table_name = first.Text;
    field_name = current_->Text;
    reserved = reserved || IsKind(TTokenType::tktReservedWord);
    NextToken();
  }
  if (reserved || IsKind(TTokenType::tktLeftParenthesis)) {
    RestorePosition(start);
    return nullptr;
  }
  return std::make_unique<TETblExprNodeField>(std::move(table_name), std::move(field_name));
}

NodePtr TETblExpression::Aggregate() {
  if (!IsKind(TTokenType::tktReservedWord)) return nullptr;
  int code = 0;
  std::string name;
  if (Is(rw::kCount)) {
    code = op::kAggCount;
    name = "COUNT";
  } else if (Is(rw::kSum)) {
    code = op::kAggSum;
    name = "SUM";
  } else if (Is(rw::kAvg)) {
    code = op::kAggAvg;
    name = "AVG";
  } else if (Is(rw::kMin)) {
    code = op::kAggMin;
    name = "MIN";
  } else if (Is(rw::kMax)) {
    code = op::kAggMax;
    name = "MAX";
  } else {
    return nullptr;
  }
  NextToken();
  bool distinct = false;
  if (Is(rw::kDistinct)) {
    distinct = true;
    NextToken();
  }
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2104);
  auto scope = EnterNesting();
  NextToken();
  if (code == op::kAggCount && IsText("*")) {
    NextToken();
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2103);
    NextToken();
    return std::make_unique<TETblExprNodeAggregated>(op::kAggCountAll, distinct);
  }
  if (Is(rw::kDistinct)) FailFunction(2105, name);
  NodePtr arg = ValueExpression();
  if (!arg) FailFunction(2105, name);
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2106);
  NextToken();
  auto node = std::make_unique<TETblExprNodeAggregated>(code, distinct);
  node->Add(std::move(arg));
  return node;
}

NodePtr TETblExpression::Cast() {
  const std::int32_t start = SavePosition();
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) {
    RestorePosition(start);
    return nullptr;
  }
  auto scope = EnterNesting();
  NextToken();
  NodePtr arg;
  if (Is(rw::kNull)) {
    NextToken();
    arg = MakeConst(TETblValue());
  } else {
    arg = ValueExpression();
  }
  if (!arg || !(Is(rw::kAs) || IsKind(TTokenType::tktComma))) {
    RestorePosition(start);
    return nullptr;
  }
  NextToken();
  const std::string type_name = current_->Text;
  const FieldType target =
      IsNameToken(false, true) ? FieldTypeFromSqlName(type_name) : FieldType::ftUnknown;
  if (!IsCastType(target)) {
    throw ETblException(2115, "",
                        {target == FieldType::ftUnknown ? std::string("unknown") : type_name});
  }
  NextToken();
  if (IsKind(TTokenType::tktLeftParenthesis)) {
    // A size after the type name changes nothing for a cast.
    NextToken();
    if (IsKind(TTokenType::tktInt)) NextToken();
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2116);
    NextToken();
  }
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2116);
  NextToken();
  auto node = std::make_unique<TETblExprNodeCast>(target);
  node->Add(std::move(arg));
  return node;
}

NodePtr TETblExpression::PositionFunction() {
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2132);
  auto scope = EnterNesting();
  NextToken();
  NodePtr needle = StringExpression();
  if (!needle) FailFunction(2134, "POS");
  if (!(IsKind(TTokenType::tktComma) || Is(rw::kIn))) FailExpected(2135, ",' or 'IN");
  NextToken();
  NodePtr hay = StringExpression();
  if (!hay) FailFunction(2136, "POS");
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2133);
  NextToken();
  auto node = std::make_unique<TETblExprNodeStringFunction>(op::kPosition);
  node->Add(std::move(needle));
  node->Add(std::move(hay));
  return node;
}

NodePtr TETblExpression::LengthFunction() {
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2137);
  auto scope = EnterNesting();
  NextToken();
  NodePtr arg = StringExpression();
  if (!arg) FailFunction(2138, "LENGTH");
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2139);
  NextToken();
  return MakeUnary(std::make_unique<TETblExprNodeStringFunction>(op::kLength), std::move(arg));
}

NodePtr TETblExpression::LastAutoIncFunction() {
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2155);
  NextToken();
  bool in_memory = false;
  if (Is(rw::kMemory)) {
    in_memory = true;
    NextToken();
    if (!IsNameToken()) Fail(2152);
  }
  std::string table_name;
  std::string password;
  if (IsNameToken()) {
    table_name = current_->Text;
    NextToken();
    if (Is(rw::kPassword)) {
      NextToken();
      if (!IsNameToken()) Fail(2153);
      password = current_->Text;
      NextToken();
    }
  } else {
    NextToken();
  }
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2154);
  NextToken();
  return std::make_unique<TETblExprNodeSystem>(std::move(table_name), std::move(password),
                                               in_memory);
}

NodePtr TETblExpression::StringExpression() {
  NodePtr first = StringPrimary();
  if (!first) return nullptr;
  if (!IsText("||") && !IsText("+")) return first;
  auto node = std::make_unique<TETblExprNodeStringFunction>(op::kConcat);
  node->Add(std::move(first));
  while (IsText("||") || IsText("+")) {
    const std::int32_t before = SavePosition();
    NextToken();
    NodePtr next = StringPrimary();
    if (!next) {
      RestorePosition(before);
      break;
    }
    node->Add(std::move(next));
  }
  return node;
}

NodePtr TETblExpression::StringPrimary() {
  const std::int32_t start = SavePosition();
  if (NodePtr p = NumericPrimary(true)) return p;
  RestorePosition(start);
  return StringFunction();
}

NodePtr TETblExpression::StringFunction() {
  if (!IsKind(TTokenType::tktReservedWord)) return nullptr;
  int code = 0;
  if (Is(rw::kUpper)) {
    code = op::kUpper;
  } else if (Is(rw::kLower)) {
    code = op::kLower;
  } else if (Is(rw::kTrim)) {
    code = op::kTrim;
  } else if (Is(rw::kLtrim)) {
    code = op::kLTrim;
  } else if (Is(rw::kRtrim)) {
    code = op::kRTrim;
  }
  if (code != 0) {
    const std::string name(OperatorName(code));
    NextToken();
    if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2094);
    auto scope = EnterNesting();
    NextToken();
    NodePtr arg = StringExpression();
    if (!arg) FailFunction(2096, name);
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2095);
    NextToken();
    return MakeUnary(std::make_unique<TETblExprNodeStringFunction>(code), std::move(arg));
  }
  if (Is(rw::kSubstring)) {
    NextToken();
    if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2126);
    auto scope = EnterNesting();
    NextToken();
    NodePtr text = StringExpression();
    if (!text) FailFunction(2127, "SUBSTRING");
    if (!(IsKind(TTokenType::tktComma) || Is(rw::kFrom))) FailExpected(2128, ",' or 'from");
    NextToken();
    NodePtr start = NumericExpression();
    if (!start) FailFunction(2129, "SUBSTRING");
    auto node = std::make_unique<TETblExprNodeStringFunction>(op::kSubstring);
    node->Add(std::move(text));
    node->Add(std::move(start));
    if (IsKind(TTokenType::tktComma) || Is(rw::kFor)) {
      NextToken();
      NodePtr length = NumericExpression();
      if (!length) FailFunction(2129, "SUBSTRING");
      node->Add(std::move(length));
    } else if (!IsKind(TTokenType::tktRightParenthesis)) {
      FailExpected(2130, ")' or ',' or 'FOR");
    }
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2131);
    NextToken();
    return node;
  }
  if (Is(rw::kTostring)) {
    NextToken();
    if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2147);
    auto scope = EnterNesting();
    NextToken();
    NodePtr arg = ValueExpression();
    if (!arg) FailFunction(2148, "unknown");
    if (!(IsKind(TTokenType::tktComma) || Is(rw::kFrom))) FailExpected(2149, ",");
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(2144);
    auto node = std::make_unique<TETblExprNodeDateFunction>(op::kToString, current_->Text);
    NextToken();
    if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2131);
    NextToken();
    node->Add(std::move(arg));
    return node;
  }
  return nullptr;
}

NodePtr TETblExpression::DateFunction() {
  if (!IsKind(TTokenType::tktReservedWord)) return nullptr;
  if (Is(rw::kSysdate) || Is(rw::kNow) || Is(rw::kCurrentTimestamp)) {
    NextToken();
    return std::make_unique<TETblExprNodeDateFunction>(op::kNow, "");
  }
  if (Is(rw::kCurrentDate) || Is(rw::kCurrentTime)) {
    const int code = Is(rw::kCurrentDate) ? op::kCurrentDate : op::kCurrentTime;
    NextToken();
    return std::make_unique<TETblExprNodeDateFunction>(code, "");
  }
  if (!Is(rw::kTodate)) return nullptr;
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2142);
  auto scope = EnterNesting();
  NextToken();
  NodePtr arg = StringExpression();
  if (!arg) FailFunction(2141, "ToDate");
  if (!IsKind(TTokenType::tktComma)) FailExpected(2143, ",");
  NextToken();
  if (!IsKind(TTokenType::tktQuotedString)) Fail(2144);
  auto node = std::make_unique<TETblExprNodeDateFunction>(op::kToDate, current_->Text);
  NextToken();
  if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2145);
  NextToken();
  node->Add(std::move(arg));
  return node;
}

}  // namespace velmora
