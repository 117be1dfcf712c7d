/*
 * Tests Sha1Digest, a running SHA-1. The digest must come out the same however the input is split
 * into add() calls, and reading result() must not end the running hash. hexOf turns a result into
 * lower-case hex for comparison.
 */
#include "net/core/transfer/sha1_digest.h"

#include <gtest/gtest.h>

namespace velmora::netcore {
namespace {

QByteArray hexOf(const Sha1Digest& d) {
  return d.result().toHex();
}

TEST(Sha1DigestTest, KnownVectorsWhateverTheChunking) {
  struct Case {
    QByteArray input;
    int chunk;
    const char* hex;
  };
  // Chunks of 65537, 40001 and 63 bytes, and one single piece, cross SHA-1's 64-byte blocks in
  // different ways, yet all must give the same digest.
  const QByteArray million(1000000, 'a');
  const Case cases[] = {
      {QByteArray(), 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, 65537, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {million, 40001, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {million, 63, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {million, 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    Sha1Digest d;
    // Views into the input: pieces start at every alignment.
    const QByteArrayView all(c.input);
    for (qsizetype at = 0; at < all.size(); at += c.chunk) {
      // The last piece is shorter when the chunk size does not divide the input; the empty input
      // makes no add call.
      d.add(all.sliced(at, std::min<qsizetype>(c.chunk, all.size() - at)));
    }
    EXPECT_EQ(hexOf(d), QByteArray(c.hex)) << c.input.size() << " bytes in " << c.chunk;
  }
}

TEST(Sha1DigestTest, ReadingTheResultKeepsTheRunningState) {
  Sha1Digest d;
  d.add("ab");
  // Reading the result after "ab" must not finalize: adding "c" afterwards still gives the digest
  // of "abc".
  EXPECT_EQ(hexOf(d), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc");
  d.add("c");
  EXPECT_EQ(hexOf(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The moved-to object keeps the running state.
  Sha1Digest moved = std::move(d);
  EXPECT_EQ(hexOf(moved), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace velmora::netcore
