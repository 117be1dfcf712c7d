// Per-message costs of the overlay: query hit encode/parse (with XML
// metadata), routing table build and lookup, and a compressed message stream
// through deflate, inflate and the framer.
#include <benchmark/benchmark.h>

#include <QCryptographicHash>

#include "net/core/deflate_stream.h"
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

}  // namespace
}  // namespace velmora::netcore

BENCHMARK_MAIN();
