#include "app/app_options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <limits>

#include "net/core_configuration.h"

namespace velmora {
namespace {

constexpr const char* kGroup = "Options";

// QSettings hands INI values back as text; a value that is no whole 32-bit number
// is of the wrong type and leaves the field alone.
void ReadInt(const QSettings& settings, const char* name, std::int32_t& field) {
  const QVariant value = settings.value(QLatin1String(name));
  if (!value.isValid()) return;
  bool ok = false;
  const qlonglong number = value.toString().trimmed().toLongLong(&ok);
  if (!ok || number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  field = static_cast<std::int32_t>(number);
}

void ReadFlag(const QSettings& settings, const char* name, bool& field) {
  const QVariant value = settings.value(QLatin1String(name));
  if (!value.isValid()) return;
  bool ok = false;
  const qlonglong number = value.toString().trimmed().toLongLong(&ok);
  if (!ok) return;
  field = number != 0;  // any value other than 0 reads as true
}

QString QuoteExecArgument(const QString& path) {
  // Desktop entry quoting: backslash before ", `, $ and \ inside double quotes.
  QString escaped;
  for (QChar c : path) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') escaped += u'\\';
    escaped += c;
  }
  return u'"' + escaped + u'"';
}

}  // namespace

TAppOptions::TAppOptions(QString config_dir, QString executable)
    : config_dir_(std::move(config_dir)), executable_(std::move(executable)) {}

void TAppOptions::Assign(const TAppOptions& other) {
  UseSearchHistory = other.UseSearchHistory;
  LaunchAtWindowsStartup = other.LaunchAtWindowsStartup;
  MaxDownloads = other.MaxDownloads;
  MaxUploads = other.MaxUploads;
  MaxConnections = other.MaxConnections;
  MaxLeaves = other.MaxLeaves;
  DisableSharing = other.DisableSharing;
  FamilyFilter = other.FamilyFilter;
  FilterVirusFiles = other.FilterVirusFiles;
  FirstRun = other.FirstRun;
  CachesVersion = other.CachesVersion;
  UpdateServer = other.UpdateServer;
  AllowLocalPeers = other.AllowLocalPeers;
  ListenPort = other.ListenPort;
}

net::TCoreLimits TAppOptions::CoreLimits() const {
  net::TCoreLimits limits;
  limits.MaxConnections = MaxConnections;
  limits.MaxLeaves = MaxLeaves;
  limits.MaxDownloads = MaxDownloads;
  limits.MaxUploads = MaxUploads;
  limits.DisableSharing = DisableSharing;
  return limits;
}

quint16 TAppOptions::EffectiveListenPort() const {
  if (ListenPort < 0 || ListenPort > 65535) return static_cast<quint16>(kDefaultListenPort);
  return static_cast<quint16>(ListenPort);
}

QString TAppOptions::SettingsFile() const {
  return QDir(config_dir_).filePath(QStringLiteral("Velmora/Velmora.ini"));
}

QString TAppOptions::AutostartFile() const {
  return QDir(config_dir_).filePath(QStringLiteral("autostart/velmora.desktop"));
}

QString TAppOptions::RunCommand() const {
  return QuoteExecArgument(executable_) + QStringLiteral(" /minimize");
}

bool TAppOptions::Load() {
  const QString file = SettingsFile();
  if (!QFileInfo(file).isFile()) return true;  // first start: the defaults stay
  QSettings settings(file, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return false;
  settings.beginGroup(QLatin1String(kGroup));
  ReadFlag(settings, "UseSearchHistory", UseSearchHistory);
  ReadFlag(settings, "LaunchAtWindowsStartup", LaunchAtWindowsStartup);
  ReadInt(settings, "MaxDownloads", MaxDownloads);
  ReadInt(settings, "MaxUploads", MaxUploads);
  ReadInt(settings, "MaxConnections", MaxConnections);
  ReadInt(settings, "MaxLeaves", MaxLeaves);
  ReadFlag(settings, "DisableSharing", DisableSharing);
  ReadFlag(settings, "FamilyFilter", FamilyFilter);
  ReadFlag(settings, "FilterVirusFiles", FilterVirusFiles);
  ReadFlag(settings, "FirstRun", FirstRun);
  const QVariant caches = settings.value(QStringLiteral("CachesVersion"));
  if (caches.isValid() && caches.canConvert<QString>()) CachesVersion = caches.toString();
  const QVariant server = settings.value(QStringLiteral("UpdateServer"));
  if (server.isValid() && server.canConvert<QString>()) UpdateServer = server.toString();
  ReadFlag(settings, "AllowLocalPeers", AllowLocalPeers);
  ReadInt(settings, "ListenPort", ListenPort);
  settings.endGroup();
  return true;
}

bool TAppOptions::Save() const {
  bool ok = false;
  const QString file = SettingsFile();
  if (QDir().mkpath(QFileInfo(file).absolutePath())) {
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QStringLiteral("UseSearchHistory"), UseSearchHistory ? 1 : 0);
    settings.setValue(QStringLiteral("LaunchAtWindowsStartup"), LaunchAtWindowsStartup ? 1 : 0);
    settings.setValue(QStringLiteral("MaxDownloads"), MaxDownloads);
    settings.setValue(QStringLiteral("MaxUploads"), MaxUploads);
    settings.setValue(QStringLiteral("MaxConnections"), MaxConnections);
    settings.setValue(QStringLiteral("MaxLeaves"), MaxLeaves);
    settings.setValue(QStringLiteral("DisableSharing"), DisableSharing ? 1 : 0);
    settings.setValue(QStringLiteral("FamilyFilter"), FamilyFilter ? 1 : 0);
    settings.setValue(QStringLiteral("FilterVirusFiles"), FilterVirusFiles ? 1 : 0);
    settings.setValue(QStringLiteral("FirstRun"), FirstRun ? 1 : 0);
    settings.setValue(QStringLiteral("CachesVersion"), CachesVersion);
    settings.setValue(QStringLiteral("UpdateServer"), UpdateServer);
    settings.setValue(QStringLiteral("AllowLocalPeers"), AllowLocalPeers ? 1 : 0);
    settings.setValue(QStringLiteral("ListenPort"), ListenPort);
    settings.endGroup();
    settings.sync();
    ok = settings.status() == QSettings::NoError;
  }
  const bool run_ok = UpdateRunEntry();
  return ok && run_ok;
}

bool TAppOptions::UpdateRunEntry() const {
  const QString file = AutostartFile();
  if (!LaunchAtWindowsStartup) {
    return !QFileInfo::exists(file) || QFile::remove(file);
  }
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Velmora\n"
                            "Comment=Start Velmora in the notification area\n"
                            "Exec=%1\n"
                            "Icon=velmora\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(RunCommand());
  out.write(entry.toUtf8());
  return out.commit();
}

}  // namespace velmora
