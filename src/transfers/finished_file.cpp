#include "transfers/finished_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmora::transfers {

namespace {

bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  return std::none_of(name.begin(), name.end(), [](QChar c) {
    return c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F;
  });
}

}  // namespace

QString FinishedFilePath(const QString& data_root, const QString& file_name) {
  if (data_root.isEmpty() || !IsPlainFileName(file_name)) return {};
  const QString folder = QDir(data_root + QStringLiteral("Downloads")).canonicalPath();
  if (folder.isEmpty()) return {};
  const QFileInfo file(folder + u'/' + file_name);
  if (!file.isFile()) return {};
  const QString real = file.canonicalFilePath();
  if (QFileInfo(real).absolutePath() != folder) return {};
  return real;
}

}  // namespace velmora::transfers
