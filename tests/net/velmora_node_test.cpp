// velmora-node as a user runs it: two processes on 127.0.0.1, one sharing,
// one searching and downloading.
#include "loopback_network.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace velmora::net::testing {
namespace {

const QString kNode = QStringLiteral(VELMORA_BIN_DIR "/velmora-node");

TEST(VelmoraNodeTest, RefusesBadCommandLines) {
  ensureApp();
  const QStringList bad[] = {
      {"--listen", "nowhere"},
      {"--peer", "127.0.0.1:0"},
      {"--peer", "localhost"},
      {"--leaf", "--ultrapeer"},
      {"--download", "best"},  // needs --search
      {"--search", "x", "--download", "-3"},
      {"--wait", "soon"},
      {"--browse", "127.0.0.1"},
      {"stray"},
  };
  for (const QStringList& args : bad) {
    QProcess node;
    node.start(kNode, args);
    ASSERT_TRUE(node.waitForFinished(10000)) << args.join(' ').toStdString();
    EXPECT_EQ(node.exitCode(), 2) << args.join(' ').toStdString();
  }
}

TEST(VelmoraNodeTest, SearchesPrintsAndDownloads) {
  ensureApp();
  QTemporaryDir seederRoot;
  QTemporaryDir getterRoot;
  QDir().mkpath(seederRoot.filePath("Downloads"));
  const QString name = QStringLiteral("Band Name - Loopback Tune.mp3");
  const QString shared = seederRoot.filePath("Downloads/" + name);
  writePatternFile(shared, 700000, 11);

  QProcess seeder;
  seeder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString portFile = seederRoot.filePath("port");
  seeder.start(kNode, {"--root", seederRoot.path(), "--listen", "127.0.0.1:0", "--ultrapeer",
                       "--port-file", portFile, "--run-seconds", "60"});
  ASSERT_TRUE(seeder.waitForStarted(5000));
  ASSERT_TRUE(waitFor([&] { return QFile(portFile).size() > 0; }, 10000));
  QFile portText(portFile);
  ASSERT_TRUE(portText.open(QIODevice::ReadOnly));
  const QString port = QString::fromLatin1(portText.readAll()).trimmed();

  QProcess getter;
  getter.start(kNode, {"--root", getterRoot.path(), "--listen", "127.0.0.1:0", "--leaf", "--peer",
                       "127.0.0.1:" + port, "--search", "loopback tune", "--wait", "2",
                       "--download", "best", "--download-timeout", "30", "--run-seconds", "45"});
  ASSERT_TRUE(getter.waitForFinished(50000));
  const QString out = QString::fromUtf8(getter.readAllStandardOutput());
  const QString err = QString::fromUtf8(getter.readAllStandardError());

  // Browse host: the seeder's whole share.
  QProcess browser;
  browser.start(kNode, {"--browse", "127.0.0.1:" + port});
  ASSERT_TRUE(browser.waitForFinished(20000));
  const QString listing = QString::fromUtf8(browser.readAllStandardOutput());
  EXPECT_EQ(browser.exitCode(), 0) << browser.readAllStandardError().toStdString();
  EXPECT_TRUE(listing.startsWith(QStringLiteral("browsed\t700000\turn:sha1:")))
      << listing.toStdString();
  EXPECT_TRUE(listing.endsWith(QStringLiteral("\t%1\n").arg(name))) << listing.toStdString();
  seeder.terminate();
  seeder.waitForFinished(10000);

  EXPECT_EQ(getter.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("0\t%1\t700000\t1\tBand Name\n").arg(name)))
      << out.toStdString();
  const QString landed = getterRoot.filePath("Downloads/" + name);
  EXPECT_TRUE(out.contains(QStringLiteral("downloaded\t%1").arg(landed))) << out.toStdString();
  EXPECT_EQ(sha1OfFile(landed), sha1OfFile(shared));
  EXPECT_TRUE(err.contains(QStringLiteral("node 1: state 2"))) << err.toStdString();
  // The caches were saved for the next run.
  EXPECT_TRUE(QFile::exists(getterRoot.filePath("Data/ultracache.net")));
}

}  // namespace
}  // namespace velmora::net::testing
