#include "transfers/transfers_controller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "net/core_factory.h"
#include "net/scripted_core.h"

namespace velmora::transfers {
namespace {

using net::ScriptedCoreState;
using Transfer = ScriptedCoreState::Transfer;

constexpr std::int32_t kReceiving = 2;
constexpr std::int32_t kComplete = 9;

class TransfersControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_ = net::makeScriptedCore();
    core_.Core = scripted_;
    core_.Download = scripted_->GetDownload();
    core_.Upload = scripted_->GetUpload();
    page_.SetCore(&core_);
    page_.SetConfirm([this](const QString& question) {
      questions_ << question;
      return answer_;
    });
    page_.SetStatusSink([this](int panel, const QString& text) { panels_[panel] = text; });
    State().calls.clear();
  }

  ScriptedCoreState& State() { return scripted_->state(); }
  void AddDownload(std::int32_t id, Transfer t) {
    State().downloads[id] = std::move(t);
    page_.AddDownloadRow(id);
  }
  QString Cell(int row, int column) { return page_.Downloads().CellText(row, column); }
  QString UploadCell(int row, int column) { return page_.Uploads().CellText(row, column); }
  QStringList DownloadRow(int row) {
    QStringList cells;
    for (int c = 0; c < kDownloadColumnCount; ++c) cells << Cell(row, c);
    return cells;
  }
  // Calls the core received since the last look.
  QStringList TakeCalls() {
    QStringList calls = State().calls;
    State().calls.clear();
    return calls;
  }

  std::shared_ptr<net::ScriptedCore> scripted_;
  net::TGnucDNACore core_;
  TTransfersController page_;
  QStringList questions_;
  bool answer_ = true;
  std::map<int, QString> panels_;
};

TEST_F(TransfersControllerTest, RowGoesFromPendingThroughProgressToComplete) {
  AddDownload(7, {.state = 1, .name = "Song.mp3", .done = 0, .total = 1000, .hosts = 3});
  EXPECT_EQ(DownloadRow(0), QStringList({" Audio", "Song.mp3", "1000", "0", "Pending", "", "",
                                         "3", "0", "7"}));
  EXPECT_EQ(panels_[kDownloadsPanel], " Downloads: 1");

  State().downloads[7] = {.state = kReceiving, .name = "Song.mp3", .done = 333, .total = 1000,
                          .hosts = 3, .activeHosts = 1, .rate = 1536, .secondsToGo = 65};
  EXPECT_FALSE(page_.UpdateDownloadRow(7));
  EXPECT_EQ(DownloadRow(0), QStringList({" Audio", "Song.mp3", "1000", "333", "Receiving",
                                         "00:01:05", "2 kbps", "1 of 3", "33", "7"}));
  EXPECT_EQ(page_.Downloads().index(0, kDownloadProgress).data(TTransferListModel::kProgressRole),
            33);

  State().downloads[7].state = kComplete;
  State().downloads[7].done = 1000;
  EXPECT_TRUE(page_.UpdateDownloadRow(7));
  EXPECT_EQ(DownloadRow(0), QStringList({" Audio", "Song.mp3", "1000", "1000", "Complete", "", "",
                                         "", "100", "7"}));
  // Every further event of a complete download answers complete again.
  EXPECT_TRUE(page_.UpdateDownloadRow(7));
}

TEST_F(TransfersControllerTest, StateCodesGiveTheirStatus) {
  struct Case {
    std::int32_t state;
    bool paused_first;
    const char* status;
    const char* hosts;
  };
  const Case cases[] = {
      {0, false, "Receiving", "1 of 4"}, {2, false, "Receiving", "1 of 4"},
      {3, false, "Receiving", "1 of 4"}, {5, false, "Receiving", "1 of 4"},
      {2, true, "Paused", "4"},          {6, false, "Cancelled", ""},
      {7, false, "Failed", "4"},         {8, false, "Failed", "4"},
      {9, true, "Complete", ""},
  };
  for (const Case& c : cases) {
    page_.Downloads().Clear();
    AddDownload(1, {.state = 1, .name = "a.avi", .total = 100, .hosts = 4, .activeHosts = 1});
    if (c.paused_first) page_.TransferAction(kTagPauseDownload, 0, -1);
    State().downloads[1].state = c.state;
    page_.UpdateDownloadRow(1);
    EXPECT_EQ(Cell(0, kDownloadStatus), c.status) << c.state;
    EXPECT_EQ(Cell(0, kDownloadHosts), c.hosts) << c.state;
  }
}

TEST_F(TransfersControllerTest, EventsForUnknownIdsAreIgnoredAndDuplicatesUpdateTheFirstRow) {
  EXPECT_FALSE(page_.UpdateDownloadRow(42));
  EXPECT_TRUE(TakeCalls().isEmpty());

  AddDownload(5, {.state = 1, .name = "x.jpg", .total = 10});
  page_.AddDownloadRow(5);  // the same result started twice
  ASSERT_EQ(page_.Downloads().rowCount(), 2);
  State().downloads[5].state = kComplete;
  EXPECT_TRUE(page_.UpdateDownloadRow(5));
  EXPECT_EQ(Cell(0, kDownloadStatus), "Complete");
  EXPECT_EQ(Cell(1, kDownloadStatus), "Pending");
}

TEST_F(TransfersControllerTest, PauseAndResumeOnlyWhereTheyApply) {
  struct Case {
    const char* name;
    std::int32_t reach_state;  // state reported before the action, -1 none
    int tag;
    const char* status_after;
    const char* call;  // expected core call, or "" for none
  };
  const Case cases[] = {
      {"pause pending", -1, kTagPauseDownload, "Paused", "DownloadPause(1)"},
      {"pause receiving", kReceiving, kTagPauseDownload, "Paused", "DownloadPause(1)"},
      {"pause complete", kComplete, kTagPauseDownload, "Complete", ""},
      {"resume receiving", kReceiving, kTagResumeDownload, "Receiving", ""},
      {"resume pending", -1, kTagResumeDownload, "Pending", ""},
  };
  for (const Case& c : cases) {
    page_.Downloads().Clear();
    AddDownload(1, {.state = 1, .name = "a.mp3", .total = 100, .hosts = 2});
    if (c.reach_state >= 0) {
      State().downloads[1].state = c.reach_state;
      page_.UpdateDownloadRow(1);
    }
    TakeCalls();
    page_.TransferAction(c.tag, 0, -1);
    EXPECT_EQ(Cell(0, kDownloadStatus), c.status_after) << c.name;
    const QString verb = c.tag == kTagPauseDownload ? "DownloadPause" : "DownloadResume";
    EXPECT_EQ(TakeCalls().filter(verb).join(','), c.call) << c.name;
  }

  // A paused row resumes to Pending; time and speed were emptied by the pause.
  page_.Downloads().Clear();
  AddDownload(1, {.state = kReceiving, .name = "a.mp3", .total = 100, .hosts = 2, .rate = 4096});
  page_.UpdateDownloadRow(1);
  page_.TransferAction(kTagPauseDownload, 0, -1);
  EXPECT_EQ(Cell(0, kDownloadSpeed), "");
  EXPECT_EQ(Cell(0, kDownloadTimeRemaining), "");
  EXPECT_EQ(Cell(0, kDownloadHosts), "2");
  TakeCalls();
  page_.TransferAction(kTagResumeDownload, 0, -1);
  EXPECT_EQ(Cell(0, kDownloadStatus), "Pending");
  EXPECT_EQ(TakeCalls(), QStringList{"DownloadResume(1)"});
}

TEST_F(TransfersControllerTest, CancelNeedsYes) {
  struct Case {
    int tag;
    bool answer;
    const char* question;
    const char* status;
  };
  const Case cases[] = {
      {kTagCancelDownload, true, kCancelDownloadQuestion, "Cancelled"},
      {kTagCancelDownload, false, kCancelDownloadQuestion, "Receiving"},
      {kTagCancelAllDownloads, true, kCancelAllDownloadsQuestion, "Cancelled"},
      {kTagCancelAllDownloads, false, kCancelAllDownloadsQuestion, "Receiving"},
  };
  for (const Case& c : cases) {
    page_.Downloads().Clear();
    AddDownload(1, {.state = kReceiving, .name = "a.mp3", .total = 100, .hosts = 2, .rate = 9});
    page_.UpdateDownloadRow(1);
    TakeCalls();
    questions_.clear();
    answer_ = c.answer;
    page_.TransferAction(c.tag, 0, -1);
    EXPECT_EQ(questions_, QStringList{c.question});
    EXPECT_EQ(Cell(0, kDownloadStatus), c.status);
    EXPECT_EQ(TakeCalls().contains("DownloadCancel(1)"), c.answer);
    if (c.answer) {
      EXPECT_EQ(Cell(0, kDownloadHosts) + Cell(0, kDownloadSpeed), "");
    }
  }

  // Without a selected row nothing is asked; cancel all asks even for an empty list.
  questions_.clear();
  page_.TransferAction(kTagCancelDownload, -1, -1);
  EXPECT_TRUE(questions_.isEmpty());
  page_.Downloads().Clear();
  page_.TransferAction(kTagCancelAllDownloads, -1, -1);
  EXPECT_EQ(questions_, QStringList{kCancelAllDownloadsQuestion});
}

TEST_F(TransfersControllerTest, EveryRowActionsGoOnPastATransferTheCoreLost) {
  AddDownload(1, {.state = 1, .name = "a.mp3", .total = 100});
  AddDownload(2, {.state = 1, .name = "b.mp3", .total = 100});
  State().downloads.erase(1);
  page_.TransferAction(kTagPauseAllDownloads, -1, -1);
  EXPECT_EQ(Cell(0, kDownloadStatus), "Pending");
  EXPECT_EQ(Cell(1, kDownloadStatus), "Paused");
  EXPECT_EQ(State().downloads[2].state, 3);
}

TEST_F(TransfersControllerTest, ClearFinishedPurgesAndReloadsWithTheCount) {
  AddDownload(1, {.state = kComplete, .name = "done.mp3", .total = 10});
  AddDownload(2, {.state = kReceiving, .name = "run.mp3", .total = 10, .hosts = 1});
  AddDownload(3, {.state = 6, .name = "gone.mp3", .total = 10});
  EXPECT_EQ(panels_[kDownloadsPanel], " Downloads: 3");
  TakeCalls();
  page_.TransferAction(kTagClearDownloads, -1, -1);
  const QStringList calls = TakeCalls();
  ASSERT_GE(calls.size(), 3);
  EXPECT_EQ(calls.mid(0, 3),
            QStringList({"DownloadListPurge()", "DownloadListPurge()", "DownloadIdList()"}));
  ASSERT_EQ(page_.Downloads().rowCount(), 1);
  EXPECT_EQ(Cell(0, kDownloadFileName), "run.mp3");
  EXPECT_EQ(panels_[kDownloadsPanel], " Downloads: 1");

  // Source hunting asks the core for the selected row's download.
  TakeCalls();
  page_.TransferAction(kTagFindMoreSources, 0, -1);
  EXPECT_EQ(TakeCalls(), QStringList{"DownloadSourceHunt(2)"});
}

TEST_F(TransfersControllerTest, UploadsAppearOnEventsAndCancel) {
  State().uploads[4] = {.state = kReceiving, .name = "/home/u/Downloads/tune.ogg", .done = 50,
                        .total = 200, .rate = 2560, .secondsToGo = 3};
  page_.UpdateUploadRow(4);
  ASSERT_EQ(page_.Uploads().rowCount(), 1);
  EXPECT_EQ(panels_[kUploadsPanel], " Uploads: 1");
  QStringList row;
  for (int c = 0; c < kUploadColumnCount; ++c) row << UploadCell(0, c);
  EXPECT_EQ(row, QStringList({" Audio", "tune.ogg", "200", "50", "Sending", "00:00:03", "2 kbps",
                              "4"}));

  page_.TransferAction(kTagCancelUpload, -1, 0);
  EXPECT_TRUE(questions_.isEmpty());
  EXPECT_EQ(UploadCell(0, kUploadStatus), "Cancelled");
  EXPECT_TRUE(State().calls.contains("UploadCancel(4)"));
  // The core still reporting it does not bring it back to Sending.
  page_.UpdateUploadRow(4);
  EXPECT_EQ(UploadCell(0, kUploadStatus), "Cancelled");
  EXPECT_EQ(UploadCell(0, kUploadSpeed), "");

  State().uploads[5] = {.state = kComplete, .name = "C:\\x\\pic.png", .done = 9, .total = 9};
  State().uploads[6] = {.state = 7, .name = "doc.pdf"};
  page_.TransferAction(kTagClearUploads, -1, -1);
  ASSERT_EQ(page_.Uploads().rowCount(), 3);
  EXPECT_EQ(UploadCell(0, kUploadStatus), "Cancelled");  // as the core now reports it
  EXPECT_EQ(UploadCell(1, kUploadFileName), "pic.png");
  EXPECT_EQ(UploadCell(1, kUploadStatus), "Complete");
  EXPECT_EQ(UploadCell(2, kUploadStatus), "Failed");
  EXPECT_EQ(panels_[kUploadsPanel], " Uploads: 3");

  // An upload the core cannot describe keeps an empty row with its ID.
  State().calls.clear();
  State().failing.insert("UploadStateCode");
  EXPECT_THROW(page_.UpdateUploadRow(8), std::exception);
  ASSERT_EQ(page_.Uploads().rowCount(), 4);
  EXPECT_EQ(UploadCell(3, kUploadId), "8");
  EXPECT_EQ(UploadCell(3, kUploadStatus), "");
}

TEST_F(TransfersControllerTest, SortsNumbersByValueAndTextWithoutCase) {
  AddDownload(1, {.state = 1, .name = "b.mp3", .total = 10});
  AddDownload(2, {.state = 1, .name = "A.mp3", .total = 9});
  AddDownload(3, {.state = 1, .name = "c.mp3", .total = 100});
  auto ids = [this] {
    QStringList list;
    for (int r = 0; r < page_.Downloads().rowCount(); ++r) list << Cell(r, kDownloadId);
    return list.join(',');
  };
  page_.SortDownloads(kDownloadSize);
  EXPECT_EQ(ids(), "2,1,3");
  page_.SortDownloads(kDownloadSize);
  EXPECT_TRUE(page_.DownloadSort().Descending());
  EXPECT_EQ(ids(), "3,1,2");
  page_.SortDownloads(kDownloadFileName);
  EXPECT_FALSE(page_.DownloadSort().Descending());
  EXPECT_EQ(ids(), "2,1,3");
  page_.SortDownloads(kDownloadId);  // IDs compare equal: the order stays
  EXPECT_EQ(ids(), "2,1,3");
  // Events still find their rows after sorting.
  State().downloads[3].state = kComplete;
  EXPECT_TRUE(page_.UpdateDownloadRow(3));
  EXPECT_EQ(Cell(2, kDownloadStatus), "Complete");
  page_.ResetSort();
  EXPECT_EQ(page_.DownloadSort().Column(), -1);
}

TEST_F(TransfersControllerTest, OnlyCompleteFilesInsideDownloadsAreOpened) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString data_root = root.path() + '/';
  ASSERT_TRUE(QDir().mkpath(data_root + "Downloads"));
  for (const char* name : {"Downloads/song.mp3", "secret.txt"}) {
    QFile file(data_root + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(data_root + "secret.txt", data_root + "Downloads/link.mp3"));

  const std::pair<QString, bool> cases[] = {
      {"song.mp3", true},          {"../secret.txt", false}, {"..", false},
      {"", false},                 {"sub/song.mp3", false},  {"..\\secret.txt", false},
      {"link.mp3", false},         {"missing.mp3", false},   {QString("song.mp3\n"), false},
  };
  for (const auto& [name, opens] : cases) {
    page_.Downloads().Clear();
    AddDownload(1, {.state = kComplete, .name = name, .total = 1});
    EXPECT_EQ(page_.FinishedFileOf(0, data_root), QString()) << "not complete yet";
    page_.UpdateDownloadRow(1);
    const QString path = page_.FinishedFileOf(0, data_root);
    EXPECT_EQ(!path.isEmpty(), opens) << name.toStdString();
    if (opens) {
      EXPECT_EQ(path, QDir(data_root + "Downloads").canonicalPath() + "/song.mp3");
    }
  }
}

TEST_F(TransfersControllerTest, WithoutCoreNothingHappens) {
  AddDownload(1, {.state = 1, .name = "a.mp3", .total = 10});
  page_.SetCore(nullptr);
  page_.TransferAction(kTagCancelAllDownloads, 0, -1);
  page_.TransferAction(kTagClearDownloads, 0, -1);
  EXPECT_TRUE(questions_.isEmpty());
  EXPECT_FALSE(page_.UpdateDownloadRow(1));
  EXPECT_EQ(page_.Downloads().rowCount(), 1);

  // A released core is forgotten even without SetCore(nullptr).
  page_.SetCore(&core_);
  net::TGnucDNACore released = std::move(core_);
  core_ = {};
  released = {};
  scripted_.reset();
  page_.TransferAction(kTagPauseAllDownloads, 0, -1);
  page_.ReloadDownloads();
  EXPECT_EQ(Cell(0, kDownloadStatus), "Pending");
}

}  // namespace
}  // namespace velmora::transfers
