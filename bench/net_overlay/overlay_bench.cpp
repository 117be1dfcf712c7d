// Per-message costs of the overlay: query hit encode/parse (with XML
// metadata), routing table build and lookup, and a compressed message stream
// through deflate, inflate and the framer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <memory>
#include <vector>

#include "net/core/deflate_stream.h"
#include "net/core/gnutella_node.h"
#include "net/core/message.h"
#include "net/core/qrp.h"
#include "net/core/query.h"
#include "net/core/urn.h"

namespace velmora::netcore {
namespace {

QueryHit makeHit(int files) {
  QueryHit hit;
  hit.port = 6346;
  hit.address = QHostAddress("1.2.3.4");
  hit.vendor = "VELM";
  hit.serventId = newGuid();
  for (int i = 0; i < files; ++i) {
    HitFile f;
    f.index = static_cast<quint32>(i);
    f.size = 4'000'000 + static_cast<quint64>(i);
    f.name = QStringLiteral("Artist %1 - Some Song Title %1.mp3").arg(i);
    f.sha1 = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1);
    f.schema = QStringLiteral("audio");
    f.metadata = {{"title", QStringLiteral("Some Song Title %1").arg(i)},
                  {"artist", QStringLiteral("Artist %1").arg(i)}};
    hit.files.append(f);
  }
  return hit;
}

void BM_EncodeQueryHit(benchmark::State& state) {
  const QueryHit hit = makeHit(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encodeQueryHit(hit));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeQueryHit)->Arg(1)->Arg(10);

void BM_ParseQueryHit(benchmark::State& state) {
  const QByteArray payload = encodeQueryHit(makeHit(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(parseQueryHit(payload));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_ParseQueryHit)->Arg(1)->Arg(10);

void BM_BuildRoutingTable(benchmark::State& state) {
  QStringList names;
  QStringList urns;
  for (int i = 0; i < state.range(0); ++i) {
    names << QStringLiteral("Artist %1 - Some Song Title %1.mp3").arg(i);
    urns << sha1ToUrn(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1));
  }
  for (auto _ : state) benchmark::DoNotOptimize(buildQrpUpdate(names, urns));
}
BENCHMARK(BM_BuildRoutingTable)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_RoutingTableLookup(benchmark::State& state) {
  QStringList names;
  for (int i = 0; i < 1000; ++i) names << QStringLiteral("Artist %1 - Title %1.mp3").arg(i);
  QrpTable table;
  for (const QByteArray& payload : buildQrpUpdate(names, {})) table.apply(payload, nullptr);
  const QString query = QStringLiteral("artist title 517");
  for (auto _ : state) benchmark::DoNotOptimize(table.mayMatch(query, {}));
}
BENCHMARK(BM_RoutingTableLookup);

// One batch of 100 queries through a compressed connection and back into messages.
void BM_CompressedStream(benchmark::State& state) {
  Query query;
  query.text = QStringLiteral("some song title");
  QByteArray batch;
  for (int i = 0; i < 100; ++i) {
    batch += encodeMessage(makeMessage(MessageType::Query, 4, encodeQuery(query)));
  }
  DeflateStream out;
  InflateStream in;
  MessageFramer framer;
  for (auto _ : state) {
    in.feed(out.compress(batch));
    QByteArray plain;
    while (in.hasPendingInput()) in.take(&plain, 256 * 1024);
    framer.append(plain);
    GnutellaMessage m;
    int count = 0;
    while (framer.next(&m, nullptr) == MessageFramer::Result::Message) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetBytesProcessed(state.iterations() * batch.size());
}
BENCHMARK(BM_CompressedStream);

class OneFileShare : public ShareProvider {
 public:
  QList<HitFile> match(const QString& keywords, const QList<QByteArray>&, int) const override {
    return keywords.contains(QLatin1String("needle")) ? QList<HitFile>{file} : QList<HitFile>{};
  }
  QStringList routingKeywords() const override { return {file.name}; }
  quint32 sharedFileCount() const override { return 1; }
  quint32 sharedKilobytes() const override { return 1; }
  HitFile file = [] {
    HitFile f = makeHit(1).files.first();
    f.name = QStringLiteral("Needle Song.mp3");
    return f;
  }();
};

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Time from search() to the first hit in an overlay of 3 ultrapeers and 17
// leaves on loopback, the file two ultrapeer hops away from the searcher.
void BM_SearchLatency20Nodes(benchmark::State& state) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "bench_overlay";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives until exit
  }
  auto makeNode = [](UltrapeerMode mode) {
    NodeSettings settings;
    settings.listenAddress = QHostAddress::LocalHost;
    settings.mode = mode;
    settings.allowPrivateAddresses = true;
    auto node = std::make_unique<GnutellaNode>(settings);
    node->listen();
    return node;
  };
  std::vector<std::unique_ptr<GnutellaNode>> ups;
  std::vector<std::unique_ptr<GnutellaNode>> leaves;
  for (int i = 0; i < 3; ++i) ups.push_back(makeNode(UltrapeerMode::Ultrapeer));
  ups[0]->connectTo(QHostAddress::LocalHost, ups[1]->listenPort());
  ups[1]->connectTo(QHostAddress::LocalHost, ups[2]->listenPort());
  OneFileShare share;
  for (int i = 0; i < 17; ++i) {
    leaves.push_back(makeNode(UltrapeerMode::Leaf));
    if (i == 16) leaves.back()->setShareProvider(&share);
    // The searcher (leaf 0) hangs off the first ultrapeer, the sharer off the last.
    const int up = i == 0 ? 0 : (i == 16 ? 2 : i % 3);
    leaves.back()->connectTo(QHostAddress::LocalHost, ups[static_cast<size_t>(up)]->listenPort());
  }
  const bool linked = spinUntil(
      [&] {
        for (const auto& leaf : leaves) {
          if (!leaf->isConnected()) return false;
        }
        return ups[0]->connectedCount() >= 2 && ups[2]->connectedCount() >= 2;
      },
      10000);
  if (!linked) {
    state.SkipWithError("overlay did not form");
    return;
  }
  spinUntil([] { return false; }, 300);  // routing tables settle
  GnutellaNode& searcher = *leaves.front();
  bool hit = false;
  QObject::connect(&searcher, &GnutellaNode::searchHit, [&](int, const SearchHit&) { hit = true; });
  for (auto _ : state) {
    hit = false;
    const auto start = std::chrono::steady_clock::now();
    const int id = searcher.search(QStringLiteral("needle song"));
    if (!spinUntil([&] { return hit; }, 5000)) {
      state.SkipWithError("no result");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    searcher.endSearch(id);
    // Ultrapeers rate-limit a leaf's queries; pace them like a user would.
    spinUntil([] { return false; }, 250);
  }
}
BENCHMARK(BM_SearchLatency20Nodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace velmora::netcore

BENCHMARK_MAIN();
