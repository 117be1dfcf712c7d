// How the core turns query hits into results: grouping by urn:sha1 (or name
// and size), host counting, metadata arriving late, and the bounds that keep
// a flood of hits from growing memory. Hits are fed in as the overlay would
// deliver them; no socket is opened.
#include "net/gnuc_core.h"
#include "net/gnucdna_events.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>

namespace velmora::net {
namespace {

using netcore::SearchHit;

SearchHit hitOf(const QString& name, quint64 size, QByteArray sha1, int host,
                QHash<QString, QString> metadata = {}) {
  SearchHit hit;
  hit.file.name = name;
  hit.file.size = size;
  hit.file.sha1 = std::move(sha1);
  hit.file.index = 1;
  hit.file.schema = metadata.isEmpty() ? QString() : QStringLiteral("audio");
  hit.file.metadata = std::move(metadata);
  hit.source.address = QHostAddress(QStringLiteral("127.0.0.%1").arg(1 + host % 200));
  hit.source.port = static_cast<quint16>(6000 + host);
  return hit;
}

class ResultGroupingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureApp();
    GnucCoreOptions options;
    options.dataRoot = root.path();
    options.listenAddress = QHostAddress::LocalHost;
    options.listenPort = 0;
    core = std::make_unique<GnucCore>(options);
    sink.OnResult = [this](auto, std::int32_t s, std::int32_t r) { results.emplace_back(s, r); };
    sink.OnUpdate = [this](auto, std::int32_t s, std::int32_t r) { updates.emplace_back(s, r); };
    search = core->GetSearch();
    sink.Connect(search);
    searchId = search->SearchStart(QStringLiteral("anything"));
  }
  void feed(const SearchHit& hit) {
    emit core->node().searchHit(core->overlaySearchId(searchId), hit);
  }
  void deliver() { QCoreApplication::processEvents(); }

  QTemporaryDir root;
  std::unique_ptr<GnucCore> core;
  std::shared_ptr<IGnucDNASearch> search;
  TGnucDNAISearchEvent sink;
  int searchId = -1;
  std::vector<std::pair<int, int>> results, updates;
};

TEST_F(ResultGroupingTest, HitsGroupByHashElseByNameAndSize) {
  const QByteArray sha1(20, '\x11');
  feed(hitOf("Song.mp3", 1000, sha1, 1));
  feed(hitOf("song copy.mp3", 1000, sha1, 2));  // same hash, other name: same file
  feed(hitOf("song copy.mp3", 1000, sha1, 2));  // same host again: nothing new
  feed(hitOf("Plain.txt", 50, {}, 1));
  feed(hitOf("PLAIN.TXT", 50, {}, 3));  // no hash: name (any case) and size
  feed(hitOf("plain.txt", 51, {}, 4));  // other size: another file
  feed(hitOf("  ", 10, {}, 5));         // no name: dropped
  deliver();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(updates.size(), 2u);
  const int song = results[0].second;
  EXPECT_EQ(search->ResultFileName(searchId, song), QStringLiteral("Song.mp3"));
  EXPECT_EQ(search->ResultHostTotal(searchId, song), 2);
  EXPECT_EQ(search->ResultHostTotal(searchId, results[1].second), 2);
  EXPECT_EQ(search->ResultHostTotal(searchId, results[2].second), 1);
  EXPECT_EQ(search->ResultFileSize(searchId, results[2].second), 51);
}

TEST_F(ResultGroupingTest, AnArtistArrivingLaterUpdatesTheResult) {
  const QByteArray sha1(20, '\x22');
  feed(hitOf("track.mp3", 4000, sha1, 1));
  deliver();
  ASSERT_EQ(results.size(), 1u);
  const int id = results[0].second;
  EXPECT_EQ(search->ResultSchemaId(searchId, id), kSchemaNone);
  feed(hitOf("track.mp3", 4000, sha1, 1, {{"artist", "Late Artist"}, {"title", "Track"}}));
  deliver();
  ASSERT_EQ(updates.size(), 1u);  // same host, but new metadata
  EXPECT_EQ(search->ResultSchemaId(searchId, id), kSchemaAudio);
  EXPECT_EQ(search->ResultAttributeText(searchId, id, kAttributeArtist),
            QStringLiteral("Late Artist"));
  EXPECT_EQ(search->ResultAttributeText(searchId, id, 999), QString());
}

TEST_F(ResultGroupingTest, FloodsAreBoundedAndSizesClamped) {
  const QByteArray sha1(20, '\x33');
  for (int host = 0; host < 200; ++host) feed(hitOf("popular.bin", 5'000'000'000ull, sha1, host));
  for (int i = 0; i < 2100; ++i) feed(hitOf(QStringLiteral("file %1").arg(i), 10, {}, 1));
  deliver();
  EXPECT_EQ(results.size(), 2000u);
  EXPECT_EQ(search->ResultHostTotal(searchId, results[0].second), 64);
  EXPECT_EQ(search->ResultFileSize(searchId, results[0].second),
            std::numeric_limits<std::int32_t>::max());
}

TEST_F(ResultGroupingTest, AnEndedSearchKeepsNothing) {
  feed(hitOf("a.mp3", 10, {}, 1));
  const int overlayId = core->overlaySearchId(searchId);
  search->SearchEnd(searchId);
  deliver();
  emit core->node().searchHit(overlayId, hitOf("b.mp3", 10, {}, 2));
  deliver();
  // The event queued before the end still arrives, but finds nothing.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THROW(search->ResultFileName(searchId, results[0].second), EDispatchError);
  EXPECT_THROW(search->ResultDownload(searchId, results[0].second), EDispatchError);
  search->SearchEnd(searchId);  // twice is harmless
}

}  // namespace
}  // namespace velmora::net
