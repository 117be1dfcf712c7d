// PPMd packing (BLOB levels 2 and 3) over generated prose, an SQL dump and a
// server log: pack and unpack speed, and the packed size as a counter.
//
//   bench_ppmd [benchmark flags]          Google Benchmark run (800,000-byte texts)
//   bench_ppmd --write-corpus DIR [SIZE]  writes the texts to DIR
//   bench_ppmd --measure FILE ORDER MB CHUNK
//                                         prints "packed-bytes pack-s unpack-s" (best of 3,
//                                         processor seconds)
// ppmd_vs_7z.sh uses the last two to set the sizes and times beside 7z's PPMd.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/ppmd_codec.h"
#include "sample_texts.h"

namespace {

using namespace velmora;

constexpr std::size_t kSampleSize = 800'000;

struct Level {
  int order;
  int memoryMb;
  std::size_t chunkSize;
};
constexpr Level kLevels[] = {{ppmd::kDefaultOrder, ppmd::kDefaultMemoryMb, ppmd::kDefaultChunkSize},
                             {ppmd::kMaxOrderLevel, ppmd::kMaxMemoryMbLevel, ppmd::kMaxChunkSize}};

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::vector<bench::SampleText>& Samples() {
  static const std::vector<bench::SampleText> samples = bench::MakeSampleTexts(kSampleSize);
  return samples;
}

void BM_Pack(benchmark::State& state) {
  const auto& sample = Samples()[static_cast<std::size_t>(state.range(0))];
  const Level& level = kLevels[state.range(1)];
  std::vector<std::uint8_t> packed;
  for (auto _ : state) {
    if (!ppmd::Pack(AsBytes(sample.bytes), level.order, level.memoryMb, level.chunkSize, packed)) {
      state.SkipWithError("pack failed");
    }
  }
  state.SetLabel(sample.name);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));
  state.counters["packed"] = static_cast<double>(packed.size());
}

void BM_Unpack(benchmark::State& state) {
  const auto& sample = Samples()[static_cast<std::size_t>(state.range(0))];
  const Level& level = kLevels[state.range(1)];
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> plain;
  ppmd::Pack(AsBytes(sample.bytes), level.order, level.memoryMb, level.chunkSize, packed);
  for (auto _ : state) {
    if (!ppmd::Unpack(packed, sample.bytes.size(), plain)) state.SkipWithError("unpack failed");
  }
  state.SetLabel(sample.name);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));
}

BENCHMARK(BM_Pack)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

int WriteCorpus(const char* dir, std::size_t size) {
  for (const auto& sample : bench::MakeSampleTexts(size)) {
    std::ofstream out(std::string(dir) + "/" + sample.name, std::ios::binary);
    out << sample.bytes;
    if (!out) return 1;
  }
  return 0;
}

// Processor time, not wall time: the machine may be shared with other work.
double Seconds(std::clock_t since) {
  return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

int Measure(const char* file, int order, int memoryMb, std::size_t chunkSize) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> plain;
  double packSeconds = 1e9;
  double unpackSeconds = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::clock_t start = std::clock();
    if (!ppmd::Pack(AsBytes(text), order, memoryMb, chunkSize, packed)) return 1;
    packSeconds = std::min(packSeconds, Seconds(start));
    start = std::clock();
    if (!ppmd::Unpack(packed, text.size(), plain)) return 1;
    unpackSeconds = std::min(unpackSeconds, Seconds(start));
    if (std::memcmp(plain.data(), text.data(), text.size()) != 0) return 1;
  }
  std::printf("%zu %.4f %.4f\n", packed.size(), packSeconds, unpackSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
    return WriteCorpus(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : kSampleSize);
  }
  if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
    return Measure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                   std::strtoul(argv[5], nullptr, 10));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
