// TVazuDataset: calculated and lookup fields. Their values sit in the
// calculated-fields area of a record buffer, after the storage manager's
// part: per field one flag byte (1 = has a value) and the value's bytes.
#include <algorithm>
#include <cstring>

#include "engine/dataset/dataset.h"
#include "engine/dataset/session.h"
#include "engine/storage/byte_io.h"
#include "engine/storage/schema.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {

// The size given to a text calculated field declared with size 0 or less.
constexpr std::int32_t kDefaultTextSize = 20;

// Bytes a calculated value of this type takes; 0 for types that cannot be one.
std::int32_t CalcDataWidth(FieldType type, std::int32_t size) {
  // Text widths include a terminator: an ftString of size 20 takes 21 bytes, and an ftWideString
  // of size 20 takes 42. Fixed-size types take their storage width, and anything else gives 0,
  // which AddCalculatedField refuses.
  switch (type) {
    case FieldType::ftString:
      return size + 1;
    case FieldType::ftWideString:
      return (size + 1) * 2;
    case FieldType::ftBytes:
      return size;
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftBoolean:
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftAutoInc:
    case FieldType::ftLargeint:
      return FixedFieldWidth(type);
    default:
      return 0;
  }
}

void DecodeCalcValue(FieldType type, const std::uint8_t* at, std::int32_t width,
                     TETblValue& value) {
  // Reverses EncodeCalcValue. Text ends at its first zero within the width, and numbers are read
  // with byte_io from the bytes after the flag byte.
  switch (type) {
    case FieldType::ftString:
      value.SetString(std::string_view(
          reinterpret_cast<const char*>(at),
          strnlen(reinterpret_cast<const char*>(at), static_cast<std::size_t>(width))));
      return;
    case FieldType::ftWideString: {
      // width / 2 characters are read. find returns npos when there is no zero, and the min then
      // keeps the whole text.
      std::u16string text(static_cast<std::size_t>(width / 2), u'\0');
      std::memcpy(text.data(), at, text.size() * 2);
      text.resize(std::min(text.size(), text.find(u'\0')));
      value.SetWideString(text);
      return;
    }
    case FieldType::ftBytes: {
      // Byte data has no length of its own: the full width is the value, trailing zeros included.
      TETblValue borrowed;
      borrowed.SetBorrowed(FieldType::ftBytes, at, width);
      value = borrowed;
      return;
    }
    case FieldType::ftSmallint:
      value.SetSmallInt(byte_io::Get<std::int16_t>(at));
      return;
    case FieldType::ftWord:
      value.SetWord(byte_io::Get<std::uint16_t>(at));
      return;
    case FieldType::ftBoolean:
      value.SetBoolean(at[0] != 0);
      return;
    case FieldType::ftInteger:
      value.SetInteger(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftAutoInc:
      value.SetAutoInc(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftFloat:
      value.SetFloat(byte_io::Get<double>(at));
      return;
    case FieldType::ftCurrency:
      value.SetCurrency(byte_io::Get<double>(at));
      return;
    case FieldType::ftLargeint:
      value.SetLargeInt(byte_io::Get<std::int64_t>(at));
      return;
    case FieldType::ftDate:
      value.SetDateDay(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftTime:
      value.SetTimeMs(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftDateTime:
      value.SetDateTimeMs(byte_io::Get<double>(at));
      return;
    default:
      value.SetNull(type);
  }
}

// False when the value is NULL or an empty text: the field then has no value.
bool EncodeCalcValue(FieldType type, std::uint8_t* at, std::int32_t width,
                     const TETblValue& source) {
  // The area is zeroed first, so a shorter value, or a false return, leaves nothing of the
  // previous value.
  std::memset(at, 0, static_cast<std::size_t>(width));
  if (source.IsNull()) return false;
  TETblValue value = source;
  // Text is converted to the field's encoding and cut to TextCapacity. An empty text returns
  // false, so it reads back as NULL, not as an empty string.
  if (type == FieldType::ftString) {
    if (value.DataType() == FieldType::ftWideString) {
      value.SetString(Utf16ToUtf8(value.WideStringValue()));
    } else if (value.DataType() != FieldType::ftString) {
      ConvertValue(value, FieldType::ftString);
    }
    const std::string_view text = value.StringValue();
    std::memcpy(at, text.data(), std::min(text.size(), TextCapacity(type, width)));
    return !text.empty();
  }
  if (type == FieldType::ftWideString) {
    std::u16string text;
    if (value.DataType() == FieldType::ftWideString) {
      text = std::u16string(value.WideStringValue());
    } else {
      if (value.DataType() != FieldType::ftString) ConvertValue(value, FieldType::ftString);
      text = Utf8ToUtf16(value.StringValue());
    }
    std::memcpy(at, text.data(), std::min(text.size(), TextCapacity(type, width)) * 2);
    return !text.empty();
  }
  // Byte data is copied as it is; other values are first converted to the field's type. At most
  // width bytes are copied.
  if (type != FieldType::ftBytes) ConvertValue(value, type);
  if (value.IsNull() || value.Data() == nullptr) return false;
  std::memcpy(
      at, value.Data(),
      std::min(static_cast<std::size_t>(width), static_cast<std::size_t>(value.DataSize())));
  return true;
}

}  // namespace

// Checks run in this order: state, default text size, empty name, calculable type, then duplicates
// among the calculated and lookup definitions. Clashes with table fields are found later by
// CheckCalcFieldNames, when the field objects are built.
void TVazuDataset::AddCalculatedField(const std::string& name, FieldType type, std::int32_t size) {
  TCalcFieldDef def;
  def.Name = name;
  def.Type = type;
  def.Size = size;
  def.Kind = TFieldKind::fkCalculated;
  CheckInactive("AddCalculatedField");
  if (IsStringType(type) && size <= 0) def.Size = kDefaultTextSize;
  if (name.empty()) RaiseStorageError("TVazuDataSet.AddCalculatedField - field name is empty.");
  if (CalcDataWidth(type, def.Size) <= 0) {
    RaiseStorageError("TVazuDataSet.AddCalculatedField - field '" + name + "' of type " +
                      std::string(SqlTypeDisplayName(type)) + " cannot be calculated.");
  }
  for (const TCalcFieldDef& other : calcDefs_) {
    if (SameName(other.Name, name)) RaiseStorageError("Duplicate field name '" + name + "'");
  }
  calcDefs_.push_back(std::move(def));
}

void TVazuDataset::AddLookupField(const std::string& name, FieldType type, std::int32_t size,
                                  TVazuDataset* lookupDataSet, const std::string& keyFields,
                                  const std::string& lookupKeyFields,
                                  const std::string& lookupResultField) {
  CheckInactive("AddLookupField");
  if (lookupDataSet == nullptr) {
    RaiseStorageError("TVazuDataSet.AddLookupField - field '" + name + "' has no lookup dataset.");
  }
  if (lookupDataSet == this) RaiseStorageError("Circular datalinks are not allowed");
  const std::size_t keyCount = SplitNameList(keyFields).size();
  // The two key lists must name the same, non-zero number of fields, matched by position, and a
  // result field must be named.
  if (keyCount == 0 || keyCount != SplitNameList(lookupKeyFields).size() ||
      lookupResultField.empty()) {
    RaiseStorageError("TVazuDataSet.AddLookupField - field '" + name +
                      "' needs as many key fields as lookup key fields, and a result field.");
  }
  // The shared checks of AddCalculatedField run first; the definition it appended is then turned
  // into a lookup one.
  AddCalculatedField(name, type, size);
  TCalcFieldDef& def = calcDefs_.back();
  def.Kind = TFieldKind::fkLookup;
  def.LookupDataSet = lookupDataSet;
  def.KeyFields = keyFields;
  def.LookupKeyFields = lookupKeyFields;
  def.LookupResultField = lookupResultField;
  // This dataset is registered once with the lookup dataset, however many lookup fields use it.
  if (std::find(lookupDataSet->lookupUsers_.begin(), lookupDataSet->lookupUsers_.end(), this) ==
      lookupDataSet->lookupUsers_.end()) {
    lookupDataSet->lookupUsers_.push_back(this);
  }
}

void TVazuDataset::ClearCalculatedFields() {
  CheckInactive("ClearCalculatedFields");
  for (const TCalcFieldDef& def : calcDefs_) {
    // std::erase removes every entry for this dataset from each lookup dataset's user list before
    // the definitions go.
    if (def.LookupDataSet != nullptr) std::erase(def.LookupDataSet->lookupUsers_, this);
  }
  calcDefs_.clear();
}

std::size_t TVazuDataset::BufferSize() const {
  // The calculated area follows the storage manager's record buffer, so every buffer of this
  // dataset has this length.
  return static_cast<std::size_t>(dm_->RecordBufferSize()) + static_cast<std::size_t>(calcSize_);
}

void TVazuDataset::CheckCalcFieldNames() const {
  // A calculated name may not repeat the name of a data field, and every key field of a lookup
  // must name an existing field.
  for (const TCalcFieldDef& def : calcDefs_) {
    for (const auto& field : fields_) {
      if (!field->Calculated() && SameName(field->FieldName(), def.Name)) {
        RaiseStorageError("Duplicate field name '" + def.Name + "'");
      }
    }
    if (def.Kind != TFieldKind::fkLookup) continue;
    for (const std::string& key : SplitNameList(def.KeyFields)) {
      const auto found = std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) {
        return SameName(field->FieldName(), key);
      });
      if (found == fields_.end()) RaiseStorageError("Field '" + key + "' not found");
    }
  }
}

// Appends the field objects of the calculated and lookup fields after the
// data fields and lays out the calculated-fields area.
void TVazuDataset::AddCalcFieldObjects() {
  CheckCalcFieldNames();
  // Each field takes one flag byte and then its width, at offsets from the start of the calculated
  // area. For example, two ftString fields of size 20 sit at offsets 0 and 22, and calcSize_
  // becomes 44.
  std::int32_t offset = 0;
  for (const TCalcFieldDef& def : calcDefs_) {
    const std::int32_t width = CalcDataWidth(def.Type, def.Size);
    auto field = std::make_unique<TField>(*this, static_cast<int>(fields_.size()) + 1,
                                          kRecordIdFieldNo, def.Name, def.Type, def.Size, false);
    field->SetCalcLayout(def.Kind, offset, width);
    fields_.push_back(std::move(field));
    offset += 1 + width;
  }
  calcSize_ = offset;
}

void TVazuDataset::FillBuffer(std::vector<std::uint8_t>& buffer, std::int32_t recordNumber) {
  // The buffer is sized for the calculated area too. CopyRecord fills the storage part, and
  // CalculateFields then fills the area.
  buffer.resize(BufferSize());
  dm_->CopyRecord(recordNumber, buffer.data());
  byte_io::Put<std::int32_t>(buffer.data() + dm_->RecordSize(), dm_->RecordIdOf(buffer.data()));
  buffer[static_cast<std::size_t>(dm_->RecordSize()) + 4] = 0;  // a current record
  CalculateFields(buffer.data());
}

void TVazuDataset::CalculateFields(std::uint8_t* buffer) {
  if (calcSize_ == 0 || buffer == nullptr) return;
  std::uint8_t* area = buffer + dm_->RecordBufferSize();
  // Cleared first, so every field not set below reads as NULL.
  std::memset(area, 0, static_cast<std::size_t>(calcSize_));
  const TDataSetState saved = state_;
  std::uint8_t* savedBuffer = calcBuffer_;
  // WriteCalcField accepts values only in dsCalcFields and writes into calcBuffer_. Both are saved
  // and restored, also when a handler throws, so a nested computation for another buffer returns
  // to the outer one.
  state_ = TDataSetState::dsCalcFields;
  calcBuffer_ = buffer;
  try {
    for (auto& field : fields_) {
      if (field->FieldKind() != TFieldKind::fkLookup) continue;
      const TCalcFieldDef& def = *std::find_if(
          calcDefs_.begin(), calcDefs_.end(),
          [&](const TCalcFieldDef& d) { return SameName(d.Name, field->FieldName()); });
      // A lookup field whose lookup dataset is inactive stays NULL. The others get the lookup
      // dataset's result for this record's key values, before OnCalcFields runs.
      if (def.LookupDataSet == nullptr || !def.LookupDataSet->Active()) continue;
      std::vector<TETblValue> keys;
      for (const std::string& key : SplitNameList(def.KeyFields)) {
        keys.push_back(FieldByName(key).Value());
      }
      field->SetValue(def.LookupDataSet->Lookup(def.LookupKeyFields, keys, def.LookupResultField));
    }
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    state_ = saved;
    calcBuffer_ = savedBuffer;
    throw;
  }
  state_ = saved;
  calcBuffer_ = savedBuffer;
}

bool TVazuDataset::ReadCalcField(const TField& field, const std::uint8_t* buffer,
                                 TETblValue& value) {
  const std::uint8_t* at = buffer + dm_->RecordBufferSize() + field.CalcOffset();
  // Flag byte 0 means no value: the field reads as NULL and false is returned.
  if (at[0] == 0) {
    value.SetNull(field.DataType());
    return false;
  }
  DecodeCalcValue(field.DataType(), at + 1, field.CalcWidth(), value);
  return true;
}

void TVazuDataset::WriteCalcField(const TField& field, const TETblValue* value) {
  // Only code run by CalculateFields may set a calculated value.
  if (state_ != TDataSetState::dsCalcFields || calcBuffer_ == nullptr) {
    RaiseStorageError("Field '" + field.FieldName() +
                      "' is calculated: its value can be set only while the calculated fields "
                      "are computed (OnCalcFields).");
  }
  std::uint8_t* at = calcBuffer_ + dm_->RecordBufferSize() + field.CalcOffset();
  // A null pointer, a NULL value or an empty text clears the flag, so the field reads as NULL.
  const bool has =
      value != nullptr && EncodeCalcValue(field.DataType(), at + 1, field.CalcWidth(), *value);
  at[0] = has ? 1 : 0;
}

TETblValue TVazuDataset::Lookup(const std::string& keyFields,
                                const std::vector<TETblValue>& keyValues,
                                const std::string& resultField) {
  TETblValue result;
  // An inactive dataset returns a default-made value; the result is only set to NULL of the result
  // field's type further down.
  if (!cursorOpen_ || !Active()) return result;
  TSessionLock lock(Session());
  const auto tableField = [&](const std::string& name) {
    const TField& field = FieldByName(name);
    if (field.Calculated()) {
      RaiseStorageError("Field '" + name + "' is calculated and cannot be looked up.");
    }
    return field.TableFieldNo();
  };
  std::vector<int> keys;
  // Names resolve to table field numbers; a calculated field used as a key or as the result raises
  // an error.
  for (const std::string& name : SplitNameList(keyFields)) keys.push_back(tableField(name));
  const int target = tableField(resultField);
  if (keys.empty() || keys.size() != keyValues.size()) {
    RaiseStorageError("TVazuDataSet.Lookup - " + std::to_string(keyValues.size()) +
                      " values given for the key fields '" + keyFields + "'.");
  }
  result.SetNull(FieldByName(resultField).DataType());
  // A NULL key matches no record, so the result stays NULL without a search.
  for (const TETblValue& key : keyValues) {
    if (key.IsNull()) return result;
  }
  // MakeConsistent runs before any record is read.
  MakeConsistent();
  TETblValue stored;
  // Every key field must hold a non-NULL value equal to the given one, and the first matching
  // record supplies the result.
  const auto matches = [&](std::int32_t record) {
    const std::uint8_t* data = dm_->GetRecord(record);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      ReadField(data, keys[k], stored, true);
      if (stored.IsNull() ||
          CompareValues(stored, keyValues[k], false, false) != TCompareResult::Equal) {
        return false;
      }
    }
    return true;
  };
  // The index path is taken only when Conditional reports that every record is visible and an
  // ascending, case-sensitive index leads with the first key field.
  const int index = Conditional() ? -1 : LookupIndex(keys.front());
  if (index >= 0) {
    // Every record is visible: search the index led by the first key field
    // for the stretch of records with that key, then check all keys.
    std::vector<std::uint8_t> probe(static_cast<std::size_t>(dm_->RecordBufferSize()), 0);
    bool probeMade = true;
    try {
      SetFieldBytes(probe.data(), keys.front(), keyValues.front());
    } catch (const std::exception&) {
      probeMade = false;  // a key that does not convert: compare record by record
    }
    if (probeMade) {
      const TaaIndexArray& order = dm_->IndexArray(index);
      // Lower-bound search: low ends at the first entry whose first key is not below the probe.
      // With first keys 1, 3, 3, 5 and probe 3 it ends at 1, and entries 1 and 2 are then checked
      // on all keys.
      std::int32_t low = 0;
      std::int32_t high = order.Count();
      while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (CompareField(keys.front(), dm_->GetRecord(order[middle]), probe.data(), false) < 0) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      for (std::int32_t p = low;
           p < order.Count() &&
           CompareField(keys.front(), dm_->GetRecord(order[p]), probe.data(), false) == 0;
           ++p) {
        if (!matches(order[p])) continue;
        ReadField(dm_->GetRecord(order[p]), target, result, true);
        return result;
      }
      // Once the index was searched, no match means NULL; the scan below is not tried.
      return result;
    }
  }
  // Without a usable index, the visible records are scanned in list order and the first match
  // wins.
  for (const std::int32_t record : visible_) {
    if (!matches(record)) continue;
    ReadField(dm_->GetRecord(record), target, result, true);
    return result;
  }
  return result;
}

// An ascending index whose first key is the field, compared with letter case;
// -1 when there is none.
int TVazuDataset::LookupIndex(int fieldNo) {
  // The index order must agree with the case-sensitive CompareField used by Lookup's binary
  // search, so descending or case-insensitive leading keys are skipped.
  if (fieldNo < 0) return -1;
  for (int i = 0; i < dm_->IndexCount(); ++i) {
    const IndexHeaderType& header = dm_->IndexHeader(i);
    if (header.FieldCount < 1 || header.FieldNumbers[0] != fieldNo) continue;
    if (!header.Ascending(0) || header.AllDescending) continue;
    if (header.CaseInsensitive(0) || header.AllCaseInsensitive) continue;
    return i;
  }
  return -1;
}

}  // namespace velmora
