#include "app/my_media_frame.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidgetItem>

#include <filesystem>
#include <fstream>

#include "app/media_properties_form.h"
#include "app/report_list.h"
#include "app/shell_helpers.h"
#include "app_fixture.h"
#include "media/media_library.h"
#include "media/media_statements.h"

namespace velmora {
namespace {

using testing::AppFixture;

class MyMediaFrameTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
    page_ = std::make_unique<TfraMyMedia>();
    page_->resize(900, 400);
    connect_ = QObject::connect(page_.get(), &TfraMyMedia::statusTextChanged,
                                [this](int panel, const QString& text) {
                                  status_ << QString::number(panel) + ":" + text;
                                });
  }
  void TearDown() override {
    page_.reset();
    AppFixture::TearDown();
  }

  std::filesystem::path Downloads() const {
    return std::filesystem::path(SharedState().DownloadsFolder().toStdString());
  }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Downloads() / name, std::ios::binary);
    out << bytes;
  }
  void Store(const std::string& type, const std::string& name, const std::string& size,
             const std::string& title, const std::string& year = {}) {
    std::array<std::string, kMediaColumnCount> values{};
    values[0] = type;
    values[1] = name;
    values[2] = size;
    values[3] = title;
    values[12] = year;
    ASSERT_TRUE(page_->Library().ExecuteMediaSQL(InsertStatement(values)));
  }
  QStringList Column(int column) const {
    QStringList texts;
    for (int i = 0; i < page_->lvwMyMedia->topLevelItemCount(); ++i)
      texts << page_->lvwMyMedia->topLevelItem(i)->text(column);
    return texts;
  }
  int ColumnOf(const QString& caption) const {
    return static_cast<int>(TfraMyMedia::ColumnLayout(page_->MediaType()).names.indexOf(caption));
  }
  void Select(const QString& file_name) {
    const int last = page_->lvwMyMedia->columnCount() - 1;
    for (int i = 0; i < page_->lvwMyMedia->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = page_->lvwMyMedia->topLevelItem(i);
      if (item->text(last) == file_name) {
        page_->lvwMyMedia->setCurrentItem(item);
        return;
      }
    }
    FAIL() << "no row " << file_name.toStdString();
  }

  std::unique_ptr<TfraMyMedia> page_;
  QMetaObject::Connection connect_;
  QStringList status_;
};

TEST_F(MyMediaFrameTest, FirstDisplayScansTheFolderThenTypesListTheTable) {
  for (const char* name : {"a.mp3", "b.mp3", "c.wav", "d.pdf", "e.png", "f.zip", "g.avi", "h.txt",
                           "i.xyz", "j.exe"}) {
    Put(name, name);
  }
  page_->InitMyMediaPage();
  EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 10);
  EXPECT_EQ(status_.last(), "1: Media files: 10 of 10");
  EXPECT_EQ(Column(0).first(), " Audio");
  EXPECT_EQ(Column(ColumnOf("Title")).first(), "a");

  // A file deleted outside the program is still listed from the table.
  std::filesystem::remove(Downloads() / "a.mp3");
  page_->SetMediaType(1);
  EXPECT_EQ(page_->lvwMyMedia->columnCount(), 11);
  EXPECT_EQ(Column(10), (QStringList{"a.mp3", "b.mp3", "c.wav"}));
  EXPECT_EQ(status_.last(), "1: Media files: 3 of 10");
  page_->SetMediaType(0);
  EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 10);
}

TEST_F(MyMediaFrameTest, StatusGoesToTheWindowPanelWhenNothingIsConnected) {
  QObject::disconnect(connect_);
  QWidget window;
  auto* panel = new QLabel(QStringLiteral(" Loading media files..."), &window);
  panel->setObjectName(QStringLiteral("sbrPanel1"));
  page_->setParent(&window);
  Put("x.pdf", "x");
  page_->InitMyMediaPage();
  EXPECT_EQ(panel->text(), " Media files: 1 of 1");
  page_->setParent(nullptr);
}

TEST_F(MyMediaFrameTest, HeadersSortNumbersAndTextsAndReverseOnSecondClick) {
  page_->InitMyMediaPage();
  Store("Audio", "one.mp3", "300", "beta", "10");
  Store("Audio", "two.mp3", "20", "Alpha", "9");
  Store("Audio", "three.mp3", "1000", "gamma", "");
  page_->SetMediaType(1);
  const int year = ColumnOf("Year");
  page_->lvwMyMediaColumnClick(year);
  EXPECT_EQ(Column(year), (QStringList{"", "9", "10"}));
  page_->lvwMyMediaColumnClick(ColumnOf("Size"));
  EXPECT_EQ(Column(ColumnOf("Size")), (QStringList{"20", "300", "1000"}));
  page_->lvwMyMediaColumnClick(ColumnOf("Size"));
  EXPECT_EQ(Column(ColumnOf("Size")), (QStringList{"1000", "300", "20"}));
  page_->lvwMyMediaColumnClick(ColumnOf("Title"));
  EXPECT_FALSE(page_->SortOrder().Descending());
  EXPECT_EQ(Column(ColumnOf("Title")), (QStringList{"Alpha", "beta", "gamma"}));
  // The selection follows its row.
  Select("one.mp3");
  page_->lvwMyMediaColumnClick(ColumnOf("Title"));
  EXPECT_EQ(page_->lvwMyMedia->currentItem()->text(10), "one.mp3");
}

TEST_F(MyMediaFrameTest, OddRowsArePaleBlueAndVideoShowsResolution) {
  page_->InitMyMediaPage();
  std::array<std::string, kMediaColumnCount> values{};
  values[0] = "Video";
  values[1] = "clip.avi";
  values[2] = "5";
  values[9] = "640";
  values[10] = "480";
  ASSERT_TRUE(page_->Library().ExecuteMediaSQL(InsertStatement(values)));
  page_->SetMediaType(2);
  EXPECT_EQ(Column(ColumnOf("Resolution")), QStringList{"640 x 480"});
  EXPECT_TRUE(page_->lvwMyMedia->alternatingRowColors());
  EXPECT_EQ(page_->lvwMyMedia->palette().color(QPalette::AlternateBase), QColor(240, 248, 255));
}

TEST_F(MyMediaFrameTest, DeleteAsksAndCountsDown) {
  Put("keep.pdf", "k");
  Put("gone.pdf", "g");
  page_->InitMyMediaPage();
  QMessageBox::StandardButton answer = QMessageBox::No;
  SetMessageBoxHook([&](QWidget*, const QString& text, const QString& caption, QMessageBox::Icon,
                        QMessageBox::StandardButtons) {
    boxes_ << caption + ": " + text;
    return answer;
  });
  Select("gone.pdf");
  page_->MediaAction(2);
  EXPECT_EQ(boxes_.last(), "Velmora: Do you really want to delete this file ?\ngone.pdf");
  EXPECT_TRUE(std::filesystem::exists(Downloads() / "gone.pdf"));
  EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 2);

  answer = QMessageBox::Yes;
  page_->MediaAction(2);
  EXPECT_FALSE(std::filesystem::exists(Downloads() / "gone.pdf"));
  EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 1);
  EXPECT_EQ(page_->FileCount(), 1);
  EXPECT_EQ(status_.last(), "1: Media files: 1 of 1");
  EXPECT_EQ(page_->Library().ListRecords(0).size(), 1u);

  // A failed delete says so and changes nothing.
  Select("keep.pdf");
  std::filesystem::remove(Downloads() / "keep.pdf");
  page_->MediaAction(2);
  EXPECT_EQ(boxes_.last(), "Velmora: Unable to delete\nkeep.pdf");
  EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 1);
}

TEST_F(MyMediaFrameTest, RenameKeepsTheTypeAndRefusesNamesOutsideTheFolder) {
  Put("clip.avi", "v");
  page_->InitMyMediaPage();
  QString typed;
  SetModalHook([&](QDialog& dialog) {
    auto& box = static_cast<QInputDialog&>(dialog);
    EXPECT_EQ(box.windowTitle(), "Rename File");
    EXPECT_EQ(box.labelText(), "Enter the new name for the file.");
    box.setTextValue(typed);
    return static_cast<int>(QDialog::Accepted);
  });
  Select("clip.avi");
  typed = "clip.mpg";
  page_->MediaAction(3);
  EXPECT_TRUE(std::filesystem::exists(Downloads() / "clip.mpg"));
  EXPECT_EQ(page_->lvwMyMedia->topLevelItem(0)->text(0), " Video");
  EXPECT_EQ(page_->lvwMyMedia->topLevelItem(0)->text(5), "clip.mpg");
  EXPECT_EQ(page_->Library().ListRecords(0).at(0)[0], "Video");

  typed = "../escaped.mpg";
  page_->MediaAction(3);
  EXPECT_EQ(boxes_.last(), "Velmora: Unable to rename the file.");
  EXPECT_TRUE(std::filesystem::exists(Downloads() / "clip.mpg"));
  EXPECT_FALSE(std::filesystem::exists(Downloads().parent_path() / "escaped.mpg"));
}

TEST_F(MyMediaFrameTest, EditDetailsStoresOnOkOnly) {
  Put("song.mp3", "s");
  page_->InitMyMediaPage();
  bool ok = false;
  SetModalHook([&](QDialog& dialog) {
    auto& form = static_cast<TfrmMediaProperties&>(dialog);
    form.FormActivate();
    form.txtInfo00->setText("  Edited Title ");
    form.txtInfo01->setText("1984");
    ok ? form.cmdOKClick() : form.cmdCancelClick();
    return ok ? 1 : 0;
  });
  Select("song.mp3");
  page_->MediaAction(5);
  TParams details('=');
  ASSERT_TRUE(page_->Library().ReadMediaDetails("song.mp3", details));
  EXPECT_EQ(details.GetValue("title"), "song");

  ok = true;
  page_->MediaAction(5);
  ASSERT_TRUE(page_->Library().ReadMediaDetails("song.mp3", details));
  EXPECT_EQ(details.GetValue("title"), "Edited Title");
  EXPECT_EQ(details.GetValue("year"), "1984");
  EXPECT_EQ(page_->lvwMyMedia->topLevelItem(0)->text(ColumnOf("Title")), "Edited Title");
}

TEST_F(MyMediaFrameTest, EditDetailsOfAFileWithoutTableRowShowsNoFields) {
  page_->InitMyMediaPage();
  Put("late.pdf", "x");
  page_->RescanDownloads();
  ASSERT_TRUE(page_->Library().ExecuteMediaSQL(DeleteStatement("late.pdf")));
  bool shown_inputs = true;
  SetModalHook([&](QDialog& dialog) {
    auto& form = static_cast<TfrmMediaProperties&>(dialog);
    form.FormActivate();
    shown_inputs = !form.txtInfo00->isHidden();
    form.cmdOKClick();
    return 1;
  });
  Select("late.pdf");
  page_->MediaAction(5);
  EXPECT_FALSE(shown_inputs);
  EXPECT_TRUE(page_->Library().ListRecords(0).empty());  // nothing written
}

TEST_F(MyMediaFrameTest, RescanAskedDuringARescanRunsOnceAfterIt) {
  Put("first.mp3", "1");
  int analysed = 0;
  page_->Library().SetAnalyzer([&](const std::string& path, TParams& details) {
    details.Clear();
    ++analysed;
    if (std::filesystem::path(path).filename() == "first.mp3") {
      Put("second.mp3", "2");  // a second download finishes meanwhile
      page_->RescanDownloads();
      EXPECT_EQ(page_->lvwMyMedia->topLevelItemCount(), 0);  // not run inside
    }
  });
  page_->InitMyMediaPage();
  EXPECT_EQ(analysed, 2);
  EXPECT_EQ(Column(ColumnOf("File Name")), (QStringList{"first.mp3", "second.mp3"}));
  EXPECT_EQ(page_->FileCount(), 2);
}

TEST_F(MyMediaFrameTest, RescanAndTypeChangeDuringAnActionWaitForIt) {
  Put("song.mp3", "s");
  Put("doc.pdf", "d");
  page_->InitMyMediaPage();
  SetModalHook([&](QDialog& dialog) {
    auto& form = static_cast<TfrmMediaProperties&>(dialog);
    form.FormActivate();
    Put("new.mp3", "n");  // a download finishes while the dialog is open
    page_->RescanDownloads();
    page_->SetMediaType(1);
    EXPECT_EQ(page_->Rows().size(), 2u);  // the action's row is still there
    form.txtInfo00->setText("Kept");
    form.cmdOKClick();
    return 1;
  });
  Select("song.mp3");
  page_->MediaAction(5);
  TParams details('=');
  ASSERT_TRUE(page_->Library().ReadMediaDetails("song.mp3", details));
  EXPECT_EQ(details.GetValue("title"), "Kept");
  // The rescan ran after the dialog, for the type chosen meanwhile.
  EXPECT_EQ(Column(ColumnOf("File Name")), (QStringList{"new.mp3", "song.mp3"}));
  EXPECT_EQ(page_->FileCount(), 3);
}

TEST_F(MyMediaFrameTest, ActionsWithoutSelectionDoNothing) {
  Put("a.pdf", "a");
  page_->InitMyMediaPage();
  page_->lvwMyMedia->clearSelection();
  for (int tag = 1; tag <= 5; ++tag) page_->MediaAction(tag);
  EXPECT_TRUE(boxes_.isEmpty());
  EXPECT_TRUE(std::filesystem::exists(Downloads() / "a.pdf"));
}

}  // namespace
}  // namespace velmora
