// Whole cores on 127.0.0.1 talking the real protocol to each other, driven
// through the contract and observed through the event sinks.
#include "loopback_network.h"

#include "net/core/gnutella_node.h"
#include "net/core/transfer/share_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpSocket>

namespace velmora::net::testing {
namespace {

using netcore::UltrapeerMode;

LoopbackCore::Setup setupOf(UltrapeerMode mode, QList<quint16> peers = {}) {
  LoopbackCore::Setup setup;
  setup.mode = mode;
  setup.peers = std::move(peers);
  return setup;
}

constexpr int kConnectMs = 10000;
constexpr int kSearchMs = 10000;
constexpr int kDownloadMs = 15000;

// An ultrapeer with leaves; the leaves connect once the ultrapeer listens.
class LoopbackNetwork {
 public:
  explicit LoopbackNetwork(int leafCount, const std::vector<bool>& sharingDisabled = {}) {
    hub = std::make_unique<LoopbackCore>(setupOf(UltrapeerMode::Ultrapeer));
    for (int i = 0; i < leafCount; ++i) {
      LoopbackCore::Setup setup = setupOf(UltrapeerMode::Leaf, {hub->port()});
      setup.disableSharing = i < static_cast<int>(sharingDisabled.size()) && sharingDisabled[i];
      leaves.push_back(std::make_unique<LoopbackCore>(setup));
    }
  }
  bool connected() {
    return waitFor(
        [&] {
          if (hub->network().ConnectionTotal() < static_cast<int>(leaves.size())) return false;
          for (const auto& leaf : leaves) {
            if (leaf->connectedEvents == 0) return false;
          }
          return true;
        },
        kConnectMs);
  }
  std::unique_ptr<LoopbackCore> hub;
  std::vector<std::unique_ptr<LoopbackCore>> leaves;
};

bool isInside(const QString& path, const QString& folder) {
  const QString canonicalFolder = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
  return QFileInfo(path).canonicalFilePath().startsWith(canonicalFolder);
}

TEST(LoopbackCoreTest, SearchAcrossTwoHopsThenDownloadFromTwoSources) {
  LoopbackNetwork net(3);  // leaves 0 and 1 share the same file, leaf 2 searches
  ASSERT_TRUE(net.connected());
  LoopbackCore& first = *net.leaves[0];
  LoopbackCore& second = *net.leaves[1];
  LoopbackCore& seeker = *net.leaves[2];
  const QString name = QStringLiteral("Test Artist - Night Drive.mp3");
  constexpr qint64 kSize = 3 * 1024 * 1024 + 517;
  ASSERT_TRUE(first.share(name, kSize, 7));
  ASSERT_TRUE(second.shareCopyOf(QDir(first.downloadsDir()).filePath(name), name));
  ASSERT_TRUE(second.share(QStringLiteral("Other Band - Night Train.mp3"), 4096, 8));

  const int searchId = seeker.searchUntilResult(QStringLiteral("night drive"), kSearchMs, 1500);
  ASSERT_GE(searchId, 0);
  const auto results = seeker.resultsOf(searchId);
  ASSERT_EQ(results.size(), 1u) << "both hosts' hits form one result";
  const int resultId = results.front();
  ASSERT_TRUE(
      waitFor([&] { return seeker.search().ResultHostTotal(searchId, resultId) == 2; }, kSearchMs));
  EXPECT_FALSE(seeker.updateEvents.empty());
  EXPECT_EQ(seeker.search().ResultFileName(searchId, resultId), name);
  EXPECT_EQ(seeker.search().ResultFileSize(searchId, resultId), kSize);
  EXPECT_EQ(seeker.search().ResultSchemaId(searchId, resultId), kSchemaAudio);
  EXPECT_EQ(seeker.artistOf(searchId, resultId), QStringLiteral("Test Artist"));

  const int downloadId = seeker.search().ResultDownload(searchId, resultId);
  ASSERT_TRUE(seeker.waitForDownloadState(downloadId, DownloadState::Complete, kDownloadMs));
  EXPECT_EQ(seeker.download().DownloadHostTotal(downloadId), 2);
  EXPECT_EQ(seeker.download().DownloadBytesDone(downloadId), kSize);
  EXPECT_TRUE(seeker.downloadEvents.count(downloadId) == 1);
  const QString landed =
      QDir(seeker.downloadsDir()).filePath(seeker.download().DownloadFileName(downloadId));
  EXPECT_EQ(sha1OfFile(landed), sha1OfFile(QDir(first.downloadsDir()).filePath(name)));

  // Both sources sent a part, and each reports its uploads through the contract.
  for (LoopbackCore* source : {&first, &second}) {
    ASSERT_TRUE(waitFor([&] { return !source->uploadEvents.empty(); }, kDownloadMs));
    const auto uploads = source->upload().UploadIdList();
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(QFileInfo(source->upload().UploadFilePath(uploads.front())).fileName(), name);
    EXPECT_GT(source->upload().UploadBytesTotal(uploads.front()), 0);
  }
  // The finished file is shared at once.
  EXPECT_TRUE(waitFor([&] { return seeker.gnuc().shares().sharedFileCount() == 1; }, 5000));

  // Results of an ended search are gone: late events for it change nothing.
  seeker.search().SearchEnd(searchId);
  EXPECT_THROW(seeker.search().ResultFileName(searchId, resultId), EDispatchError);
}

TEST(LoopbackCoreTest, PauseResumeCancelAndPurge) {
  LoopbackNetwork net(2);
  ASSERT_TRUE(net.connected());
  LoopbackCore& source = *net.leaves[0];
  LoopbackCore& seeker = *net.leaves[1];
  ASSERT_TRUE(source.share(QStringLiteral("first clip.avi"), 2 * 1024 * 1024, 1));
  ASSERT_TRUE(source.share(QStringLiteral("second clip.avi"), 2 * 1024 * 1024, 2));

  const int searchId = seeker.searchUntilResult(QStringLiteral("clip"), kSearchMs, 1000);
  ASSERT_GE(searchId, 0);
  ASSERT_TRUE(waitFor([&] { return seeker.resultsOf(searchId).size() == 2; }, kSearchMs));
  int pausedResult = -1;
  int cancelledResult = -1;
  for (const int r : seeker.resultsOf(searchId)) {
    const bool isFirst =
        seeker.search().ResultFileName(searchId, r).startsWith(QLatin1String("first"));
    (isFirst ? pausedResult : cancelledResult) = r;
  }
  EXPECT_EQ(seeker.search().ResultSchemaId(searchId, pausedResult), kSchemaVideo);

  const int paused = seeker.search().ResultDownload(searchId, pausedResult);
  seeker.download().DownloadPause(paused);
  EXPECT_EQ(seeker.download().DownloadStateCode(paused), static_cast<int>(DownloadState::Paused));
  waitFor([] { return false; }, 400);
  EXPECT_EQ(seeker.download().DownloadStateCode(paused), static_cast<int>(DownloadState::Paused));
  EXPECT_FALSE(
      QFile::exists(QDir(seeker.downloadsDir()).filePath(QStringLiteral("first clip.avi"))));

  const int cancelled = seeker.search().ResultDownload(searchId, cancelledResult);
  seeker.download().DownloadCancel(cancelled);
  EXPECT_EQ(seeker.download().DownloadStateCode(cancelled),
            static_cast<int>(DownloadState::Cancelled));

  seeker.download().DownloadResume(paused);
  ASSERT_TRUE(seeker.waitForDownloadState(paused, DownloadState::Complete, kDownloadMs));
  EXPECT_EQ(sha1OfFile(QDir(seeker.downloadsDir()).filePath(QStringLiteral("first clip.avi"))),
            sha1OfFile(QDir(source.downloadsDir()).filePath(QStringLiteral("first clip.avi"))));
  EXPECT_EQ(seeker.download().DownloadStateCode(cancelled),
            static_cast<int>(DownloadState::Cancelled));
  EXPECT_FALSE(
      QFile::exists(QDir(seeker.downloadsDir()).filePath(QStringLiteral("second clip.avi"))));

  EXPECT_EQ(seeker.download().DownloadIdList(), (std::vector<std::int32_t>{paused, cancelled}));
  seeker.download().DownloadListPurge();
  EXPECT_TRUE(seeker.download().DownloadIdList().empty());
  // Nothing partial is left behind.
  QDir incomplete(seeker.root() + QStringLiteral("/Incomplete"));
  EXPECT_TRUE(incomplete.entryList(QDir::Files).isEmpty());
  EXPECT_THROW(seeker.download().DownloadStateCode(paused), EDispatchError);
}

TEST(LoopbackCoreTest, MaxDownloadsQueuesTheRest) {
  LoopbackNetwork net(2);
  ASSERT_TRUE(net.connected());
  LoopbackCore& source = *net.leaves[0];
  LoopbackCore& seeker = *net.leaves[1];
  ASSERT_TRUE(source.share(QStringLiteral("queue one.bin"), 300000, 12));
  ASSERT_TRUE(source.share(QStringLiteral("queue two.bin"), 300000, 13));
  seeker.prefs().put_MaxDownloads(1);
  const int searchId = seeker.searchUntilResult(QStringLiteral("queue"), kSearchMs, 500);
  ASSERT_GE(searchId, 0);
  ASSERT_TRUE(waitFor([&] { return seeker.resultsOf(searchId).size() == 2; }, kSearchMs));
  std::vector<int> ids;
  for (const int r : seeker.resultsOf(searchId)) {
    ids.push_back(seeker.search().ResultDownload(searchId, r));
  }
  EXPECT_NE(seeker.download().DownloadStateCode(ids[0]), static_cast<int>(DownloadState::Queued));
  EXPECT_EQ(seeker.download().DownloadStateCode(ids[1]), static_cast<int>(DownloadState::Queued));
  for (const int id : ids) {
    EXPECT_TRUE(seeker.waitForDownloadState(id, DownloadState::Complete, kDownloadMs));
  }
}

TEST(LoopbackCoreTest, DownloadsResumeAfterTheCoreRestarts) {
  LoopbackNetwork net(1);
  ASSERT_TRUE(net.connected());
  LoopbackCore& source = *net.leaves[0];
  const QString pausedName = QStringLiteral("Long Song.mp3");
  const QString runningName = QStringLiteral("Long Movie.avi");
  ASSERT_TRUE(source.share(pausedName, 2 * 1024 * 1024 + 3, 3));
  ASSERT_TRUE(source.share(runningName, 1024 * 1024 + 5, 9));

  QTemporaryDir seekerRoot;
  int pausedId = -1;
  int runningId = -1;
  {
    LoopbackCore::Setup setup = setupOf(UltrapeerMode::Leaf, {net.hub->port()});
    setup.dataRoot = seekerRoot.path();
    LoopbackCore seeker(setup);
    ASSERT_TRUE(waitFor([&] { return seeker.connectedEvents > 0; }, kConnectMs));
    const int searchId = seeker.searchUntilResult(QStringLiteral("long"), kSearchMs, 500);
    ASSERT_GE(searchId, 0);
    ASSERT_TRUE(waitFor([&] { return seeker.resultsOf(searchId).size() == 2; }, kSearchMs));
    for (const int r : seeker.resultsOf(searchId)) {
      const int id = seeker.search().ResultDownload(searchId, r);
      if (seeker.search().ResultFileName(searchId, r) == pausedName) {
        pausedId = id;
        seeker.download().DownloadPause(id);
      } else {
        runningId = id;
      }
    }
  }  // the core goes away with both downloads unfinished

  LoopbackCore::Setup setup = setupOf(UltrapeerMode::Leaf, {net.hub->port()});
  setup.dataRoot = seekerRoot.path();
  LoopbackCore restarted(setup);
  std::vector<std::int32_t> ids = restarted.download().DownloadIdList();
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids, (std::vector<std::int32_t>{std::min(pausedId, runningId),
                                            std::max(pausedId, runningId)}));
  EXPECT_EQ(restarted.download().DownloadFileName(pausedId), pausedName);
  EXPECT_EQ(restarted.download().DownloadStateCode(pausedId),
            static_cast<int>(DownloadState::Paused));
  // What was running goes on by itself; what was paused waits for the user.
  ASSERT_TRUE(restarted.waitForDownloadState(runningId, DownloadState::Complete, kDownloadMs));
  EXPECT_EQ(restarted.download().DownloadStateCode(pausedId),
            static_cast<int>(DownloadState::Paused));
  restarted.download().DownloadResume(pausedId);
  ASSERT_TRUE(restarted.waitForDownloadState(pausedId, DownloadState::Complete, kDownloadMs));
  for (const QString& name : {pausedName, runningName}) {
    EXPECT_EQ(sha1OfFile(QDir(restarted.downloadsDir()).filePath(name)),
              sha1OfFile(QDir(source.downloadsDir()).filePath(name)));
  }
}

TEST(LoopbackCoreTest, HostCachesCarryTheNetworkAcrossARestart) {
  LoopbackNetwork net(1);
  ASSERT_TRUE(net.connected());
  QTemporaryDir dataDir;
  const QString ultraCache = dataDir.filePath(QStringLiteral("ultracache.net"));
  const QString nodeCache = dataDir.filePath(QStringLiteral("cache.net"));
  net.leaves[0]->cache().UltraCacheSave(ultraCache);
  net.leaves[0]->cache().NodeCacheSave(nodeCache);
  QFile saved(ultraCache);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      saved.readAll().contains(QStringLiteral("127.0.0.1:%1").arg(net.hub->port()).toLatin1()));

  // A core that knows no peer but the caches finds the network through them.
  LoopbackCore::Setup setup = setupOf(UltrapeerMode::Leaf);
  LoopbackCore newcomer(setup);
  newcomer.core().NetworkDisconnect();
  newcomer.cache().NodeCacheLoad(nodeCache);
  newcomer.cache().UltraCacheLoad(ultraCache);
  newcomer.core().NetworkConnect();
  EXPECT_TRUE(waitFor([&] { return newcomer.connectedEvents > 0; }, kConnectMs));
  EXPECT_TRUE(newcomer.core().NetworkConnectedFlag());
  newcomer.core().NetworkDisconnect();
  EXPECT_TRUE(waitFor([&] { return !newcomer.core().NetworkConnectedFlag(); }, kConnectMs));
}

// Answers queries with the real shared files under names a hostile peer
// might send.
class RenamingShares : public netcore::ShareProvider {
 public:
  RenamingShares(const netcore::ShareProvider& real, QString name)
      : m_real(real), m_name(std::move(name)) {}
  QList<netcore::HitFile> match(const QString& keywords, const QList<QByteArray>& sha1s,
                                int limit) const override {
    QList<netcore::HitFile> files = m_real.match(keywords, sha1s, limit);
    for (auto& file : files) file.name = m_name;
    return files;
  }
  QStringList routingKeywords() const override {
    return m_real.routingKeywords() + netcore::ShareIndex::keywordsOf(m_name);
  }
  quint32 sharedFileCount() const override { return m_real.sharedFileCount(); }
  quint32 sharedKilobytes() const override { return m_real.sharedKilobytes(); }

 private:
  const netcore::ShareProvider& m_real;
  QString m_name;
};

TEST(LoopbackCoreTest, HostileNamesInHitsLandInsideDownloads) {
  LoopbackNetwork net(2);
  ASSERT_TRUE(net.connected());
  LoopbackCore& source = *net.leaves[0];
  LoopbackCore& seeker = *net.leaves[1];
  ASSERT_TRUE(source.share(QStringLiteral("payload.mp3"), 100000, 4));
  const QString hostileNames[] = {
      QStringLiteral("../../../escape payload.mp3"),
      QStringLiteral("/tmp/absolute payload.mp3"),
      QStringLiteral("..\\..\\backslash payload.mp3"),
      QStringLiteral("control\x01\x1b payload.mp3"),
  };
  const QByteArray expected = sha1OfFile(QDir(source.downloadsDir()).filePath("payload.mp3"));
  for (const QString& hostile : hostileNames) {
    RenamingShares renaming(source.gnuc().shares(), hostile);
    source.gnuc().node().setShareProvider(&renaming);
    const int searchId = seeker.searchUntilResult(QStringLiteral("payload"), kSearchMs, 0);
    ASSERT_GE(searchId, 0) << hostile.toStdString();
    const int resultId = seeker.resultsOf(searchId).front();
    EXPECT_EQ(seeker.search().ResultFileName(searchId, resultId), hostile);
    const int downloadId = seeker.search().ResultDownload(searchId, resultId);
    ASSERT_TRUE(seeker.waitForDownloadState(downloadId, DownloadState::Complete, kDownloadMs))
        << hostile.toStdString();
    const QString fileName = seeker.download().DownloadFileName(downloadId);
    EXPECT_FALSE(fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1String("..")))
        << fileName.toStdString();
    const QString landed = QDir(seeker.downloadsDir()).filePath(fileName);
    EXPECT_TRUE(isInside(landed, seeker.downloadsDir())) << landed.toStdString();
    EXPECT_EQ(sha1OfFile(landed), expected);
    seeker.search().SearchEnd(searchId);
    source.gnuc().node().setShareProvider(&source.gnuc().shares());
  }
  // Nothing was written beside the data root's own folders.
  QDirIterator it(QDir(seeker.root()).absolutePath(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(seeker.root()).relativeFilePath(path);
    EXPECT_TRUE(relative.startsWith(QLatin1String("Downloads/")) ||
                relative.startsWith(QLatin1String("Data/")) ||
                relative.startsWith(QLatin1String("Incomplete/")))
        << relative.toStdString();
  }
}

TEST(LoopbackCoreTest, AMalformedPeerLosesOnlyItsOwnConnection) {
  LoopbackNetwork net(2);
  ASSERT_TRUE(net.connected());
  LoopbackCore& source = *net.leaves[0];
  LoopbackCore& seeker = *net.leaves[1];
  ASSERT_TRUE(source.share(QStringLiteral("steady file.txt"), 3000, 6));

  // A peer that completes the handshake as a leaf, then sends a message
  // header announcing a payload far beyond any limit.
  QTcpSocket rogue;
  rogue.connectToHost(QHostAddress::LocalHost, net.hub->port());
  ASSERT_TRUE(rogue.waitForConnected(5000));
  rogue.write(
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Rogue/1.0\r\nX-Ultrapeer: False\r\n"
      "X-Query-Routing: 0.1\r\n\r\n");
  QByteArray answer;
  ASSERT_TRUE(waitFor(
      [&] {
        answer += rogue.readAll();
        return answer.contains("\r\n\r\n") || rogue.state() != QAbstractSocket::ConnectedState;
      },
      5000));
  ASSERT_TRUE(answer.startsWith("GNUTELLA/0.6 200")) << answer.constData();
  rogue.write("GNUTELLA/0.6 200 OK\r\n\r\n");
  // Accepted as a leaf: the connection stays until the bad message comes.
  waitFor([] { return false; }, 500);
  ASSERT_EQ(rogue.state(), QAbstractSocket::ConnectedState);
  ASSERT_EQ(net.hub->network().ConnectionTotal(), 3);
  QByteArray header(16, '\x5a');  // message GUID
  header += QByteArray::fromHex(
      "80"
      "07"
      "00");                                  // Query, TTL 7, hops 0
  header += QByteArray::fromHex("ffffff7f");  // payload length: 2 GB
  rogue.write(header + QByteArray(64, 'x'));
  EXPECT_TRUE(waitFor([&] { return rogue.state() == QAbstractSocket::UnconnectedState; }, 5000));

  // The honest peers stay connected and still find each other.
  EXPECT_EQ(net.hub->network().ConnectionTotal(), 2);
  EXPECT_GE(seeker.searchUntilResult(QStringLiteral("steady file"), kSearchMs, 0), 0);
}

TEST(LoopbackCoreTest, DisabledSharingAnswersNothing) {
  LoopbackNetwork net(2, {true, false});
  ASSERT_TRUE(net.connected());
  LoopbackCore& hidden = *net.leaves[0];
  LoopbackCore& seeker = *net.leaves[1];
  writePatternFile(QDir(hidden.downloadsDir()).filePath(QStringLiteral("secret notes.txt")), 5000,
                   5);
  hidden.gnuc().shares().rescan();
  ASSERT_TRUE(waitFor([&] { return hidden.gnuc().shares().pendingHashCount() == 0; }, 5000));
  EXPECT_EQ(hidden.gnuc().shares().sharedFileCount(), 0u);
  EXPECT_EQ(seeker.searchUntilResult(QStringLiteral("secret notes"), 2500, 0), -1);
  // Turned back on through the preferences, the file is found.
  hidden.prefs().put_DisableSharing(false);
  EXPECT_GE(seeker.searchUntilResult(QStringLiteral("secret notes"), kSearchMs, 0), 0);
}

}  // namespace
}  // namespace velmora::net::testing
