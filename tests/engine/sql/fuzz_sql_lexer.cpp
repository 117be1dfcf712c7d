// Any text must give tokens or an engine error, never a crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/sql/vazu_lexer.h"
#include "engine/storage/tbl_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmora::TSqlParams params;
  velmora::TETblValue value;
  value.SetString("v");
  params.Set("p", value);
  try {
    velmora::TVazuLexer lexer(text, size % 2 == 0 ? &params : nullptr);
    velmora::TToken token;
    while (lexer.NextCommand()) {
      while (lexer.NextToken(token)) {
      }
    }
  } catch (const velmora::ETblException&) {
  } catch (const velmora::EParamNotFound&) {
  }
  return 0;
}
