#include "net/host_cache_files.h"

#include "media/file_utils.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace velmora::net {
namespace {

QByteArray ReadTrimmed(const QString& path) {
  const std::string text = TFileUtils::ReadFile(QFile::encodeName(path).toStdString());
  return TrimControl(QByteArray::fromStdString(text));
}

// Lines as a text list reads them: CR LF, CR or LF end a line; a final line
// break adds no empty line.
QList<QByteArray> SplitLines(const QByteArray& text) {
  QList<QByteArray> lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines << text.mid(start, i - start);
      i += (c == '\r' && i + 1 < size && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < size) lines << text.mid(start);
  return lines;
}

int CompareText(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive);
}

}  // namespace

QByteArray TrimControl(const QByteArray& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.mid(begin, end - begin);
}

QByteArray MergeCacheText(const QByteArray& cache, const QByteArray& seed) {
  QByteArray all = TrimControl(cache);
  if (!all.isEmpty()) all += "\r\n";
  all += TrimControl(seed);

  // Kept sorted while filling; a line equal to one already in the list, in
  // any letter case, is ignored.
  QStringList sorted;
  for (const QByteArray& line : SplitLines(all)) {
    const QString text = QString::fromUtf8(line);
    const auto at =
        std::lower_bound(sorted.begin(), sorted.end(), text,
                         [](const QString& a, const QString& b) { return CompareText(a, b) < 0; });
    if (at != sorted.end() && CompareText(*at, text) == 0) continue;
    sorted.insert(at, text);
  }
  QByteArray out;
  for (const QString& line : sorted) out += line.toUtf8() + "\r\n";
  return out;
}

bool MergeCacheFile(const QString& cacheFile, const QString& seedFile) {
  const QByteArray merged = MergeCacheText(ReadTrimmed(cacheFile), ReadTrimmed(seedFile));
  return TFileUtils::WriteFile(
      QFile::encodeName(cacheFile).toStdString(),
      std::string_view(merged.constData(), static_cast<std::size_t>(merged.size())));
}

void MergeCacheSeeds(const QString& programFolder) {
  for (const THostCacheFile& file : kHostCacheFiles) {
    MergeCacheFile(programFolder + QLatin1String(file.cache),
                   programFolder + QLatin1String(file.seed));
  }
}

void LoadHostCaches(IGnucDNACache& cache, const QString& programFolder) {
  cache.NodeCacheLoad(programFolder + QLatin1String(kHostCacheFiles[0].cache));
  cache.UltraCacheLoad(programFolder + QLatin1String(kHostCacheFiles[1].cache));
  cache.WebCacheLoad(programFolder + QLatin1String(kHostCacheFiles[2].cache));
}

void SaveHostCaches(IGnucDNACache& cache, const QString& programFolder) {
  cache.NodeCacheSave(programFolder + QLatin1String(kHostCacheFiles[0].cache));
  cache.UltraCacheSave(programFolder + QLatin1String(kHostCacheFiles[1].cache));
  cache.WebCacheSave(programFolder + QLatin1String(kHostCacheFiles[2].cache));
}

}  // namespace velmora::net
