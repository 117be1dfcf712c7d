#include "net/core/transfer/upload_manager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "net/core/transfer/browse_host_client.h"
#include "net/core/transfer/sha1_urn.h"
#include "net/core/transfer/share_index.h"
#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

using namespace transfer_test;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureCoreApp();
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(writeFile(root_.filePath("Downloads/Band - Tune.mp3"), data_));
    shares_ = std::make_unique<ShareIndex>(root_.filePath("Downloads"),
                                           root_.filePath("Data/hashes.txt"));
    shares_->rescan();
    ASSERT_TRUE(waitUntil([&] { return shares_->pendingHashCount() == 0; }, 10000));
    index_ = shares_->fileBySha1(sha1Of(data_))->index;
    uploads_ = std::make_unique<UploadManager>(shares_.get());
    listener_ = std::make_unique<LoopbackListener>(
        [this](QTcpSocket* s) { uploads_->takeHttpConnection(s, QByteArray()); });
  }

  QByteArray get(const QByteArray& target, const QByteArray& extra = {}) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }
  QByteArray byIndex() const { return "/get/" + QByteArray::number(index_) + "/whatever.mp3"; }

  QTemporaryDir root_;
  QByteArray data_ = patternBytes(300000, 3);
  quint32 index_ = 0;
  std::unique_ptr<ShareIndex> shares_;
  std::unique_ptr<UploadManager> uploads_;
  std::unique_ptr<LoopbackListener> listener_;
};

TEST_F(UploadTest, ServesRangesByIndexAndByUrn) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(s.waitForConnected(5000));
  QByteArray pending;

  s.write(get(byIndex(), "Range: bytes=1000-1999\r\n"));
  auto r = readResponse(s, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 206);
  EXPECT_EQ(r->head.headers.value("Content-Range"), QByteArray("bytes 1000-1999/300000"));
  EXPECT_EQ(r->head.headers.value("X-Gnutella-Content-URN"), sha1Urn(sha1Of(data_)));
  EXPECT_EQ(r->body, data_.mid(1000, 1000));

  // Same connection, by urn, whole file; then the tail by a suffix range.
  s.write(get(formatN2RTarget(sha1Of(data_))));
  r = readResponse(s, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, data_);
  s.write(get(formatN2RTarget(sha1Of(data_)), "Range: bytes=-10\r\n"));
  r = readResponse(s, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, data_.right(10));

  s.write("HEAD " + byIndex() + " HTTP/1.1\r\n\r\n");
  r = readResponse(s, pending, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.headers.value("Content-Length"), QByteArray("300000"));
  QTest::qWait(50);
  EXPECT_TRUE(s.readAll().isEmpty());  // no body after HEAD

  // One upload for the file on this connection, with every byte counted.
  ASSERT_TRUE(waitUntil([&] { return !uploads_->uploadIds().isEmpty(); }, 2000));
  ASSERT_EQ(uploads_->uploadIds().size(), 1);
  const UploadInfo info = *uploads_->upload(uploads_->uploadIds().front());
  EXPECT_EQ(info.bytesDone, 1000u + 300000u + 10u);
  EXPECT_EQ(info.state, UploadState::Complete);
  EXPECT_TRUE(info.filePath.endsWith("Band - Tune.mp3"));
}

TEST_F(UploadTest, AnswersBadRequestsWithTheRightCodes) {
  const QByteArray unknownUrn = formatN2RTarget(sha1Of("not shared"));
  const struct {
    QByteArray request;
    QByteArray statusLine;
    bool closes;
  } cases[] = {
      {get("/get/999/x"), "HTTP/1.1 404", false},
      {get(unknownUrn), "HTTP/1.1 404", false},
      {get("/../../etc/passwd"), "HTTP/1.1 404", false},
      {get(byIndex(), "Range: bytes=300000-\r\n"), "HTTP/1.1 416", false},
      {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 501", true},
      {"GET /get/1\r\n\r\n", "HTTP/1.1 400", true},
      {"GET / HTTP/1.1\r\nX: " + QByteArray(kMaxHttpHeadBytes, 'a'), "HTTP/1.1 400", true},
  };
  for (const auto& c : cases) {
    const QByteArray answer = exchange(listener_->port(), c.request, c.closes ? 5000 : 300);
    EXPECT_TRUE(answer.startsWith(c.statusLine))
        << c.request.left(60).toStdString() << " -> " << answer.left(60).toStdString();
  }
  EXPECT_TRUE(exchange(listener_->port(), get(byIndex(), "Range: bytes=300000-\r\n"), 300)
                  .contains("Content-Range: bytes */300000"));
  EXPECT_TRUE(uploads_->uploadIds().isEmpty() ||
              uploads_->upload(uploads_->uploadIds().front())->bytesDone == 0);

  // Sharing switched off: nothing is served.
  shares_->setEnabled(false);
  EXPECT_TRUE(exchange(listener_->port(), get(byIndex()), 300).startsWith("HTTP/1.1 404"));
}

TEST_F(UploadTest, QueuesBeyondMaxUploads) {
  uploads_->setMaxUploads(1);
  uploads_->setQueuePollSeconds(1, 5);

  // A keeps its slot between requests on a live connection.
  QTcpSocket a;
  a.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(a.waitForConnected(5000));
  QByteArray pendingA;
  a.write(get(byIndex(), "Range: bytes=0-99\r\n"));
  ASSERT_TRUE(readResponse(a, pendingA));

  QTcpSocket b;
  b.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(b.waitForConnected(5000));
  QByteArray pendingB;
  b.write(get(byIndex(), "X-Queue: 0.1\r\nRange: bytes=0-99\r\n"));
  auto r = readResponse(b, pendingB);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 503);
  const auto queue = parseQueueHeader(r->head.headers.value("X-Queue").value_or(""));
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->position, 1);
  EXPECT_EQ(queue->limit, 1);
  EXPECT_EQ(queue->pollMinSeconds, 1);

  // A peer that cannot queue is turned away.
  const QByteArray busy = exchange(listener_->port(), get(byIndex()), 5000);
  EXPECT_TRUE(busy.startsWith("HTTP/1.1 503")) << busy.left(40).toStdString();
  EXPECT_TRUE(busy.contains("Retry-After"));

  const QList<int> ids = uploads_->uploadIds();
  EXPECT_EQ(
      std::count_if(ids.begin(), ids.end(),
                    [&](int id) { return uploads_->upload(id)->state == UploadState::Queued; }),
      1);

  // A leaves; B's next poll is served.
  a.abort();
  QTest::qWait(100);
  b.write(get(byIndex(), "X-Queue: 0.1\r\nRange: bytes=0-99\r\n"));
  r = readResponse(b, pendingB);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 206);
  EXPECT_EQ(r->body, data_.left(100));
}

TEST_F(UploadTest, CancelClosesARunningUpload) {
  ASSERT_TRUE(writeFile(root_.filePath("Downloads/big.bin"), patternBytes(16 << 20, 4)));
  shares_->rescan();
  ASSERT_TRUE(waitUntil([&] { return shares_->pendingHashCount() == 0; }, 10000));
  const quint32 big = shares_->fileBySha1(sha1Of(patternBytes(16 << 20, 4)))->index;

  QTcpSocket s;
  s.setReadBufferSize(64 * 1024);  // do not drain: the upload stays busy
  s.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(s.waitForConnected(5000));
  s.write(get("/get/" + QByteArray::number(big) + "/big.bin"));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto ids = uploads_->uploadIds();
        return !ids.isEmpty() && uploads_->upload(ids.front())->state == UploadState::Sending;
      },
      5000));
  const int id = uploads_->uploadIds().front();
  EXPECT_EQ(uploads_->activeCount(), 1);
  EXPECT_TRUE(uploads_->cancel(id));
  EXPECT_EQ(uploads_->upload(id)->state, UploadState::Cancelled);
  EXPECT_FALSE(uploads_->cancel(id));
  // Drain what is in flight until the close shows.
  EXPECT_TRUE(waitUntil(
      [&] {
        s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
      },
      5000));
  uploads_->clearFinished();
  EXPECT_TRUE(uploads_->uploadIds().isEmpty());
}

// A body larger than the kernel's socket buffers, read slowly, from an odd
// offset: the sender fills the socket, waits for room and resumes, with every
// byte in place; a second range follows on the same connection.
TEST_F(UploadTest, LargeRangesArriveIntactThroughAFullSocket) {
  const QByteArray big = patternBytes(12 << 20, 5);
  ASSERT_TRUE(writeFile(root_.filePath("Downloads/big.bin"), big));
  shares_->rescan();
  ASSERT_TRUE(waitUntil([&] { return shares_->pendingHashCount() == 0; }, 10000));
  const quint32 index = shares_->fileBySha1(sha1Of(big))->index;

  QTcpSocket s;
  s.setReadBufferSize(256 * 1024);  // the reader lags behind the sender
  s.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(s.waitForConnected(5000));
  QByteArray pending;
  const QByteArray target = "/get/" + QByteArray::number(index) + "/big.bin";
  s.write(get(target, "Range: bytes=12345-\r\n"));
  auto r = readResponse(s, pending, false, 15000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 206);
  EXPECT_TRUE(r->body == big.mid(12345)) << r->body.size();
  s.write(get(target, "Range: bytes=7-70006\r\n"));
  r = readResponse(s, pending);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body == big.mid(7, 70000));
}

TEST_F(UploadTest, AReaderThatVanishesMidBodyFailsOnlyItsUpload) {
  const QByteArray big = patternBytes(12 << 20, 6);
  ASSERT_TRUE(writeFile(root_.filePath("Downloads/big.bin"), big));
  shares_->rescan();
  ASSERT_TRUE(waitUntil([&] { return shares_->pendingHashCount() == 0; }, 10000));
  const quint32 index = shares_->fileBySha1(sha1Of(big))->index;
  {
    QTcpSocket s;
    s.setReadBufferSize(64 * 1024);
    s.connectToHost(QHostAddress::LocalHost, listener_->port());
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write(get("/get/" + QByteArray::number(index) + "/big.bin"));
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
      got += s.readAll();
      return got.size() > 100000;
    }));
    s.abort();  // gone without a word, the kernel's buffers still full
  }
  ASSERT_TRUE(waitUntil([&] {
    const auto ids = uploads_->uploadIds();
    return !ids.isEmpty() && uploads_->upload(ids.back())->state == UploadState::Failed;
  }));
  // The server goes on serving.
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, listener_->port());
  ASSERT_TRUE(s.waitForConnected(5000));
  QByteArray pending;
  s.write(get(byIndex(), "Range: bytes=0-99\r\n"));
  const auto r = readResponse(s, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, data_.left(100));
}

TEST_F(UploadTest, AnswersAPushWithGivThenServes) {
  uploads_->setServentId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
  QTcpSocket* pushed = nullptr;
  LoopbackListener requester([&](QTcpSocket* s) { pushed = s; });
  ASSERT_TRUE(uploads_->pushRequested(index_, requester.hostPort()));
  ASSERT_TRUE(waitUntil([&] { return pushed && pushed->bytesAvailable() > 0; }, 5000));
  QByteArray giv;
  ASSERT_TRUE(waitUntil(
      [&] {
        giv += pushed->readAll();
        return giv.endsWith("\n\n");
      },
      5000));
  const auto line = parseGiv(giv);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->index, index_);
  EXPECT_EQ(line->serventId.toHex(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(line->name, "Band - Tune.mp3");

  QByteArray pending;
  pushed->write(get(formatN2RTarget(sha1Of(data_)), "Range: bytes=5-9\r\n"));
  const auto r = readResponse(*pushed, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 206);
  EXPECT_EQ(r->body, data_.mid(5, 5));
  delete pushed;
}

TEST_F(UploadTest, APushByHashWithIndexZeroIsServedByUrn) {
  uploads_->setServentId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
  QTcpSocket* pushed = nullptr;
  LoopbackListener requester([&](QTcpSocket* s) { pushed = s; });
  // The push other servents send when they know the file only by its hash.
  const quint32 hashOnly = index_ == 0 ? 0xFFFFFFFFu : 0;
  ASSERT_TRUE(uploads_->pushRequested(hashOnly, requester.hostPort()));
  QByteArray giv;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (pushed) giv += pushed->readAll();
        return giv.endsWith("\n\n");
      },
      5000));
  const auto line = parseGiv(giv);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->index, hashOnly);
  QByteArray pending;
  pushed->write(get(formatN2RTarget(sha1Of(data_))));
  const auto r = readResponse(*pushed, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, data_);
  delete pushed;
}

// Browse host: the whole share as query hits, read back by the browsing side.
TEST_F(UploadTest, BrowseHostListsTheWholeShare) {
  uploads_->setServentId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
  BrowseHostClient client;
  QList<SearchHit> files;
  QString error = QStringLiteral("not finished");
  QObject::connect(&client, &BrowseHostClient::finished,
                   [&](const QList<SearchHit>& f, const QString& e) {
                     files = f;
                     error = e;
                   });
  ASSERT_TRUE(client.browse(listener_->hostPort()));
  ASSERT_TRUE(waitUntil([&] { return error != QStringLiteral("not finished"); }, 5000));
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].file.name, QStringLiteral("Band - Tune.mp3"));
  EXPECT_EQ(files[0].file.sha1, sha1Of(data_));
  EXPECT_EQ(files[0].file.size, static_cast<quint64>(data_.size()));
  EXPECT_EQ(files[0].source.port, listener_->port());
  EXPECT_EQ(files[0].source.serventId.toHex(), "0123456789abcdef0123456789abcdef");

  // A plain request for "/" is not a browse: no list.
  EXPECT_FALSE(exchange(listener_->port(), get("/")).startsWith("HTTP/1.1 200"));
}

TEST_F(UploadTest, BrowseOfAHostileAnswerEndsWithAnError) {
  struct Case {
    const char* what;
    QByteArray answer;
  };
  const Case cases[] = {
      {"refusal", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"huge length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/x-gnutella-packets\r\n"
       "Content-Length: 99999999999\r\n\r\n"},
      {"not packets", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi"},
      {"corrupt deflate",
       "HTTP/1.1 200 OK\r\nContent-Type: application/x-gnutella-packets\r\n"
       "Content-Encoding: deflate\r\nContent-Length: 4\r\n\r\nabcd"},
      {"garbage head", "\x01\x02\x03\r\n\r\n"},
  };
  for (const Case& c : cases) {
    LoopbackListener hostile([&](QTcpSocket* s) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, &c] {
        s->readAll();
        s->write(c.answer);
        s->disconnectFromHost();
      });
    });
    BrowseHostClient client;
    QString error;
    bool finished = false;
    QObject::connect(&client, &BrowseHostClient::finished,
                     [&](const QList<SearchHit>& files, const QString& e) {
                       finished = true;
                       error = e;
                       EXPECT_TRUE(files.isEmpty()) << c.what;
                     });
    ASSERT_TRUE(client.browse(hostile.hostPort()));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 5000)) << c.what;
    EXPECT_FALSE(error.isEmpty()) << c.what;
  }
}

}  // namespace
}  // namespace velmora::netcore
