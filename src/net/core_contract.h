// The network core's contract: the objects the program drives (core,
// preferences, network, host cache, search, download, upload, metadata and two
// kept-but-unused objects), with their operations under the contract's names
// and the DispIDs kept as named constants, and the event interfaces the
// objects raise through connection points (see connection_point.h).
//
// Ownership: the core hands out its sub-objects as std::shared_ptr; holders
// keep them alive, and the core keeps them usable until the last one is gone.
// Threads: every call is made on the thread that created the core (the GUI
// thread of the desktop program); events reach sinks on that thread.
// Throws: any operation may throw EDispatchError (or another std::exception)
// when it fails; callers treat that as the operation's failure.
#pragma once

#include "net/dispatch.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::net {

// Identifiers.
constexpr Guid CLSID_GnucDNA = makeGuid("{F02C0AE1-D796-42C9-81E1-084D88F79B8E}");
constexpr Guid IID_IGnucDNA = makeGuid("{89DC33A2-F86F-42A1-8B5F-D4D1943EFC9C}");
constexpr Guid DIID_INetworkEvent = makeGuid("{7468213E-010E-4EC6-A17D-642E909BA7EC}");
constexpr Guid DIID_ISearchEvent = makeGuid("{E2032EC2-A9AC-4ED7-9BDB-EBECACF076F2}");
constexpr Guid DIID_IDownloadEvent = makeGuid("{0BE385A3-85A5-4722-B677-68DAE891FF21}");
constexpr Guid DIID_IUploadEvent = makeGuid("{CB971AC0-6408-40DA-A540-92F9F256F51F}");
inline constexpr char kGnucDNAClassIdText[] = "{F02C0AE1-D796-42C9-81E1-084D88F79B8E}";

// The oldest core version the program accepts ("1.0.1.2" without points).
constexpr int kMinimumCoreVersion = 1012;

// Core object.
constexpr DispId kCoreNetworkConnect = 1;
constexpr DispId kCoreTextProperty2 = 2;
constexpr DispId kCoreNetworkDisconnect = 4;
constexpr DispId kCoreGetNetwork = 5;
constexpr DispId kCoreGetCache = 6;
constexpr DispId kCoreGetObject7 = 7;
constexpr DispId kCoreNetworkConnectedFlag = 8;
constexpr DispId kCoreGetPrefs = 9;
constexpr DispId kCoreGetSearch = 10;
constexpr DispId kCoreGetDownload = 11;
constexpr DispId kCoreGetUpload = 12;
constexpr DispId kCoreClientNameText = 16;
constexpr DispId kCoreClientVersionText = 17;
constexpr DispId kCoreCoreVersionText = 18;
constexpr DispId kCoreGetObject21 = 21;
constexpr DispId kCoreClientVendorCode = 22;
constexpr DispId kCoreGetMeta = 23;

// Preferences (property puts).
constexpr DispId kPrefsMinConnections = 29;
constexpr DispId kPrefsMaxConnections = 30;
constexpr DispId kPrefsMaxLeaves = 42;
constexpr DispId kPrefsMaxDownloads = 45;
constexpr DispId kPrefsMaxUploads = 46;
constexpr DispId kPrefsDisableSharing = 60;  // ours: the contract leaves sharing open

// Network.
constexpr DispId kNetworkNodeStateCode = 6;
constexpr DispId kNetworkConnectionTotal = 15;
constexpr int kNodeStateConnected = 2;

// Host cache.
constexpr DispId kCacheNodeCacheLoad = 1;
constexpr DispId kCacheUltraCacheLoad = 2;
constexpr DispId kCacheWebCacheLoad = 3;
constexpr DispId kCacheNodeCacheSave = 5;
constexpr DispId kCacheUltraCacheSave = 6;
constexpr DispId kCacheWebCacheSave = 7;

// Search.
constexpr DispId kSearchSearchStart = 1;
constexpr DispId kSearchSearchEnd = 2;
constexpr DispId kSearchResultFileName = 10;
constexpr DispId kSearchResultFileSize = 11;
constexpr DispId kSearchResultHostTotal = 13;
constexpr DispId kSearchResultDownload = 16;
constexpr DispId kSearchResultSchemaId = 30;
constexpr DispId kSearchResultAttributeText = 31;

// Download.
constexpr DispId kDownloadDownloadIdList = 1;
constexpr DispId kDownloadDownloadStateCode = 2;
constexpr DispId kDownloadDownloadFileName = 4;
constexpr DispId kDownloadDownloadBytesDone = 5;
constexpr DispId kDownloadDownloadBytesTotal = 6;
constexpr DispId kDownloadDownloadHostTotal = 7;
constexpr DispId kDownloadDownloadActiveHostTotal = 11;
constexpr DispId kDownloadDownloadByteRate = 13;
constexpr DispId kDownloadDownloadSecondsToGo = 14;
constexpr DispId kDownloadDownloadListPurge = 16;
constexpr DispId kDownloadDownloadResume = 17;
constexpr DispId kDownloadDownloadPause = 18;
constexpr DispId kDownloadDownloadCancel = 19;
constexpr DispId kDownloadDownloadSourceHunt = 21;

// Upload.
constexpr DispId kUploadUploadStateCode = 1;
constexpr DispId kUploadUploadBytesDone = 4;
constexpr DispId kUploadUploadBytesTotal = 5;
constexpr DispId kUploadUploadByteRate = 6;
constexpr DispId kUploadUploadSecondsToGo = 7;
constexpr DispId kUploadUploadIdList = 8;
constexpr DispId kUploadUploadCancel = 10;
constexpr DispId kUploadUploadFilePath = 18;

// Metadata.
constexpr DispId kMetaSchemaSetup = 1;
constexpr DispId kMetaSchemaAttributeIdList = 4;
constexpr DispId kMetaSchemaAttributeName = 5;

// Events.
constexpr DispId kNetworkEventOnChange = 1;
constexpr DispId kNetworkEventOnPacketIncoming = 2;
constexpr DispId kNetworkEventOnPacketOutgoing = 3;
constexpr DispId kNetworkEventOnAuthenticate = 4;
constexpr DispId kNetworkEventOnChallenge = 5;
constexpr DispId kNetworkEventOnPacketIncoming2 = 6;
constexpr DispId kNetworkEventOnPacketOutgoing2 = 7;
constexpr DispId kSearchEventOnUpdate = 1;
constexpr DispId kSearchEventOnResult = 2;
constexpr DispId kSearchEventOnRefresh = 3;
constexpr DispId kSearchEventOnBrowseUpdate = 4;
constexpr DispId kSearchEventOnProgress = 5;
constexpr DispId kSearchEventOnPaused = 6;
constexpr DispId kDownloadEventOnUpdate = 1;
constexpr DispId kUploadEventOnUpdate = 1;

// Download state codes (DownloadStateCode); the servent reports the same
// numbers (net/core/transfer/transfer_types.h).
enum class DownloadState : std::int32_t {
  Queued = 0,        // waiting for one of the MaxDownloads slots
  Connecting = 1,    // active, no source is sending yet
  Receiving = 2,     // at least one source is sending
  Paused = 3,        // stopped by the user; partial data kept, resumes on request
  Verifying = 4,     // every byte is here; the SHA-1 check runs
  NoSources = 5,     // every known source failed; waits for more (source hunt)
  Cancelled = 6,     // stopped by the user; partial data removed
  FileError = 7,     // the partial file or the Downloads folder could not be written
  HashMismatch = 8,  // the finished file did not match its urn:sha1; data removed
  Complete = 9,      // verified and in Downloads under its file name
};

// Upload state codes (UploadStateCode).
enum class UploadState : std::int32_t {
  Queued = 0,      // the peer holds a place in the upload queue (MaxUploads reached)
  Connecting = 1,  // connecting out to a peer that asked by Push
  Sending = 2,     // bytes leaving
  Cancelled = 6,   // stopped by the user
  Failed = 7,      // the peer went away or the file could not be read
  Complete = 9,    // every requested byte sent
};

// Schema identifiers of the metadata object (ResultSchemaId; 0 = none).
constexpr int kSchemaNone = 0;
constexpr int kSchemaAudio = 1;
constexpr int kSchemaVideo = 2;
// Attribute IDs every schema of the program's own core shares.
constexpr int kAttributeTitle = 1;
constexpr int kAttributeArtist = 2;

class IGnucDNAPrefs : public IUnknown {
 public:
  virtual void put_MinConnections(std::int32_t value) = 0;  // 29
  virtual void put_MaxConnections(std::int32_t value) = 0;  // 30
  virtual void put_MaxLeaves(std::int32_t value) = 0;       // 42
  virtual void put_MaxDownloads(std::int32_t value) = 0;    // 45
  virtual void put_MaxUploads(std::int32_t value) = 0;      // 46
  virtual void put_DisableSharing(bool value) = 0;          // ours
};

class IGnucDNANetwork : public IUnknown {
 public:
  virtual std::int32_t NodeStateCode(std::int32_t nodeId) = 0;
  virtual std::int32_t ConnectionTotal() = 0;
};

class IGnucDNACache : public IUnknown {
 public:
  virtual void NodeCacheLoad(const QString& path) = 0;
  virtual void UltraCacheLoad(const QString& path) = 0;
  virtual void WebCacheLoad(const QString& path) = 0;
  virtual void NodeCacheSave(const QString& path) = 0;
  virtual void UltraCacheSave(const QString& path) = 0;
  virtual void WebCacheSave(const QString& path) = 0;
};

class IGnucDNASearch : public IUnknown {
 public:
  virtual std::int32_t SearchStart(const QString& query) = 0;
  virtual void SearchEnd(std::int32_t searchId) = 0;
  virtual QString ResultFileName(std::int32_t searchId, std::int32_t resultId) = 0;
  virtual std::int32_t ResultFileSize(std::int32_t searchId, std::int32_t resultId) = 0;
  virtual std::int32_t ResultHostTotal(std::int32_t searchId, std::int32_t resultId) = 0;
  // Starts a download of the result; returns its download ID.
  virtual std::int32_t ResultDownload(std::int32_t searchId, std::int32_t resultId) = 0;
  virtual std::int32_t ResultSchemaId(std::int32_t searchId, std::int32_t resultId) = 0;
  virtual QString ResultAttributeText(std::int32_t searchId, std::int32_t resultId,
                                      std::int32_t attributeId) = 0;
};

class IGnucDNADownload : public IUnknown {
 public:
  virtual std::vector<std::int32_t> DownloadIdList() = 0;
  virtual std::int32_t DownloadStateCode(std::int32_t downloadId) = 0;
  virtual QString DownloadFileName(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadBytesDone(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadBytesTotal(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadHostTotal(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadActiveHostTotal(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadByteRate(std::int32_t downloadId) = 0;
  virtual std::int32_t DownloadSecondsToGo(std::int32_t downloadId) = 0;
  virtual void DownloadListPurge() = 0;
  virtual void DownloadResume(std::int32_t downloadId) = 0;
  virtual void DownloadPause(std::int32_t downloadId) = 0;
  virtual void DownloadCancel(std::int32_t downloadId) = 0;
  virtual void DownloadSourceHunt(std::int32_t downloadId) = 0;
};

class IGnucDNAUpload : public IUnknown {
 public:
  virtual std::vector<std::int32_t> UploadIdList() = 0;
  virtual std::int32_t UploadStateCode(std::int32_t uploadId) = 0;
  virtual std::int32_t UploadBytesDone(std::int32_t uploadId) = 0;
  virtual std::int32_t UploadBytesTotal(std::int32_t uploadId) = 0;
  virtual std::int32_t UploadByteRate(std::int32_t uploadId) = 0;
  virtual std::int32_t UploadSecondsToGo(std::int32_t uploadId) = 0;
  virtual QString UploadFilePath(std::int32_t uploadId) = 0;
  virtual void UploadCancel(std::int32_t uploadId) = 0;
};

class IGnucDNAMeta : public IUnknown {
 public:
  virtual void SchemaSetup(const QString& text) = 0;
  virtual std::vector<std::int32_t> SchemaAttributeIdList(std::int32_t schemaId) = 0;
  virtual QString SchemaAttributeName(std::int32_t schemaId, std::int32_t attributeId) = 0;
};

// Objects 7 and 21: fetched and kept by the program, never called.
class IGnucDNAKept : public IUnknown {};

// The core object (IID_IGnucDNA).
class IGnucDNA : public IUnknown {
 public:
  virtual QString CoreVersionText() = 0;
  // Property 2: the folder below which the core keeps `Downloads` and its
  // partial files; "." means the core's data root.
  virtual void put_TextProperty2(const QString& value) = 0;
  virtual void put_ClientNameText(const QString& value) = 0;
  virtual void put_ClientVersionText(const QString& value) = 0;
  virtual void put_ClientVendorCode(const QString& value) = 0;
  virtual void NetworkConnect() = 0;
  virtual void NetworkDisconnect() = 0;
  virtual bool NetworkConnectedFlag() = 0;

  virtual std::shared_ptr<IGnucDNANetwork> GetNetwork() = 0;    // 5
  virtual std::shared_ptr<IGnucDNACache> GetCache() = 0;        // 6
  virtual std::shared_ptr<IGnucDNAKept> GetObject7() = 0;       // 7
  virtual std::shared_ptr<IGnucDNAPrefs> GetPrefs() = 0;        // 9
  virtual std::shared_ptr<IGnucDNASearch> GetSearch() = 0;      // 10
  virtual std::shared_ptr<IGnucDNADownload> GetDownload() = 0;  // 11
  virtual std::shared_ptr<IGnucDNAUpload> GetUpload() = 0;      // 12
  virtual std::shared_ptr<IGnucDNAKept> GetObject21() = 0;      // 21
  virtual std::shared_ptr<IGnucDNAMeta> GetMeta() = 0;          // 23
};

}  // namespace velmora::net
