// The host cache files the program hands to the network core, and their seed
// files, all in the program's Data/ folder: each seed is merged into its cache
// at every start, before the core loads the caches; the core saves them again
// when the program ends. The entries' form belongs to the core: only lines are
// merged here.
//
// Stateless functions; files that are missing or cannot be read count as
// empty. Nothing throws except std::bad_alloc and what the core's cache object
// throws (EDispatchError) in Load/SaveHostCaches.
#pragma once

#include "net/core_contract.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace velmora::net {

struct THostCacheFile {
  const char* cache;     // relative to the program folder
  const char* seed;      // relative to the program folder
  const char* seedName;  // the seed's name on the update server and in Data/
};

// Node cache, ultra cache, web cache, in that order.
inline constexpr std::array<THostCacheFile, 3> kHostCacheFiles = {{
    {"Data/cache.net", "Data/cachedefault.net", "cachedefault"},
    {"Data/ultracache.net", "Data/ultracachedefault.net", "ultracachedefault"},
    {"Data/webcache.net", "Data/webcachedefault.net", "webcachedefault"},
}};

// Drops leading and trailing characters with codes up to 32.
QByteArray TrimControl(const QByteArray& text);

// The lines of both texts (trimmed; CR LF, CR or LF end a line), sorted
// without regard to letter case, a line equal to an earlier one in any case
// dropped (the cache's spelling wins), each ended by CR LF.
QByteArray MergeCacheText(const QByteArray& cache, const QByteArray& seed);

// Merges the seed file into the cache file, replacing the cache file; true
// when the cache file was written.
bool MergeCacheFile(const QString& cacheFile, const QString& seedFile);

// MergeCacheFile for the node, ultra and web caches below `programFolder`
// (which ends with "/").
void MergeCacheSeeds(const QString& programFolder);

// NodeCacheLoad, UltraCacheLoad, WebCacheLoad with the full cache paths.
void LoadHostCaches(IGnucDNACache& cache, const QString& programFolder);
// NodeCacheSave, UltraCacheSave, WebCacheSave with the full cache paths.
void SaveHostCaches(IGnucDNACache& cache, const QString& programFolder);

}  // namespace velmora::net
