#include "net/startup_data.h"

#include "media/file_utils.h"
#include "media/params.h"
#include "net/host_cache_files.h"

#include <QFile>

namespace velmora::net {

QString LiveUpdateUrl(const QString& serverBase, const QString& path) {
  QString base = serverBase.trimmed();
  if (!base.contains(QLatin1String("://"))) base = QStringLiteral("http://") + base;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + path;
}

QString FirstRunUrl(const QString& serverBase) {
  return LiveUpdateUrl(serverBase, QStringLiteral("/data/firstrun.txt"));
}

QString StartupUrl(const QString& serverBase) {
  return LiveUpdateUrl(serverBase, QStringLiteral("/data/startup.txt"));
}

QString SeedUrl(const QString& serverBase, const QString& seedName) {
  return LiveUpdateUrl(serverBase, QStringLiteral("/data/") + seedName + QStringLiteral(".net"));
}

QStringList SeedNames() {
  QStringList names;
  for (const THostCacheFile& file : kHostCacheFiles) names << QLatin1String(file.seedName);
  return names;
}

bool IsSeedName(const QString& name) {
  return SeedNames().contains(name);
}

bool IsFirstRunOver(const QString& text) {
  return TrimControl(text.toUtf8()) == "f";
}

QString UpdateCachesValue(const QString& text) {
  const QByteArray trimmed = TrimControl(text.toUtf8());
  TParams params('=');
  params.SetText(std::string_view(trimmed.constData(), static_cast<std::size_t>(trimmed.size())));
  return QString::fromStdString(params.GetValue(kUpdateCachesKey));
}

bool SaveCacheSeed(const QString& programFolder, const QString& name, const QString& text) {
  // Only the three known names: a name never becomes another path.
  if (!IsSeedName(name)) return false;
  const QString path = programFolder + QStringLiteral("Data/") + name + QStringLiteral(".net");
  const QByteArray bytes = text.toUtf8();
  return TFileUtils::WriteFile(
      QFile::encodeName(path).toStdString(),
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace velmora::net
