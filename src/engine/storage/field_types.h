// Field type codes of the table engine, as stored in one byte of each field
// header, with the width each type takes inside a record. Every layer of the
// engine (storage, dataset, SQL) uses these codes and never redefines them.
#pragma once

#include <cstdint>

namespace velmora {

enum class FieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,  // not supported by the engine
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftWideString = 24,
  ftLargeint = 25,
};

// Width in the record of a fixed-width type; 0 for the types whose width comes
// from the declared size (strings, bytes) or that live outside the record.
constexpr int FixedFieldWidth(FieldType type) {
  switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftWord:
    case FieldType::ftBoolean:
      return 2;
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      return 4;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
    case FieldType::ftBCD:
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftLargeint:
      return 8;
    default:
      return 0;
  }
}

constexpr bool IsBlobType(FieldType type) {
  const auto code = static_cast<int>(type);
  return code >= 15 && code <= 18;
}

constexpr bool IsIndexableType(FieldType type) {
  const auto code = static_cast<int>(type);
  return (code >= 1 && code <= 11) || code == 24 || code == 25;
}

constexpr bool IsStringType(FieldType type) {
  return type == FieldType::ftString || type == FieldType::ftWideString;
}

// True for every code the engine can store in a table.
constexpr bool IsSupportedFieldType(int code) {
  return (code >= 1 && code <= 12) || (code >= 14 && code <= 18) || code == 24 || code == 25;
}

// Day number of 1 January of year 1 in ftDate and ftDateTime values.
constexpr std::int32_t kFirstDayNumber = 1;
constexpr double kMillisecondsPerDay = 86'400'000.0;

}  // namespace velmora
