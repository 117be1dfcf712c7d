#include "readers/midi_length.h"

#include <algorithm>
#include <map>

#include "readers/read_only_file.h"

namespace velmora::readers {

namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kMinHeaderLength = 6;
constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSetTempo = 0x51;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kSysExContinued = 0xF7;
// Bounds the tempo map of a hostile file; real files hold a few hundred changes.
constexpr std::size_t kMaxTempoChanges = 65536;
// Longer results are nonsense from corrupt tick counts.
constexpr double kMaxMilliseconds = 1e15;

class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return position_ >= bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - position_; }
  bool Byte(std::uint8_t& out) {
    if (AtEnd()) return false;
    out = static_cast<std::uint8_t>(bytes_[position_++]);
    return true;
  }
  bool Skip(std::uint64_t count) {
    if (count > Remaining()) return false;
    position_ += static_cast<std::size_t>(count);
    return true;
  }
  // Variable-length quantity of at most four bytes.
  bool VarLength(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      out = (out << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  const char* Here() const { return bytes_.data() + position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

struct Track {
  std::uint64_t endTick = 0;
  std::map<std::uint64_t, std::uint32_t> tempos;  // tick -> microseconds per quarter note
};

// Reads one track's events; a truncated track ends where its data ends.
Track ReadTrack(std::string_view data, std::size_t& tempoBudget) {
  Track track;
  ByteCursor cursor(data);
  std::uint64_t tick = 0;
  std::uint8_t runningStatus = 0;
  while (!cursor.AtEnd()) {
    std::uint32_t delta = 0;
    if (!cursor.VarLength(delta)) break;
    std::uint8_t status = 0;
    if (!cursor.Byte(status)) break;
    tick += delta;
    track.endTick = tick;
    if (status == kMetaEvent) {
      std::uint8_t type = 0;
      std::uint32_t length = 0;
      if (!cursor.Byte(type) || !cursor.VarLength(length)) break;
      if (type == kSetTempo && length >= 3 && cursor.Remaining() >= 3) {
        const auto* p = reinterpret_cast<const unsigned char*>(cursor.Here());
        const std::uint32_t tempo = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        if (tempo > 0 && tempoBudget > 0) {
          track.tempos[tick] = tempo;
          --tempoBudget;
        }
      }
      if (!cursor.Skip(length) || type == kEndOfTrack) break;
      continue;
    }
    if (status == kSysEx || status == kSysExContinued) {
      std::uint32_t length = 0;
      if (!cursor.VarLength(length) || !cursor.Skip(length)) break;
      continue;
    }
    int dataBytes = 0;
    if (status < 0x80) {  // running status: this byte is the first data byte
      if (runningStatus == 0) break;
      status = runningStatus;
      dataBytes = -1;
    } else if (status >= 0xF0) {
      // System common and real-time messages do not belong in files; skip their data.
      runningStatus = 0;
      const int lengths[16] = {0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      if (!cursor.Skip(static_cast<std::uint64_t>(lengths[status & 0x0F]))) break;
      continue;
    } else {
      runningStatus = status;
    }
    const std::uint8_t kind = status & 0xF0;
    int needed = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    needed += dataBytes;
    if (!cursor.Skip(static_cast<std::uint64_t>(needed))) break;
  }
  return track;
}

// Microseconds from tick 0 to `endTick` under a tempo map.
double TicksToMicroseconds(std::uint64_t endTick,
                           const std::map<std::uint64_t, std::uint32_t>& tempos,
                           std::uint32_t ticksPerQuarter) {
  double micros = 0;
  std::uint64_t tick = 0;
  std::uint32_t tempo = kDefaultTempo;
  for (const auto& [at, value] : tempos) {
    if (at >= endTick) break;
    micros += static_cast<double>(at - tick) * tempo / ticksPerQuarter;
    tick = at;
    tempo = value;
  }
  micros += static_cast<double>(endTick - tick) * tempo / ticksPerQuarter;
  return micros;
}

}  // namespace

bool LooksLikeMidi(std::string_view head) {
  if (head.substr(0, 4) == "MThd") return true;
  return head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "RMID";
}

std::optional<std::int64_t> MidiLengthMilliseconds(std::string_view bytes) {
  // A RIFF wrapper holds the standard file in its "data" chunk.
  if (bytes.substr(0, 4) == "RIFF") {
    const std::size_t data = bytes.find("data", 12);
    if (data == std::string_view::npos || data + kChunkHeaderSize > bytes.size())
      return std::nullopt;
    bytes = bytes.substr(data + kChunkHeaderSize);
  }
  if (bytes.size() < kChunkHeaderSize + kMinHeaderLength || bytes.substr(0, 4) != "MThd")
    return std::nullopt;
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t headerLength = BigEndian32(header + 4);
  if (headerLength < kMinHeaderLength || headerLength > bytes.size() - kChunkHeaderSize)
    return std::nullopt;
  const std::uint16_t format = BigEndian16(header + 8);
  const std::uint16_t division = BigEndian16(header + 12);
  if (format > 2 || division == 0) return std::nullopt;

  const bool smpte = (division & 0x8000) != 0;
  std::size_t tempoBudget = kMaxTempoChanges;
  std::size_t trackCount = 0;
  std::uint64_t longest = 0;
  double sequenceMicros = 0;  // format 2: independent sequences played one after another
  std::map<std::uint64_t, std::uint32_t> tempos;  // formats 0 and 1: one shared tempo map
  std::size_t position = kChunkHeaderSize + headerLength;
  while (position + kChunkHeaderSize <= bytes.size()) {
    const auto* chunk = reinterpret_cast<const unsigned char*>(bytes.data() + position);
    const std::uint64_t length = BigEndian32(chunk + 4);
    const std::size_t dataStart = position + kChunkHeaderSize;
    const std::size_t available = bytes.size() - dataStart;
    const auto dataLength = static_cast<std::size_t>(std::min<std::uint64_t>(length, available));
    if (bytes.substr(position, 4) == "MTrk") {
      const Track track = ReadTrack(bytes.substr(dataStart, dataLength), tempoBudget);
      ++trackCount;
      longest = std::max(longest, track.endTick);
      if (!smpte && format == 2) {
        sequenceMicros += TicksToMicroseconds(track.endTick, track.tempos, division);
      } else if (!smpte) {
        for (const auto& [tick, tempo] : track.tempos) tempos.emplace(tick, tempo);
      }
    }
    position = dataStart + dataLength;
  }
  if (trackCount == 0) return std::nullopt;

  double micros = 0;
  if (smpte) {
    // SMPTE time: frames per second times ticks per frame.
    const int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    if (framesPerSecond <= 0 || ticksPerFrame == 0) return std::nullopt;
    micros = static_cast<double>(longest) * 1e6 / (framesPerSecond * ticksPerFrame);
  } else if (format == 2) {
    micros = sequenceMicros;
  } else {
    micros = TicksToMicroseconds(longest, tempos, division);
  }
  const double milliseconds = micros / 1000.0;
  if (!(milliseconds >= 0 && milliseconds < kMaxMilliseconds)) return std::nullopt;
  return static_cast<std::int64_t>(milliseconds);
}

}  // namespace velmora::readers
