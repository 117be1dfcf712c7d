#include "net/live_update.h"
#include "net/inet.h"
#include "net/startup_data.h"
#include "qt_app.h"
#include "scripted_http_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace velmora::net {
namespace {

using testing::ScriptedHttpServer;

class LiveUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live = std::make_unique<TLiveUpdate>();
    live->OnComplete = [this](const QString& name, const QString& text) {
      reports << name + QStringLiteral(" done: ") + text;
    };
    live->OnFailed = [this](const QString& name) { reports << name + QStringLiteral(" failed"); };
  }
  bool WaitForReports(int count) {
    return QTest::qWaitFor([&] { return reports.size() >= count; }, 10000);
  }

  // The application comes first: a server made before it has no event loop to accept on.
  QCoreApplication& app = testing::ensureApp();
  ScriptedHttpServer server;
  std::unique_ptr<TLiveUpdate> live;
  QStringList reports;
};

TEST_F(LiveUpdateTest, OnlyAWholeSuccessfulBodyCountsAsDone) {
  const struct {
    const char* name;
    QByteArray raw;
    const char* report;
  } cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", "length done: hello"},
      {"nolength", "HTTP/1.0 200 OK\r\n\r\nupdatecaches=7\r\n",
       "nolength done: updatecaches=7\r\n"},
      {"empty", "HTTP/1.0 204 No Content\r\n\r\n", "empty done: "},
      {"notfound", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
       "notfound failed"},
      {"servererror", "HTTP/1.0 500 Oops\r\n\r\nupdatecaches=9", "servererror failed"},
      {"cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", "cut failed"},
      {"huge", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(TInet::kMaxBodyBytes + 1, 'x'),
       "huge failed"},
  };
  for (const auto& c : cases) {
    reports.clear();
    const QString path = QStringLiteral("/data/%1.txt").arg(QLatin1String(c.name));
    server.answer(path, c.raw);
    ASSERT_TRUE(live->Fetch(QLatin1String(c.name), server.base() + path));
    ASSERT_TRUE(WaitForReports(1)) << c.name;
    QTest::qWait(20);  // no second report follows
    EXPECT_EQ(reports, QStringList(QLatin1String(c.report))) << c.name;
    EXPECT_FALSE(live->IsRunning(QLatin1String(c.name)));
  }
}

TEST_F(LiveUpdateTest, UnreachableServerFails) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  ASSERT_TRUE(live->Fetch("startup", QStringLiteral("127.0.0.1:%1/data/startup.txt").arg(port)));
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(reports, QStringList("startup failed"));
}

TEST_F(LiveUpdateTest, ASecondFetchOfTheSameNameWhileTheFirstRunsIsIgnored) {
  server.answer("/data/startup.txt", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none");
  server.answer("/data/other.txt", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
  server.hold("/data/startup.txt");
  ASSERT_TRUE(live->Fetch("startup", server.base() + "/data/startup.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
  EXPECT_FALSE(live->Fetch("startup", server.base() + "/data/other.txt"));
  EXPECT_TRUE(live->IsRunning("startup"));
  server.release("/data/startup.txt");
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(reports, QStringList("startup done: one"));
  EXPECT_EQ(server.requests(), QStringList("/data/startup.txt"));
  // Once reported, the name can be fetched again.
  EXPECT_TRUE(live->Fetch("startup", server.base() + "/data/other.txt"));
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_EQ(reports.last(), "startup done: two");
}

TEST_F(LiveUpdateTest, FetchesStillRunningWhenTheOwnerGoesNeverReport) {
  server.hold("/data/startup.txt");
  server.answer("/data/startup.txt", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none");
  ASSERT_TRUE(live->Fetch("startup", server.base() + "/data/startup.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
  live.reset();
  server.release("/data/startup.txt");
  QTest::qWait(200);
  EXPECT_TRUE(reports.isEmpty());
}

TEST_F(LiveUpdateTest, HandlersMayStartFurtherFetches) {
  server.answer("/data/startup.txt", "HTTP/1.0 200 OK\r\n\r\nupdatecaches=2");
  server.answer("/data/cachedefault.net", "HTTP/1.0 200 OK\r\n\r\n127.0.0.1:6346");
  live->OnComplete = [this](const QString& name, const QString& text) {
    reports << name + QStringLiteral(" done: ") + text;
    if (name == "startup") live->Fetch("cachedefault", SeedUrl(server.base(), "cachedefault"));
  };
  ASSERT_TRUE(live->Fetch("startup", StartupUrl(server.base())));
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_EQ(reports,
            QStringList({"startup done: updatecaches=2", "cachedefault done: 127.0.0.1:6346"}));
}

TEST(StartupDataTest, MarkersVersionsAddressesAndSeeds) {
  const struct {
    const char* text;
    bool over;
  } firstrun[] = {{"f", true}, {"f\r\n", true}, {" \tf \n", true}, {"F", false},
                  {"", false}, {"ff", false},   {"f x", false}};
  for (const auto& c : firstrun) EXPECT_EQ(IsFirstRunOver(c.text), c.over) << c.text;

  const struct {
    const char* text;
    const char* value;
  } startup[] = {{"updatecaches=7\r\n", "7"},
                 {"news=x\r\nUpdateCaches = 3\r\n", " 3"},  // the key is trimmed, the value not
                 {"news=x", ""},
                 {"", ""},
                 {"updatecaches=a=b", "a=b"}};
  for (const auto& c : startup) EXPECT_EQ(UpdateCachesValue(c.text), c.value) << c.text;

  EXPECT_EQ(StartupUrl("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/data/startup.txt");
  EXPECT_EQ(FirstRunUrl("updates.example.org"), "http://updates.example.org/data/firstrun.txt");
  EXPECT_EQ(SeedUrl("https://u.example.org", "webcachedefault"),
            "https://u.example.org/data/webcachedefault.net");

  QTemporaryDir dir;
  const QString root = dir.path() + "/";
  ASSERT_TRUE(QDir().mkpath(root + "Data"));
  EXPECT_TRUE(SaveCacheSeed(root, "ultracachedefault", "127.0.0.1:7000\r\n"));
  QFile seed(root + "Data/ultracachedefault.net");
  ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
  EXPECT_EQ(seed.readAll(), "127.0.0.1:7000\r\n");
  // Only the three seeds' names ever become a file.
  EXPECT_FALSE(SaveCacheSeed(root, "../../evil", "x"));
  EXPECT_FALSE(SaveCacheSeed(root, "startup", "x"));
}

}  // namespace
}  // namespace velmora::net
