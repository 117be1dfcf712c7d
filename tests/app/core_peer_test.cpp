// The main window over the program's own network core, joined through its seed
// files to a velmora-node peer on 127.0.0.1: connection status, the exit that
// waits for the disconnect, and the host caches saved with the peer in them.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "app/main_form.h"
#include "app_fixture.h"
#include "net/core_factory.h"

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
  // Starts an ultrapeer on a free loopback port; answers its port.
  QString StartPeer() {
    const QString root = temp_.filePath("peer");
    const QString port_file = root + "/port";
    QDir().mkpath(root + "/Downloads");
    peer_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer_.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-node"),
                {"--root", root, "--listen", "127.0.0.1:0", "--ultrapeer", "--port-file", port_file,
                 "--run-seconds", "60"});
    if (!peer_.waitForStarted(10000)) return {};
    if (!QTest::qWaitFor([&] { return QFileInfo(port_file).size() > 0; }, 10000)) return {};
    return ReadText(port_file).trimmed();
  }
  QProcess peer_;
};

TEST_F(CorePeerTest, JoinsALoopbackPeerFromTheSeedsAndDisconnectsOnExit) {
  const QString port = StartPeer();
  ASSERT_FALSE(port.isEmpty());
  Init();
  SharedState().options->AllowLocalPeers = true;
  WriteText(DataFile("ultracachedefault.net"), ("127.0.0.1:" + port + "\r\n").toUtf8());
  TfrmMain::ResetFirstActivation();
  auto window = std::make_unique<TfrmMain>();
  QSignalSpy closed(window.get(), &TfrmMain::closed);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->tmrInitGnucDNA.start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->StatusText(0) == " Connections: 1"; }, 20000))
      << window->StatusText(0).toStdString();
  ASSERT_NE(window->Core(), nullptr);

  window->RequestExit();
  EXPECT_EQ(closed.count(), 0);  // waits for the core
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
  window.reset();
  EXPECT_TRUE(ReadText(DataFile("ultracache.net")).contains("127.0.0.1:" + port));
}

}  // namespace
}  // namespace velmora
