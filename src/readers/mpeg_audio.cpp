#include "readers/mpeg_audio.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "readers/read_only_file.h"

namespace velmora {

namespace {

constexpr std::uint8_t kVersion25 = 0;
constexpr std::uint8_t kVersionReserved = 1;
constexpr std::uint8_t kVersion1 = 3;
constexpr std::uint8_t kLayer3 = 1;
constexpr std::uint8_t kLayer2 = 2;
constexpr std::uint8_t kLayer1 = 3;
constexpr std::uint8_t kMono = 3;
constexpr std::size_t kHeaderBytes = 4;
// The VBR header needs 18 bytes: tag, then numbers at +8/+12 ("Xing") or +10/+14 ("VBRI").
constexpr std::size_t kVbrHeaderBytes = 18;

// kbit/s by [MPEG 1 or lower sampling frequencies][layer index][bit rate index].
constexpr int kBitRates[2][4][16] = {
    {
        {0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // Layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}  // Layer I
    },
    {
        {0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // Layer III
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // Layer II
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}  // Layer I
    }};

// Hz by [version index][sample rate index].
constexpr int kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

bool IsFrameHeader(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layer = (h[1] >> 1) & 3;
  const int bitRate = h[2] >> 4;
  const int sampleRate = (h[2] >> 2) & 3;
  const int emphasis = h[3] & 3;
  return version != kVersionReserved && layer != 0 && bitRate != 0 && bitRate != 15 &&
         sampleRate != 3 && emphasis != 2;
}

TMpegFrameInfo DecodeHeader(const unsigned char* h) {
  TMpegFrameInfo info;
  info.versionIndex = static_cast<std::uint8_t>((h[1] >> 3) & 3);
  info.layerIndex = static_cast<std::uint8_t>((h[1] >> 1) & 3);
  info.bitRateIndex = static_cast<std::uint8_t>(h[2] >> 4);
  info.sampleRateIndex = static_cast<std::uint8_t>((h[2] >> 2) & 3);
  info.paddingBit = static_cast<std::uint8_t>((h[2] >> 1) & 1);
  info.modeIndex = static_cast<std::uint8_t>(h[3] >> 6);
  return info;
}

}  // namespace

void TMPEGaudio::Reset() {
  fileLength_ = 0;
  frame_ = TMpegFrameInfo{};
  vbr_ = VBRData{};
  id3v1_.Reset();
  id3v2_.Reset();
}

int TMPEGaudio::SampleRate() const {
  return kSampleRates[frame_.versionIndex & 3][frame_.sampleRateIndex & 3];
}

int TMPEGaudio::TableBitRate() const {
  if (frame_.versionIndex == kVersionReserved) return 0;
  const int table = frame_.versionIndex == kVersion1 ? 0 : 1;
  return kBitRates[table][frame_.layerIndex & 3][frame_.bitRateIndex & 15];
}

int TMPEGaudio::Coefficient() const {
  const bool mpeg1 = frame_.versionIndex == kVersion1;
  switch (frame_.layerIndex) {
    case kLayer1:
      return mpeg1 ? 48 : 24;
    case kLayer2:
      return 144;
    case kLayer3:
      return mpeg1 ? 144 : 72;
    default:
      return 0;
  }
}

int TMPEGaudio::PaddingSize() const {
  if (frame_.paddingBit == 0) return 0;
  return frame_.layerIndex == kLayer1 ? 4 : 1;
}

void TMPEGaudio::SearchFrame(const unsigned char* window, std::size_t filled) {
  for (int p = 0; p < kMpegCandidatePositions; ++p) {
    const auto position = static_cast<std::size_t>(p);
    if (position + kHeaderBytes > filled) return;
    if (!IsFrameHeader(window + position)) continue;
    const TMpegFrameInfo candidate = DecodeHeader(window + position);
    const TMpegFrameInfo saved = frame_;
    frame_ = candidate;
    const int sampleRate = SampleRate();
    const auto length = static_cast<std::uint16_t>(static_cast<std::int64_t>(Coefficient()) *
                                                       TableBitRate() * 1000 / sampleRate +
                                                   PaddingSize());
    frame_ = saved;
    // The next header must lie inside the bytes read; nothing beyond them is looked at.
    const auto next = static_cast<std::uint16_t>(position + length);
    if (std::size_t{next} + kHeaderBytes > filled || !IsFrameHeader(window + next)) continue;

    frame_ = candidate;
    frame_.found = true;
    frame_.position = p;
    frame_.size = length;

    const bool mpeg1 = frame_.versionIndex == kVersion1;
    const bool mono = frame_.modeIndex == kMono;
    const std::size_t offset = mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    vbr_ = VBRData{};
    const std::size_t q = position + offset;
    if (q + kVbrHeaderBytes <= filled) {
      const unsigned char* v = window + q;
      if (std::memcmp(v, "Xing", 4) == 0) {
        vbr_.found = true;
        vbr_.frames = readers::BigEndian32(v + 8);
        vbr_.bytes = readers::BigEndian32(v + 12);
      } else if (std::memcmp(v, "VBRI", 4) == 0) {
        vbr_.found = true;
        vbr_.bytes = readers::BigEndian32(v + 10);
        vbr_.frames = readers::BigEndian32(v + 14);
      }
    }
    return;
  }
}

bool TMPEGaudio::Read(const std::string& fileName) {
  Reset();
  bool result = id3v2_.Read(fileName) && id3v1_.Read(fileName);
  if (result) {
    readers::ReadOnlyFile file;
    result = file.Open(fileName);
    if (result) {
      fileLength_ = file.Size();
      const std::int64_t tagSize = id3v2_.Size();
      std::vector<unsigned char> window(kMpegWindowSize);
      std::int64_t got = file.ReadAt(tagSize, window.data(), window.size());
      if (got < 0) result = false;
      if (result) SearchFrame(window.data(), static_cast<std::size_t>(got));
      if (result && !frame_.found && got == static_cast<std::int64_t>(kMpegWindowSize)) {
        // Second try in the middle of the audio, which lies after the tag.
        got = file.ReadAt(tagSize + (fileLength_ - tagSize) / 2, window.data(), window.size());
        if (got < 0) result = false;
        if (result) SearchFrame(window.data(), static_cast<std::size_t>(got));
      }
    }
  }
  if (!frame_.found) Reset();
  return result;
}

std::uint16_t TMPEGaudio::BitRate() const {
  if (!frame_.found) return 0;
  if (vbr_.found && vbr_.frames > 0) {
    const double rate = (static_cast<double>(vbr_.bytes) / vbr_.frames - PaddingSize()) *
                        SampleRate() / Coefficient() / 1000.0;
    const double rounded = std::nearbyint(rate);  // halves to even
    if (!(rounded >= 0 && rounded <= 65535)) return 0;
    return static_cast<std::uint16_t>(rounded);
  }
  return static_cast<std::uint16_t>(TableBitRate());
}

double TMPEGaudio::Duration() const {
  if (!frame_.found) return 0;
  const int sampleRate = SampleRate();
  if (sampleRate == 0) return 0;
  if (vbr_.found && vbr_.frames > 0) {
    return static_cast<double>(std::int64_t{vbr_.frames} * Coefficient() * 8) / sampleRate;
  }
  const int bitRate = BitRate();
  if (bitRate == 0) return 0;
  std::int64_t audioBytes = fileLength_ - id3v2_.Size() - frame_.position;
  if (id3v1_.Exists()) audioBytes -= static_cast<std::int64_t>(kId3v1TagSize);
  return static_cast<double>(audioBytes) / bitRate / 1000.0 * 8.0;
}

bool TMPEGaudio::IsValid() const {
  const int bitRate = BitRate();
  return frame_.found && bitRate >= kMpegMinBitRate && bitRate <= kMpegMaxBitRate &&
         Duration() >= kMpegMinDuration;
}

}  // namespace velmora
