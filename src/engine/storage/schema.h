// Schema records of a table: the field header and index header kept by the
// table manager, the definitions given to CreateTable, index option bits, and
// the name rules shared by every layer (valid names, list splitting).
// Plain values; nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/field_types.h"

namespace velmora {

// Index option bits, stored as one byte.
enum class IndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};

using IndexOptions = std::uint8_t;

constexpr IndexOptions operator|(IndexOption a, IndexOption b) {
  return static_cast<IndexOptions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool HasOption(IndexOptions options, IndexOption option) {
  return (options & static_cast<std::uint8_t>(option)) != 0;
}
constexpr IndexOptions ToOptions(IndexOption option) {
  return static_cast<IndexOptions>(option);
}

// Field number of the hidden record-ID field.
constexpr int kRecordIdFieldNo = -1;
// InternalGetFieldNo answer for a name that is not found.
constexpr int kFieldNotFound = -2;

struct FieldHeaderType {
  std::string Name;
  FieldType Type = FieldType::ftUnknown;
  std::int32_t Size = 0;  // width in the record, terminator included
  bool Required = false;
};

struct IndexHeaderType {
  std::string Name;
  std::int32_t FieldCount = 0;
  std::vector<std::int32_t> FieldNumbers;  // -1 = record ID
  std::vector<std::uint8_t> AscendingBits;
  std::vector<std::uint8_t> CaseInsensitiveBits;
  bool AllCaseInsensitive = false;
  bool AllDescending = false;
  IndexOptions Options = 0;

  static int BitBytes(int fieldCount) { return (fieldCount + 7) / 8; }
  bool Ascending(int k) const { return (AscendingBits[k / 8] >> (k % 8)) & 1; }
  bool CaseInsensitive(int k) const { return (CaseInsensitiveBits[k / 8] >> (k % 8)) & 1; }
  void SetAscending(int k, bool on) { SetBit(AscendingBits, k, on); }
  void SetCaseInsensitive(int k, bool on) { SetBit(CaseInsensitiveBits, k, on); }

 private:
  static void SetBit(std::vector<std::uint8_t>& bits, int k, bool on) {
    if (on) {
      bits[k / 8] = static_cast<std::uint8_t>(bits[k / 8] | (1u << (k % 8)));
    } else {
      bits[k / 8] = static_cast<std::uint8_t>(bits[k / 8] & ~(1u << (k % 8)));
    }
  }
};

// A field as given to CreateTable: the declared size, not the stored width.
struct FieldDef {
  std::string Name;
  FieldType Type = FieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
};

// An index as given to CreateTable or AddIndex; the field lists are texts
// split by SplitNameList.
struct IndexDef {
  IndexDef() = default;
  IndexDef(std::string name, std::string fields, IndexOptions options = 0,
           std::string descFields = std::string(), std::string caseInsFields = std::string())
      : Name(std::move(name)),
        Fields(std::move(fields)),
        Options(options),
        DescFields(std::move(descFields)),
        CaseInsFields(std::move(caseInsFields)) {}

  std::string Name;
  std::string Fields;
  IndexOptions Options = 0;
  std::string DescFields;
  std::string CaseInsFields;
};

// True when the name holds none of ".", "[" and "]" and neither starts nor
// ends with a character of code 32 or below.
bool IsValidName(std::string_view name);

// Splits at "," and ";", trims blanks and control characters from each part,
// and drops empty parts (a run of separators counts as one).
std::vector<std::string> SplitNameList(std::string_view text);

// Equality of names ignoring the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b);

// Width of a field in the record from its declared size; -1 when the size is
// not allowed for the type, -2 when the type is not supported.
std::int32_t StoredFieldWidth(FieldType type, std::int32_t declaredSize);

// Characters (bytes of a String, 16-bit units of a WideString) that a text
// field of `width` bytes holds besides its terminator: 0 when not even the
// terminator fits, as in a WideString of declared size -1 or a damaged file.
std::size_t TextCapacity(FieldType type, std::int32_t width);

}  // namespace velmora
