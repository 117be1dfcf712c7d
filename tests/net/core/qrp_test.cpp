// Query routing: the keyword hash, and a table sent by a leaf and rebuilt by
// an ultrapeer.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"
#include "net/core/qrp.h"
#include "net/core/urn.h"

namespace velmora::netcore {
namespace {

TEST(QrpHash, MatchesPublishedValues) {
  struct Case {
    const char* keyword;
    int bits;
    quint32 hash;
  };
  // Reference values published with the routing protocol.
  const Case cases[] = {
      {"", 13, 0},         {"eb", 13, 6791}, {"ebc", 13, 7082},   {"ebck", 13, 6698},
      {"ebckl", 13, 3179}, {"n", 16, 65003}, {"EBCKL", 13, 3179},  // case does not matter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qrpHash(QByteArray(c.keyword), c.bits), c.hash) << c.keyword << "/" << c.bits;
  }
}

TEST(QrpHash, NonAsciiWordsHashOneBytePerCharacter) {
  // "Ärger" lower-cased is ä r g e r: the Latin-1 code of each character counts,
  // the way a Latin-1 word is hashed byte by byte, not its two UTF-8 bytes of "ä".
  const QByteArray latin1("\xE4rger");
  EXPECT_EQ(qrpHash(QStringLiteral("Ärger"), 16), qrpHash(latin1, 16));
  EXPECT_NE(qrpHash(QStringLiteral("ärger"), 16), qrpHash(QStringLiteral("ärger").toUtf8(), 16));
  // Beyond Latin-1 the low byte of the code: U+0461 folds as 0x61.
  EXPECT_EQ(qrpHash(QString(QChar(0x0461)), 16), qrpHash(QByteArray("a"), 16));
  EXPECT_EQ(qrpHash(QStringLiteral("EBCKL"), 13), 3179u);
}

TEST(QrpWords, SplitsAndLowercases) {
  EXPECT_EQ(qrpWords(QStringLiteral("New_Order - Blue Monday (1983).MP3")),
            QStringList({"new", "order", "blue", "monday", "1983", "mp3"}));
  EXPECT_EQ(qrpWords(QStringLiteral("Ärger ärger")), QStringList({"ärger"}));
  EXPECT_TRUE(qrpWords(QStringLiteral(" -_. ")).isEmpty());
}

QrpTable receive(const QList<QByteArray>& payloads) {
  QrpTable table;
  for (const QByteArray& payload : payloads) {
    QString error;
    EXPECT_TRUE(table.apply(payload, &error)) << error.toStdString();
  }
  return table;
}

TEST(QrpTable, LeafTableRoutesOnlyMatchingQueries) {
  const QByteArray sha1 = QCryptographicHash::hash("shared file", QCryptographicHash::Sha1);
  const QList<QByteArray> update = buildQrpUpdate(
      {QStringLiteral("Blue Monday.mp3"), QStringLiteral("Other song.ogg")}, {sha1ToUrn(sha1)});
  ASSERT_GE(update.size(), 2);
  EXPECT_EQ(update[0][0], kQrpVariantReset);
  for (const QByteArray& p : update) EXPECT_LE(p.size(), kQrpPatchChunk + 5);
  const QrpTable table = receive(update);
  ASSERT_TRUE(table.isReady());
  EXPECT_EQ(table.bits(), kQrpDefaultBits);

  struct Case {
    const char* keywords;
    bool urn;
    bool routed;
  };
  const Case cases[] = {
      {"blue monday", false, true},
      {"BLUE", false, true},
      {"blue tuesday", false, false},  // every long word must be present
      {"blue of", false, true},        // short words are not judged
      {"zz", false, true},             // nothing to judge: let the leaf decide
      {"", true, true},                // urn present
      {"", false, false},
  };
  for (const Case& c : cases) {
    const QStringList urns = c.urn ? QStringList{sha1ToUrn(sha1)} : QStringList{};
    EXPECT_EQ(table.mayMatch(QString::fromUtf8(c.keywords), urns), c.routed) << c.keywords;
  }
  EXPECT_FALSE(table.mayMatch(
      {}, {sha1ToUrn(QCryptographicHash::hash("other file", QCryptographicHash::Sha1))}));
}

TEST(QrpTable, UncompressedOneBitPatchesAndResend) {
  QByteArray reset(1, static_cast<char>(kQrpVariantReset));
  appendLe32(&reset, 256);
  reset.append(static_cast<char>(kQrpInfinity));
  // 1-bit entries: 256 slots in 32 bytes; set slot 0 (bit 7 of byte 0) to -1.
  QByteArray data(32, '\0');
  data[0] = static_cast<char>(0x80);
  QByteArray patch = QByteArray("\x01\x01\x01\x00\x01", 5) + data;
  const QrpTable table = receive({reset, patch});
  EXPECT_TRUE(table.containsHash(0));
  EXPECT_FALSE(table.containsHash(1));

  // A new reset empties the table until the next complete patch.
  QrpTable again = receive({reset, patch});
  QString error;
  ASSERT_TRUE(again.apply(reset, &error));
  EXPECT_FALSE(again.isReady());
  EXPECT_FALSE(again.containsHash(0));
}

TEST(QrpTable, MalformedUpdatesAreRefused) {
  auto reset = [](quint32 size) {
    QByteArray r(1, '\0');
    appendLe32(&r, size);
    r.append('\x07');
    return r;
  };
  struct Case {
    const char* what;
    QList<QByteArray> payloads;
  };
  const QByteArray bomb = deflateBytes(QByteArray(1 << 20, '\0'));
  const Case cases[] = {
      {"size not a power of two", {reset(1000)}},
      {"size too large", {reset(1u << 24)}},
      {"patch before reset", {QByteArray("\x01\x01\x01\x00\x04", 5) + QByteArray(128, 0)}},
      {"unknown variant", {reset(256), QByteArray("\x05", 1)}},
      {"sequence out of order", {reset(256), QByteArray("\x01\x02\x02\x00\x04", 5)}},
      {"wrong patch size", {reset(256), QByteArray("\x01\x01\x01\x00\x04", 5) + QByteArray(3, 0)}},
      {"bad entry bits", {reset(256), QByteArray("\x01\x01\x01\x00\x03", 5) + QByteArray(96, 0)}},
      {"compressed bomb", {reset(256), QByteArray("\x01\x01\x01\x01\x04", 5) + bomb}},
  };
  for (const Case& c : cases) {
    QrpTable table;
    bool ok = true;
    for (const QByteArray& p : c.payloads) ok = table.apply(p, nullptr) && ok;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(table.isReady()) << c.what;
  }
}

// An ultrapeer merges its leaves' tables, whatever their sizes, into the one
// it sends: every word of every leaf still matches, others still do not.
TEST(QrpTable, MergedTablesOfAnySizeKeepEveryLeafsWords) {
  const QrpTable small = receive(buildQrpUpdate({QStringLiteral("blue monday")}, {}, 10));
  const QrpTable large = receive(buildQrpUpdate({QStringLiteral("ceremony")}, {}, 18));
  ASSERT_TRUE(small.isReady() && large.isReady());
  for (const int bits : {kQrpMinBits, kQrpDefaultBits, kQrpMaxBits}) {
    std::vector<bool> present = qrpPresence({QStringLiteral("temptation")}, {}, bits);
    small.mergeInto(&present);
    large.mergeInto(&present);
    const QrpTable merged = receive(buildQrpUpdate(present));
    SCOPED_TRACE(bits);
    for (const char* text : {"temptation", "blue monday", "ceremony"}) {
      EXPECT_TRUE(merged.mayMatch(QString::fromLatin1(text), {})) << text;
    }
    if (bits >= kQrpDefaultBits) {
      EXPECT_FALSE(merged.mayMatch(QStringLiteral("regret"), {}));
    }
  }
}

}  // namespace
}  // namespace velmora::netcore
