#include "media/file_analyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

#include "media/format_duration.h"
#include "readers/image_info.h"
#include "readers/media_info.h"
#include "readers/mpeg_audio.h"
#include "readers/version_info.h"

namespace velmora {

namespace {

enum class AnalyzerGroup { kNone, kImage, kMpegAudio, kAudio, kVideo, kProgram };

struct GroupExtensions {
  AnalyzerGroup group;
  std::array<std::string_view, 6> extensions;
};

constexpr std::array<GroupExtensions, 5> kGroups = {{
    {AnalyzerGroup::kImage, {".bmp", ".gif", ".jpg", ".jpe", ".jpeg", ".png"}},
    {AnalyzerGroup::kMpegAudio, {".mp3", ".mp2"}},
    {AnalyzerGroup::kAudio, {".wav", ".mid", ".wma"}},
    {AnalyzerGroup::kVideo, {".asf", ".wmv", ".avi", ".mpg", ".mpe", ".mpeg"}},
    {AnalyzerGroup::kProgram, {".com", ".exe"}},
}};

constexpr const char* kMediaDeviceType = "MPEGVideo";

std::string LowerExtension(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = fileName.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

AnalyzerGroup GroupOf(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  if (extension.empty()) return AnalyzerGroup::kNone;
  for (const GroupExtensions& entry : kGroups) {
    for (std::string_view candidate : entry.extensions) {
      if (!candidate.empty() && candidate == extension) return entry.group;
    }
  }
  return AnalyzerGroup::kNone;
}

bool FileExists(const std::string& fileName) {
  struct stat info {};
  return ::stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Seconds rounded to the nearest whole second, halves to even, kept in range.
std::int32_t RoundSeconds(double seconds) {
  const double rounded = std::nearbyint(seconds);
  if (!(rounded >= 0)) return 0;
  if (rounded > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::int32_t ClampSeconds(std::uint32_t seconds) {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(seconds, std::numeric_limits<std::int32_t>::max()));
}

void AnalyzeImage(const std::string& fileName, TParams& params) {
  const ImageInfo info = GetImageInfo(fileName);
  params.SetValue("width", std::to_string(info.width));
  params.SetValue("height", std::to_string(info.height));
  params.SetValue("colordepth", std::to_string(info.colorDepth));
}

void AnalyzeMpegAudio(const std::string& fileName, TParams& params) {
  if (!FileExists(fileName)) return;
  TMPEGaudio mpeg;
  if (!mpeg.Read(fileName) || !mpeg.IsValid()) return;
  params.SetValue("duration", FormatDuration(RoundSeconds(mpeg.Duration())));
  params.SetValue("quality", std::to_string(mpeg.BitRate()));
  const TID3v2& v2 = mpeg.ID3v2();
  const TID3v1& v1 = mpeg.ID3v1();
  if (v2.Exists()) {
    params.SetValue("title", v2.Title());
    params.SetValue("artist", v2.Artist());
    params.SetValue("album", v2.Album());
    params.SetValue("category", v2.Genre());
    params.SetValue("year", v2.Year());
    params.SetValue("language", v2.Language());
  } else if (v1.Exists()) {
    params.SetValue("title", v1.Title());
    params.SetValue("artist", v1.Artist());
    params.SetValue("album", v1.Album());
    params.SetValue("category", v1.Genre());
    params.SetValue("year", v1.Year());
  }
}

void AnalyzeMedia(const std::string& fileName, bool withPicture, TParams& params) {
  MediaInfo info;
  if (FileExists(fileName)) info = GetMediaInfo(fileName, kMediaDeviceType);
  params.SetValue("duration", FormatDuration(ClampSeconds(info.duration)));
  if (!withPicture) return;
  params.SetValue("width", std::to_string(info.width));
  params.SetValue("height", std::to_string(info.height));
}

void AnalyzeProgram(const std::string& fileName, TParams& params) {
  const TVersionInfo version(fileName);
  params.SetValue("artist", version.CompanyName());
  params.SetValue("version", version.FileVersion());
}

}  // namespace

void TFileAnalyzer::Analyze(const std::string& fileName, TParams& params) const {
  params.Clear();
  switch (GroupOf(fileName)) {
    case AnalyzerGroup::kImage:
      AnalyzeImage(fileName, params);
      break;
    case AnalyzerGroup::kMpegAudio:
      AnalyzeMpegAudio(fileName, params);
      break;
    case AnalyzerGroup::kAudio:
      AnalyzeMedia(fileName, false, params);
      break;
    case AnalyzerGroup::kVideo:
      AnalyzeMedia(fileName, true, params);
      break;
    case AnalyzerGroup::kProgram:
      AnalyzeProgram(fileName, params);
      break;
    case AnalyzerGroup::kNone:
      break;
  }
}

}  // namespace velmora
