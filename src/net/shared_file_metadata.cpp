#include "net/shared_file_metadata.h"

#include <exception>
#include <string>

#include "media/file_analyzer.h"
#include "media/params.h"

namespace velmora {

namespace {

// Analyzer keys carried into query hits, under the attribute names of the
// core's audio and video schemas.
struct CarriedKey {
  const char* analyzerKey;
  const char* attribute;
};
constexpr CarriedKey kCarriedKeys[] = {
    {"title", "title"},     {"artist", "artist"}, {"album", "album"},
    {"category", "genre"},  {"year", "year"},     {"duration", "duration"},
    {"quality", "bitrate"}, {"width", "width"},   {"height", "height"},
};

}  // namespace

netcore::FileMetadata ReadSharedFileMetadata(const QString& path) {
  netcore::FileMetadata metadata = netcore::metadataFromFileName(path);
  if (metadata.schema.isEmpty()) return metadata;  // only audio and video carry metadata

  TParams details;
  try {
    TFileAnalyzer().Analyze(path.toStdString(), details);
  } catch (const std::exception&) {
    return metadata;  // unreadable media: the file-name guesses stand
  }
  for (const CarriedKey& key : kCarriedKeys) {
    const std::string value = details.GetValue(key.analyzerKey);
    if (value.empty() || value == "0") continue;
    metadata.attributes.insert(QString::fromLatin1(key.attribute), QString::fromStdString(value));
  }
  return metadata;
}

}  // namespace velmora
