// Text converted to every value type, then compared and combined: a value or
// an engine error, never a crash, overflow or out-of-range date.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/storage/tbl_exception.h"
#include "engine/storage/tbl_value.h"

namespace {

// The first two input bytes pick from these fourteen types.
constexpr velmora::FieldType kTypes[] = {
    velmora::FieldType::ftString,   velmora::FieldType::ftSmallint,
    velmora::FieldType::ftInteger,  velmora::FieldType::ftWord,
    velmora::FieldType::ftBoolean,  velmora::FieldType::ftFloat,
    velmora::FieldType::ftCurrency, velmora::FieldType::ftDate,
    velmora::FieldType::ftTime,     velmora::FieldType::ftDateTime,
    velmora::FieldType::ftAutoInc,  velmora::FieldType::ftWideString,
    velmora::FieldType::ftLargeint, velmora::FieldType::ftBCD};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two type-selector bytes are required, so shorter inputs are skipped.
  if (size < 2) return 0;
  // The byte is taken modulo 14. For example, byte 17 gives index 3, which is ftWord.
  const velmora::FieldType left_type = kTypes[data[0] % std::size(kTypes)];
  const velmora::FieldType right_type = kTypes[data[1] % std::size(kTypes)];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t split = text.find('\0');
  velmora::TETblValue left;
  velmora::TETblValue right;
  left.SetString(text.substr(0, split));
  // Without a NUL, both sides hold the whole text, because left takes substr(0, npos). With a NUL,
  // right holds the bytes after it.
  right.SetString(split == std::string_view::npos ? text : text.substr(split + 1));
  try {
    // A failed conversion ends the run, so the operations below only ever see converted values.
    velmora::ConvertValue(left, left_type);
    velmora::ConvertValue(right, right_type);
  } catch (const velmora::ETblException&) {
    return 0;
  }
  // Each operation starts from a fresh copy of left, so no result feeds the next operation. The
  // comparison reads left and right directly.
  for (int op = 0; op < 5; ++op) {
    velmora::TETblValue acc = left;
    try {
      switch (op) {
        case 0:
          (void)velmora::CompareValues(left, right, (size & 1) != 0, (size & 2) != 0);
          break;
        case 1:
          velmora::AddValues(acc, right, (size & 4) != 0);
          break;
        case 2:
          velmora::MultiplyValues(acc, right);
          break;
        case 3:
          velmora::DivideValues(acc, right);
          break;
        default:
          velmora::NegateValue(acc);
          break;
      }
      // Every result is also converted back to text. ETblException and domain_error count as
      // reported errors.
      velmora::ConvertValue(acc, velmora::FieldType::ftString);
    } catch (const velmora::ETblException&) {
    } catch (const std::domain_error&) {
    }
  }
  return 0;
}
