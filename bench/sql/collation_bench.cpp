// Collation and LIKE throughput: the engine's comparison (rank fast path with
// ICU fallback) beside plain ICU collation on the same strings.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/collation.h"

namespace {

std::vector<std::string> MakeNames(bool non_ascii) {
  std::mt19937 rng(42);
  const std::vector<std::string> parts = {
      "Artist", "album", "Track", "01", "live", "Remix", non_ascii ? "Caf\xC3\xA9" : "Cafe",
      "mp3",    "-",     " "};
  std::vector<std::string> names;
  for (int i = 0; i < 1024; ++i) {
    std::string name;
    for (int k = 0; k < 5; ++k) name += parts[rng() % parts.size()];
    names.push_back(name);
  }
  return names;
}

void BM_EngineCompare(benchmark::State& state) {
  const auto names = MakeNames(state.range(0) != 0);
  const velmora::TCollation collation("en_US");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collation.Compare(names[i % 1024], names[(i + 7) % 1024]));
    ++i;
  }
}
BENCHMARK(BM_EngineCompare)->Arg(0)->Arg(1);

void BM_EngineCompareNoCase(benchmark::State& state) {
  const auto names = MakeNames(state.range(0) != 0);
  const velmora::TCollation collation("en_US");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collation.CompareNoCase(names[i % 1024], names[(i + 7) % 1024]));
    ++i;
  }
}
BENCHMARK(BM_EngineCompareNoCase)->Arg(0)->Arg(1);

void BM_IcuCompare(benchmark::State& state) {
  const auto names = MakeNames(state.range(0) != 0);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale("en_US"), status));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collator->compareUTF8(names[i % 1024], names[(i + 7) % 1024], status));
    ++i;
  }
}
BENCHMARK(BM_IcuCompare)->Arg(0)->Arg(1);

void BM_Like(benchmark::State& state) {
  const auto names = MakeNames(false);
  const velmora::TCollation collation("en_US");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collation.Like(names[i % 1024], "%live%Remix%", state.range(0) != 0));
    ++i;
  }
}
BENCHMARK(BM_Like)->Arg(0)->Arg(1);

void BM_LikeManyPercent(benchmark::State& state) {
  const velmora::TCollation collation("en_US");
  std::string pattern;
  for (int k = 0; k < 20; ++k) pattern += "%a";
  pattern += "b";
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(collation.Like(text, pattern, false));
}
BENCHMARK(BM_LikeManyPercent)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
