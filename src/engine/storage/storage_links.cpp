#include "engine/storage/storage_links.h"

#include "engine/storage/collation.h"
#include "engine/storage/make_temp_name.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {
constexpr int kIndexFieldNotFound = 1067;
}

int CompareText8(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB,
                 bool ignoreCase) {
  const TCollation& collation = TCollation::Default();
  const std::string_view x(a, lengthA);
  const std::string_view y(b, lengthB);
  return ignoreCase ? collation.CompareNoCase(x, y) : collation.Compare(x, y);
}

int CompareText16(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB,
                  bool ignoreCase) {
  return TCollation::Default().CompareWide(std::u16string_view(a, lengthA),
                                           std::u16string_view(b, lengthB), ignoreCase);
}

std::string MakeTempNameFor(const std::string& prefix) {
  return MakeTempName(prefix);
}

void RaiseIndexFieldNotFound(const std::string& fieldName) {
  throw ETblException(kIndexFieldNotFound, {}, {fieldName});
}

}  // namespace velmora
