// GetMediaInfo: playing time and picture size of an audio or video file, read with the
// media decoding library (standard MIDI files are measured by midi_length.h instead).
// Thread-safe: every call opens and closes its own demuxer. Raises EMyMCIException
// with "Open Failed" when the file cannot be opened or probed, and "Status Failed" when
// its length cannot be read; "Close Failed" is kept for callers that match on it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora {

inline constexpr const char* kMciOpenFailed = "Open Failed";
inline constexpr const char* kMciStatusFailed = "Status Failed";
inline constexpr const char* kMciCloseFailed = "Close Failed";

class EMyMCIException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MediaInfo {
  std::uint32_t duration = 0;  // whole seconds, truncated
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// `deviceType` is accepted for the callers' sake ("MPEGVideo"); the file's own content
// decides how it is read.
MediaInfo GetMediaInfo(const std::string& fileName, const std::string& deviceType);

}  // namespace velmora
