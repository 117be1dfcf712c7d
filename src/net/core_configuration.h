// Bringing a freshly created network core into service: the program's
// identity, the event components, the metadata schema, the host caches (seeds
// merged first) and the limits from the options, in that order; then whether
// sharing is off, which the user expects the core to honour. Also the transfer
// limits handed over again when the options change.
//
// Threads: the core's thread (the GUI thread). Throws: whatever the core or an
// event component throws (EDispatchError); a failure stops at that step.
#pragma once

#include "net/core_factory.h"
#include "net/gnucdna_events.h"

#include <QString>

#include <cstdint>

namespace velmora::net {

inline constexpr char kClientName[] = "Velmora";
inline constexpr char kClientVersion[] = "1.0.0";
inline constexpr char kClientVendorCode[] = "VELM";
inline constexpr char kMetaSchemaText[] = "Meta";
inline constexpr std::int32_t kMinConnections = 10;

struct TCoreLimits {
  std::int32_t MaxConnections = 50;
  std::int32_t MaxLeaves = 3000;
  std::int32_t MaxDownloads = 10;
  std::int32_t MaxUploads = 5;
  bool DisableSharing = false;
};

// The window's event components; `upload` may be null.
struct TCoreEventSinks {
  TGnucDNAINetworkEvent* network = nullptr;
  TGnucDNAISearchEvent* search = nullptr;
  TGnucDNAIDownloadEvent* download = nullptr;
  TGnucDNAIUploadEvent* upload = nullptr;
};

// `programFolder` ends with "/"; the host caches lie in its Data/ folder.
void ConfigureCore(TGnucDNACore& core, const QString& programFolder, const TCoreLimits& limits,
                   const TCoreEventSinks& sinks);

// Preferences 45 and 46, then whether sharing is off.
void HandTransferLimits(TGnucDNACore& core, const TCoreLimits& limits);

}  // namespace velmora::net
