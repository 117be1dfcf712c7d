// ShareIndex: the files we share (the Downloads folder, not its subfolders
// and not hidden files), their SHA-1 digests and their metadata. Answers the
// overlay's queries through ShareProvider and the upload server's lookups.
//
// Threads: a ShareIndex lives on the thread that created it (the GUI/network
// thread) and all its methods must be called there. Hashing and metadata
// reading run in one worker thread owned by the index; their results come
// back as queued calls. The destructor stops the worker and waits for it.
//
// Hash cache: a text file (one line per file: base32 SHA-1, size, mtime in ms,
// path, tab separated) so that a restart does not hash everything again. It
// is rewritten after each batch of hashes. A damaged cache is ignored line by
// line. Nothing throws.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "net/core/servent_types.h"
#include "net/core/transfer/background_file_saver.h"

namespace velmora::netcore {

// What a metadata reader finds in a file.
struct FileMetadata {
  QString schema;                      // "audio", "video" or empty
  QHash<QString, QString> attributes;  // lower-case name -> text ("title", "artist", ...)
};

// Reads metadata of one file. Called on the worker thread: it must not touch
// GUI objects and must be safe to call concurrently with the owner's thread.
using MetadataReader = std::function<FileMetadata(const QString& path)>;

// The default reader: schema from the file extension (audio or video), title
// from the file name, artist from a "Artist - Title" file name.
FileMetadata metadataFromFileName(const QString& path);

struct SharedFile {
  quint32 index = 0;  // stable for the life of the ShareIndex
  QString path;       // absolute
  QString name;       // file name part
  quint64 size = 0;
  qint64 mtimeMs = 0;
  QByteArray sha1;  // 20 bytes; empty while not hashed yet
  FileMetadata metadata;
  QStringList keywords;  // lower-case words of the name and the metadata

  HitFile toHitFile() const;
};

class ShareIndex : public QObject, public ShareProvider {
  Q_OBJECT

 public:
  // `folder` is the shared folder (created when missing); `hashCacheFile` the
  // cache path (its folder is created when missing).
  ShareIndex(QString folder, QString hashCacheFile, QObject* parent = nullptr);
  ~ShareIndex() override;

  // Replaces the reader used for files hashed from now on.
  void setMetadataReader(MetadataReader reader);

  // DisableSharing: while off, match() finds nothing, lookups fail and the
  // counts are zero. The folder is still indexed so that turning it on is quick.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }

  // Lists the folder again in the background: new or changed files are
  // hashed, vanished files are dropped. Until the listing is applied it
  // counts in pendingHashCount(). Cheap when nothing changed.
  void rescan();
  // Adds one file whose digest is already known (a verified download), so
  // that it is shared at once without hashing it again.
  void addFile(const QString& path, const QByteArray& sha1);

  // Only files that have been hashed are shared.
  std::optional<SharedFile> fileByIndex(quint32 index) const;
  std::optional<SharedFile> fileBySha1(const QByteArray& sha1) const;
  QList<SharedFile> files() const;                         // hashed ones, by index
  int pendingHashCount() const { return pendingHashes_; }  // listings and hashes
  QString folder() const { return folder_; }

  // ShareProvider
  QList<HitFile> match(const QString& keywords, const QList<QByteArray>& sha1s,
                       int limit) const override;
  QStringList routingKeywords() const override;
  quint32 sharedFileCount() const override;
  quint32 sharedKilobytes() const override;

  // Lower-case words of a text as used for matching ("Hello_World.mp3" ->
  // hello, world, mp3).
  static QStringList keywordsOf(const QString& text);

 signals:
  // The shared set changed (a file was hashed, added or dropped).
  void sharesChanged();
  // Every file found by the last rescan has been hashed.
  void hashingFinished();

 private:
  struct HashResult;
  struct ListedFile {
    QString path;
    QString name;
    quint64 size = 0;
    qint64 mtimeMs = 0;
  };
  void applyListing(const QList<ListedFile>& listed);
  void startHash(const SharedFile& file);
  void onHashed(const HashResult& result);
  void loadCache();
  void saveCache();
  void finishFile(SharedFile& file);
  quint32 indexForPath(const QString& path);

  QString folder_;
  QString cacheFile_;
  MetadataReader reader_;
  bool enabled_ = true;
  int pendingHashes_ = 0;
  bool cacheDirty_ = false;

  struct CacheEntry {
    quint64 size = 0;
    qint64 mtimeMs = 0;
    QByteArray sha1;
  };
  QHash<QString, CacheEntry> cache_;   // path -> digest
  QHash<QString, quint32> pathIndex_;  // path -> index (stable)
  QHash<quint32, SharedFile> files_;   // index -> file (hashed or not)
  QHash<QByteArray, quint32> bySha1_;  // sha1 -> index
  quint32 nextIndex_ = 1;

  std::unique_ptr<BackgroundFileSaver> cacheSaver_;  // writes the hash cache file
  std::shared_ptr<std::atomic<bool>> stop_;
  QThreadPool pool_;  // one worker; destroyed (and waited for) first
};

}  // namespace velmora::netcore
