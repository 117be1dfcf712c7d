#include "engine/dataset/field.h"

#include <cmath>

#include "engine/dataset/dataset.h"

namespace velmora {

bool TField::IsNull() const {
  TETblValue value;
  return !dataset_.GetFieldData(*this, value);
}

TETblValue TField::Value() const {
  TETblValue value;
  dataset_.GetFieldData(*this, value);
  return value;
}

void TField::SetValue(const TETblValue& value) {
  dataset_.SetFieldData(*this, &value);
}

void TField::Clear() {
  dataset_.SetFieldData(*this, nullptr);
}

std::string TField::AsString() const {
  const TETblValue value = Value();
  if (value.IsNull()) return std::string();
  switch (value.DataType()) {
    case FieldType::ftString:
      return std::string(value.StringValue());
    case FieldType::ftWideString:
      return Utf16ToUtf8(value.WideStringValue());
    case FieldType::ftBoolean:
      return value.BooleanValue() ? "True" : "False";
    case FieldType::ftSmallint:
      return std::to_string(value.SmallIntValue());
    case FieldType::ftWord:
      return std::to_string(value.WordValue());
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      return std::to_string(value.IntegerValue());
    case FieldType::ftLargeint:
      return std::to_string(value.LargeIntValue());
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
      return FloatToText(value.FloatValue());
    case FieldType::ftDate:
      return DateToText(value.AsDateTime());
    case FieldType::ftTime:
      return TimeToText(value.AsDateTime());
    case FieldType::ftDateTime:
      return DateTimeToText(value.AsDateTime());
    case FieldType::ftBytes:
    case FieldType::ftBlob:
    case FieldType::ftMemo:
    case FieldType::ftGraphic:
    case FieldType::ftFmtMemo:
      return std::string(reinterpret_cast<const char*>(value.Data()),
                         static_cast<std::size_t>(value.DataSize()));
    default:
      return std::string();
  }
}

std::vector<std::uint8_t> TField::AsBytes() const {
  const TETblValue value = Value();
  if (value.IsNull() || value.Data() == nullptr) return {};
  if (value.DataType() == FieldType::ftString) {
    const std::string_view text = value.StringValue();
    return {text.begin(), text.end()};
  }
  return {value.Data(), value.Data() + value.DataSize()};
}

void TField::SetAsBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) {
    Clear();
    return;
  }
  TETblValue borrowed;
  borrowed.SetBorrowed(IsBlobType(type_) ? type_ : FieldType::ftBytes, bytes.data(),
                       static_cast<std::int32_t>(bytes.size()));
  SetValue(borrowed);
}

void TField::SetAsString(std::string_view text) {
  if (text.empty()) {
    Clear();
    return;
  }
  TETblValue value;
  if (type_ == FieldType::ftBoolean) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    value.SetBoolean(lower == "true" || lower == "1" || lower == "yes");
  } else {
    value.SetString(text);
  }
  SetValue(value);
}

std::int32_t TField::AsInteger() const {
  return static_cast<std::int32_t>(AsLargeInt());
}

void TField::SetAsInteger(std::int32_t v) {
  TETblValue value;
  value.SetInteger(v);
  SetValue(value);
}

std::int64_t TField::AsLargeInt() const {
  TETblValue value = Value();
  if (value.IsNull()) return 0;
  switch (value.DataType()) {
    case FieldType::ftSmallint:
      return value.SmallIntValue();
    case FieldType::ftWord:
      return value.WordValue();
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      return value.IntegerValue();
    case FieldType::ftLargeint:
      return value.LargeIntValue();
    case FieldType::ftBoolean:
      return value.BooleanValue() ? 1 : 0;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
      return static_cast<std::int64_t>(std::llround(value.FloatValue()));
    default:
      ConvertValue(value, FieldType::ftLargeint);
      return value.LargeIntValue();
  }
}

void TField::SetAsLargeInt(std::int64_t v) {
  TETblValue value;
  value.SetLargeInt(v);
  SetValue(value);
}

double TField::AsFloat() const {
  TETblValue value = Value();
  if (value.IsNull()) return 0;
  if (value.DataType() != FieldType::ftFloat && value.DataType() != FieldType::ftCurrency) {
    ConvertValue(value, FieldType::ftFloat);
  }
  return value.FloatValue();
}

void TField::SetAsFloat(double v) {
  TETblValue value;
  value.SetFloat(v);
  SetValue(value);
}

bool TField::AsBoolean() const {
  TETblValue value = Value();
  if (value.IsNull()) return false;
  if (value.DataType() != FieldType::ftBoolean) ConvertValue(value, FieldType::ftBoolean);
  return value.BooleanValue();
}

void TField::SetAsBoolean(bool v) {
  TETblValue value;
  value.SetBoolean(v);
  SetValue(value);
}

double TField::AsDateTime() const {
  const TETblValue value = Value();
  if (value.IsNull()) return 0;
  return value.AsDateTime();
}

void TField::SetAsDateTime(double v) {
  TETblValue value;
  value.SetDateTime(v);
  SetValue(value);
}

}  // namespace velmora
