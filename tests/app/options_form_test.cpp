#include "app/options_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include "app/search_history_ui.h"
#include "app_fixture.h"

namespace velmora {
namespace {

using testing::AppFixture;

class OptionsFormTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
  }
  QString IniValue(const QString& name) const {
    QSettings ini(IniFile(), QSettings::IniFormat);
    return ini.value("Options/" + name, "<missing>").toString();
  }
};

TEST_F(OptionsFormTest, TabsRangesAndReadOnlyNumberBoxes) {
  TfrmOptions dialog;
  EXPECT_EQ(dialog.windowTitle(), "Options");
  // A dialog border without title-bar buttons.
  EXPECT_FALSE(dialog.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
  ASSERT_EQ(dialog.pgcOptions->count(), 4);
  EXPECT_EQ(dialog.pgcOptions->tabText(0), "General");
  EXPECT_EQ(dialog.pgcOptions->tabText(3), "Advanced");
  struct Range {
    TArrowSpinBox* box;
    int min, max, step;
  };
  for (const Range& r :
       {Range{dialog.txtMaxDownloads, 1, 99, 1}, Range{dialog.txtMaxUploads, 1, 99, 1},
        Range{dialog.txtMaxConnections, 10, 100, 1}, Range{dialog.txtMaxLeaves, 100, 5000, 100}}) {
    EXPECT_EQ(r.box->minimum(), r.min);
    EXPECT_EQ(r.box->maximum(), r.max);
    EXPECT_EQ(r.box->singleStep(), r.step);
    // Typing does nothing; the arrows step.
    const int before = r.box->value();
    QTest::keyClicks(r.box, "7");
    EXPECT_EQ(r.box->value(), before);
  }
  dialog.txtMaxLeaves->setValue(4900);
  dialog.txtMaxLeaves->stepUp();
  dialog.txtMaxLeaves->stepUp();
  EXPECT_EQ(dialog.txtMaxLeaves->value(), 5000);
  EXPECT_EQ(dialog.txtMaxLeaves->text(), "5000");  // no thousands separator
}

TEST_F(OptionsFormTest, ShowsStoredValuesClampedAndOkSavesThem) {
  SharedState().options->MaxDownloads = 0;
  SharedState().options->MaxLeaves = 500;
  SharedState().options->MaxConnections = 1000;
  TfrmOptions dialog;
  EXPECT_EQ(dialog.txtMaxDownloads->value(), 1);
  EXPECT_EQ(dialog.txtMaxLeaves->value(), 500);
  EXPECT_EQ(dialog.txtMaxConnections->value(), 100);
  EXPECT_TRUE(dialog.chkUseSearchHistory->isChecked());
  EXPECT_TRUE(dialog.chkFilterVirusFiles->isChecked());

  dialog.chkFamilyFilter->setChecked(true);
  dialog.chkLaunchAtStartup->setChecked(true);
  dialog.cmdOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(SharedState().options->MaxDownloads, 1);
  EXPECT_EQ(IniValue("MaxDownloads"), "1");
  EXPECT_EQ(IniValue("MaxLeaves"), "500");
  EXPECT_EQ(IniValue("FamilyFilter"), "1");
  EXPECT_TRUE(QFile::exists(paths_.config_dir + "/autostart/velmora.desktop"));
  // The filter follows the options at once.
  EXPECT_EQ(SharedState().search_filter->FamilyWords().size(), 25u);
  EXPECT_FALSE(SharedState().search_filter->Accepts("Document.pdf", 10));
}

TEST_F(OptionsFormTest, DefaultsThenOkStoresFiftyAndThreeThousand) {
  SharedState().options->MaxConnections = 20;
  SharedState().options->MaxLeaves = 100;
  TfrmOptions dialog;
  dialog.cmdNetworkDefaults->click();
  EXPECT_EQ(dialog.txtMaxConnections->text(), "50");
  EXPECT_EQ(dialog.txtMaxLeaves->text(), "3000");
  dialog.cmdOK->click();
  EXPECT_EQ(IniValue("MaxConnections"), "50");
  EXPECT_EQ(IniValue("MaxLeaves"), "3000");
}

TEST_F(OptionsFormTest, CancelChangesNothingButClearedHistoryStaysCleared) {
  QComboBox box;
  box.setEditable(true);
  AddToSearchHistory(box, "kept?");
  ASSERT_TRUE(SaveSearchHistory());
  ASSERT_TRUE(QFile::exists(DataFile("SearchKeys.txt")));

  TfrmOptions dialog;
  dialog.txtMaxDownloads->setValue(55);
  dialog.chkFamilyFilter->setChecked(true);
  dialog.cmdClearSearchHistory->click();
  dialog.cmdCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(SharedState().options->MaxDownloads, 10);
  EXPECT_FALSE(SharedState().options->FamilyFilter);
  EXPECT_FALSE(QFile::exists(IniFile()));
  EXPECT_TRUE(SharedState().search_history->Empty());
  EXPECT_FALSE(QFile::exists(DataFile("SearchKeys.txt")));
}

}  // namespace
}  // namespace velmora
