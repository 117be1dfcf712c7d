// UploadManager: the HTTP/1.1 server side of file transfers. The overlay's
// listener hands it every incoming HTTP connection; it serves GET and HEAD of
// "/get/<index>/<name>" and "/uri-res/N2R?urn:sha1:<base32>" for shared files
// only (never a path from the request), with single byte ranges, keep-alive,
// the download mesh (X-Alt) and an active upload queue beyond MaxUploads
// (503 with X-Queue, the place kept while the peer polls in time). It also
// answers Push requests by connecting out and sending a GIV line.
//
// Ownership: the manager owns every upload connection (sockets are
// reparented to it) and keeps a list of uploads by id, finished ones
// included until clearFinished(). The ShareIndex must outlive the manager.
// Threads: everything runs on the thread that owns the manager. Nothing throws.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/core/servent_types.h"
#include "net/core/transfer/transfer_types.h"

class QTcpSocket;

namespace velmora::netcore {

class ShareIndex;
class UploadConnection;

struct UploadInfo {
  int id = 0;
  UploadState state = UploadState::Queued;
  QString filePath;  // the shared file being sent
  quint64 bytesDone = 0;
  quint64 bytesTotal = 0;  // bytes of the current request (the range)
  quint32 byteRate = 0;    // bytes per second, recent average
  int secondsToGo = 0;
  HostPort peer;
  QString userAgent;
  int queuePosition = 0;  // 1-based while Queued
};

class UploadManager : public QObject, public IncomingConnectionHandler {
  Q_OBJECT

 public:
  static constexpr int kDefaultMaxUploads = 4;
  static constexpr int kDefaultMaxQueue = 32;
  static constexpr int kDefaultPollMinSeconds = 45;
  static constexpr int kDefaultPollMaxSeconds = 120;

  explicit UploadManager(ShareIndex* shares, QObject* parent = nullptr);
  ~UploadManager() override;

  // MaxUploads: uploads sending at once; further requests queue.
  void setMaxUploads(int n);
  int maxUploads() const { return maxUploads_; }
  void setMaxQueueLength(int n) { maxQueue_ = n; }
  // How often a queued peer must ask again (sent in X-Queue).
  void setQueuePollSeconds(int minSeconds, int maxSeconds);
  // Our 16-byte servent id, used in GIV lines.
  void setServentId(const QByteArray& id) { serventId_ = id; }
  // Sent as "Server:" ("Velmora 0.1").
  void setServerName(const QString& name) { serverName_ = name; }
  // The 4-letter code in the hits of a browse-host answer.
  void setVendorCode(const QByteArray& code) { vendorCode_ = code.left(4); }
  // Other hosts that have a file (for X-Alt); typically the download manager's
  // known sources. Our own address should not be among them.
  void setAltLocationProvider(std::function<QList<HostPort>(const QByteArray& sha1)> p) {
    altProvider_ = std::move(p);
  }
  // Where pushed connections (first line "GIV ") go: the download manager.
  void setGivHandler(std::function<void(QTcpSocket*, const QByteArray&)> h) {
    givHandler_ = std::move(h);
  }

  // IncomingConnectionHandler
  void takeHttpConnection(QTcpSocket* socket, const QByteArray& alreadyRead) override;
  void takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead) override;

  // A peer behind a firewall of ours asked, by Push, for file `index`:
  // connect to `to`, send the GIV line, then serve its request (by index or
  // by URN). An index we do not know (pushes for a file named by hash) still
  // connects back while anything is shared. False when nothing is shared.
  bool pushRequested(quint32 index, const HostPort& to);

  QList<int> uploadIds() const;  // ascending
  std::optional<UploadInfo> upload(int id) const;
  // Closes the upload's connection; state Cancelled. False for unknown or finished ids.
  bool cancel(int id);
  // Forgets finished uploads.
  void clearFinished();
  int activeCount() const;  // Sending

 signals:
  void uploadChanged(int id);

 private:
  friend class UploadConnection;
  int newUploadId();
  void tick();
  // Called by a connection that has ended; it is destroyed from the event loop.
  void retire(UploadConnection* c);
  // A free sending slot for upload `id`? Queues it (or refreshes its place) when not.
  bool claimSlot(int id, bool canQueue, int& queuePosition);
  void releaseSlot(int id);
  void dropFromQueue(int id);
  void setState(int id, UploadState state);

  ShareIndex* shares_;
  int maxUploads_ = kDefaultMaxUploads;
  int maxQueue_ = kDefaultMaxQueue;
  int pollMin_ = kDefaultPollMinSeconds;
  int pollMax_ = kDefaultPollMaxSeconds;
  QByteArray serventId_;
  QString serverName_ = QStringLiteral("Velmora");
  QByteArray vendorCode_ = QByteArrayLiteral("VELM");
  std::function<QList<HostPort>(const QByteArray&)> altProvider_;
  std::function<void(QTcpSocket*, const QByteArray&)> givHandler_;

  int nextId_ = 1;
  QHash<int, UploadInfo> uploads_;
  std::vector<std::unique_ptr<UploadConnection>> connections_;
  // Queue of waiting peers: upload id in order of arrival.
  QList<int> queue_;
  QList<int> sending_;             // upload ids holding a sending slot
  QHash<int, quint64> lastBytes_;  // bytes done at the last tick, for the rate
  QTimer tickTimer_;
};

}  // namespace velmora::netcore
