#include "app/app_paths.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {
namespace {

QString EnvPath(const char* name) {
  const QString value = qEnvironmentVariable(name);
  // Relative XDG values are invalid by the base directory rules and are ignored.
  if (value.isEmpty() || !QDir::isAbsolutePath(value)) return {};
  return value;
}

QString WithSlash(QString path) {
  path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

}  // namespace

TAppPaths ResolveAppPaths(const QStringList& arguments) {
  TAppPaths paths;
  QString root;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--root") && i + 1 < arguments.size()) {
      root = arguments[i + 1];
      break;
    }
    if (arg.startsWith(QLatin1String("--root="))) {
      root = arg.mid(7);
      break;
    }
  }
  if (root.isEmpty()) root = qEnvironmentVariable("VELMORA_HOME");
  if (root.isEmpty()) {
    QString data_home = EnvPath("XDG_DATA_HOME");
    if (data_home.isEmpty()) data_home = QDir::homePath() + QStringLiteral("/.local/share");
    root = data_home + QStringLiteral("/velmora");
  }
  paths.data_root = WithSlash(root);

  paths.config_dir = EnvPath("XDG_CONFIG_HOME");
  if (paths.config_dir.isEmpty()) paths.config_dir = QDir::homePath() + QStringLiteral("/.config");
  paths.config_dir = QDir::cleanPath(paths.config_dir);
  return paths;
}

bool HasMinimizeSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg.size() < 2 || (arg[0] != u'/' && arg[0] != u'-')) continue;
    if (arg.mid(1).compare(QLatin1String("minimize"), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace velmora
