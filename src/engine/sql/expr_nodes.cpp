#include "engine/sql/expr_nodes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "engine/storage/collation.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

constexpr int kSizeSmallInt = 6;
constexpr int kSizeInteger = 11;
constexpr int kSizeWordOrBoolean = 5;
constexpr int kSizeFloatOrDate = 26;
constexpr int kSizeCurrency = 21;
constexpr int kSizeLargeInt = 20;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Indent(int level) {
  return std::string(static_cast<std::size_t>(2 * level), ' ');
}

std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The value as its text form for messages and dumps.
std::string ValueText(const TETblValue& v) {
  if (v.IsNull()) return "NULL";
  TETblValue copy = v;
  if (v.DataType() != FieldType::ftString) ConvertValue(copy, FieldType::ftString);
  return std::string(copy.StringValue());
}

// Three-valued truth: 0 false, 1 true, 2 NULL.
int Truth(const TETblValue& v) {
  if (v.IsNull()) return 2;
  if (v.DataType() == FieldType::ftBoolean) return v.BooleanValue() ? 1 : 0;
  TETblValue copy = v;
  ConvertValue(copy, FieldType::ftBoolean);
  if (copy.IsNull()) return 2;
  return copy.BooleanValue() ? 1 : 0;
}

void SetTruth(TETblValue& out, int truth) {
  if (truth == 2) {
    out.SetNull(FieldType::ftBoolean);
  } else {
    out.SetBoolean(truth == 1);
  }
}

// Text of a string-function argument; NULL reads as empty.
std::string ArgText(const TETblValue& v) {
  if (v.IsNull()) return {};
  if (v.DataType() == FieldType::ftString) return std::string(v.StringValue());
  if (v.DataType() == FieldType::ftWideString) return Utf16ToUtf8(v.WideStringValue());
  TETblValue copy = v;
  ConvertValue(copy, FieldType::ftString);
  return copy.IsNull() ? std::string() : std::string(copy.StringValue());
}

std::string CaseMap(const std::string& text, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (upper) {
    u.toUpper(icu::Locale::getDefault());
  } else {
    u.toLower(icu::Locale::getDefault());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Equality of two texts without the collator where bytes decide it: equal
// bytes are equal text, and printable ASCII texts that differ in any byte
// differ under the collation too. 1 equal, 0 different, -1 undecided.
bool IsPrintableAscii(std::string_view s) {
  // Branch-free so the loop vectorises; texts here are short and many.
  unsigned bad = 0;
  for (char c : s) bad |= static_cast<unsigned>(static_cast<unsigned char>(c) - 0x20u > 0x5Eu);
  return bad == 0;
}

int PlainTextEquality(std::string_view a, std::string_view b) {
  if (a == b) return 1;
  return IsPrintableAscii(a) && IsPrintableAscii(b) ? 0 : -1;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Byte offset of the `chars`-th character (from 0) of UTF-8 text, or size.
std::size_t Utf8Offset(std::string_view text, std::int64_t chars) {
  std::size_t i = 0;
  while (i < text.size() && chars > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

std::int64_t Utf8Length(std::string_view text) {
  std::int64_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::int32_t IntegerArg(const TETblValue& v) {
  if (v.DataType() != FieldType::ftInteger && v.DataType() != FieldType::ftAutoInc) {
    throw ETblException(2107);
  }
  if (v.IsNull()) return 0;
  return v.IntegerValue();
}

double NowDateTime(int op_code) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  double date = 0;
  double time = 0;
  EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms, time);
  if (op_code == op::kCurrentDate) return date;
  if (op_code == op::kCurrentTime) return time;
  return date + time;
}

}  // namespace

int TextSizeOf(FieldType type, int size) {
  switch (type) {
    case FieldType::ftString:
    case FieldType::ftBytes:
    case FieldType::ftWideString:
      return size;
    case FieldType::ftSmallint:
      return kSizeSmallInt;
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      return kSizeInteger;
    case FieldType::ftWord:
    case FieldType::ftBoolean:
      return kSizeWordOrBoolean;
    case FieldType::ftFloat:
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
      return kSizeFloatOrDate;
    case FieldType::ftCurrency:
      return kSizeCurrency;
    case FieldType::ftLargeint:
      return kSizeLargeInt;
    default:
      return 0;
  }
}

int TextResultSize(const TETblExprNode& node, FieldType result_type) {
  if (result_type != FieldType::ftString && result_type != FieldType::ftBytes &&
      result_type != FieldType::ftWideString) {
    return 0;
  }
  std::int64_t total = 0;
  for (const auto& child : node.Children) {
    total += TextSizeOf(child->ResultType(), child->ResultSize());
  }
  if (result_type == FieldType::ftWideString) total *= 2;
  return static_cast<int>(std::min<std::int64_t>(total, 0x7FFFFFFF));
}

// ---- base ----

bool TETblExprNode::IsBoundTo(const TETblRowSource& source) const {
  return std::all_of(Children.begin(), Children.end(),
                     [&](const auto& c) { return c->IsBoundTo(source); });
}

std::string TETblExprNode::ToText(const TETblRowSource* source) const {
  std::string out;
  for (const auto& c : Children) out += " " + c->ToText(source);
  return out;
}

void TETblExprNode::ApplySelectAliases(const std::vector<TETblSelectListItem>& items) {
  for (auto& c : Children) c->ApplySelectAliases(items);
}

void TETblExprNode::Bind(const TETblRowSource* source) {
  for (auto& c : Children) c->Bind(source);
}

void TETblExprNode::ResetAggregates() {
  for (auto& c : Children) c->ResetAggregates();
}

void TETblExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

int TETblExprNode::ResultSize() const {
  return 0;
}

FieldType TETblExprNode::ResultType() const {
  if (Children.empty()) return FieldType::ftUnknown;
  FieldType t = Children.front()->ResultType();
  for (std::size_t i = 1; i < Children.size(); ++i) {
    const FieldType next = Children[i]->ResultType();
    if (t == FieldType::ftUnknown) {
      t = next;
    } else if (next != FieldType::ftUnknown) {
      const FieldType common = CommonType(t, next);
      if (common != FieldType::ftUnknown) t = common;
    }
  }
  return t;
}

bool TETblExprNode::HasAggregate() const {
  return std::any_of(Children.begin(), Children.end(),
                     [](const auto& c) { return c->HasAggregate(); });
}

bool TETblExprNode::IsConstant() const {
  return std::all_of(Children.begin(), Children.end(),
                     [](const auto& c) { return c->IsConstant(); });
}

void TETblExprNode::DumpTree(int level, std::string& out) const {
  out += Indent(level) + "(" + std::string(OperatorName(Operator)) + ") " + ClassName() + "\n";
  for (const auto& c : Children) c->DumpTree(level + 1, out);
}

// ---- constant ----

std::string TETblExprNodeConst::ToText(const TETblRowSource*) const {
  if (Value.IsNull()) return "NULL";
  if (Value.DataType() == FieldType::ftString || Value.DataType() == FieldType::ftWideString) {
    return QuoteText(ArgText(Value));
  }
  return ValueText(Value);
}

int TETblExprNodeConst::ResultSize() const {
  if (Value.DataType() == FieldType::ftString && !Value.IsNull()) {
    return static_cast<int>(Value.StringValue().size());
  }
  return 0;
}

void TETblExprNodeConst::DumpTree(int level, std::string& out) const {
  out += Indent(level) + "(" + ToText(nullptr) + ")  " + std::string(TypeName(Value.DataType())) +
         "  <const>\n";
}

// ---- field ----

bool TETblExprNodeField::IsBoundTo(const TETblRowSource& source) const {
  int index = -1;
  return source.FindColumns(FieldName, TableName, index) == 1;
}

std::string TETblExprNodeField::ToText(const TETblRowSource* source) const {
  int index = -1;
  if (source == nullptr || source->FindColumns(FieldName, TableName, index) == 0) {
    throw ETblException(1052, "", {TableName.empty() ? FieldName : TableName + "." + FieldName});
  }
  std::string name = source->ColumnName(index);
  if (name.find(' ') != std::string::npos) name = "[" + name + "]";
  return name;
}

void TETblExprNodeField::ApplySelectAliases(const std::vector<TETblSelectListItem>& items) {
  for (const auto& item : items) {
    if (item.IsExpression || item.Alias.empty() || !EqualNoCase(item.Alias, FieldName)) continue;
    FieldName = item.FieldName;
    TableName = item.TableName;
  }
}

void TETblExprNodeField::Bind(const TETblRowSource* source) {
  Source = source;
  FieldIndex = -1;
  int index = -1;
  if (source == nullptr || source->FindColumns(FieldName, TableName, index) != 1) {
    throw ETblException(2108, "", {TableName.empty() ? FieldName : TableName + "." + FieldName});
  }
  FieldIndex = index;
}

const TETblValue& TETblExprNodeField::Evaluate() {
  if (Source == nullptr || FieldIndex < 0) {
    throw ETblException(2108, "", {TableName.empty() ? FieldName : TableName + "." + FieldName});
  }
  return Source->ColumnValue(FieldIndex);
}

int TETblExprNodeField::ResultSize() const {
  return Source != nullptr && FieldIndex >= 0 ? Source->ColumnSize(FieldIndex) : 0;
}

FieldType TETblExprNodeField::ResultType() const {
  return Source != nullptr && FieldIndex >= 0 ? Source->ColumnType(FieldIndex)
                                              : FieldType::ftUnknown;
}

void TETblExprNodeField::DumpTree(int level, std::string& out) const {
  out +=
      Indent(level) + "(" + (TableName.empty() ? "" : TableName + ".") + FieldName + ")  [field]\n";
}

// ---- arithmetic ----

std::string TETblExprNodeArithmetic::ToText(const TETblRowSource* source) const {
  if (Operator == op::kNegate) return "-(" + Children[0]->ToText(source) + ")";
  std::string out = "(";
  for (std::size_t i = 0; i < Children.size(); ++i) {
    if (i > 0) out += Operator == op::kSum ? " + " : (Operator == op::kProduct ? " * " : " / ");
    out += Children[i]->ToText(source);
  }
  return out + ")";
}

const TETblValue& TETblExprNodeArithmetic::Evaluate() {
  try {
    switch (Operator) {
      case op::kSum: {
        Value = Children[0]->Evaluate();
        for (std::size_t i = 1; i < Children.size(); ++i) {
          AddValues(Value, Children[i]->Evaluate(), false);
        }
        return Value;
      }
      case op::kNegate:
        Value = Children[0]->Evaluate();
        NegateValue(Value);
        return Value;
      case op::kProduct:
        Value = Children[0]->Evaluate();
        MultiplyValues(Value, Children[1]->Evaluate());
        return Value;
      case op::kQuotient:
        Value = Children[0]->Evaluate();
        DivideValues(Value, Children[1]->Evaluate());
        return Value;
      default:
        throw std::runtime_error("Unknown Operator");
    }
  } catch (const std::domain_error&) {
    // Division by zero gives NULL rather than ending the statement.
    Value.SetNull(FieldType::ftFloat);
    return Value;
  }
}

int TETblExprNodeArithmetic::ResultSize() const {
  return Operator == op::kSum ? TextResultSize(*this, ResultType()) : 0;
}

FieldType TETblExprNodeArithmetic::ResultType() const {
  if (Operator == op::kQuotient) return FieldType::ftFloat;
  return TETblExprNode::ResultType();
}

// ---- comparison ----

std::string TETblExprNodeComparison::ToText(const TETblRowSource* source) const {
  return Children[0]->ToText(source) + " " + std::string(OperatorName(Operator)) + " " +
         Children[1]->ToText(source);
}

const TETblValue& TETblExprNodeComparison::Evaluate() {
  const TETblValue& left = Children[0]->Evaluate();
  const TETblValue& right = Children[1]->Evaluate();
  if ((Operator == op::kEqual || Operator == op::kNotEqual) && !left.IsNull() && !right.IsNull() &&
      left.DataType() == FieldType::ftString && right.DataType() == FieldType::ftString) {
    int equal = PlainTextEquality(left.StringValue(), right.StringValue());
    if (equal >= 0) {
      Value.SetBoolean((equal == 1) == (Operator == op::kEqual));
      return Value;
    }
  }
  const TCompareResult r = CompareValues(left, right, false, false);
  bool result = false;
  switch (r) {
    case TCompareResult::LeftNull:
    case TCompareResult::RightNull:
    case TCompareResult::BothNull:
      Value.SetNull(FieldType::ftBoolean);
      return Value;
    default:
      break;
  }
  switch (Operator) {
    case op::kEqual:
      result = r == TCompareResult::Equal;
      break;
    case op::kNotEqual:
      result = r != TCompareResult::Equal;
      break;
    case op::kGreater:
      result = r == TCompareResult::Greater;
      break;
    case op::kLess:
      result = r == TCompareResult::Less;
      break;
    case op::kGreaterEqual:
      result = r != TCompareResult::Less;
      break;
    case op::kLessEqual:
      result = r != TCompareResult::Greater;
      break;
    default:
      throw std::runtime_error("Unknown Operator");
  }
  Value.SetBoolean(result);
  return Value;
}

// ---- Boolean ----

std::string TETblExprNodeBoolean::ToText(const TETblRowSource* source) const {
  switch (Operator) {
    case op::kNot:
      return "NOT (" + Children[0]->ToText(source) + ")";
    case op::kAnd:
    case op::kOr: {
      std::string out = "(";
      for (std::size_t i = 0; i < Children.size(); ++i) {
        if (i > 0) out += Operator == op::kAnd ? " AND " : " OR ";
        out += Children[i]->ToText(source);
      }
      return out + ")";
    }
    case op::kIsNull:
    case op::kIsNotNull:
      return Children[0]->ToText(source) + " " + std::string(OperatorName(Operator));
    case op::kLike:
    case op::kNotLike:
      return Children[0]->ToText(source) + " " + std::string(OperatorName(Operator)) + " " +
             Children[1]->ToText(source);
    case op::kBetween:
    case op::kNotBetween:
      return Children[0]->ToText(source) + (Operator == op::kNotBetween ? " NOT" : "") +
             " BETWEEN " + Children[1]->ToText(source) + " AND " + Children[2]->ToText(source);
    default: {
      std::string out =
          Children[0]->ToText(source) + (Operator == op::kNotIn ? " NOT IN (" : " IN (");
      for (std::size_t i = 1; i < Children.size(); ++i) {
        if (i > 1) out += ", ";
        out += Children[i]->ToText(source);
      }
      return out + ")";
    }
  }
}

const TETblValue& TETblExprNodeBoolean::Evaluate() {
  switch (Operator) {
    case op::kNot: {
      const int t = Truth(Children[0]->Evaluate());
      SetTruth(Value, t == 2 ? 2 : 1 - t);
      return Value;
    }
    case op::kAnd: {
      int result = 1;
      for (auto& c : Children) {
        const int t = Truth(c->Evaluate());
        if (t != 1) {
          result = t;
          break;
        }
      }
      SetTruth(Value, result);
      return Value;
    }
    case op::kOr: {
      int result = 0;
      for (auto& c : Children) {
        const int t = Truth(c->Evaluate());
        if (t == 1) {
          result = 1;
          break;
        }
        if (t == 2) result = 2;
      }
      SetTruth(Value, result);
      return Value;
    }
    case op::kIn:
    case op::kNotIn: {
      const TETblValue value = Children[0]->Evaluate();
      if (value.IsNull()) {
        SetTruth(Value, 2);
        return Value;
      }
      int result = 0;
      for (std::size_t i = 1; i < Children.size(); ++i) {
        const TETblValue& element = Children[i]->Evaluate();
        if (element.IsNull()) {
          result = 2;
          continue;
        }
        if (CompareValues(value, element, false, false) == TCompareResult::Equal) {
          result = 1;
          break;
        }
      }
      if (Operator == op::kNotIn && result != 2) result = 1 - result;
      SetTruth(Value, result);
      return Value;
    }
    case op::kBetween:
    case op::kNotBetween: {
      const TETblValue value = Children[0]->Evaluate();
      if (value.IsNull()) {
        SetTruth(Value, 2);
        return Value;
      }
      int result = 1;
      bool null_bound = false;
      const TETblValue& low = Children[1]->Evaluate();
      if (low.IsNull()) {
        null_bound = true;
      } else if (CompareValues(value, low, false, false) == TCompareResult::Less) {
        result = 0;
      }
      const TETblValue& high = Children[2]->Evaluate();
      if (high.IsNull()) {
        null_bound = true;
      } else if (CompareValues(value, high, false, false) == TCompareResult::Greater) {
        result = 0;
      }
      if (null_bound && result != 0) result = 2;
      if (Operator == op::kNotBetween && result != 2) result = 1 - result;
      SetTruth(Value, result);
      return Value;
    }
    case op::kLike:
    case op::kNotLike: {
      TETblValue text = Children[0]->Evaluate();
      TETblValue pattern = Children[1]->Evaluate();
      FieldType common = CommonType(text.DataType(), pattern.DataType());
      if (text.DataType() == FieldType::ftUnknown) common = pattern.DataType();
      if (pattern.DataType() == FieldType::ftUnknown) common = text.DataType();
      if (common != FieldType::ftString && common != FieldType::ftWideString) {
        throw ETblException(2114, "", {"LIKE"});
      }
      bool match = false;
      if (common == FieldType::ftString) {
        match = LikeMatch(ArgText(text), ArgText(pattern), false);
      } else {
        match = LikeMatchWide(Utf8ToUtf16(ArgText(text)), Utf8ToUtf16(ArgText(pattern)), false);
      }
      Value.SetBoolean(Operator == op::kLike ? match : !match);
      return Value;
    }
    case op::kIsNull:
      Value.SetBoolean(Children[0]->Evaluate().IsNull());
      return Value;
    case op::kIsNotNull:
      Value.SetBoolean(!Children[0]->Evaluate().IsNull());
      return Value;
    default:
      throw std::runtime_error("Unknown Operator");
  }
}

// ---- cast ----

const TETblValue& TETblExprNodeCast::Evaluate() {
  Value = Children[0]->Evaluate();
  if (Value.IsNull()) {
    Value.SetNull(TargetType);
    return Value;
  }
  ConvertValue(Value, TargetType);
  return Value;
}

int TETblExprNodeCast::ResultSize() const {
  return TextResultSize(*this, TargetType);
}

// ---- string functions ----

std::string TETblExprNodeStringFunction::ToText(const TETblRowSource* source) const {
  if (Operator == op::kConcat) {
    std::string out = "(";
    for (std::size_t i = 0; i < Children.size(); ++i) {
      if (i > 0) out += " || ";
      out += Children[i]->ToText(source);
    }
    return out + ")";
  }
  std::string name;
  switch (Operator) {
    case op::kLength:
      name = "LENGTH";
      break;
    case op::kPosition:
      name = "POSITION";
      break;
    case op::kSubstring:
      name = "SUBSTRING";
      break;
    default:
      name = std::string(OperatorName(Operator));
  }
  std::string out = name + "(";
  for (std::size_t i = 0; i < Children.size(); ++i) {
    if (i > 0) out += ", ";
    out += Children[i]->ToText(source);
  }
  return out + ")";
}

const TETblValue& TETblExprNodeStringFunction::Evaluate() {
  switch (Operator) {
    case op::kConcat: {
      std::string out;
      bool wide = false;
      for (auto& c : Children) {
        const TETblValue& v = c->Evaluate();
        if (v.DataType() == FieldType::ftWideString) wide = true;
        out += ArgText(v);
      }
      if (wide) {
        Value.SetWideString(Utf8ToUtf16(out));
      } else {
        Value.SetString(out);
      }
      return Value;
    }
    case op::kUpper:
    case op::kLower:
      Value.SetString(CaseMap(ArgText(Children[0]->Evaluate()), Operator == op::kUpper));
      return Value;
    case op::kTrim:
    case op::kLTrim:
    case op::kRTrim: {
      const std::string text = ArgText(Children[0]->Evaluate());
      std::size_t begin = 0;
      std::size_t end = text.size();
      if (Operator != op::kRTrim) {
        while (begin < end && IsBlank(text[begin])) ++begin;
      }
      if (Operator != op::kLTrim) {
        while (end > begin && IsBlank(text[end - 1])) --end;
      }
      Value.SetString(std::string_view(text).substr(begin, end - begin));
      return Value;
    }
    case op::kLength: {
      const TETblValue& v = Children[0]->Evaluate();
      if (v.DataType() == FieldType::ftString) {
        Value.SetInteger(v.IsNull() ? 0 : static_cast<std::int32_t>(Utf8Length(v.StringValue())));
      } else if (v.DataType() == FieldType::ftWideString) {
        Value.SetInteger(v.IsNull() ? 0 : static_cast<std::int32_t>(v.WideStringValue().size()));
      } else {
        throw ETblException(2121, "", {"LENGTH"});
      }
      return Value;
    }
    case op::kPosition: {
      const TETblValue needle = Children[0]->Evaluate();
      const TETblValue& hay = Children[1]->Evaluate();
      const bool hay_ok =
          hay.DataType() == FieldType::ftString || hay.DataType() == FieldType::ftWideString;
      if (!hay_ok) throw ETblException(2124, "", {"POS"});
      if (needle.DataType() != FieldType::ftString &&
          needle.DataType() != FieldType::ftWideString) {
        throw ETblException(hay.DataType() == FieldType::ftString ? 2122 : 2123, "", {"POS"});
      }
      const std::u16string n16 = Utf8ToUtf16(ArgText(needle));
      const std::u16string h16 = Utf8ToUtf16(ArgText(hay));
      const std::size_t at = n16.empty() ? std::u16string::npos : h16.find(n16);
      Value.SetInteger(at == std::u16string::npos ? 0 : static_cast<std::int32_t>(at) + 1);
      return Value;
    }
    case op::kSubstring: {
      const TETblValue text = Children[0]->Evaluate();
      const FieldType type = text.DataType();
      if (type != FieldType::ftString && type != FieldType::ftWideString &&
          type != FieldType::ftUnknown) {
        throw ETblException(2125, "", {"SUBSTRING"});
      }
      const std::int64_t start = IntegerArg(Children[1]->Evaluate());
      const std::string s = ArgText(text);
      std::int64_t length =
          Children.size() > 2 ? IntegerArg(Children[2]->Evaluate()) : Utf8Length(s);
      std::int64_t from = start - 1;
      if (from < 0) {
        length += from;
        from = 0;
      }
      if (length < 0) length = 0;
      const std::size_t b = Utf8Offset(s, from);
      const std::size_t e = b + Utf8Offset(std::string_view(s).substr(b), length);
      const std::string part = s.substr(b, e - b);
      if (type == FieldType::ftWideString) {
        Value.SetWideString(Utf8ToUtf16(part));
      } else {
        Value.SetString(part);
      }
      return Value;
    }
    default:
      throw std::runtime_error("Unknown Operator");
  }
}

int TETblExprNodeStringFunction::ResultSize() const {
  switch (Operator) {
    case op::kConcat:
      return TextResultSize(*this, ResultType());
    case op::kLength:
    case op::kPosition:
      return 0;
    default:
      return Children.empty() ? 0 : Children[0]->ResultSize();
  }
}

FieldType TETblExprNodeStringFunction::ResultType() const {
  switch (Operator) {
    case op::kLength:
    case op::kPosition:
      return FieldType::ftInteger;
    case op::kConcat: {
      for (const auto& c : Children) {
        if (c->ResultType() == FieldType::ftWideString) return FieldType::ftWideString;
      }
      return FieldType::ftString;
    }
    case op::kSubstring:
      return Children[0]->ResultType() == FieldType::ftWideString ? FieldType::ftWideString
                                                                  : FieldType::ftString;
    default:
      return FieldType::ftString;
  }
}

// ---- date functions ----

TETblExprNodeDateFunction::TETblExprNodeDateFunction(int op_code, std::string_view format)
    : TETblExprNode(op_code) {
  if (op_code == op::kToDate || op_code == op::kToString) {
    Formatter = std::make_unique<TDateFormater>(format);
  }
}

const TETblValue& TETblExprNodeDateFunction::Evaluate() {
  switch (Operator) {
    case op::kNow:
      Value.SetDateTime(NowDateTime(Operator));
      return Value;
    case op::kCurrentDate:
      Value.SetDate(NowDateTime(Operator));
      return Value;
    case op::kCurrentTime:
      Value.SetTime(NowDateTime(Operator));
      return Value;
    case op::kToDate: {
      const TETblValue& v = Children[0]->Evaluate();
      if (v.IsNull()) {
        Value.SetNull(FieldType::ftDateTime);
        return Value;
      }
      Value.SetDateTime(Formatter->ReadDate(ArgText(v)));
      return Value;
    }
    case op::kToString: {
      const TETblValue& v = Children[0]->Evaluate();
      if (v.IsNull()) {
        Value.SetNull(FieldType::ftString);
        return Value;
      }
      Value.SetString(Formatter->FormatDate(v.AsDateTime()));
      return Value;
    }
    default:
      throw std::runtime_error("Unknown Operator");
  }
}

int TETblExprNodeDateFunction::ResultSize() const {
  return Operator == op::kToString ? Formatter->MaxLength() : 0;
}

FieldType TETblExprNodeDateFunction::ResultType() const {
  switch (Operator) {
    case op::kCurrentDate:
      return FieldType::ftDate;
    case op::kCurrentTime:
      return FieldType::ftTime;
    case op::kToString:
      return FieldType::ftString;
    default:
      return FieldType::ftDateTime;
  }
}

// ---- LASTAUTOINC ----

void TETblExprNodeSystem::Bind(const TETblRowSource* source) {
  Lookup = dynamic_cast<const TETblAutoIncLookup*>(source);
}

const TETblValue& TETblExprNodeSystem::Evaluate() {
  if (Lookup == nullptr) {
    throw std::runtime_error("Internal Error: GetDbInfo: can't find TVazuTable in AOTree");
  }
  Value.SetInteger(Lookup->LastAutoInc(TableName, InMemory));
  return Value;
}

// ---- aggregates ----

std::string TETblExprNodeAggregated::ToText(const TETblRowSource* source) const {
  if (Operator == op::kAggCountAll) return "COUNT(*)";
  return std::string(OperatorName(Operator)) + "(" + Children[0]->ToText(source) + ")";
}

void TETblExprNodeAggregated::ResetAggregates() {
  state_->Count = 0;
  state_->Value.Clear();
  state_->Sum.Clear();
  if (Operator == op::kAggSum) state_->Value.SetNull(ResultType());
  TETblExprNode::ResetAggregates();
}

namespace {

// The value of an integer of any width.
bool WholeNumber(const TETblValue& v, std::int64_t& out) {
  switch (v.DataType()) {
    case FieldType::ftSmallint:
      out = v.SmallIntValue();
      return true;
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      out = v.IntegerValue();
      return true;
    case FieldType::ftWord:
      out = v.WordValue();
      return true;
    case FieldType::ftLargeint:
      out = v.LargeIntValue();
      return true;
    default:
      return false;
  }
}

}  // namespace

void TETblExprNodeAggregated::Accumulate() {
  if (Operator == op::kAggCountAll) {
    ++state_->Count;
    return;
  }
  const TETblValue& v = Children[0]->Evaluate();
  switch (Operator) {
    case op::kAggSum:
    case op::kAggAvg: {
      const bool numeric = IsNumericType(v.DataType()) || v.DataType() == FieldType::ftUnknown;
      if (!numeric) throw ETblException(2109, "", {Operator == op::kAggSum ? "sum" : "avg"});
      if (v.IsNull()) return;
      TETblValue& target = Operator == op::kAggSum ? state_->Value : state_->Sum;
      // Integers add in 64 bits whatever their width; floats stay floats.
      std::int64_t whole = 0;
      if (!WholeNumber(v, whole)) {
        if (target.IsNull()) {
          target = v;
        } else {
          AddValues(target, v, false);
        }
      } else if (target.IsNull()) {
        target.SetLargeInt(whole);
      } else if (target.DataType() == FieldType::ftLargeint) {
        // Wraps around in 64 bits rather than overflowing.
        target.SetLargeInt(
            static_cast<std::int64_t>(static_cast<std::uint64_t>(target.LargeIntValue()) +
                                      static_cast<std::uint64_t>(whole)));
      } else {
        TETblValue term;
        term.SetLargeInt(whole);
        AddValues(target, term, false);
      }
      ++state_->Count;
      return;
    }
    case op::kAggCount:
      if (!v.IsNull()) ++state_->Count;
      return;
    case op::kAggMin:
    case op::kAggMax: {
      if (v.IsNull()) return;
      if (state_->Value.IsNull()) {
        state_->Value = v;
        return;
      }
      const TCompareResult r = CompareValues(v, state_->Value, false, false);
      if ((Operator == op::kAggMin && r == TCompareResult::Less) ||
          (Operator == op::kAggMax && r == TCompareResult::Greater)) {
        state_->Value = v;
      }
      return;
    }
    default:
      throw std::runtime_error("Unknown Operator");
  }
}

const TETblValue& TETblExprNodeAggregated::Evaluate() {
  switch (Operator) {
    case op::kAggCount:
    case op::kAggCountAll:
      state_->Value.SetInteger(state_->Count);
      return state_->Value;
    case op::kAggAvg: {
      if (state_->Count == 0 || state_->Sum.IsNull()) {
        state_->Value.SetNull(FieldType::ftFloat);
        return state_->Value;
      }
      TETblValue total = state_->Sum;
      ConvertValue(total, FieldType::ftFloat);
      state_->Value.SetFloat(total.FloatValue() / state_->Count);
      return state_->Value;
    }
    case op::kAggSum:
      if (!state_->Value.IsNull() && state_->Value.DataType() != ResultType())
        ConvertValue(state_->Value, ResultType());
      if (state_->Value.IsNull()) state_->Value.SetNull(ResultType());
      return state_->Value;
    default:
      return state_->Value;
  }
}

FieldType TETblExprNodeAggregated::ResultType() const {
  switch (Operator) {
    case op::kAggCount:
    case op::kAggCountAll:
      return FieldType::ftInteger;
    case op::kAggAvg:
      return FieldType::ftFloat;
    case op::kAggSum: {
      const FieldType t = Children[0]->ResultType();
      if (t == FieldType::ftFloat || t == FieldType::ftCurrency) return t;
      return FieldType::ftLargeint;
    }
    default:
      return Children[0]->ResultType();
  }
}

}  // namespace velmora
