// TMPEGaudio: finds the first valid MPEG audio frame of a file, decodes its header and
// any "Xing"/"VBRI" variable-bit-rate header, and gives bit rate, playing time and
// validity. It owns one TID3v1 and one TID3v2 reader, read as part of Read, and uses the
// tag sizes to skip the tags. Reads at most the tags and two 3458-byte windows, so the
// cost does not grow with the file. One object per thread. Never throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

#include "readers/id3v1.h"
#include "readers/id3v2.h"

namespace velmora {

inline constexpr std::size_t kMpegWindowSize = 3458;
inline constexpr int kMpegCandidatePositions = 1730;
inline constexpr int kMpegMinBitRate = 8;
inline constexpr int kMpegMaxBitRate = 448;
inline constexpr double kMpegMinDuration = 0.1;

struct TMpegFrameInfo {
  bool found = false;
  std::int32_t position = 0;      // offset inside the window where the frame was found
  std::uint16_t size = 0;         // frame length in bytes
  std::uint8_t versionIndex = 1;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  std::uint8_t layerIndex = 0;    // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  std::uint8_t bitRateIndex = 0;
  std::uint8_t sampleRateIndex = 3;
  std::uint8_t paddingBit = 0;
  std::uint8_t modeIndex = 0;  // 3 is single channel
};

// The header's counts are unsigned 32-bit numbers: a long stream may hold
// 2^31 bytes or more.
struct VBRData {
  bool found = false;
  std::uint32_t frames = 0;
  std::uint32_t bytes = 0;
};

class TMPEGaudio {
 public:
  // Reads both tags and the frame information. False when a tag reader fails (file
  // missing, unreadable, shorter than 128 bytes) or reading a window fails.
  bool Read(const std::string& fileName);

  // kbit/s: derived from the VBR header when it has a frame count, else from the table.
  std::uint16_t BitRate() const;
  // Seconds.
  double Duration() const;
  // A frame was found, the bit rate is 8 to 448 and the duration at least 0.1 s.
  bool IsValid() const;

  // Sample rate in Hz of the accepted frame; 0 when none.
  int SampleRate() const;
  std::int64_t FileLength() const { return fileLength_; }
  const TMpegFrameInfo& Frame() const { return frame_; }
  const VBRData& Vbr() const { return vbr_; }
  const TID3v1& ID3v1() const { return id3v1_; }
  const TID3v2& ID3v2() const { return id3v2_; }

 private:
  void Reset();
  // Searches one window (of `filled` valid bytes) for a frame followed by another.
  void SearchFrame(const unsigned char* window, std::size_t filled);
  int TableBitRate() const;
  int Coefficient() const;
  int PaddingSize() const;

  std::int64_t fileLength_ = 0;
  TMpegFrameInfo frame_;
  VBRData vbr_;
  TID3v1 id3v1_;
  TID3v2 id3v2_;
};

}  // namespace velmora
