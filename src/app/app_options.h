// TAppOptions: the user's settings, stored with QSettings in an INI file
// ($XDG_CONFIG_HOME/Velmora/Velmora.ini, group "Options"), and the per-user
// autostart entry that mirrors LaunchAtWindowsStartup. The shared state owns one
// instance; the options dialog edits a second one and copies it back. GUI thread
// only. Nothing throws: a file that cannot be read keeps the defaults, one that
// cannot be written is reported by the return values.
#pragma once

#include <QString>

#include <cstdint>

namespace velmora::net {
struct TCoreLimits;
}

namespace velmora {

class TAppOptions {
 public:
  static constexpr bool kDefaultUseSearchHistory = true;
  static constexpr bool kDefaultLaunchAtWindowsStartup = false;
  static constexpr std::int32_t kDefaultMaxDownloads = 10;
  static constexpr std::int32_t kDefaultMaxUploads = 5;
  static constexpr std::int32_t kDefaultMaxConnections = 50;
  static constexpr std::int32_t kDefaultMaxLeaves = 3000;
  static constexpr bool kDefaultDisableSharing = false;
  static constexpr bool kDefaultFamilyFilter = false;
  static constexpr bool kDefaultFilterVirusFiles = true;
  static constexpr bool kDefaultFirstRun = true;
  static constexpr const char* kDefaultCachesVersion = "1";
  // Where the start-up data comes from; empty: nothing is fetched.
  static constexpr const char* kDefaultUpdateServer = "http://www.velmora.net";
  static constexpr bool kDefaultAllowLocalPeers = false;
  static constexpr std::int32_t kDefaultListenPort = 6346;

  // `config_dir` is the folder that holds "Velmora/Velmora.ini" and "autostart/"
  // (normally $XDG_CONFIG_HOME); `executable` is written into the autostart entry.
  TAppOptions(QString config_dir, QString executable);

  // Copies every option, not the file locations.
  void Assign(const TAppOptions& other);

  // Reads each value that exists; a missing value, or one of the wrong type, leaves
  // its field as it was. Answers false when the file exists but cannot be read.
  bool Load();
  // Writes all values, then UpdateRunEntry. Answers false when either fails.
  bool Save() const;
  // Writes the autostart entry when LaunchAtWindowsStartup is on, removes it when off.
  bool UpdateRunEntry() const;

  QString SettingsFile() const;
  QString AutostartFile() const;
  // The Exec line of the autostart entry: the quoted executable and " /minimize".
  QString RunCommand() const;

  bool UseSearchHistory = kDefaultUseSearchHistory;
  bool LaunchAtWindowsStartup = kDefaultLaunchAtWindowsStartup;
  std::int32_t MaxDownloads = kDefaultMaxDownloads;
  std::int32_t MaxUploads = kDefaultMaxUploads;
  std::int32_t MaxConnections = kDefaultMaxConnections;
  std::int32_t MaxLeaves = kDefaultMaxLeaves;
  bool DisableSharing = kDefaultDisableSharing;
  bool FamilyFilter = kDefaultFamilyFilter;
  bool FilterVirusFiles = kDefaultFilterVirusFiles;
  bool FirstRun = kDefaultFirstRun;
  QString CachesVersion = QString::fromLatin1(kDefaultCachesVersion);
  // Edited in the settings file only: the update server's base URL, whether
  // loopback and private-network peers may be used (local test networks), and
  // the port the network core listens on (0: any free port).
  QString UpdateServer = QString::fromLatin1(kDefaultUpdateServer);
  bool AllowLocalPeers = kDefaultAllowLocalPeers;
  std::int32_t ListenPort = kDefaultListenPort;

  // ListenPort when it is a port number (0 to 65535), else the default.
  quint16 EffectiveListenPort() const;
  // The limits and the sharing switch as the network core takes them.
  net::TCoreLimits CoreLimits() const;

 private:
  QString config_dir_;
  QString executable_;
};

}  // namespace velmora
