// Handshake blocks: incremental parsing, header lookup and the size limits.
#include <gtest/gtest.h>

#include "net/core/handshake.h"

namespace velmora::netcore {
namespace {

TEST(HandshakeParser, ParsesBlockInPiecesAndLeavesTheRest) {
  const QByteArray wire =
      "GNUTELLA CONNECT/0.6\r\n"
      "User-Agent: Velmora/1.0.0\r\n"
      "X-Ultrapeer: False\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "X-Try-Ultrapeers: 1.2.3.4:6346,\r\n"
      " 5.6.7.8:6347\n"  // continuation line, bare LF
      "X-Degree: 32\r\n"
      "x-degree: 40\r\n"  // repeated: values joined
      "\r\n"
      "BINARY";
  HandshakeParser parser;
  QByteArray buffer;
  HandshakeParser::Status status = HandshakeParser::Status::NeedMore;
  qsizetype fed = 0;
  // Feeds the wire five bytes at a time, so lines and the blank terminator get split across calls.
  // The loop stops as soon as the status leaves NeedMore, which leaves later bytes unfed.
  while (fed < wire.size() && status == HandshakeParser::Status::NeedMore) {
    buffer += wire.mid(fed, 5);
    fed += 5;
    status = parser.feed(&buffer);
  }
  ASSERT_EQ(status, HandshakeParser::Status::Done);
  const HandshakeBlock& block = parser.block();
  EXPECT_TRUE(block.isConnectRequest());
  EXPECT_EQ(block.statusCode(), -1);
  // Header lookup ignores case, so "user-agent" finds "User-Agent".
  EXPECT_EQ(block.header("user-agent"), QByteArray("Velmora/1.0.0"));
  EXPECT_TRUE(block.headerHasToken("Accept-Encoding", "DEFLATE"));
  EXPECT_FALSE(block.headerHasToken("Accept-Encoding", "br"));
  EXPECT_FALSE(block.headerIsTrue("X-Ultrapeer", true));
  EXPECT_TRUE(block.headerIsTrue("X-Degree", true));  // neither True nor False: the fallback
  // The two X-Degree lines differ only in case, and their values come back joined with a comma in
  // arrival order.
  EXPECT_EQ(block.header("X-Degree"), QByteArray("32,40"));
  // The folded continuation line becomes part of X-Try-Ultrapeers, and splitHeaderList gives back
  // both addresses.
  EXPECT_EQ(splitHeaderList(block.header("X-Try-Ultrapeers")),
            QList<QByteArray>({"1.2.3.4:6346", "5.6.7.8:6347"}));
  EXPECT_TRUE(block.header("Missing").isNull());
  // Whatever the parser left in the buffer, plus the bytes not yet fed, must be exactly the
  // payload after the blank line.
  EXPECT_EQ(buffer + wire.mid(fed), QByteArray("BINARY"));  // message bytes stay for the framer

  HandshakeBlock response;
  response.startLine = "GNUTELLA/0.6 503 Full";
  response.addHeader("X-Ultrapeer", "True");
  // The status code is read from the start line, while a CONNECT request gives -1.
  EXPECT_EQ(response.statusCode(), 503);
  HandshakeParser reparse;
  QByteArray serialized = response.serialize();
  // Serializing and parsing again must give the same header, which checks that serialize ends the
  // block.
  ASSERT_EQ(reparse.feed(&serialized), HandshakeParser::Status::Done);
  EXPECT_TRUE(reparse.block().headerIsTrue("X-Ultrapeer", false));
}

TEST(HandshakeParser, RejectsHostileBlocks) {
  struct Case {
    const char* what;
    QByteArray data;
  };
  QByteArray manyHeaders = "GNUTELLA CONNECT/0.6\r\n";
  // The loop uses <=, so the block has kHandshakeMaxHeaders + 1 headers, one more than the limit.
  for (int i = 0; i <= kHandshakeMaxHeaders; ++i)
    manyHeaders += "X-H" + QByteArray::number(i) + ": v\r\n";
  QByteArray huge = "GNUTELLA CONNECT/0.6\r\n";
  while (huge.size() <= kHandshakeMaxBytes) huge += "X-Filler: " + QByteArray(1000, 'f') + "\r\n";
  const Case cases[] = {
      {"endless line", "GNUTELLA CONNECT/0.6" + QByteArray(kHandshakeMaxLine + 10, 'a')},
      {"too many headers", manyHeaders},
      {"too large", huge},
      {"header without colon", "GNUTELLA CONNECT/0.6\r\nnonsense\r\n\r\n"},
      {"NUL byte", QByteArray("GNUTELLA CONNECT/0.6\r\nA: \0\r\n\r\n", 29)},
      {"continuation first", "GNUTELLA CONNECT/0.6\r\n folded\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HandshakeParser parser;
    QByteArray buffer = c.data;
    // Each case is fed whole, in a single call, and must end in Error rather than NeedMore.
    EXPECT_EQ(parser.feed(&buffer), HandshakeParser::Status::Error) << c.what;
  }
}

}  // namespace
}  // namespace velmora::netcore
