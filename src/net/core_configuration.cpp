#include "net/core_configuration.h"

#include "net/host_cache_files.h"

namespace velmora::net {

void ConfigureCore(TGnucDNACore& core, const QString& programFolder, const TCoreLimits& limits,
                   const TCoreEventSinks& sinks) {
  IGnucDNA& dna = *core.Core;
  dna.put_TextProperty2(QStringLiteral("."));
  dna.put_ClientNameText(QLatin1String(kClientName));
  dna.put_ClientVersionText(QLatin1String(kClientVersion));
  dna.put_ClientVendorCode(QLatin1String(kClientVendorCode));

  if (sinks.network) sinks.network->Connect(core.Network);
  if (sinks.search) sinks.search->Connect(core.Search);
  if (sinks.download) sinks.download->Connect(core.Download);
  // Upload rows then appear as uploads change, not only on a reload.
  if (sinks.upload) sinks.upload->Connect(core.Upload);

  core.Meta->SchemaSetup(QLatin1String(kMetaSchemaText));

  MergeCacheSeeds(programFolder);
  LoadHostCaches(*core.Cache, programFolder);

  IGnucDNAPrefs& prefs = *core.Prefs;
  prefs.put_MinConnections(kMinConnections);
  prefs.put_MaxConnections(limits.MaxConnections);
  prefs.put_MaxLeaves(limits.MaxLeaves);
  prefs.put_MaxDownloads(limits.MaxDownloads);
  prefs.put_MaxUploads(limits.MaxUploads);
  prefs.put_DisableSharing(limits.DisableSharing);
}

void HandTransferLimits(TGnucDNACore& core, const TCoreLimits& limits) {
  if (!core.Prefs) return;
  core.Prefs->put_MaxDownloads(limits.MaxDownloads);
  core.Prefs->put_MaxUploads(limits.MaxUploads);
  core.Prefs->put_DisableSharing(limits.DisableSharing);
}

}  // namespace velmora::net
