// Small value types shared by sharing, uploads and downloads: the state codes
// reported through the core's contract and the host:port pairs of the
// download mesh. Plain values; no locking, nothing throws.
#pragma once

#include <QHashFunctions>
#include <QHostAddress>
#include <QString>

namespace velmora::netcore {

// Download state codes as reported by DownloadStateCode. 9 is "complete"; the
// Transfers page treats every other code as "still going".
enum class DownloadState : int {
  Queued = 0,        // waiting for one of the MaxDownloads slots
  Connecting = 1,    // active, no source is sending yet
  Downloading = 2,   // at least one source is sending
  Paused = 3,        // stopped by the user; partial data kept
  Verifying = 4,     // every byte is here; SHA-1 check runs in a worker
  NoSources = 5,     // active, but every known source failed; waits for new ones
  Cancelled = 6,     // stopped by the user; partial data removed
  FileError = 7,     // the partial file or the Downloads folder could not be written
  HashMismatch = 8,  // the finished file did not match its urn:sha1; data removed
  Complete = 9,      // verified and moved into Downloads
};

// Upload state codes as reported by UploadStateCode.
enum class UploadState : int {
  Queued = 0,      // the peer holds a place in the upload queue (MaxUploads reached)
  Connecting = 1,  // connecting out to a peer that asked us by Push
  Sending = 2,     // sending bytes
  Cancelled = 6,   // stopped by the user
  Failed = 7,      // the peer went away or the file could not be read
  Complete = 9,    // every requested byte was sent
};

constexpr bool isFinished(DownloadState s) {
  return s == DownloadState::Complete || s == DownloadState::Cancelled ||
         s == DownloadState::HashMismatch || s == DownloadState::FileError;
}
constexpr bool isFinished(UploadState s) {
  return s == UploadState::Complete || s == UploadState::Cancelled || s == UploadState::Failed;
}

// A host in the download mesh (X-Alt) or a direct source.
struct HostPort {
  QHostAddress address;
  quint16 port = 0;

  bool isValid() const { return port != 0 && !address.isNull(); }
  QString toString() const;  // "1.2.3.4:6346"
  friend bool operator==(const HostPort& a, const HostPort& b) {
    return a.port == b.port && a.address == b.address;
  }
};

inline size_t qHash(const HostPort& h, size_t seed = 0) {
  return qHashMulti(seed, h.address, h.port);
}

}  // namespace velmora::netcore
