#include "net/core/transfer/share_index.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include "net/core/transfer/sha1_digest.h"

#include "net/core/transfer/sha1_urn.h"

namespace velmora::netcore {

namespace {

constexpr qint64 kHashBlockBytes = 1 << 20;
constexpr int kCacheFields = 4;
constexpr qint64 kMaxCacheFileBytes = 64LL * 1024 * 1024;

const QStringList& audioExtensions() {
  static const QStringList list = {"ape", "apl", "mac", "med", "mid", "mod", "mp3", "mp2",
                                   "ogg", "ra",  "vqf", "wav", "wma", "asf", "aif", "m4a"};
  return list;
}

const QStringList& videoExtensions() {
  static const QStringList list = {"avi", "divx", "mov", "mpg", "mpeg", "nsv", "rm", "wmv"};
  return list;
}

qint64 mtimeOf(const QFileInfo& info) {
  return info.lastModified().toMSecsSinceEpoch();
}

}  // namespace

struct ShareIndex::HashResult {
  quint32 index = 0;
  QString path;
  quint64 size = 0;
  qint64 mtimeMs = 0;
  QByteArray sha1;
  FileMetadata metadata;
  bool ok = false;
};

FileMetadata metadataFromFileName(const QString& path) {
  FileMetadata meta;
  const QFileInfo info(path);
  const QString ext = info.suffix().toLower();
  if (audioExtensions().contains(ext)) {
    meta.schema = QStringLiteral("audio");
  } else if (videoExtensions().contains(ext)) {
    meta.schema = QStringLiteral("video");
  } else {
    return meta;
  }
  const QString base = info.completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' '));
  const qsizetype dash = base.indexOf(QLatin1String(" - "));
  if (dash > 0) {
    meta.attributes.insert(QStringLiteral("artist"), base.left(dash).trimmed());
    meta.attributes.insert(QStringLiteral("title"), base.mid(dash + 3).trimmed());
  } else {
    meta.attributes.insert(QStringLiteral("title"), base.trimmed());
  }
  return meta;
}

HitFile SharedFile::toHitFile() const {
  HitFile hit;
  hit.index = index;
  hit.size = size;
  hit.name = name;
  hit.sha1 = sha1;
  hit.schema = metadata.schema;
  hit.metadata = metadata.attributes;
  return hit;
}

ShareIndex::ShareIndex(QString folder, QString hashCacheFile, QObject* parent)
    : QObject(parent),
      folder_(QDir(folder).absolutePath()),
      cacheFile_(std::move(hashCacheFile)),
      reader_(metadataFromFileName),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
  pool_.setMaxThreadCount(1);
  QDir().mkpath(folder_);
  QDir().mkpath(QFileInfo(cacheFile_).absolutePath());
  cacheSaver_ = std::make_unique<BackgroundFileSaver>(cacheFile_);
  loadCache();
}

ShareIndex::~ShareIndex() {
  stop_->store(true);
  pool_.waitForDone();
  if (cacheDirty_) saveCache();
}

void ShareIndex::setMetadataReader(MetadataReader reader) {
  reader_ = reader ? std::move(reader) : MetadataReader(metadataFromFileName);
}

void ShareIndex::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  emit sharesChanged();
}

QStringList ShareIndex::keywordsOf(const QString& text) {
  QStringList words;
  QString word;
  const QString lower = text.toLower();
  auto flush = [&] {
    if (!word.isEmpty() && !words.contains(word)) words.append(word);
    word.clear();
  };
  for (QChar c : lower) {
    if (c.isLetterOrNumber()) {
      word.append(c);
    } else {
      flush();
    }
  }
  flush();
  return words;
}

quint32 ShareIndex::indexForPath(const QString& path) {
  auto it = pathIndex_.find(path);
  if (it != pathIndex_.end()) return it.value();
  const quint32 index = nextIndex_++;
  pathIndex_.insert(path, index);
  return index;
}

void ShareIndex::rescan() {
  // Listing a large folder takes a stat per file: done by the worker, applied here.
  ++pendingHashes_;
  pool_.start([this, folder = folder_, stop = stop_] {
    if (stop->load()) return;
    QList<ListedFile> listed;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : entries) {
      if (info.fileName().startsWith(QLatin1Char('.'))) continue;
      listed.append({info.absoluteFilePath(), info.fileName(), static_cast<quint64>(info.size()),
                     mtimeOf(info)});
    }
    QMetaObject::invokeMethod(
        this, [this, listed] { applyListing(listed); }, Qt::QueuedConnection);
  });
}

void ShareIndex::applyListing(const QList<ListedFile>& listed) {
  --pendingHashes_;
  QSet<QString> seen;
  bool changed = false;
  for (const ListedFile& entry : listed) {
    const QString& path = entry.path;
    seen.insert(path);
    const quint64 size = entry.size;
    const qint64 mtime = entry.mtimeMs;
    const quint32 index = indexForPath(path);
    auto it = files_.find(index);
    if (it != files_.end() && it->size == size && it->mtimeMs == mtime) continue;
    if (it != files_.end()) {
      bySha1_.remove(it->sha1);
      changed = changed || !it->sha1.isEmpty();
    }
    SharedFile file;
    file.index = index;
    file.path = path;
    file.name = entry.name;
    file.size = size;
    file.mtimeMs = mtime;
    files_.insert(index, file);
    startHash(file);
  }
  for (auto it = files_.begin(); it != files_.end();) {
    if (seen.contains(it->path)) {
      ++it;
      continue;
    }
    if (!it->sha1.isEmpty()) {
      bySha1_.remove(it->sha1);
      changed = true;
    }
    cacheDirty_ = cacheDirty_ || cache_.remove(it->path) > 0;
    it = files_.erase(it);
  }
  if (changed) emit sharesChanged();
  if (pendingHashes_ == 0) {
    if (cacheDirty_) saveCache();
    emit hashingFinished();
  }
}

void ShareIndex::addFile(const QString& path, const QByteArray& sha1) {
  const QFileInfo info(path);
  if (!info.isFile() || info.isSymLink()) return;
  const QString abs = info.absoluteFilePath();
  if (QFileInfo(abs).absolutePath() != folder_) return;  // only our own folder is shared
  SharedFile file;
  file.index = indexForPath(abs);
  file.path = abs;
  file.name = info.fileName();
  file.size = static_cast<quint64>(info.size());
  file.mtimeMs = mtimeOf(info);
  if (auto old = files_.find(file.index); old != files_.end()) bySha1_.remove(old->sha1);
  files_.insert(file.index, file);
  if (sha1.size() == kSha1Bytes) {
    cache_.insert(abs, {file.size, file.mtimeMs, sha1});
    cacheDirty_ = true;
  }
  startHash(file);
}

void ShareIndex::startHash(const SharedFile& file) {
  QByteArray known;
  if (auto c = cache_.constFind(file.path);
      c != cache_.constEnd() && c->size == file.size && c->mtimeMs == file.mtimeMs) {
    known = c->sha1;
  }
  ++pendingHashes_;
  HashResult job;
  job.index = file.index;
  job.path = file.path;
  job.size = file.size;
  job.mtimeMs = file.mtimeMs;
  job.sha1 = known;
  pool_.start([this, job, reader = reader_, stop = stop_]() mutable {
    if (stop->load()) return;
    if (job.sha1.isEmpty()) {
      QFile f(job.path);
      if (f.open(QIODevice::ReadOnly)) {
        Sha1Digest hash;
        QByteArray block;
        quint64 total = 0;
        while (!stop->load()) {
          block = f.read(kHashBlockBytes);
          if (block.isEmpty()) break;
          total += static_cast<quint64>(block.size());
          hash.add(block);
        }
        if (stop->load()) return;
        job.ok = total == job.size && f.error() == QFileDevice::NoError;
        job.sha1 = hash.result();
      }
    } else {
      job.ok = true;
    }
    if (job.ok) job.metadata = reader(job.path);
    QMetaObject::invokeMethod(
        this, [this, job] { onHashed(job); }, Qt::QueuedConnection);
  });
}

void ShareIndex::onHashed(const HashResult& result) {
  --pendingHashes_;
  auto it = files_.find(result.index);
  const bool current = it != files_.end() && it->path == result.path && it->size == result.size &&
                       it->mtimeMs == result.mtimeMs;
  if (current && result.ok) {
    it->sha1 = result.sha1;
    it->metadata = result.metadata;
    finishFile(*it);
    bySha1_.insert(it->sha1, it->index);
    const CacheEntry entry{result.size, result.mtimeMs, result.sha1};
    auto c = cache_.find(result.path);
    if (c == cache_.end() || c->sha1 != entry.sha1 || c->size != entry.size ||
        c->mtimeMs != entry.mtimeMs) {
      cache_.insert(result.path, entry);
      cacheDirty_ = true;
    }
    emit sharesChanged();
  } else if (current) {
    // Unreadable or changed while hashing: drop it until the next rescan.
    files_.erase(it);
  }
  if (pendingHashes_ == 0) {
    if (cacheDirty_) saveCache();
    emit hashingFinished();
  }
}

void ShareIndex::finishFile(SharedFile& file) {
  QStringList words = keywordsOf(file.name);
  for (const QString& value : file.metadata.attributes) {
    for (const QString& w : keywordsOf(value)) {
      if (!words.contains(w)) words.append(w);
    }
  }
  file.keywords = words;
}

void ShareIndex::loadCache() {
  QFile f(cacheFile_);
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxCacheFileBytes) return;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine().trimmed();
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != kCacheFields) continue;
    const QByteArray sha1 = fromBase32(fields[0]);
    bool okSize = false;
    bool okTime = false;
    const quint64 size = fields[1].toULongLong(&okSize);
    const qint64 mtime = fields[2].toLongLong(&okTime);
    const QString path = QString::fromUtf8(fields[3]);
    if (sha1.size() != kSha1Bytes || !okSize || !okTime || path.isEmpty()) continue;
    cache_.insert(path, {size, mtime, sha1});
  }
}

void ShareIndex::saveCache() {
  QByteArray text;
  for (auto it = cache_.cbegin(); it != cache_.cend(); ++it) {
    const QByteArray path = it.key().toUtf8();
    if (path.contains('\n') || path.contains('\t') || path.contains('\r')) continue;
    text += toBase32(it->sha1) + '\t' + QByteArray::number(it->size) + '\t' +
            QByteArray::number(it->mtimeMs) + '\t' + path + '\n';
  }
  cacheSaver_->save(std::move(text));
  cacheDirty_ = false;
}

std::optional<SharedFile> ShareIndex::fileByIndex(quint32 index) const {
  if (!enabled_) return std::nullopt;
  auto it = files_.constFind(index);
  if (it == files_.constEnd() || it->sha1.isEmpty()) return std::nullopt;
  return *it;
}

std::optional<SharedFile> ShareIndex::fileBySha1(const QByteArray& sha1) const {
  if (!enabled_) return std::nullopt;
  auto it = bySha1_.constFind(sha1);
  if (it == bySha1_.constEnd()) return std::nullopt;
  return fileByIndex(it.value());
}

QList<SharedFile> ShareIndex::files() const {
  QList<SharedFile> out;
  if (!enabled_) return out;
  for (const SharedFile& f : files_) {
    if (!f.sha1.isEmpty()) out.append(f);
  }
  std::sort(out.begin(), out.end(),
            [](const SharedFile& a, const SharedFile& b) { return a.index < b.index; });
  return out;
}

QList<HitFile> ShareIndex::match(const QString& keywords, const QList<QByteArray>& sha1s,
                                 int limit) const {
  QList<HitFile> out;
  if (!enabled_ || limit <= 0) return out;
  QSet<quint32> taken;
  for (const QByteArray& sha1 : sha1s) {
    auto f = fileBySha1(sha1);
    if (!f || taken.contains(f->index)) continue;
    taken.insert(f->index);
    out.append(f->toHitFile());
    if (out.size() >= limit) return out;
  }
  const QStringList words = keywordsOf(keywords);
  if (words.isEmpty()) return out;
  for (const SharedFile& f : files()) {
    if (taken.contains(f.index)) continue;
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](const QString& w) { return f.keywords.contains(w); });
    if (!all) continue;
    out.append(f.toHitFile());
    if (out.size() >= limit) break;
  }
  return out;
}

QStringList ShareIndex::routingKeywords() const {
  QSet<QString> words;
  for (const SharedFile& f : files()) {
    for (const QString& w : f.keywords) words.insert(w);
  }
  QStringList out(words.begin(), words.end());
  out.sort();
  return out;
}

quint32 ShareIndex::sharedFileCount() const {
  return static_cast<quint32>(files().size());
}

quint32 ShareIndex::sharedKilobytes() const {
  quint64 total = 0;
  for (const SharedFile& f : files()) total += f.size;
  return static_cast<quint32>(std::min<quint64>(total / 1024, 0xffffffffu));
}

}  // namespace velmora::netcore
