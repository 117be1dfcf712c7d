// Host cache files, web cache responses, and the bounded routing tables.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "net/core/host_cache.h"
#include "net/core/route_table.h"
#include "net/core/web_cache_client.h"

namespace velmora::netcore {
namespace {

void writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(HostCacheFile, LoadKeepsValidPublicHostsAndSaveWritesOnePerLine) {
  QTemporaryDir dir;
  const QString path = dir.filePath("cache.net");
  writeFile(path,
            "1.2.3.4:6346\r\n"
            "garbage\r\n"
            "5.6.7.8:6347 1699999999 extra\n"  // trailing fields are ignored
            "1.2.3.4:6346\r\n"                 // duplicate
            "192.168.1.9:6346\r\n"             // private
            "127.0.0.1:6346\r\n"               // loopback
            "9.9.9.9:0\r\n"                    // port 0
            "9.9.9.9:70000\r\n"                // port out of range
            "1.2:6346\r\n"                     // shorthand address
            "224.0.0.1:6346\r\n"               // multicast
            "\r\n# comment\r\n"
            "8.8.4.4:1");
  HostCache cache;
  ASSERT_TRUE(cache.load(HostCache::Kind::Node, path));
  QStringList hosts;
  for (const HostAddress& h : cache.hosts(HostCache::Kind::Node)) hosts << h.toString();
  EXPECT_EQ(hosts, QStringList({"1.2.3.4:6346", "5.6.7.8:6347", "8.8.4.4:1"}));

  const QString out = dir.filePath("saved.net");
  ASSERT_TRUE(cache.save(HostCache::Kind::Node, out));
  EXPECT_EQ(readFile(out), QByteArray("1.2.3.4:6346\r\n5.6.7.8:6347\r\n8.8.4.4:1\r\n"));

  // Private addresses are kept when asked for (test networks on one machine).
  HostCache local(true);
  ASSERT_TRUE(local.load(HostCache::Kind::Ultra, path));
  EXPECT_EQ(local.size(HostCache::Kind::Ultra), 5);

  EXPECT_TRUE(cache.load(HostCache::Kind::Node, dir.filePath("missing.net")));
  EXPECT_FALSE(cache.save(HostCache::Kind::Node, dir.filePath("no/such/dir/x.net")));
}

TEST(HostCacheFile, NewestFirstAndBounded) {
  HostCache cache;
  for (int i = 0; i < HostCache::kMaxUltrapeers + 10; ++i) {
    ASSERT_TRUE(cache.addHost(
        HostCache::Kind::Ultra,
        {QHostAddress(QStringLiteral("20.0.%1.%2").arg(i / 250).arg(i % 250 + 1)), 6346}));
  }
  EXPECT_EQ(cache.size(HostCache::Kind::Ultra), HostCache::kMaxUltrapeers);
  cache.addHost(HostCache::Kind::Ultra,
                {QHostAddress("20.0.0.1"), 6346});  // seen again: to the front
  EXPECT_EQ(cache.hosts(HostCache::Kind::Ultra).first().toString(),
            QStringLiteral("20.0.0.1:6346"));
  cache.demoteHost(HostCache::Kind::Ultra, {QHostAddress("20.0.0.1"), 6346});  // failed: last
  EXPECT_EQ(cache.hosts(HostCache::Kind::Ultra).last().toString(), QStringLiteral("20.0.0.1:6346"));
  EXPECT_EQ(cache.size(HostCache::Kind::Ultra), HostCache::kMaxUltrapeers);
}

TEST(WebCacheFile, AcceptsOnlyPlainHttpUrls) {
  QTemporaryDir dir;
  const QString path = dir.filePath("webcache.net");
  writeFile(path,
            "http://cache.example.org/gwc.php\r\n"
            "https://other.example.net/\r\n"
            "HTTP://CACHE.EXAMPLE.ORG/gwc.php\r\n"  // same URL in other case
            "ftp://files.example.org/\r\n"
            "file:///etc/passwd\r\n"
            "http://user:pw@example.org/\r\n"
            "not a url\r\n"
            "http://192.168.1.1/admin\r\n"  // a cache must not point into our network
            "http://localhost:8080/\r\n");
  HostCache cache;
  ASSERT_TRUE(cache.load(HostCache::Kind::Web, path));
  EXPECT_EQ(cache.webCaches(),
            QStringList({"http://cache.example.org/gwc.php", "https://other.example.net/"}));
  HostCache local(true);
  ASSERT_TRUE(local.load(HostCache::Kind::Web, path));
  EXPECT_EQ(local.webCaches().size(), 4);

  const QString out = dir.filePath("out.net");
  ASSERT_TRUE(cache.save(HostCache::Kind::Web, out));
  EXPECT_EQ(readFile(out),
            QByteArray("http://cache.example.org/gwc.php\r\nhttps://other.example.net/\r\n"));
}

TEST(WebCacheResponse, ReadsHostAndCacheLines) {
  const auto result = WebCacheClient::parse(
      "I|pong|SomeCache 1.0\n"
      "H|1.2.3.4:6346|120|x\n"
      "h|5.6.7.8:6347\n"
      "H|bogus\n"
      "U|http://more.example.org/cache|3600\n"
      "U|javascript:alert(1)\n"
      "9.9.9.9:6346\n");
  ASSERT_EQ(result.hosts.size(), 3);
  EXPECT_EQ(result.hosts[0].toString(), QStringLiteral("1.2.3.4:6346"));
  EXPECT_EQ(result.hosts[2].toString(), QStringLiteral("9.9.9.9:6346"));
  EXPECT_EQ(result.caches, QStringList({"http://more.example.org/cache"}));
}

TEST(GuidRouteTable, DuplicatesExpiryAndClosedRoutes) {
  GuidRouteTable table(1000, 3);
  EXPECT_TRUE(table.add("g1", 1, 0));
  EXPECT_FALSE(table.add("g1", 2, 10));  // duplicate keeps the first route
  EXPECT_EQ(table.find("g1", 20), 1);
  EXPECT_EQ(table.find("g1", 700), 1);   // rotated into the previous generation
  EXPECT_EQ(table.find("g1", 1300), 0);  // forgotten after its lifetime
  EXPECT_TRUE(table.add("g2", 5, 1300));
  table.removeNode(5);
  EXPECT_EQ(table.find("g2", 1310), -1);  // still a known GUID, but routes nowhere
  EXPECT_FALSE(table.add("g2", 6, 1320));

  // Bounded size: a flood of new GUIDs never holds more than two generations.
  GuidRouteTable small(1'000'000, 100);
  for (int i = 0; i < 10'000; ++i) small.add(QByteArray::number(i), 1, 0);
  EXPECT_LE(small.size(), 200);
}

TEST(PongCacheAndBuckets, Basics) {
  PongCache cache;
  Pong a;
  a.address = QHostAddress("1.1.1.1");
  a.port = 1;
  Pong b = a;
  b.port = 2;
  cache.add(a, 1, 0);
  cache.add(b, 2, 10);
  cache.add(a, 3, 20);  // same host again: one entry, now the newest
  EXPECT_EQ(cache.size(), 2);
  auto picked = cache.pick(5, 0, 30);
  ASSERT_EQ(picked.size(), 2);
  EXPECT_EQ(picked[0].port, 1);
  EXPECT_EQ(cache.pick(5, 3, 30).size(), 1);  // not back to where it came from
  EXPECT_TRUE(cache.pick(5, 0, PongCache::kLifetimeMs + 100).isEmpty());

  TokenBucket bucket(10.0, 3.0);
  EXPECT_TRUE(bucket.take(0));
  EXPECT_TRUE(bucket.take(0));
  EXPECT_TRUE(bucket.take(0));
  EXPECT_FALSE(bucket.take(0));
  EXPECT_TRUE(bucket.take(100));  // one token back after 100 ms
  EXPECT_FALSE(bucket.take(100));
}

}  // namespace
}  // namespace velmora::netcore
