// TField: a field object of a dataset, with typed access to the value of the
// current record buffer (the active record, the record being inserted, or the
// record being filtered). Field objects are made by the dataset when it opens
// and destroyed when it closes; references to them are valid only while the
// dataset stays open. Not synchronised: every access takes the dataset's
// session lock through the dataset.
// Errors: reading never throws for a NULL value (empty text, 0, false);
// writing outside the edit and insert states fails with engine code 1085;
// texts that do not convert fail with ETblException (2092/2093).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

class TVazuDataset;

// Where a field's value lives: in the table record (data), or in the
// calculated-fields area of the record buffer, filled by OnCalcFields
// (calculated) or from a lookup dataset (lookup).
enum class TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup };

class TField {
 public:
  TField(TVazuDataset& dataset, int fieldNo, int tableFieldNo, std::string name, FieldType type,
         std::int32_t size, bool required)
      : dataset_(dataset),
        fieldNo_(fieldNo),
        tableFieldNo_(tableFieldNo),
        name_(std::move(name)),
        type_(type),
        size_(size),
        required_(required) {}

  const std::string& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }
  std::int32_t Size() const { return size_; }
  bool Required() const { return required_; }
  // 1-based position among the dataset's fields.
  int FieldNo() const { return fieldNo_; }
  // Table field number (-1 for the record-ID field and for calculated and
  // lookup fields).
  int TableFieldNo() const { return tableFieldNo_; }
  TFieldKind FieldKind() const { return kind_; }
  TVazuDataset& DataSet() const { return dataset_; }
  bool Calculated() const { return kind_ != TFieldKind::fkData; }
  // Calculated and lookup fields: where the value lies in the calculated-fields
  // area (a flag byte, then `CalcWidth` bytes of data).
  std::int32_t CalcOffset() const { return calcOffset_; }
  std::int32_t CalcWidth() const { return calcWidth_; }
  void SetCalcLayout(TFieldKind kind, std::int32_t offset, std::int32_t width) {
    kind_ = kind;
    calcOffset_ = offset;
    calcWidth_ = width;
  }

  bool IsNull() const;
  TETblValue Value() const;
  void SetValue(const TETblValue& value);
  void Clear();

  // Memo values as their text; BLOB values as their bytes.
  std::string AsString() const;
  std::vector<std::uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<std::uint8_t>& bytes);
  void SetAsString(std::string_view text);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value);
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  // Date-time number (days since 30 December 1899).
  double AsDateTime() const;
  void SetAsDateTime(double value);

  // Called before a value is stored; may throw to refuse it.
  std::function<void(TField&)> OnValidate;

 private:
  TVazuDataset& dataset_;
  int fieldNo_;
  int tableFieldNo_;
  std::string name_;
  FieldType type_;
  std::int32_t size_;
  bool required_;
  TFieldKind kind_ = TFieldKind::fkData;
  std::int32_t calcOffset_ = 0;
  std::int32_t calcWidth_ = 0;
};

}  // namespace velmora
