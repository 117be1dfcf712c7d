// TVersionInfo: company name and file version of a Windows executable, read from the
// version resource of its PE file (section table, resource directory, RT_VERSION,
// VS_VERSIONINFO, StringFileInfo under the first translation of VarFileInfo). Texts are
// UTF-8. Everything is read by the constructor; the object owns a copy of the version
// data. Never fails: a file without a readable version resource gives empty texts.
// Never throws except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The version resource is a tree whose lengths are 16-bit: it never exceeds this.
inline constexpr std::size_t kMaxVersionDataSize = 65535;

class TVersionInfo {
 public:
  explicit TVersionInfo(const std::string& fileName);

  const std::string& CompanyName() const { return companyName_; }
  const std::string& FileVersion() const { return fileVersion_; }
  // The first translation as 8 lower-case hexadecimal digits ("040904b0"); empty when
  // the resource has none.
  const std::string& TranslationKey() const { return translationKey_; }
  // The raw VS_VERSIONINFO block; empty when the file has none.
  const std::vector<unsigned char>& VersionData() const { return data_; }

  // The value at a path such as "\VarFileInfo\Translation" or
  // "\StringFileInfo\040904b0\CompanyName" (keys compared without ASCII letter case).
  // Returns false when the path does not exist. Text values are UTF-16 in `value`.
  bool QueryValue(std::string_view path, std::string_view& value, bool& isText) const;

 private:
  std::vector<unsigned char> data_;
  std::string companyName_;
  std::string fileVersion_;
  std::string translationKey_;
};

// Reads the VS_VERSIONINFO bytes of a PE file; empty when there are none.
std::vector<unsigned char> ReadPeVersionResource(const std::string& fileName);

}  // namespace velmora
