// DownloadManager: multi-source HTTP/1.1 downloads. A download starts from a
// search hit (more sources join later: other hits with the same urn:sha1, the
// download mesh's X-Alt headers, Push for firewalled hosts). The file is cut
// into ranges fetched from several sources at once and written straight into
// a partial file under "<data root>/Incomplete/"; the list of downloads with
// the ranges already on disk is kept in "<data root>/Data/downloads.json" so a
// restart resumes where it stopped. A finished file is checked against its
// SHA-1 in a worker thread, then moved into "<data root>/Downloads/" under a
// safe name that overwrites nothing.
//
// At most MaxDownloads downloads are active at once; the others wait as
// Queued. State codes: see DownloadState in transfer_types.h.
//
// Ownership: the manager owns its downloads and their source connections.
// Threads: everything runs on the thread that owns the manager, except disk
// writes and hashing (two PartialFileWriter threads per active download), the
// SHA-1 check of a file the writer could not hash (the manager's own worker)
// and writing the list file (a BackgroundFileSaver); they report back by
// queued calls. The destructor waits for them. Nothing throws.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/core/transfer/background_file_saver.h"

#include "net/core/servent_types.h"
#include "net/core/transfer/transfer_types.h"

class QTcpSocket;

namespace velmora::netcore {

class Download;
class PartialFileWriter;
class SourceConnection;

struct DownloadInfo {
  int id = 0;
  DownloadState state = DownloadState::Queued;
  QString fileName;  // the safe name the file gets in Downloads
  QByteArray sha1;   // 20 bytes or empty when the hit carried no urn
  quint64 bytesDone = 0;
  quint64 bytesTotal = 0;
  int hostTotal = 0;        // known sources that are not known to be dead
  int activeHostTotal = 0;  // sources sending right now
  quint32 byteRate = 0;     // bytes per second, recent average
  int secondsToGo = 0;      // 0 when unknown
  QString completedPath;    // the file in Downloads once Complete
  QString error;            // last reason for FileError / HashMismatch
};

// Asks the overlay to send a Push to `source` for its file `index`; the
// answer comes back as a GIV connection through takeGivConnection.
using PushRequester = std::function<void(const HitSource& source, quint32 index)>;

class DownloadManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultMaxDownloads = 4;
  static constexpr int kMaxSourcesPerDownload = 64;
  static constexpr int kMaxConnectionsPerDownload = 6;

  // `dataRoot` holds Downloads/, Incomplete/ and Data/ (created when missing).
  explicit DownloadManager(QString dataRoot, QObject* parent = nullptr);
  ~DownloadManager() override;  // saves the list; partial files stay for next time

  void setMaxDownloads(int n);
  int maxDownloads() const { return maxDownloads_; }
  void setPushRequester(PushRequester p) { pushRequester_ = std::move(p); }
  void setUserAgent(const QString& ua) { userAgent_ = ua; }
  // Our own listening address: the mesh may name us, and we never connect to
  // ourselves.
  void setOwnAddress(const HostPort& self) { self_ = self; }
  // Smallest and largest range asked from a source in one request.
  void setChunkLimits(quint64 minBytes, quint64 maxBytes);
  // Time before a failed source is tried again (grows with each failure).
  void setRetryDelayMs(int ms) { retryDelayMs_ = ms; }

  // Reads the saved list and resumes what was running. Call once after setup.
  void load();

  // Starts a download of the hit's file, or adds the hit as a source to the
  // download of the same SHA-1 (returning its id). -1 when the hit cannot be
  // downloaded (no usable name, size 0, or no address to reach).
  int start(const SearchHit& hit);
  // Adds a source to the download with the hit's SHA-1; false if none.
  bool addSource(const SearchHit& hit);

  void pause(int id);
  void resume(int id);
  void cancel(int id);  // removes the partial file
  void purge();         // forgets finished downloads (complete, cancelled, failed)
  // Forgets dead-source marks and asks the owner (sourceHuntRequested) to
  // look for more sources.
  void sourceHunt(int id);

  QList<int> downloadIds() const;  // ascending
  std::optional<DownloadInfo> info(int id) const;
  // Sources we know for a file: for X-Alt in uploads.
  QList<HostPort> knownSources(const QByteArray& sha1) const;

  // A pushed connection ("GIV <index>:<guid>/<name>\n\n" already read, in
  // part or whole, into `alreadyRead`). Closed when no download waits for it.
  void takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead);

  QString downloadsFolder() const;
  QString incompleteFolder() const;
  QString listFile() const;

 signals:
  // Any change worth showing (state, bytes, rates); at most a few per second
  // per download while bytes flow.
  void downloadChanged(int id);
  // The file was verified and moved to `path`.
  void downloadCompleted(int id, const QString& path, const QByteArray& sha1);
  void sourceHuntRequested(int id, const QByteArray& sha1, const QString& fileName);

 private:
  friend class Download;
  friend class SourceConnection;
  Download* find(int id) const;
  Download* findActiveBySha1(const QByteArray& sha1) const;
  void schedule();
  void activate(Download* d);
  void fillConnections(Download* d);
  bool startSource(Download* d, int sourceKey);
  void stopConnections(Download* d);
  void refreshState(Download* d);
  void setState(Download* d, DownloadState state, const QString& error = QString());
  void allBytesHere(Download* d);
  void addMeshSources(Download* d, const QList<HostPort>& hosts);
  bool addSourceTo(Download* d, const HitSource& host, std::optional<quint32> index,
                   const QString& remoteName);
  void retire(SourceConnection* c);  // takes it out of its list; destroyed later
  void attachGiv(SourceConnection* c, const QByteArray& serventId, quint32 index);
  void save();
  void saveSoon();
  void notifyChanged(int id);
  void tick();
  void verify(Download* d);
  void onVerified(int id, const QByteArray& digest, bool readOk);
  void onWritten(int id, quint64 offset, quint64 length, bool ok, const QString& error);

  QString root_;
  int maxDownloads_ = kDefaultMaxDownloads;
  PushRequester pushRequester_;
  QString userAgent_ = QStringLiteral("Velmora");
  HostPort self_;
  quint64 minChunk_ = 64 * 1024;
  quint64 maxChunk_ = 8 * 1024 * 1024;
  int retryDelayMs_ = 10000;

  int nextId_ = 1;
  bool shuttingDown_ = false;
  QSet<int> pendingNotify_;
  std::vector<std::unique_ptr<Download>> downloads_;
  std::vector<std::unique_ptr<SourceConnection>> pendingGivs_;      // GIV line not read yet
  std::vector<std::unique_ptr<SourceConnection>> retired_;          // destroyed from the event loop
  std::vector<std::unique_ptr<PartialFileWriter>> closingWriters_;  // finishing in the background
  QTimer tickTimer_;
  QTimer saveTimer_;
  std::shared_ptr<std::atomic<bool>> stop_;
  QThreadPool pool_;
  std::unique_ptr<BackgroundFileSaver> listSaver_;  // writes Data/downloads.json
};

}  // namespace velmora::netcore
