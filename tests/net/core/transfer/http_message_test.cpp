/*
 * Tests the HTTP helpers that transfers apply to peer input: finding where a head ends, parsing
 * request and response heads, Range and Content-Range, X-Alt lists, X-Queue, GIV lines, upload
 * targets and urn:sha1 texts. Most tests feed hand-written heads and compare the parsed fields.
 * Others run tables of bad inputs that must all be refused. The tests share no state.
 */
#include "net/core/transfer/http_message.h"

#include <gtest/gtest.h>

#include "net/core/transfer/sha1_urn.h"
#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

TEST(HttpHead, ScanFindsTheBlankLineAndRefusesOversizedHeads) {
  qsizetype len = 0;
  // Without the blank line the head is not over, and the caller has to keep reading.
  EXPECT_EQ(scanHead("GET / HTTP/1.1\r\nA: b\r\n", len), HeadScan::Incomplete);
  EXPECT_EQ(scanHead("GET / HTTP/1.1\r\nA: b\r\n\r\nBODY", len), HeadScan::Complete);
  // 24 counts up to and including the closing CRLF CRLF (16 + 6 + 2), so "BODY" is left out.
  EXPECT_EQ(len, 24);
  // A bare LF blank line also ends a head: "GIV 1:00/x" plus two LFs is 12 bytes.
  EXPECT_EQ(scanHead("GIV 1:00/x\n\nrest", len), HeadScan::Complete);
  EXPECT_EQ(len, 12);
  // The filler alone is kMaxHttpHeadBytes long, so the head passes the limit before any blank line
  // and is reported TooLarge instead of Incomplete.
  const QByteArray huge = "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxHttpHeadBytes, 'a');
  EXPECT_EQ(scanHead(huge, len), HeadScan::TooLarge);
}

TEST(HttpHead, ParsesRequests) {
  // Header lookup ignores case. A line starting with spaces continues the previous value, joined
  // by one space. "Connection: close" turns keep-alive off.
  const auto req = parseRequestHead(
      "GET /get/12/a%20b.mp3 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n"
      "Connection: close\r\nX-Long: one\r\n  two\r\n\r\n");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->target, "/get/12/a%20b.mp3");
  EXPECT_EQ(req->headers.value("range"), QByteArray("bytes=0-9"));
  EXPECT_EQ(req->headers.value("x-long"), QByteArray("one two"));
  EXPECT_FALSE(req->keepAlive());

  // An HTTP/1.0 request with no Connection header is not kept alive.
  const auto old = parseRequestHead("HEAD / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->keepAlive());
}

TEST(HttpHead, RejectsMalformedHeads) {
  // Each entry breaks one rule: empty input, no target or version, unknown version, lowercase
  // method, space in the target, header without a colon, space in a header name, a continuation
  // with nothing before it, and a control byte in a value.
  const char* bad[] = {
      "",
      "GET\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "get / HTTP/1.1\r\n\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "GET / HTTP/1.1\r\n continuation-first\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n",
  };
  for (const char* head : bad) EXPECT_FALSE(parseRequestHead(head)) << head;

  // The status must be three digits, 100 or more, after an HTTP version and set apart from the
  // reason.
  const char* badResponses[] = {"HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n",
                                "HTTP/1.1 200OK\r\n\r\n", "ICY 200 OK\r\n\r\n",
                                "HTTP/1.1 099 Low\r\n\r\n"};
  for (const char* head : badResponses) EXPECT_FALSE(parseResponseHead(head)) << head;

  QByteArray many = "GET / HTTP/1.1\r\n";
  // Adds kMaxHttpHeaderLines + 1 lines, one over the limit.
  for (int i = 0; i <= kMaxHttpHeaderLines; ++i) many += "X: y\r\n";
  EXPECT_FALSE(parseRequestHead(many + "\r\n"));
}

TEST(HttpHead, ParsesResponses) {
  const auto resp = parseResponseHead(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\n"
      "X-Alt: 127.0.0.2:7000\r\nX-Alt: 127.0.0.3:7001\r\n\r\n");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 206);
  EXPECT_EQ(resp->reason, "Partial Content");
  // An HTTP/1.1 response defaults to keep-alive.
  EXPECT_TRUE(resp->keepAlive());
  // Repeated headers are joined with ", " in arrival order.
  EXPECT_EQ(resp->headers.joined("x-alt"), "127.0.0.2:7000, 127.0.0.3:7001");
  // The reason phrase may be missing.
  EXPECT_TRUE(parseResponseHead("HTTP/1.0 503\r\n\r\n"));
}

struct RangeCase {
  const char* header;
  quint64 size;
  RangeResult result;
  ByteRange range;
};

TEST(HttpRange, InterpretsRangeHeaders) {
  // Ranges are inclusive and clipped to the file. For 1000 bytes, "-100" is 900-999, an end past
  // the file is cut to 999, and a suffix larger than the file gives the whole file. Only the first
  // of several ranges counts. A start at or past the end, "-0" and an empty file are
  // unsatisfiable. Reversed, non-numeric, overflowing or non-byte ranges are invalid.
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, RangeResult::Satisfiable, {0, 99}},
      {"bytes=900-", 1000, RangeResult::Satisfiable, {900, 999}},
      {"bytes=-100", 1000, RangeResult::Satisfiable, {900, 999}},
      {"bytes=-5000", 1000, RangeResult::Satisfiable, {0, 999}},
      {"bytes=990-5000", 1000, RangeResult::Satisfiable, {990, 999}},
      {"bytes = 5-6, 10-20", 1000, RangeResult::Satisfiable, {5, 6}},
      {"bytes=1000-", 1000, RangeResult::Unsatisfiable, {}},
      {"bytes=-0", 1000, RangeResult::Unsatisfiable, {}},
      {"bytes=0-", 0, RangeResult::Unsatisfiable, {}},
      {"bytes=9-3", 1000, RangeResult::Invalid, {}},
      {"bytes=a-b", 1000, RangeResult::Invalid, {}},
      {"bytes=99999999999999999999-", 1000, RangeResult::Invalid, {}},
      {"lines=1-2", 1000, RangeResult::Invalid, {}},
      {"", 1000, RangeResult::None, {}},
  };
  for (const RangeCase& c : cases) {
    ByteRange r;
    EXPECT_EQ(parseRangeHeader(c.header, c.size, r), c.result) << c.header;
    if (c.result == RangeResult::Satisfiable) {
      EXPECT_EQ(r, c.range) << c.header;
    }
  }
}

TEST(HttpRange, ParsesContentRange) {
  // Either a space or "=" may follow "bytes", and "*" leaves total empty. A reversed range, an end
  // at or past the total, "*" in place of the range, or a missing unit is refused.
  auto cr = parseContentRange("bytes 10-19/100");
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->range, (ByteRange{10, 19}));
  EXPECT_EQ(cr->total, 100u);
  cr = parseContentRange("bytes=0-0/*");
  ASSERT_TRUE(cr);
  EXPECT_FALSE(cr->total);
  for (const char* bad : {"bytes 5-4/100", "bytes 0-100/100", "bytes */100", "0-1", "x"}) {
    EXPECT_FALSE(parseContentRange(bad)) << bad;
  }
}

TEST(HttpMesh, ParsesAltLocationsAndSkipsJunk) {
  // An entry without a port gets 6346, and a URL yields its host and port. Text after a space is
  // dropped. Unspecified, multicast, zero-port, malformed and named hosts are skipped, and so are
  // duplicates.
  const auto hosts = parseAltLocations(
      "127.0.0.2:7000, 127.0.0.3, http://127.0.0.4:80/uri-res/N2R?urn:sha1:X, "
      "127.0.0.5:6346 2002-04-30T08:30Z, 0.0.0.0:1, 224.0.0.1:5, 127.0.0.6:0, 1.2.3:4, "
      "256.1.1.1:4, host.example:6346, 127.0.0.2:7000");
  QList<HostPort> expected = {{QHostAddress("127.0.0.2"), 7000},
                              {QHostAddress("127.0.0.3"), 6346},
                              {QHostAddress("127.0.0.4"), 80},
                              {QHostAddress("127.0.0.5"), 6346}};
  EXPECT_EQ(hosts, expected);
  // Formatting joins entries with a bare comma, unlike the ", " of joined headers.
  EXPECT_EQ(formatAltLocations(expected),
            "127.0.0.2:7000,127.0.0.3:6346,127.0.0.4:80,127.0.0.5:6346");

  QByteArray flood;
  // 199 distinct entries are cut down to kMaxAltLocations.
  for (int i = 1; i < 200; ++i) flood += "127.0.1." + QByteArray::number(i) + ":1,";
  EXPECT_EQ(parseAltLocations(flood).size(), kMaxAltLocations);
}

TEST(HttpQueue, RoundTripsTheQueueHeader) {
  // The third field is not read back; only position, length and the two poll bounds are compared.
  const QueueInfo q{2, 5, 4, 45, 120};
  const auto back = parseQueueHeader(formatQueueHeader(q));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->position, 2);
  EXPECT_EQ(back->length, 5);
  EXPECT_EQ(back->pollMinSeconds, 45);
  EXPECT_EQ(back->pollMaxSeconds, 120);
  EXPECT_FALSE(parseQueueHeader("0.1"));
  // An oversized poll value is clamped to 1000000 seconds, not refused.
  EXPECT_EQ(parseQueueHeader("pollMin=99999999999")->pollMinSeconds, 1000000);
}

TEST(HttpGiv, ParsesAndFormatsGivLines) {
  const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  // The id is written as upper-case hex, and the line ends with a blank line.
  const QByteArray line = formatGiv(42, id, QStringLiteral("song.mp3"));
  EXPECT_EQ(line, "GIV 42:00112233445566778899AABBCCDDEEFF/song.mp3\n\n");
  const auto giv = parseGiv(line);
  ASSERT_TRUE(giv);
  EXPECT_EQ(giv->index, 42u);
  EXPECT_EQ(giv->serventId, id);
  EXPECT_EQ(giv->name, "song.mp3");
  // Line breaks in the name are removed, leaving only the two closing newlines.
  EXPECT_EQ(formatGiv(1, id, QStringLiteral("a\n\nb")).count('\n'), 2);
  // Refused: a short id, a non-numeric or too large index, a wrong verb, and a non-hex digit in
  // the id.
  for (const char* bad : {"GIV 1:0011/x\n\n", "GIV x:00112233445566778899aabbccddeeff/x\n\n",
                          "GIV 99999999999:00112233445566778899aabbccddeeff/x\n\n",
                          "GET 1:00112233445566778899aabbccddeeff/x\n\n",
                          "GIV 1:0011223344556677889zaabbccddeeff/x\n\n"}) {
    EXPECT_FALSE(parseGiv(bad)) << bad;
  }
}

TEST(HttpTarget, ParsesUploadTargets) {
  auto t = parseUploadTarget("/get/7/My%20Song%2F..%2F.mp3");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->index, 7u);
  // Percent-escapes are decoded, "%2F" included.
  EXPECT_EQ(t->name, QStringLiteral("My Song/../.mp3"));  // names are never used as paths

  const QByteArray sha1 = transfer_test::sha1Of("abc");
  // The n2r form is accepted in lower case and yields a digest with no index.
  t = parseUploadTarget("/uri-res/n2r?" + sha1Urn(sha1).toLower());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sha1, sha1);
  EXPECT_FALSE(t->index);
  // formatGetTarget escapes the space and the slash, so the name comes back unchanged.
  EXPECT_EQ(parseUploadTarget(formatGetTarget(3, QStringLiteral("a b/c")))->name,
            QStringLiteral("a b/c"));

  // Refused: a missing, non-numeric or negative index, an unknown path, a short urn, and a urn of
  // another hash kind.
  for (const char* bad : {"/", "/get/", "/get/x/y", "/get/-1/y", "/etc/passwd",
                          "/uri-res/N2R?urn:sha1:SHORT", "/uri-res/N2R?urn:tree:tiger/:X"}) {
    EXPECT_FALSE(parseUploadTarget(bad)) << bad;
  }
}

TEST(Sha1Urn, EncodesKnownDigestsAndRejectsBadText) {
  // SHA-1 of the empty string.
  const QByteArray empty = QByteArray::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // sha1Urn writes the digest's base32 text after "urn:sha1:".
  EXPECT_EQ(sha1Urn(empty), "urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
  // Parsing ignores case and also accepts the form without "urn:". A character outside the
  // alphabet, a short text or another hash name gives an empty result.
  EXPECT_EQ(parseSha1Urn("URN:SHA1:3i42h3s6nnfq2msvx7xzkyayscx5qbyj"), empty);
  EXPECT_EQ(parseSha1Urn("sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"), empty);
  EXPECT_TRUE(parseSha1Urn("urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBY1").isEmpty());
  EXPECT_TRUE(parseSha1Urn("urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBY").isEmpty());
  EXPECT_TRUE(parseSha1Urn("urn:md5:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ").isEmpty());
  EXPECT_EQ(fromBase32(toBase32("hello world")), "hello world");
}

}  // namespace
}  // namespace velmora::netcore
