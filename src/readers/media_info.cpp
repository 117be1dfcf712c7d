#include "readers/media_info.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "readers/midi_length.h"
#include "readers/read_only_file.h"

namespace velmora {

namespace {

constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::size_t kMidiProbeBytes = 12;

void QuietLibrary() {
  static std::once_flag once;
  // Corrupt downloads are normal; the library must not print about them.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

MediaInfo MidiInfo(const readers::ReadOnlyFile& file) {
  if (file.Size() > readers::kMaxMidiFileSize) throw EMyMCIException(kMciStatusFailed);
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  if (!file.ReadExact(0, bytes.data(), bytes.size())) throw EMyMCIException(kMciStatusFailed);
  const std::optional<std::int64_t> length = readers::MidiLengthMilliseconds(bytes);
  if (!length) throw EMyMCIException(kMciStatusFailed);
  MediaInfo info;
  info.duration = static_cast<std::uint32_t>(std::min<std::int64_t>(
      *length / kMillisecondsPerSecond, std::numeric_limits<std::uint32_t>::max()));
  return info;
}

// Length in milliseconds: the container's, else the longest stream's.
std::int64_t LengthMilliseconds(const AVFormatContext& context) {
  if (context.duration != AV_NOPTS_VALUE && context.duration >= 0)
    return av_rescale(context.duration, kMillisecondsPerSecond, AV_TIME_BASE);
  std::int64_t longest = -1;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream* stream = context.streams[i];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) continue;
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0) continue;
    longest =
        std::max(longest, av_rescale_q(stream->duration, stream->time_base,
                                       AVRational{1, static_cast<int>(kMillisecondsPerSecond)}));
  }
  return longest;
}

}  // namespace

MediaInfo GetMediaInfo(const std::string& fileName, const std::string& /*deviceType*/) {
  QuietLibrary();
  // Only regular files: a FIFO or device under a media name could block forever.
  readers::ReadOnlyFile file;
  if (!file.Open(fileName)) throw EMyMCIException(kMciOpenFailed);
  char head[kMidiProbeBytes] = {};
  const std::int64_t got = file.ReadAt(0, head, sizeof head);
  if (got < 0) throw EMyMCIException(kMciOpenFailed);
  if (readers::LooksLikeMidi(std::string_view(head, static_cast<std::size_t>(got))))
    return MidiInfo(file);
  file.Close();

  // The "file:" prefix and the protocol list keep a name such as "http:x.avi" or
  // "concat:a|b" from being taken as anything but a local file.
  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);
  const std::string url = "file:" + fileName;
  AVFormatContext* rawContext = nullptr;
  rawOptions = options.release();
  const int opened = avformat_open_input(&rawContext, url.c_str(), nullptr, &rawOptions);
  options.reset(rawOptions);
  if (opened < 0) throw EMyMCIException(kMciOpenFailed);
  FormatContextPtr context(rawContext);
  if (avformat_find_stream_info(context.get(), nullptr) < 0) throw EMyMCIException(kMciOpenFailed);

  const std::int64_t length = LengthMilliseconds(*context);
  if (length < 0) throw EMyMCIException(kMciStatusFailed);

  MediaInfo info;
  info.duration = static_cast<std::uint32_t>(std::min<std::int64_t>(
      length / kMillisecondsPerSecond, std::numeric_limits<std::uint32_t>::max()));
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;  // cover art
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    break;
  }
  return info;
}

}  // namespace velmora
