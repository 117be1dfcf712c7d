#include "net/core/transfer/download_manager.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QSignalSpy>

#include "fake_peer.h"
#include "net/core/transfer/share_index.h"
#include "net/core/transfer/upload_manager.h"
#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

using namespace transfer_test;

// A sharing node: its own data root, share index, upload server and listener.
struct Peer {
  Peer(const QString& name, const QByteArray& data) {
    EXPECT_TRUE(writeFile(root.filePath("Downloads/" + name), data));
    shares = std::make_unique<ShareIndex>(root.filePath("Downloads"), root.filePath("Data/h.txt"));
    shares->rescan();
    EXPECT_TRUE(waitUntil([&] { return shares->pendingHashCount() == 0; }, 10000));
    uploads = std::make_unique<UploadManager>(shares.get());
    listener = std::make_unique<LoopbackListener>(
        [this](QTcpSocket* s) { uploads->takeHttpConnection(s, QByteArray()); });
    const auto file = shares->fileBySha1(sha1Of(data));
    hit.source.address = QHostAddress(QHostAddress::LocalHost);
    hit.source.port = listener->port();
    hit.file = file->toHitFile();
  }
  quint64 bytesUploaded() const {
    quint64 sum = 0;
    for (int id : uploads->uploadIds()) sum += uploads->upload(id)->bytesDone;
    return sum;
  }

  QTemporaryDir root;
  std::unique_ptr<ShareIndex> shares;
  std::unique_ptr<UploadManager> uploads;
  std::unique_ptr<LoopbackListener> listener;
  SearchHit hit;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureCoreApp();
    ASSERT_TRUE(root_.isValid());
    dm_ = makeManager();
  }

  std::unique_ptr<DownloadManager> makeManager() {
    auto dm = std::make_unique<DownloadManager>(root_.path());
    dm->setChunkLimits(16 * 1024, 128 * 1024);
    dm->setRetryDelayMs(200);
    return dm;
  }

  DownloadState state(int id) const { return dm_->info(id)->state; }
  bool waitState(int id, DownloadState s, int ms = 15000) {
    return waitUntil([&] { return dm_->info(id) && state(id) == s; }, ms);
  }
  QStringList filesUnder(const QString& dir) const {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out.append(QDir(root_.path()).relativeFilePath(it.next()));
    out.sort();
    return out;
  }

  QTemporaryDir root_;
  std::unique_ptr<DownloadManager> dm_;
};

TEST_F(DownloadTest, TwoSourcesDeliverAByteIdenticalFile) {
  const QByteArray data = patternBytes(2 * 1024 * 1024 + 123, 7);
  Peer a("Artist - Track.mp3", data);
  Peer b("other name.mp3", data);
  QSignalSpy completed(dm_.get(), &DownloadManager::downloadCompleted);

  const int id = dm_->start(a.hit);
  ASSERT_GT(id, 0);
  EXPECT_EQ(dm_->start(b.hit), id);  // the same urn joins the running download
  EXPECT_EQ(dm_->info(id)->hostTotal, 2);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));

  const DownloadInfo info = *dm_->info(id);
  EXPECT_EQ(info.fileName, "Artist - Track.mp3");
  EXPECT_EQ(info.completedPath, QDir(root_.path()).filePath("Downloads/Artist - Track.mp3"));
  EXPECT_EQ(info.bytesDone, info.bytesTotal);
  EXPECT_EQ(sha1Of(readFile(info.completedPath)), sha1Of(data));
  EXPECT_GT(a.bytesUploaded(), 0u);
  EXPECT_GT(b.bytesUploaded(), 0u);
  EXPECT_EQ(a.bytesUploaded() + b.bytesUploaded(), static_cast<quint64>(data.size()));
  ASSERT_EQ(completed.count(), 1);
  EXPECT_EQ(completed.front().at(2).toByteArray(), sha1Of(data));
  EXPECT_TRUE(filesUnder(dm_->incompleteFolder()).isEmpty());

  dm_->purge();
  EXPECT_TRUE(dm_->downloadIds().isEmpty());
  EXPECT_TRUE(QFile::exists(info.completedPath));  // purging forgets, never deletes
}

TEST_F(DownloadTest, AHitWithoutUrnIsFetchedByIndexAndHashedOnArrival) {
  const QByteArray data = patternBytes(300 * 1024, 20);
  Peer peer("old client file.mp3", data);
  SearchHit hit = peer.hit;
  hit.file.sha1.clear();
  const int id = dm_->start(hit);
  ASSERT_GT(id, 0);
  EXPECT_NE(dm_->start(hit), id);  // without a urn, hits cannot be told to be one file
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(dm_->info(id)->sha1, sha1Of(data));
  EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);
}

TEST_F(DownloadTest, ABrokenSourceIsDroppedAndTheOthersFinish) {
  const QByteArray data = patternBytes(400 * 1024, 8);
  for (FakePeer::Mode mode : {FakePeer::Mode::GarbageStatus, FakePeer::Mode::WrongContentRange,
                              FakePeer::Mode::HugeHead}) {
    FakePeer bad(data, mode);
    FakePeer good(data);
    const int id = dm_->start(bad.hit("file.bin"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(dm_->addSource(good.hit("file.bin")));
    ASSERT_TRUE(waitState(id, DownloadState::Complete)) << static_cast<int>(mode);
    EXPECT_GE(bad.requests(), 1);
    EXPECT_EQ(dm_->info(id)->hostTotal, 1) << static_cast<int>(mode);
    EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);
    dm_->purge();
  }
}

TEST_F(DownloadTest, AFileThatDoesNotMatchItsUrnIsRejected) {
  const QByteArray data = patternBytes(100 * 1024, 9);
  FakePeer liar(data, FakePeer::Mode::WrongBytes);
  const int id = dm_->start(liar.hit("liar.bin"));
  ASSERT_TRUE(waitState(id, DownloadState::HashMismatch));
  EXPECT_TRUE(filesUnder(dm_->downloadsFolder()).isEmpty());
  EXPECT_TRUE(filesUnder(dm_->incompleteFolder()).isEmpty());
  EXPECT_FALSE(dm_->info(id)->error.isEmpty());
}

TEST_F(DownloadTest, PauseResumeAndCancel) {
  const QByteArray data = patternBytes(600 * 1024, 10);
  FakePeer slow(data);
  slow.setThrottle(8 * 1024);  // about 800 KB/s
  const int id = dm_->start(slow.hit("slow.bin"));
  ASSERT_TRUE(waitUntil([&] { return dm_->info(id)->bytesDone > 50 * 1024; }, 10000));
  EXPECT_EQ(state(id), DownloadState::Downloading);
  EXPECT_EQ(dm_->info(id)->activeHostTotal, 1);

  dm_->pause(id);
  EXPECT_EQ(state(id), DownloadState::Paused);
  const quint64 paused = dm_->info(id)->bytesDone;
  QTest::qWait(300);
  EXPECT_EQ(dm_->info(id)->bytesDone, paused);
  EXPECT_EQ(dm_->info(id)->activeHostTotal, 0);
  dm_->resume(id);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);

  // Cancelling removes the partial file and keeps the row until purged.
  FakePeer slow2(patternBytes(600 * 1024, 11));
  slow2.setThrottle(8 * 1024);
  const int id2 = dm_->start(slow2.hit("slow2.bin"));
  ASSERT_TRUE(waitUntil([&] { return dm_->info(id2)->bytesDone > 0; }, 10000));
  dm_->cancel(id2);
  EXPECT_EQ(state(id2), DownloadState::Cancelled);
  dm_->resume(id2);
  dm_->pause(id2);
  EXPECT_EQ(state(id2), DownloadState::Cancelled);
  EXPECT_TRUE(filesUnder(dm_->incompleteFolder()).isEmpty());
  dm_->purge();
  EXPECT_EQ(dm_->downloadIds(), QList<int>{});
}

TEST_F(DownloadTest, ResumesAfterRestartWithTheBytesAlreadyFetched) {
  const QByteArray data = patternBytes(800 * 1024, 12);
  FakePeer slow(data);
  slow.setThrottle(8 * 1024);
  const int id = dm_->start(slow.hit("resume me.bin"));
  ASSERT_TRUE(waitUntil([&] { return dm_->info(id)->bytesDone > 300 * 1024; }, 10000));
  dm_.reset();  // as if the program quit
  const quint64 servedBefore = slow.bytesServed();

  dm_ = makeManager();
  dm_->load();
  ASSERT_TRUE(dm_->info(id));
  EXPECT_GT(dm_->info(id)->bytesDone, 250u * 1024);
  EXPECT_EQ(dm_->info(id)->fileName, "resume me.bin");
  slow.setThrottle(0);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);
  // Only the missing part came again (give or take the blocks in flight at the stop).
  EXPECT_LT(slow.bytesServed() - servedBefore, static_cast<quint64>(data.size()) - 100 * 1024);

  // A new download gets a new id; the finished one is still listed after another restart.
  dm_.reset();
  dm_ = makeManager();
  dm_->load();
  EXPECT_EQ(state(id), DownloadState::Complete);
  FakePeer other(patternBytes(1000, 13));
  EXPECT_GT(dm_->start(other.hit("x.bin")), id);
}

TEST_F(DownloadTest, AnUnwritablePartialFileStopsWithFileErrorUntilResumed) {
  const QByteArray data = patternBytes(50 * 1024, 21);
  FakePeer peer(data);
  // The next download's partial file is taken by a folder.
  const QString blocker = QDir(dm_->incompleteFolder()).filePath("1 blocked.bin.part");
  ASSERT_TRUE(QDir().mkpath(blocker));
  const int id = dm_->start(peer.hit("blocked.bin"));
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(waitState(id, DownloadState::FileError));
  EXPECT_FALSE(dm_->info(id)->error.isEmpty());
  EXPECT_EQ(peer.requests(), 0);

  ASSERT_TRUE(QDir(blocker).removeRecursively());
  dm_->resume(id);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);
}

TEST_F(DownloadTest, HostileNamesLandInsideDownloads) {
  const QByteArray data = patternBytes(10 * 1024, 14);
  Peer peer("plain.txt", data);
  SearchHit hit = peer.hit;
  hit.file.name = "../../../evil/..\\payload.txt";
  const int id = dm_->start(hit);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(filesUnder(root_.path()).filter("payload"), QStringList{"Downloads/evil_payload.txt"});

  // Same name again: a second file, not an overwrite.
  const QByteArray other = patternBytes(10 * 1024, 15);
  Peer peer2("plain.txt", other);
  SearchHit hit2 = peer2.hit;
  hit2.file.name = "evil_payload.txt";
  const int id2 = dm_->start(hit2);
  ASSERT_TRUE(waitState(id2, DownloadState::Complete));
  EXPECT_EQ(QFileInfo(dm_->info(id2)->completedPath).fileName(), "evil_payload (1).txt");
  EXPECT_EQ(readFile(dm_->info(id)->completedPath), data);

  for (const char* refused : {"..", "/", "\x01\x02", ""}) {
    SearchHit bad = peer.hit;
    bad.file.name = refused;
    EXPECT_EQ(dm_->start(bad), -1) << refused;
  }
  SearchHit empty = peer.hit;
  empty.file.size = 0;
  EXPECT_EQ(dm_->start(empty), -1);
}

TEST_F(DownloadTest, QueuesBeyondMaxDownloads) {
  dm_->setMaxDownloads(1);
  FakePeer p1(patternBytes(300 * 1024, 16));
  FakePeer p2(patternBytes(300 * 1024, 17));
  p1.setThrottle(8 * 1024);
  const int first = dm_->start(p1.hit("one.bin"));
  const int second = dm_->start(p2.hit("two.bin"));
  EXPECT_EQ(state(second), DownloadState::Queued);
  ASSERT_TRUE(waitUntil([&] { return dm_->info(first)->bytesDone > 0; }, 10000));
  EXPECT_EQ(state(second), DownloadState::Queued);
  EXPECT_EQ(p2.requests(), 0);
  p1.setThrottle(0);
  ASSERT_TRUE(waitState(first, DownloadState::Complete));
  ASSERT_TRUE(waitState(second, DownloadState::Complete));
}

TEST_F(DownloadTest, LearnsSourcesFromTheMeshAndReachesFirewalledHostsByPush) {
  const QByteArray data = patternBytes(512 * 1024, 18);
  Peer a("a.bin", data);
  Peer b("b.bin", data);
  // A names B in its X-Alt answers.
  a.uploads->setAltLocationProvider([&](const QByteArray&) {
    return QList<HostPort>{{QHostAddress(QHostAddress::LocalHost), b.hit.source.port}};
  });
  const int id = dm_->start(a.hit);
  ASSERT_TRUE(waitState(id, DownloadState::Complete));
  EXPECT_EQ(dm_->info(id)->hostTotal, 2);
  EXPECT_EQ(dm_->knownSources(sha1Of(data)).size(), 2);
  dm_->purge();

  // C is firewalled: we ask it (through the overlay, here a callback) to connect to us.
  Peer c("c.bin", patternBytes(256 * 1024, 19));
  const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  c.uploads->setServentId(guid);
  LoopbackListener ours([&](QTcpSocket* s) {
    // Our listener saw "GIV " and passes the connection on.
    dm_->takeGivConnection(s, QByteArray());
  });
  int pushes = 0;
  dm_->setPushRequester([&](const HitSource& to, quint32 index) {
    ++pushes;
    EXPECT_EQ(to.serventId, guid);
    c.uploads->pushRequested(index, ours.hostPort());
  });
  SearchHit hit = c.hit;
  hit.source.needsPush = true;
  hit.source.serventId = guid;
  hit.source.port = 1;  // unreachable directly
  const int pushed = dm_->start(hit);
  ASSERT_GT(pushed, 0);
  ASSERT_TRUE(waitState(pushed, DownloadState::Complete));
  EXPECT_GE(pushes, 1);
  EXPECT_EQ(readFile(dm_->info(pushed)->completedPath), patternBytes(256 * 1024, 19));
}

}  // namespace
}  // namespace velmora::netcore
