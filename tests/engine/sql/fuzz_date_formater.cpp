// Any format and any text: a value or a reported error, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/sql/date_formater.h"
#include "engine/storage/tbl_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first newline separates the format from the text. Without a newline, the whole input is
  // the format and the text is empty.
  const std::size_t split = input.find('\n');
  const std::string_view format = input.substr(0, split);
  const std::string_view text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  // The formatter is built outside the try, so any exception from a format escapes the fuzzer as a
  // failure.
  const velmora::TDateFormater f(format);
  (void)f.MaxLength();
  try {
    // The value is formatted back only when reading succeeds. ETblException and invalid_argument
    // count as reported errors, and any other exception escapes.
    const double value = f.ReadDate(text);
    (void)f.FormatDate(value);
  } catch (const velmora::ETblException&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
