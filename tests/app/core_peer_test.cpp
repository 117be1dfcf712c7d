// The main window over the program's own network core, joined through its seed
// files to a velmora-node peer on 127.0.0.1: connection status, the exit that
// waits for the disconnect, the host caches saved with the peer in them, and a
// whole search and download through the pages.
#include <QComboBox>
#include <QCryptographicHash>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/main_form.h"
#include "app/search_frame.h"
#include "app/search_result_list.h"
#include "app/transfers_frame.h"
#include "app_fixture.h"
#include "net/core_factory.h"
#include "search/search_page.h"
#include "transfers/download_list_model.h"
#include "transfers/transfers_controller.h"

namespace velmora {
namespace {

using testing::AppFixture;

class CorePeerTest : public AppFixture {
 protected:
  void TearDown() override {
    if (peer_.state() != QProcess::NotRunning) {
      peer_.terminate();
      if (!peer_.waitForFinished(10000)) peer_.kill();
    }
    AppFixture::TearDown();
  }
  // Starts an ultrapeer on a free loopback port, sharing `shared` (name and
  // bytes) from its Downloads folder; answers its port.
  QString StartPeer(const QString& shared_name = {}, const QByteArray& shared_bytes = {}) {
    const QString root = temp_.filePath("peer");
    const QString port_file = root + "/port";
    QDir().mkpath(root + "/Downloads");
    if (!shared_name.isEmpty()) WriteText(root + "/Downloads/" + shared_name, shared_bytes);
    peer_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer_.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-node"),
                {"--root", root, "--listen", "127.0.0.1:0", "--ultrapeer", "--port-file", port_file,
                 "--run-seconds", "60"});
    if (!peer_.waitForStarted(10000)) return {};
    if (!QTest::qWaitFor([&] { return QFileInfo(port_file).size() > 0; }, 10000)) return {};
    return ReadText(port_file).trimmed();
  }
  // A window whose core has joined the peer at `port`.
  std::unique_ptr<TfrmMain> JoinedWindow(const QString& port) {
    Init();
    SharedState().options->AllowLocalPeers = true;
    WriteText(DataFile("ultracachedefault.net"), ("127.0.0.1:" + port + "\r\n").toUtf8());
    TfrmMain::ResetFirstActivation();
    auto window = std::make_unique<TfrmMain>();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->tmrInitGnucDNA.start(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusText(0) == " Connections: 1"; }, 20000))
        << window->StatusText(0).toStdString();
    return window;
  }
  QProcess peer_;
};

TEST_F(CorePeerTest, JoinsALoopbackPeerFromTheSeedsAndDisconnectsOnExit) {
  const QString port = StartPeer();
  ASSERT_FALSE(port.isEmpty());
  auto window = JoinedWindow(port);
  QSignalSpy closed(window.get(), &TfrmMain::closed);
  ASSERT_NE(window->Core(), nullptr);

  window->RequestExit();
  EXPECT_EQ(closed.count(), 0);  // waits for the core
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
  window.reset();
  EXPECT_TRUE(ReadText(DataFile("ultracache.net")).contains("127.0.0.1:" + port));
}

TEST_F(CorePeerTest, SearchesDownloadsAndListsTheFileInMyMedia) {
  QByteArray song(300'000, '\0');
  for (int i = 0; i < song.size(); ++i) {
    song[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
  }
  const QString name = QStringLiteral("Loopback Harbour Song.mp3");
  const QString port = StartPeer(name, song);
  ASSERT_FALSE(port.isEmpty());
  auto window = JoinedWindow(port);
  ASSERT_NE(window->Core(), nullptr);

  window->ChangePage(static_cast<int>(Page::Search));
  TfraSearch& search = *window->fraSearch;
  ASSERT_TRUE(search.cmdSearch->isEnabled());
  search.cmbSearchKeys->setEditText(QStringLiteral("harbour song"));
  search.cmdSearch->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return search.Page().Model().rowCount() == 1; }, 15000))
      << window->StatusText(2).toStdString();
  EXPECT_EQ(window->StatusText(2), " Search results: 1");

  // The same double-click path a user takes: the selected row is downloaded.
  search.lvwSearchResults->SelectRow(0);
  search.DownloadSelected();
  auto& downloads = window->fraTransfers->Controller().Downloads();
  ASSERT_EQ(downloads.rowCount(), 1);
  EXPECT_EQ(window->StatusText(3), " Downloads: 1");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return downloads.CellText(0, transfers::kDownloadStatus) == "Complete"; }, 30000))
      << downloads.CellText(0, transfers::kDownloadStatus).toStdString();
  EXPECT_EQ(downloads.CellText(0, transfers::kDownloadReceived), QString::number(song.size()));

  QFile downloaded(SharedState().DownloadsFolder() + name);
  ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
  EXPECT_EQ(QCryptographicHash::hash(downloaded.readAll(), QCryptographicHash::Sha1),
            QCryptographicHash::hash(song, QCryptographicHash::Sha1));
  // The finished download made My Media rescan: the file is in the library.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusText(1) == " Media files: 1 of 1"; }, 5000))
      << window->StatusText(1).toStdString();
}

}  // namespace
}  // namespace velmora
