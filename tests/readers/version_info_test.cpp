#include "readers/version_info.h"

#include <gtest/gtest.h>

#include "readers/fixtures.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::PeFile;
using testing::PeLayout;
using testing::SetLe32;
using testing::TempDir;
using testing::VersionResource;

TEST(VersionInfo, ReadsStringsUnderTheFirstTranslation) {
  TempDir dir;
  const struct {
    const char* name;
    std::uint16_t language;
    std::uint16_t codePage;
    const char* table;
    bool pe32Plus;
    const char* key;
  } cases[] = {
      {"us.exe", 0x0409, 0x04B0, "040904b0", false, "040904b0"},
      {"upper.exe", 0x0409, 0x04B0, "040904B0", false, "040904b0"},
      {"neutral.exe", 0x0000, 0x04B0, "000004b0", false, "000004b0"},
      {"x64.exe", 0x0409, 0x04E4, "040904e4", true, "040904e4"},
  };
  for (const auto& c : cases) {
    const Bytes resource =
        VersionResource(c.language, c.codePage, c.table, "Velmora Test Ltd", "1.2.3.4");
    const TVersionInfo info(dir.Write(c.name, PeFile(resource, c.pe32Plus)));
    EXPECT_EQ(info.TranslationKey(), c.key) << c.name;
    EXPECT_EQ(info.CompanyName(), "Velmora Test Ltd") << c.name;
    EXPECT_EQ(info.FileVersion(), "1.2.3.4") << c.name;
  }
}

TEST(VersionInfo, TableOfAnotherTranslationGivesEmptyTexts) {
  TempDir dir;
  const Bytes resource = VersionResource(0x0409, 0x04B0, "040704b0", "Other", "9");
  const TVersionInfo info(dir.Write("other.exe", PeFile(resource)));
  EXPECT_EQ(info.TranslationKey(), "040904b0");
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.FileVersion(), "");
}

TEST(VersionInfo, HostileOrForeignFilesGiveEmptyTexts) {
  TempDir dir;
  const Bytes good = PeFile(VersionResource(0x0409, 0x04B0, "040904b0", "Co", "1"));
  PeLayout layout;
  PeFile("", false, &layout);
  const std::size_t rsrc = layout.resourceSectionOffset;

  Bytes peOffsetOutside = good;
  SetLe32(peOffsetOutside, 0x3C, 0x7FFFFFF0);
  Bytes typeLoop = good;  // the type entry points back at the root directory
  SetLe32(typeLoop, rsrc + 20, 0x80000000u);
  Bytes languageIsDirectory = good;  // the last level must be data, not another directory
  SetLe32(languageIsDirectory, rsrc + 48 + 20, 0x80000000u | 48);
  Bytes dataOutside = good;  // version data RVA outside every section
  SetLe32(dataOutside, rsrc + 72, 0x7FFF0000);
  Bytes hugeSize = good;  // version data size far beyond the file
  SetLe32(hugeSize, rsrc + 76, 0xFFFFFFF0);
  Bytes manyEntries = good;  // entry counts beyond the file
  testing::SetLe16(manyEntries, rsrc + 14, 0xFFFF);
  testing::SetLe16(manyEntries, rsrc + 12, 0xFFFF);
  Bytes truncated = good.substr(0, rsrc + 60);
  Bytes zeroLengthBlocks = good;  // version blocks of length 0 must not loop
  SetLe32(zeroLengthBlocks, rsrc + 88, 0);

  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"pe-offset-outside.exe", peOffsetOutside},
      {"type-loop.exe", typeLoop},
      {"language-directory.exe", languageIsDirectory},
      {"data-outside.exe", dataOutside},
      {"huge-size.exe", hugeSize},
      {"truncated.exe", truncated},
      {"zero-blocks.exe", zeroLengthBlocks},
      {"text.exe", "MZ but not really an executable"},
      {"dos.com", Bytes(100, '\xC3')},
      {"empty.exe", ""},
  };
  for (const auto& c : cases) {
    const TVersionInfo info(dir.Write(c.name, c.bytes));
    EXPECT_EQ(info.CompanyName(), "") << c.name;
    EXPECT_EQ(info.FileVersion(), "") << c.name;
  }
  // Entry counts past the end of the file are cut to what the file holds.
  EXPECT_EQ(TVersionInfo(dir.Write("many-entries.exe", manyEntries)).CompanyName(), "Co");
  const TVersionInfo missing(dir.Path("missing.exe"));
  EXPECT_EQ(missing.CompanyName(), "");
}

}  // namespace
}  // namespace velmora
