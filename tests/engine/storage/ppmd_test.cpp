#include "engine/storage/ppmd_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmora::ppmd {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Level {
  int order;
  int memoryMb;
  std::size_t chunkSize;
};
constexpr Level kLevel2{kDefaultOrder, kDefaultMemoryMb, kDefaultChunkSize};
constexpr Level kLevel3{kMaxOrderLevel, kMaxMemoryMbLevel, kMaxChunkSize};

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Sentences from a small vocabulary with numbers in them: text that the model
// predicts well but not perfectly, with new words now and then.
Bytes Text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the",    "table",  "record", "value",  "index", "of",
                                       "shared", "file",   "and",    "peer",   "a",     "to",
                                       "blob",   "stream", "packed", "header", "in",    "is"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    const unsigned words = 4 + rng() % 12;
    for (unsigned i = 0; i < words; ++i) {
      if (rng() % 9 == 0) {
        text += std::to_string(rng() % 100000);
      } else if (rng() % 40 == 0) {
        for (int k = 0; k < 6; ++k) text += static_cast<char>('a' + rng() % 26);
      } else {
        text += kWords[rng() % std::size(kWords)];
      }
      text += i + 1 < words ? ' ' : '.';
    }
    text += rng() % 5 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes Repetitive(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
  return out;
}

Bytes PackOrFail(const Bytes& plain, const Level& level) {
  Bytes packed;
  EXPECT_TRUE(Pack(plain, level.order, level.memoryMb, level.chunkSize, packed));
  return packed;
}

void ExpectRoundTrip(const Bytes& plain, const Level& level) {
  const Bytes packed = PackOrFail(plain, level);
  Bytes unpacked;
  ASSERT_TRUE(Unpack(packed, plain.size(), unpacked));
  EXPECT_TRUE(unpacked == plain);
}

TEST(PpmdCodec, RoundTripsAtBothLevels) {
  const struct {
    const char* name;
    Bytes plain;
  } cases[] = {
      {"one byte", Bytes{0x41}},
      {"random", Random(70'000, 1)},
      {"text", Text(300'000, 2)},
      {"repetitive", Repetitive(400'000)},
      {"all 256 bytes",
       [] {
         Bytes b(256);
         for (unsigned i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(255 - i);
         return b;
       }()},
  };
  for (const Level& level : {kLevel2, kLevel3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at order " << level.order);
      ExpectRoundTrip(c.plain, level);
    }
  }
}

TEST(PpmdCodec, ChunksAreCutAtTheLevelSize) {
  for (const Level& level : {kLevel2, kLevel3}) {
    SCOPED_TRACE(level.order);
    for (const std::size_t size : {level.chunkSize, level.chunkSize + 1}) {
      const Bytes plain = Repetitive(size);
      const Bytes packed = PackOrFail(plain, level);
      // The first chunk's length leads to the second chunk or to the end.
      const std::uint32_t first = packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24;
      EXPECT_EQ(packed.size() == 4u + first, size == level.chunkSize);
      Bytes unpacked;
      ASSERT_TRUE(Unpack(packed, plain.size(), unpacked));
      EXPECT_TRUE(unpacked == plain);
    }
  }
}

TEST(PpmdCodec, ManySmallChunksAndModelRestarts) {
  // Many chunks with another chunk size, and a chunk larger than the model
  // memory of 1 MB holds, so the model is restarted and its memory glued.
  ExpectRoundTrip(Text(50'000, 4), Level{3, 2, 777});
  ExpectRoundTrip(Text(1'500'000, 5), Level{16, 1, 2'000'000});
  Bytes mixed = Random(300'000, 6);
  const Bytes text = Text(900'000, 7);
  mixed.insert(mixed.end(), text.begin(), text.end());
  ExpectRoundTrip(mixed, Level{8, 1, 2'000'000});
}

TEST(PpmdCodec, InfoWordLayout) {
  const Bytes plain = Text(1000, 8);
  const struct {
    Level level;
    std::uint8_t info[4];
  } cases[] = {
      // (5 - 1) | (20 - 1) << 4 | ('G' - 'A') << 12 = 0x6134
      {kLevel2, {0x34, 0x61, 0x00, 0x00}},
      // (16 - 1) | (50 - 1) << 4 | 6 << 12 = 0x631F
      {kLevel3, {0x1F, 0x63, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const Bytes packed = PackOrFail(plain, c.level);
    ASSERT_GT(packed.size(), 8u);
    EXPECT_EQ(packed.size() - 4, std::size_t{packed[0]} | std::size_t{packed[1]} << 8);
    EXPECT_EQ(Bytes(packed.begin() + 4, packed.begin() + 8), Bytes(c.info, c.info + 4));
  }
}

TEST(PpmdCodec, RejectsBadParametersAndEmptyValues) {
  Bytes out{1, 2, 3};
  EXPECT_FALSE(Pack({}, 5, 20, kDefaultChunkSize, out));
  EXPECT_TRUE(out.empty());
  const Bytes plain = Text(100, 9);
  EXPECT_FALSE(Pack(plain, 1, 20, kDefaultChunkSize, out));
  EXPECT_FALSE(Pack(plain, 17, 20, kDefaultChunkSize, out));
  EXPECT_FALSE(Pack(plain, 5, 0, kDefaultChunkSize, out));
  EXPECT_FALSE(Pack(plain, 5, 257, kDefaultChunkSize, out));
  EXPECT_FALSE(Pack(plain, 5, 20, 0, out));
  EXPECT_FALSE(Unpack({}, 0, out));
  EXPECT_FALSE(Unpack({}, 10, out));
}

TEST(PpmdCodec, RejectsDamagedHeadersAndSizes) {
  const Bytes plain = Text(5000, 10);
  const Bytes packed = PackOrFail(plain, kLevel2);
  const auto withInfo = [&](std::uint16_t info) {
    Bytes b = packed;
    b[4] = static_cast<std::uint8_t>(info);
    b[5] = static_cast<std::uint8_t>(info >> 8);
    return b;
  };
  Bytes out;
  const struct {
    const char* name;
    Bytes packed;
    std::size_t plainSize;
  } cases[] = {
      {"variant F", withInfo(0x5134), plain.size()},
      {"variant H", withInfo(0x7134), plain.size()},
      {"order 1", withInfo(0x6130), plain.size()},
      {"other order", withInfo(0x6135), plain.size()},
      {"plain size too small", packed, plain.size() - 1},
      {"plain size too large", packed, plain.size() + 1},
      {"trailing byte",
       [&] {
         Bytes b = packed;
         b.push_back(0);
         return b;
       }(),
       plain.size()},
      {"chunk length too large",
       [&] {
         Bytes b = packed;
         ++b[0];
         return b;
       }(),
       plain.size()},
      {"chunk length too small",
       [&] {
         Bytes b = packed;
         --b[0];
         return b;
       }(),
       plain.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Unpack(c.packed, c.plainSize, out));
    EXPECT_TRUE(out.empty());
  }
  ASSERT_TRUE(Unpack(packed, plain.size(), out));
  EXPECT_TRUE(out == plain);
}

TEST(PpmdCodec, TruncatedOrFlippedChunksNeverPassAsOtherData) {
  const Bytes plain = Text(3000, 11);
  const Bytes packed = PackOrFail(plain, kLevel3);
  Bytes out;
  for (std::size_t size = 0; size < packed.size(); ++size) {
    EXPECT_FALSE(Unpack(Bytes(packed.begin(), packed.begin() + size), plain.size(), out)) << size;
  }
  for (std::size_t bit = 8 * 8; bit < packed.size() * 8; bit += 3) {
    Bytes damaged = packed;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    // Only the slack in the coder's last bytes may change unnoticed.
    if (Unpack(damaged, plain.size(), out)) {
      EXPECT_GE(bit, (packed.size() - 5) * 8);
      EXPECT_TRUE(out == plain) << bit;
    }
  }
}

TEST(PpmdCodec, CallsFromTwoThreadsAndBothMemorySizesAgree) {
  const Bytes a = Text(200'000, 12);
  const Bytes b = Random(50'000, 13);
  const Bytes packedA = PackOrFail(a, kLevel2);
  const Bytes packedB = PackOrFail(b, kLevel3);
  const auto work = [&](bool ok[4]) {
    for (int i = 0; i < 2; ++i) {
      Bytes out;
      ok[2 * i] = Unpack(packedA, a.size(), out) && out == a;
      ok[2 * i + 1] =
          Pack(b, kLevel3.order, kLevel3.memoryMb, kLevel3.chunkSize, out) && out == packedB;
    }
  };
  bool first[4] = {};
  bool second[4] = {};
  std::thread other(work, second);
  work(first);
  other.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(first[i]) << i;
    EXPECT_TRUE(second[i]) << i;
  }
}

}  // namespace
}  // namespace velmora::ppmd
