#include "app/app_options.h"

#include <QSettings>

#include "app_fixture.h"

namespace velmora {
namespace {

using testing::AppFixture;

class AppOptionsTest : public AppFixture {
 protected:
  TAppOptions Make() const {
    return TAppOptions(paths_.config_dir, QStringLiteral("/opt/v/velmora"));
  }
  QString Autostart() const { return paths_.config_dir + "/autostart/velmora.desktop"; }
};

TEST_F(AppOptionsTest, FirstStartUsesDefaultsAndSaveWritesAllElevenValues) {
  TAppOptions options = Make();
  ASSERT_TRUE(options.Load());  // no file yet
  EXPECT_TRUE(options.UseSearchHistory);
  EXPECT_FALSE(options.LaunchAtWindowsStartup);
  EXPECT_EQ(options.MaxDownloads, 10);
  EXPECT_EQ(options.MaxUploads, 5);
  EXPECT_EQ(options.MaxConnections, 50);
  EXPECT_EQ(options.MaxLeaves, 3000);
  EXPECT_FALSE(options.DisableSharing);
  EXPECT_FALSE(options.FamilyFilter);
  EXPECT_TRUE(options.FilterVirusFiles);
  EXPECT_TRUE(options.FirstRun);
  EXPECT_EQ(options.CachesVersion, "1");

  ASSERT_TRUE(options.Save());
  QSettings ini(IniFile(), QSettings::IniFormat);
  ini.beginGroup("Options");
  const QStringList expected = {"AllowLocalPeers",        "CachesVersion",    "DisableSharing",
                                "FamilyFilter",           "FilterVirusFiles", "FirstRun",
                                "LaunchAtWindowsStartup", "ListenPort",       "MaxConnections",
                                "MaxDownloads",           "MaxLeaves",        "MaxUploads",
                                "UpdateServer",           "UseSearchHistory"};
  QStringList keys = ini.childKeys();
  keys.sort();
  EXPECT_EQ(keys, expected);
  // Flags are stored as 1 or 0.
  EXPECT_EQ(ini.value("UseSearchHistory").toString(), "1");
  EXPECT_EQ(ini.value("DisableSharing").toString(), "0");
}

TEST_F(AppOptionsTest, ChangedValuesRoundTrip) {
  TAppOptions options = Make();
  options.UseSearchHistory = false;
  options.MaxDownloads = 42;
  options.MaxUploads = 7;
  options.MaxConnections = 99;
  options.MaxLeaves = 500;  // not a multiple of the dialog's step: kept as it is
  options.DisableSharing = true;
  options.FamilyFilter = true;
  options.FilterVirusFiles = false;
  options.FirstRun = false;
  options.CachesVersion = "7b";
  options.UpdateServer = "http://127.0.0.1:8080";
  options.AllowLocalPeers = true;
  options.ListenPort = 0;
  ASSERT_TRUE(options.Save());

  TAppOptions loaded = Make();
  ASSERT_TRUE(loaded.Load());
  EXPECT_FALSE(loaded.UseSearchHistory);
  EXPECT_EQ(loaded.MaxDownloads, 42);
  EXPECT_EQ(loaded.MaxUploads, 7);
  EXPECT_EQ(loaded.MaxConnections, 99);
  EXPECT_EQ(loaded.MaxLeaves, 500);
  EXPECT_TRUE(loaded.DisableSharing);
  EXPECT_TRUE(loaded.FamilyFilter);
  EXPECT_FALSE(loaded.FilterVirusFiles);
  EXPECT_FALSE(loaded.FirstRun);
  EXPECT_EQ(loaded.CachesVersion, "7b");
  EXPECT_EQ(loaded.UpdateServer, "http://127.0.0.1:8080");
  EXPECT_TRUE(loaded.AllowLocalPeers);
  EXPECT_EQ(loaded.EffectiveListenPort(), 0);

  TAppOptions copy = Make();
  copy.Assign(loaded);
  EXPECT_EQ(copy.MaxLeaves, 500);
  EXPECT_EQ(copy.CachesVersion, "7b");
  EXPECT_TRUE(copy.FamilyFilter);
  EXPECT_EQ(copy.UpdateServer, "http://127.0.0.1:8080");
  EXPECT_TRUE(copy.AllowLocalPeers);
  EXPECT_EQ(copy.ListenPort, 0);
}

TEST_F(AppOptionsTest, ListenPortOutsidePortNumbersUsesTheDefault) {
  TAppOptions options = Make();
  EXPECT_FALSE(options.AllowLocalPeers);
  EXPECT_EQ(options.UpdateServer, "http://www.velmora.net");
  for (const std::int32_t port : {-1, 65536, 6346}) {
    options.ListenPort = port;
    EXPECT_EQ(options.EffectiveListenPort(), 6346) << port;
  }
  options.ListenPort = 65535;
  EXPECT_EQ(options.EffectiveListenPort(), 65535);
}

TEST_F(AppOptionsTest, StoredValuesOfTheWrongKindLeaveTheirFields) {
  WriteText(IniFile(),
            "[Options]\n"
            "FamilyFilter=5\n"  // any value other than 0 is true
            "FilterVirusFiles=0\n"
            "UseSearchHistory=yes\n"    // not a number: ignored
            "MaxDownloads=12abc\n"      // ignored
            "MaxUploads=99999999999\n"  // beyond 32 bits: ignored
            "MaxLeaves= 700 \n");
  TAppOptions options = Make();
  ASSERT_TRUE(options.Load());
  EXPECT_TRUE(options.FamilyFilter);
  EXPECT_FALSE(options.FilterVirusFiles);
  EXPECT_TRUE(options.UseSearchHistory);
  EXPECT_EQ(options.MaxDownloads, 10);
  EXPECT_EQ(options.MaxUploads, 5);
  EXPECT_EQ(options.MaxLeaves, 700);
  EXPECT_EQ(options.MaxConnections, 50);  // missing value
}

TEST_F(AppOptionsTest, UnreadableOrUnwritableSettingsKeepTheDefaults) {
  // A folder where the settings file should be.
  ASSERT_TRUE(QDir().mkpath(IniFile()));
  TAppOptions options = Make();
  options.Load();
  EXPECT_EQ(options.MaxDownloads, 10);
  options.MaxDownloads = 3;
  EXPECT_FALSE(options.Save());
  EXPECT_EQ(options.MaxDownloads, 3);
}

TEST_F(AppOptionsTest, AutostartEntryIsWrittenWhenOnAndRemovedWhenOff) {
  TAppOptions options(paths_.config_dir, QStringLiteral("/opt/my apps/velmora"));
  options.LaunchAtWindowsStartup = true;
  ASSERT_TRUE(options.Save());
  const QString entry = ReadText(Autostart());
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(entry.contains("\nExec=\"/opt/my apps/velmora\" /minimize\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nType=Application\n"));

  options.LaunchAtWindowsStartup = false;
  ASSERT_TRUE(options.Save());
  EXPECT_FALSE(QFile::exists(Autostart()));
  EXPECT_TRUE(options.UpdateRunEntry());  // a missing entry is no error
}

TEST_F(AppOptionsTest, ExecQuotingEscapesShellCharacters) {
  TAppOptions options(paths_.config_dir, QStringLiteral("/opt/a\"b$c/velmora"));
  EXPECT_EQ(options.RunCommand(), "\"/opt/a\\\"b\\$c/velmora\" /minimize");
}

}  // namespace
}  // namespace velmora
