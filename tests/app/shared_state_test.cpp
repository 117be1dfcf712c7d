#include "app/shared_state.h"

#include <QComboBox>
#include <QFileInfo>

#include "app/app_paths.h"
#include "app/search_history_ui.h"
#include "app_fixture.h"

namespace velmora {
namespace {

using testing::AppFixture;

using SharedStateTest = AppFixture;

TEST_F(SharedStateTest, InitMakesTheFoldersAndLoadsTheHistory) {
  WriteText(DataFile("SearchKeys.txt"), "newest\r\nolder\r\n");
  Init();
  EXPECT_TRUE(QFileInfo(paths_.data_root + "Downloads").isDir());
  EXPECT_TRUE(QFileInfo(paths_.data_root + "Data").isDir());
  EXPECT_EQ(SharedState().current_search_id, -1);
  EXPECT_EQ(SharedState().media_types->extensions.size(), 53u);
  EXPECT_EQ(SharedState().search_history->Entries(), (std::vector<std::string>{"newest", "older"}));
  // The filter has the program's limits and the default options' lists.
  const TSearchFilter& filter = *SharedState().search_filter;
  EXPECT_EQ(filter.MinNameLength(), 5);
  EXPECT_EQ(filter.MaxNameLength(), -1);
  EXPECT_EQ(filter.MinSize(), 1);
  EXPECT_EQ(filter.MaxSize(), -1);
  EXPECT_EQ(filter.RiskyExtensions().size(), 9u);
  EXPECT_TRUE(filter.FamilyWords().empty());
}

TEST_F(SharedStateTest, HistoryOffStartsEmptyAndExitWritesAnEmptyFile) {
  WriteText(IniFile(), "[Options]\nUseSearchHistory=0\n");
  WriteText(DataFile("SearchKeys.txt"), "secret\r\n");
  Init();
  EXPECT_TRUE(SharedState().search_history->Empty());
  DoneSharedState();
  EXPECT_EQ(ReadText(DataFile("SearchKeys.txt")), "");
  EXPECT_TRUE(ReadText(IniFile()).contains("MaxLeaves=3000"));
  EXPECT_FALSE(SharedStateReady());
}

TEST_F(SharedStateTest, ExitRecreatesAMissingDataFolderAndSavesTheHistory) {
  Init();
  SharedState().search_history->Add("music");
  ASSERT_TRUE(QDir(paths_.data_root + "Data").removeRecursively());
  DoneSharedState();
  EXPECT_EQ(ReadText(DataFile("SearchKeys.txt")), "music\r\n");
}

TEST_F(SharedStateTest, UnwritableRootStillSavesTheOptions) {
  // A file where the data root should be: no folder can be made below it.
  WriteText(temp_.filePath("root"), "not a folder");
  Init();
  EXPECT_FALSE(QFileInfo(paths_.data_root + "Data").isDir());
  SharedState().options->MaxUploads = 9;
  DoneSharedState();
  EXPECT_TRUE(ReadText(IniFile()).contains("MaxUploads=9"));
}

TEST_F(SharedStateTest, QueryBoxFollowsTheHistory) {
  Init();
  QComboBox box;
  box.setEditable(true);
  box.setEditText("typed");
  for (int i = 1; i <= 21; ++i) AddToSearchHistory(box, QStringLiteral("q%1").arg(i));
  EXPECT_EQ(box.count(), 20);
  EXPECT_EQ(box.itemText(0), "q21");
  EXPECT_EQ(box.itemText(19), "q2");
  EXPECT_EQ(box.currentText(), "typed");  // the text survives the refill
  AddToSearchHistory(box, "Q5");
  EXPECT_EQ(box.itemText(0), "q21");

  ASSERT_TRUE(SaveSearchHistory());
  ClearSearchHistory(&box);
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(box.currentText(), "Enter your search keys");
  EXPECT_FALSE(QFile::exists(DataFile("SearchKeys.txt")));
}

TEST(AppPaths, RootFromArgumentsEnvironmentOrXdg) {
  qputenv("VELMORA_HOME", "/tmp/velmora-home");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(ResolveAppPaths({"velmora", "--root", "/srv/v"}).data_root, "/srv/v/");
  EXPECT_EQ(ResolveAppPaths({"velmora", "--root=/srv/w/"}).data_root, "/srv/w/");
  EXPECT_EQ(ResolveAppPaths({"velmora"}).data_root, "/tmp/velmora-home/");
  EXPECT_EQ(ResolveAppPaths({"velmora"}).config_dir, "/tmp/cfg");
  qunsetenv("VELMORA_HOME");
  qputenv("XDG_DATA_HOME", "/tmp/data");
  EXPECT_EQ(ResolveAppPaths({"velmora"}).data_root, "/tmp/data/velmora/");
  qputenv("XDG_DATA_HOME", "relative/ignored");
  EXPECT_TRUE(ResolveAppPaths({"velmora"}).data_root.endsWith("/.local/share/velmora/"));
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CONFIG_HOME");
}

TEST(AppPaths, MinimizeSwitch) {
  EXPECT_TRUE(HasMinimizeSwitch({"velmora", "/minimize"}));
  EXPECT_TRUE(HasMinimizeSwitch({"velmora", "--root", "x", "-MINIMIZE"}));
  EXPECT_FALSE(HasMinimizeSwitch({"velmora", "minimize"}));
  EXPECT_FALSE(HasMinimizeSwitch({"/minimize"}));  // the program's own name
  EXPECT_FALSE(HasMinimizeSwitch({"velmora", "/minimized"}));
}

}  // namespace
}  // namespace velmora
