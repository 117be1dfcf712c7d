#include "app/transfers_frame.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include "app/shell_helpers.h"
#include "app/transfers_item_delegate.h"
#include "app_fixture.h"
#include "net/core_factory.h"
#include "net/scripted_core.h"
#include "transfers/transfers_controller.h"

namespace velmora {
namespace {

using testing::AppFixture;
using Transfer = net::ScriptedCoreState::Transfer;
using transfers::kDownloadProgress;
using transfers::kDownloadStatus;

class TransfersFrameTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
    scripted_ = net::makeScriptedCore();
    core_.Core = scripted_;
    core_.Download = scripted_->GetDownload();
    core_.Upload = scripted_->GetUpload();
    page_ = std::make_unique<TfraTransfers>();
    page_->resize(800, 362);
    page_->InitTransfersPage();
    page_->SetCore(&core_);
    page_->SetFileOpener([this](const QString& path) { opened_ << path; });
    // The main window sends the popup menus' tags back to the page.
    QObject::connect(page_.get(), &TfraTransfers::actionTriggered, page_.get(),
                     &TfraTransfers::TransferAction);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    FitListColumns(*page_->lvwDownloads, TfraTransfers::DownloadColumnWidths());
  }
  void TearDown() override {
    page_.reset();
    AppFixture::TearDown();
  }

  void AddDownload(std::int32_t id, Transfer t) {
    scripted_->state().downloads[id] = std::move(t);
    page_->AddDownloadRow(id);
  }
  QString Cell(int row, int column) const {
    return page_->lvwDownloads->model()->index(row, column).data().toString();
  }
  void Select(int row) {
    page_->lvwDownloads->setCurrentIndex(page_->lvwDownloads->model()->index(row, 1));
  }
  void AnswerBoxes(QMessageBox::StandardButton answer) {
    SetMessageBoxHook([this, answer](QWidget*, const QString& text, const QString& caption,
                                     QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
      EXPECT_EQ(icon, QMessageBox::Question);
      EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
      boxes_ << caption + ": " + text;
      return answer;
    });
  }
  QAction* PopupItem(QMenu* menu, int tag) {
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->data().toInt() == tag) return a;
    }
    return nullptr;
  }

  std::shared_ptr<net::ScriptedCore> scripted_;
  net::TGnucDNACore core_;
  std::unique_ptr<TfraTransfers> page_;
  QStringList opened_;
};

TEST_F(TransfersFrameTest, ListsMenusAndSplitterAreLaidOut) {
  auto captions = [](QAbstractItemModel* model) {
    QStringList list;
    for (int c = 0; c < model->columnCount(); ++c) {
      list << model->headerData(c, Qt::Horizontal).toString();
    }
    return list;
  };
  EXPECT_EQ(captions(page_->lvwDownloads->model()),
            QStringList({"Media Type", "File Name", "Size", "Received", "Status", "Time Remaining",
                         "Speed", "Hosts", "Progress", "ID"}));
  EXPECT_EQ(captions(page_->lvwUploads->model()),
            QStringList({"Media Type", "File Name", "Size", "Sent", "Status", "Time Remaining",
                         "Speed", "ID"}));
  EXPECT_TRUE(page_->lvwDownloads->isColumnHidden(9));
  EXPECT_GT(page_->lvwDownloads->columnWidth(8), 0);

  auto items = [](QMenu* menu) {
    QStringList list;
    for (QAction* a : menu->actions()) {
      list << (a->isSeparator() ? QString("-") : a->data().toString() + " " + a->text());
    }
    return list;
  };
  EXPECT_EQ(items(page_->popDownloads),
            QStringList({"7 Pause Download", "8 Pause All Downloads", "-", "9 Resume Download",
                         "10 Resume All Downloads", "-", "11 Cancel Download",
                         "12 Cancel All Downloads", "-", "13 Clear Downloaded and Erroneous", "-",
                         "14 Find More Sources For Download"}));
  EXPECT_EQ(items(page_->popUploads),
            QStringList({"15 Cancel Upload", "16 Cancel All Uploads", "-",
                         "17 Clear Uploaded and Erroneous"}));

  // Five sixths for the downloads: a 362-pixel page with 21-pixel captions gives 265.
  EXPECT_EQ(page_->pnlDownloads->height(), 265);
}

TEST_F(TransfersFrameTest, RowsFollowTheCoreAndReportTheCounts) {
  QSignalSpy status(page_.get(), &TfraTransfers::statusTextChanged);
  AddDownload(3, {.state = 2, .name = "clip.avi", .done = 333, .total = 1000, .hosts = 2});
  ASSERT_EQ(status.size(), 1);
  EXPECT_EQ(status[0][0].toInt(), 3);
  EXPECT_EQ(status[0][1].toString(), " Downloads: 1");
  EXPECT_FALSE(page_->UpdateDownloadRow(3));
  EXPECT_EQ(Cell(0, kDownloadProgress), "33");
  scripted_->state().downloads[3].state = 9;
  EXPECT_TRUE(page_->UpdateDownloadRow(3));
  EXPECT_EQ(Cell(0, kDownloadStatus), "Complete");

  scripted_->state().uploads[8] = {.state = 2, .name = "/srv/a.mp3", .total = 5};
  page_->UpdateUploadRow(8);
  EXPECT_EQ(status.last()[0].toInt(), 4);
  EXPECT_EQ(status.last()[1].toString(), " Uploads: 1");

  // A core call that fails ends quietly and leaves the row.
  scripted_->state().failing.insert("DownloadStateCode");
  EXPECT_FALSE(page_->UpdateDownloadRow(3));
  EXPECT_EQ(Cell(0, kDownloadStatus), "Complete");
}

TEST_F(TransfersFrameTest, CancelAsksVelmoraAndOnlyYesCancels) {
  AddDownload(1, {.state = 2, .name = "a.mp3", .total = 10});
  Select(0);
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    boxes_.clear();
    AnswerBoxes(answer);
    PopupItem(page_->popDownloads, 11)->trigger();
    EXPECT_EQ(boxes_, QStringList{"Velmora: Do you really want to cancel this download ?"});
    EXPECT_EQ(Cell(0, kDownloadStatus), answer == QMessageBox::Yes ? "Cancelled" : "Pending");
  }
  boxes_.clear();
  page_->TransferAction(12);
  EXPECT_EQ(boxes_, QStringList{"Velmora: Do you really want to cancel all downloads ?"});
}

TEST_F(TransfersFrameTest, PopupPauseActsOnTheSelectedRowOnly) {
  AddDownload(1, {.state = 2, .name = "a.mp3", .total = 10});
  AddDownload(2, {.state = 2, .name = "b.mp3", .total = 10});
  PopupItem(page_->popDownloads, 7)->trigger();  // nothing selected: nothing happens
  EXPECT_EQ(Cell(0, kDownloadStatus) + Cell(1, kDownloadStatus), "PendingPending");
  Select(1);
  PopupItem(page_->popDownloads, 7)->trigger();
  EXPECT_EQ(Cell(0, kDownloadStatus), "Pending");
  EXPECT_EQ(Cell(1, kDownloadStatus), "Paused");
}

TEST_F(TransfersFrameTest, DoubleClickOpensOnlyAFinishedFileInDownloads) {
  const QString downloads = SharedState().DownloadsFolder();
  ASSERT_TRUE(QDir().mkpath(downloads));
  for (const char* name : {"song.mp3", "../outside.mp3"}) {
    QFile file(downloads + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  AddDownload(1, {.state = 9, .name = "song.mp3", .total = 1});      // complete
  AddDownload(2, {.state = 2, .name = "song.mp3", .total = 1});      // still running
  AddDownload(3, {.state = 9, .name = "../outside.mp3", .total = 1});  // a peer's path
  for (int id : {1, 2, 3}) page_->UpdateDownloadRow(id);

  TTransferList& list = *page_->lvwDownloads;
  for (int row = 0; row < 3; ++row) {
    const QRect cell = list.visualRect(list.model()->index(row, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  }
  EXPECT_EQ(opened_, QStringList{QDir(downloads).canonicalPath() + "/song.mp3"});
}

TEST_F(TransfersFrameTest, ProgressIsDrawnAsABarAndOddRowsAreTinted) {
  AddDownload(1, {.state = 2, .name = "a.mp3", .done = 50, .total = 100});
  AddDownload(2, {.state = 2, .name = "b.mp3", .done = 0, .total = 100});
  page_->UpdateDownloadRow(1);
  page_->UpdateDownloadRow(2);
  page_->lvwDownloads->clearSelection();
  page_->lvwDownloads->setCurrentIndex({});
  TTransferList& list = *page_->lvwDownloads;
  const QImage image = list.viewport()->grab().toImage();
  const QRect bar = list.visualRect(list.model()->index(0, kDownloadProgress));
  const QColor fill = ColourFromValue(kProgressFillColourValue);
  const QColor odd = ColourFromValue(16775408);
  EXPECT_EQ(image.pixelColor(bar.left() + 5, bar.center().y()), fill);
  EXPECT_NE(image.pixelColor(bar.right() - 5, bar.center().y()), fill);  // 50%: the rest is empty
  const QRect empty = list.visualRect(list.model()->index(1, kDownloadProgress));
  EXPECT_NE(image.pixelColor(empty.left() + 5, empty.center().y()), fill);
  EXPECT_EQ(image.pixelColor(empty.left(), empty.top()), odd);  // row 1 is odd
  const QRect size_cell = list.visualRect(list.model()->index(1, 2));
  EXPECT_EQ(image.pixelColor(size_cell.right() - 1, size_cell.top() + 1), odd);
}

TEST_F(TransfersFrameTest, HeaderClicksSortAndTheSelectionFollowsItsRow) {
  AddDownload(1, {.state = 2, .name = "b.mp3", .total = 10});
  AddDownload(2, {.state = 2, .name = "a.mp3", .total = 9});
  AddDownload(3, {.state = 2, .name = "c.mp3", .total = 100});
  Select(0);  // download 1
  QHeaderView* header = page_->lvwDownloads->header();
  const QPoint size_header(header->sectionViewportPosition(2) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size_header);
  EXPECT_EQ(Cell(0, 9) + Cell(1, 9) + Cell(2, 9), "213");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size_header);
  EXPECT_EQ(Cell(0, 9) + Cell(1, 9) + Cell(2, 9), "312");
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(page_->lvwDownloads->SelectedRow(), 1);
  PopupItem(page_->popDownloads, 7)->trigger();
  EXPECT_EQ(scripted_->state().downloads[1].state, 3);  // the selected download was paused
}

}  // namespace
}  // namespace velmora
