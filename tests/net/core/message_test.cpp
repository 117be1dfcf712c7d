// The message layer: framing, the small payloads, GGEP, urn:sha1, queries and
// query hits (with XML metadata), bounded inflate.
#include <gtest/gtest.h>

#include "net/core/deflate_stream.h"
#include "net/core/ggep.h"
#include "net/core/message.h"
#include "net/core/query.h"
#include "net/core/vendor_message.h"
#include "net/core/urn.h"

namespace velmora::netcore {
namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

TEST(MessageFramer, SplitsStreamAcrossArbitraryChunks) {
  const GnutellaMessage a = makeMessage(MessageType::Ping, 1, {});
  GnutellaMessage b = makeMessage(MessageType::Query, 4, QByteArray("\x00\x80hello\x00", 8));
  b.hops = 2;
  const QByteArray stream = encodeMessage(a) + encodeMessage(b);
  ASSERT_EQ(stream.size(), 2 * kHeaderSize + 8);
  EXPECT_EQ(static_cast<quint8>(stream[kHeaderSize + 19]), 8);  // little-endian length

  MessageFramer framer;
  QList<GnutellaMessage> got;
  for (const char c : stream) {  // one byte at a time: the worst split
    framer.append(QByteArray(1, c));
    GnutellaMessage m;
    while (framer.next(&m, nullptr) == MessageFramer::Result::Message) got.append(m);
  }
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].guid, a.guid);
  EXPECT_EQ(got[0].messageType(), MessageType::Ping);
  EXPECT_EQ(got[1].ttl, 4);
  EXPECT_EQ(got[1].hops, 2);
  EXPECT_EQ(got[1].payload, b.payload);
  EXPECT_EQ(framer.buffered(), 0);
}

TEST(MessageFramer, RejectsOversizedPayloadFromHeaderAlone) {
  QByteArray header(kGuidSize, 'g');
  header += bytes({0x80, 3, 0});
  appendLe32(&header, kMaxPayloadSize + 1);
  MessageFramer framer;
  framer.append(header);  // no payload bytes: must not wait for 64 KiB to arrive
  GnutellaMessage m;
  QString error;
  EXPECT_EQ(framer.next(&m, &error), MessageFramer::Result::Error);
  EXPECT_FALSE(error.isEmpty());
}

TEST(Guid, MarksModernServentAndIsRandom) {
  const QByteArray a = newGuid();
  ASSERT_EQ(a.size(), kGuidSize);
  EXPECT_EQ(static_cast<quint8>(a[8]), 0xFF);
  EXPECT_EQ(a[15], 0);
  EXPECT_NE(a, newGuid());
}

TEST(SmallPayloads, RoundTrip) {
  Pong pong;
  pong.port = 6346;
  pong.address = QHostAddress("208.17.50.4");
  pong.files = 12;
  pong.kilobytes = 3400;
  pong.ultrapeer = true;
  const QByteArray encodedPong = encodePong(pong);
  EXPECT_EQ(encodedPong.mid(2, 4), bytes({0xD0, 0x11, 0x32, 0x04}));  // address in network order
  const auto pongBack = parsePong(encodedPong);
  ASSERT_TRUE(pongBack);
  EXPECT_EQ(pongBack->port, 6346);
  EXPECT_EQ(pongBack->address, pong.address);
  EXPECT_EQ(pongBack->files, 12u);
  EXPECT_EQ(pongBack->kilobytes, 3400u);
  EXPECT_TRUE(pongBack->ultrapeer);

  Push push{QByteArray(16, 'S'), 77, QHostAddress("10.1.2.3"), 4000};
  const auto pushBack = parsePush(encodePush(push));
  ASSERT_TRUE(pushBack);
  EXPECT_EQ(pushBack->serventId, push.serventId);
  EXPECT_EQ(pushBack->fileIndex, 77u);
  EXPECT_EQ(pushBack->address, push.address);
  EXPECT_EQ(pushBack->port, 4000);

  const auto byeBack = parseBye(encodeBye({502, QStringLiteral("Too many errors")}));
  ASSERT_TRUE(byeBack);
  EXPECT_EQ(byeBack->code, 502);
  EXPECT_EQ(byeBack->reason, QStringLiteral("Too many errors"));
}

TEST(SmallPayloads, MalformedAreRejected) {
  EXPECT_FALSE(parsePong(QByteArray(13, 1)));
  // A GGEP block that claims more data than there is.
  EXPECT_FALSE(parsePong(QByteArray(14, 1) + bytes({0xC3, 0x82, 'U', 'P', 0x45})));
  EXPECT_FALSE(parsePush(QByteArray(25, 1)));
  EXPECT_FALSE(parsePush(QByteArray(26, 0)));  // port 0 cannot be connected to
  EXPECT_FALSE(parseBye(QByteArray(1, 1)));
}

TEST(Ggep, RoundTripWithCompressionAndCobs) {
  const QList<GgepExtension> in = {
      {"UP", bytes({1, 0, 5})},                   // contains NUL: COBS
      {"XML", QByteArray(500, 'x')},              // compressible: deflated
      {"BIG", QByteArray(5000, '\x01') + "end"},  // needs a three-byte length
  };
  const QByteArray block = encodeGgep(in);
  ASSERT_FALSE(block.isEmpty());
  EXPECT_FALSE(block.mid(1, 8).contains('\0'));
  qsizetype pos = 0;
  const auto out = parseGgep(block + "tail", &pos);
  ASSERT_TRUE(out);
  EXPECT_EQ(pos, block.size());
  ASSERT_EQ(out->size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*out)[i].id, in[i].id);
    EXPECT_EQ((*out)[i].data, in[i].data);
  }
}

TEST(Ggep, MalformedBlocks) {
  struct Case {
    const char* what;
    QByteArray data;
  };
  const Case cases[] = {
      {"no magic", bytes({0x00, 0x82, 'H', 0x41, 1})},
      {"id length zero", bytes({0xC3, 0x80, 0x41, 1})},
      {"reserved bit", bytes({0xC3, 0x92, 'A', 'B', 0x41, 1})},
      {"length never ends", bytes({0xC3, 0x81, 'A', 0x81, 0x81, 0x81, 1})},
      {"data past the end", bytes({0xC3, 0x81, 'A', 0x45, 1})},
      {"no last flag", bytes({0xC3, 0x01, 'A', 0x41, 1})},
      {"bad deflate", bytes({0xC3, 0xA1, 'A', 0x43, 1, 2, 3})},
      {"COBS with zero code", bytes({0xC3, 0xC1, 'A', 0x42, 0, 1})},
  };
  for (const Case& c : cases) {
    qsizetype pos = 0;
    EXPECT_FALSE(parseGgep(c.data, &pos)) << c.what;
  }
}

TEST(Ggep, DeflateBombIsBounded) {
  const QByteArray bomb = deflateBytes(QByteArray(10 * 1024 * 1024, 'a'));
  ASSERT_LT(bomb.size(), kGgepMaxDataSize);
  QByteArray block = bytes({0xC3, 0xA1, 'A'});
  const int length = static_cast<int>(bomb.size());
  block += bytes(
      {0x80 | ((length >> 12) & 0x3F), 0x80 | ((length >> 6) & 0x3F), 0x40 | (length & 0x3F)});
  block += bomb;
  qsizetype pos = 0;
  EXPECT_FALSE(parseGgep(block, &pos));
  EXPECT_FALSE(inflateBounded(bomb, 1024 * 1024));
  EXPECT_TRUE(inflateBounded(bomb, 10 * 1024 * 1024));
}

TEST(Urn, Base32AndSha1Names) {
  // RFC 4648 test vectors (without padding).
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(base32Decode("MZXW6YTBOI"), "foobar");
  EXPECT_EQ(base32Decode("mzxw6ytboi"), "foobar");
  EXPECT_TRUE(base32Decode("MZXW1").isEmpty());  // '1' is not in the alphabet

  const QByteArray sha1 = QByteArray::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const QString urn = sha1ToUrn(sha1);
  EXPECT_EQ(urn, QStringLiteral("urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"));
  EXPECT_EQ(urnToSha1(urn), sha1);
  EXPECT_EQ(urnToSha1(urn.toUpper()), sha1);
  EXPECT_EQ(urnToSha1(QStringLiteral("urn:bitprint:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ."
                                     "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ")),
            sha1);
  EXPECT_TRUE(urnToSha1(QStringLiteral("urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBY")).isEmpty());
  EXPECT_TRUE(urnToSha1(QStringLiteral("urn:md5:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ")).isEmpty());
  EXPECT_TRUE(sha1ToUrn("short").isEmpty());
}

TEST(QueryPayload, RoundTripKeywordsAndHashes) {
  Query q;
  q.text = QStringLiteral("blue monday");
  q.flags |= kQueryFlagFirewalled;
  const QByteArray encoded = encodeQuery(q);
  EXPECT_EQ(encoded.mid(2), QByteArray("blue monday\0", 12));
  auto back = parseQuery(encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keywords(), q.text);
  EXPECT_TRUE(back->senderFirewalled());
  EXPECT_TRUE(back->sha1s.isEmpty());

  Query byHash;
  byHash.sha1s = {QByteArray(20, '\x11')};
  back = parseQuery(encodeQuery(byHash));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->keywords().isEmpty());  // the "\" placeholder is not a keyword
  ASSERT_EQ(back->sha1s.size(), 1);
  EXPECT_EQ(back->sha1s[0], byHash.sha1s[0]);

  // A hash carried in GGEP "H" counts as well.
  QByteArray withH = QByteArray("\x00\x80\\\x00", 4) +
                     encodeGgep({{"H", QByteArray(1, '\x01') + QByteArray(20, '\x22')}});
  back = parseQuery(withH);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->sha1s.size(), 1);
  EXPECT_EQ(back->sha1s[0], QByteArray(20, '\x22'));
}

TEST(QueryPayload, FlagsTravelInTheFirstByte) {
  // A firewalled querier asking for XML, as other servents write it.
  const auto foreign = parseQuery(QByteArray("\xE0\x00" "blue\x00", 7));
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->senderFirewalled());
  EXPECT_TRUE(foreign->flags & kQueryFlagXml);
  // The old minimum speed field (no marker bit) carries no flags.
  EXPECT_FALSE(parseQuery(QByteArray("\x00\x40" "blue\x00", 7))->senderFirewalled());

  Query q;
  q.text = QStringLiteral("blue");
  q.flags |= kQueryFlagFirewalled;
  const QByteArray encoded = encodeQuery(q);
  EXPECT_EQ(static_cast<quint8>(encoded[0]), 0xE0);
  EXPECT_EQ(static_cast<quint8>(encoded[1]), 0x00);
}

TEST(QueryPayload, Malformed) {
  EXPECT_FALSE(parseQuery(QByteArray("\x00\x80", 2)));
  EXPECT_FALSE(parseQuery(QByteArray("\x00\x80no terminator", 15)));
  EXPECT_FALSE(parseQuery(QByteArray("\x00\x80x\x00\xC3\x81", 6)));  // broken GGEP
  EXPECT_FALSE(parseQuery(QByteArray(2, '\0') + QByteArray(kMaxQueryTextBytes + 1, 'a') +
                          QByteArray(1, '\0')));
}

QueryHit sampleHit() {
  QueryHit hit;
  hit.port = 6346;
  hit.address = QHostAddress("127.0.0.1");
  hit.speedKbps = 1000;
  hit.vendor = "VELM";
  hit.needsPush = true;
  hit.busy = false;
  hit.serventId = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  HitFile song;
  song.index = 3;
  song.size = 4'123'456;
  song.name = QStringLiteral("Blue Monday.mp3");
  song.sha1 = QByteArray(20, '\x05');
  song.schema = QStringLiteral("audio");
  song.metadata = {{"title", QStringLiteral("Blue Monday")},
                   {"artist", QStringLiteral("New \"Order\" & <Co>")}};
  HitFile film;
  film.index = 9;
  film.size = 6'000'000'000ull;  // beyond 32 bits
  film.name = QStringLiteral("Ünïcode film.mkv");
  film.schema = QStringLiteral("video");
  film.metadata = {{"title", QStringLiteral("A film")}, {"artist", QStringLiteral("Someone")}};
  HitFile plain;
  plain.index = 11;
  plain.size = 10;
  plain.name = QStringLiteral("readme.txt");
  hit.files = {song, film, plain};
  return hit;
}

TEST(QueryHitPayload, RoundTripWithMetadataLargeFilesAndFlags) {
  const QueryHit hit = sampleHit();
  const auto back = parseQueryHit(encodeQueryHit(hit));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->port, hit.port);
  EXPECT_EQ(back->address, hit.address);
  EXPECT_EQ(back->vendor, QByteArray("VELM"));
  EXPECT_TRUE(back->needsPush);
  EXPECT_FALSE(back->busy);
  EXPECT_EQ(back->serventId, hit.serventId);
  ASSERT_EQ(back->files.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back->files[i].index, hit.files[i].index) << i;
    EXPECT_EQ(back->files[i].size, hit.files[i].size) << i;
    EXPECT_EQ(back->files[i].name, hit.files[i].name) << i;
    EXPECT_EQ(back->files[i].sha1, hit.files[i].sha1) << i;
    EXPECT_EQ(back->files[i].schema, hit.files[i].schema) << i;
    EXPECT_EQ(back->files[i].metadata, hit.files[i].metadata) << i;
  }
}

TEST(QueryHitPayload, XmlNamesItsSchemaAndGivesPlayTimeInSeconds) {
  HitFile tune;
  tune.schema = QStringLiteral("audio");
  tune.metadata = {{"title", QStringLiteral("Tune")}, {"duration", QStringLiteral("1:02:03")}};
  HitFile clip;
  clip.schema = QStringLiteral("video");
  clip.metadata = {{"duration", QStringLiteral("00:45")}, {"title", QStringLiteral("Clip")}};
  HitFile odd = tune;
  odd.metadata = {{"duration", QStringLiteral("soon")}};
  const QString xml = QString::fromUtf8(buildHitXml({tune, clip, odd}));
  EXPECT_TRUE(xml.contains(QStringLiteral(
      "<audios xsi:noNamespaceSchemaLocation=\"http://www.limewire.com/schemas/audio.xsd\">")))
      << xml.toStdString();
  EXPECT_TRUE(xml.contains(QStringLiteral("seconds=\"3723\""))) << xml.toStdString();
  EXPECT_TRUE(xml.contains(QStringLiteral("seconds=\"45\""))) << xml.toStdString();
  EXPECT_FALSE(xml.contains(QStringLiteral("duration"))) << xml.toStdString();
  EXPECT_FALSE(xml.contains(QStringLiteral("soon"))) << xml.toStdString();
  QList<HitFile> back(3);
  ASSERT_TRUE(applyHitXml(xml.toUtf8(), &back));
  EXPECT_EQ(back[0].metadata.value("seconds"), QStringLiteral("3723"));
  EXPECT_EQ(back[1].schema, QStringLiteral("video"));
}

TEST(QueryHitPayload, PushProxiesTravelInGgep) {
  QueryHit hit = sampleHit();
  hit.pushProxies = {{QHostAddress(QStringLiteral("1.2.3.4")), 6346},
                     {QHostAddress(QStringLiteral("5.6.7.8")), 80}};
  const auto back = parseQueryHit(encodeQueryHit(hit));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pushProxies, hit.pushProxies);
  EXPECT_EQ(back->files.size(), 3);
  EXPECT_EQ(back->files[0].metadata, hit.files[0].metadata);  // the XML still found
}

TEST(VendorMessages, ReadForeignFramesAndRoundTrip) {
  // Messages Supported as a peer sends it: two entries.
  const QByteArray supported("\0\0\0\0\0\0\0\0" "\x02\x00"
                             "BEAR\x04\x00\x01\x00"
                             "LIME\x15\x00\x02\x00", 26);
  const auto vm = parseVendorMessage(supported);
  ASSERT_TRUE(vm);
  EXPECT_TRUE(vm->id.sameKind(messagesSupportedId()));
  const auto ids = parseMessagesSupported(vm->data);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2);
  EXPECT_TRUE(ids->at(0).sameKind(hopsFlowId()));
  EXPECT_TRUE(ids->at(1).sameKind(pushProxyRequestId()));
  EXPECT_EQ(ids->at(1).version, 2);
  EXPECT_EQ(parseMessagesSupported(encodeMessagesSupported(*ids)), ids);

  const QByteArray connectBack("BEAR\x07\x00\x01\x00\xBA\x18", 10);
  const auto cb = parseVendorMessage(connectBack);
  ASSERT_TRUE(cb);
  EXPECT_TRUE(cb->id.sameKind(tcpConnectBackId()));
  EXPECT_EQ(parseConnectBackPort(cb->data), 6330);
  EXPECT_EQ(encodeVendorMessage(*cb), connectBack);

  const PushProxy proxy{QHostAddress(QStringLiteral("9.8.7.6")), 6346};
  const auto ack = parsePushProxyAck(encodePushProxyAck(proxy));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->address, proxy.address);
  EXPECT_EQ(ack->port, proxy.port);

  // Capabilities as an independent servent sends them: six named features.
  const QByteArray capabilities("\0\0\0\0\x0A\x00\x00\x00" "\x06\x00"
                                "HSEP\x01\x00" "WHAT\x01\x00" "QRP1\x01\x00"
                                "F2FT\xFF\xFF" "TCPI\x00\x00" "TLS!\x01\x00", 46);
  const auto caps = parseVendorMessage(capabilities);
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->id.sameKind(capabilitiesId()));
  const auto named = parseCapabilities(caps->data);
  ASSERT_TRUE(named);
  ASSERT_EQ(named->size(), 6);
  EXPECT_EQ(named->at(3), (Capability{"F2FT", 0xFFFF}));
  EXPECT_EQ(named->at(5), (Capability{"TLS!", 1}));
  EXPECT_EQ(encodeVendorMessage({capabilitiesId(), encodeCapabilities(*named)}), capabilities);
  EXPECT_FALSE(parseCapabilities(QByteArray("\x02\x00" "TLS!\x01\x00", 8)));  // one missing

  EXPECT_FALSE(parseVendorMessage("BEAR\x07"));
  EXPECT_FALSE(parseMessagesSupported(QByteArray("\xFF\x00", 2)));  // entries missing
  EXPECT_FALSE(parseConnectBackPort(QByteArray("\x00\x00", 2)));
  EXPECT_FALSE(parsePushProxyAck(QByteArray(5, '\x01')));
}

TEST(QueryHitPayload, ReadsForeignXmlForms) {
  QList<HitFile> files(2);
  const QByteArray xml =
      "<?xml version=\"1.0\"?><audios><audio TITLE=\"T1\" artist=\"A1\" index=\"1\"/>"
      "<audio title=\"bad\" index=\"7\"/></audios>";
  ASSERT_TRUE(applyHitXml("{deflate}" + deflateBytes(xml) + QByteArray(1, '\0'), &files));
  EXPECT_TRUE(files[0].metadata.isEmpty());
  EXPECT_EQ(files[1].schema, QStringLiteral("audio"));
  EXPECT_EQ(files[1].metadata.value("title"), QStringLiteral("T1"));
  EXPECT_EQ(files[1].metadata.value("artist"), QStringLiteral("A1"));

  // As other servents write it: the schema named with an undeclared prefix.
  QList<HitFile> named(1);
  ASSERT_TRUE(applyHitXml(
      "{}<?xml version=\"1.0\"?><audios xsi:noNamespaceSchemaLocation="
      "\"http://www.limewire.com/schemas/audio.xsd\"><audio title=\"T0\" seconds=\"20\" "
      "index=\"0\"/></audios>",
      &named));
  EXPECT_EQ(named[0].metadata.value("title"), QStringLiteral("T0"));
  EXPECT_EQ(named[0].metadata.value("seconds"), QStringLiteral("20"));

  QList<HitFile> untouched(1);
  EXPECT_FALSE(applyHitXml("{deflate}garbage", &untouched));
  EXPECT_FALSE(applyHitXml("<not xml", &untouched));
  EXPECT_TRUE(untouched[0].metadata.isEmpty());
}

TEST(QueryHitPayload, Malformed) {
  const QByteArray good = encodeQueryHit(sampleHit());
  struct Case {
    const char* what;
    QByteArray data;
  };
  QByteArray moreRecords = good;
  moreRecords[0] = 50;  // claims records that are not there
  QByteArray noNul = good.left(11) + QByteArray(8, 1) + QByteArray(40, 'a');
  noNul[0] = 1;
  QByteArray openPastEnd = good.left(11) + QByteArray(1, '\0');
  openPastEnd[0] = 0;
  openPastEnd += QByteArray("VELM\xFF", 5) + QByteArray(16, 's');
  const Case cases[] = {
      {"too short", good.left(20)},
      {"records missing", moreRecords},
      {"name without NUL", noNul},
      {"open data past the end", openPastEnd},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseQueryHit(c.data)) << c.what;
  QByteArray empty = good.left(11) + QByteArray(16, 's');  // no records, no trailer
  empty[0] = 0;
  EXPECT_TRUE(parseQueryHit(empty));
}

TEST(DeflateStreams, RoundTripInSmallSteps) {
  DeflateStream out;
  InflateStream in;
  QByteArray sent;
  QByteArray wire;
  for (int i = 0; i < 50; ++i) {
    const QByteArray chunk = QByteArray::number(i).repeated(100 + i);
    sent += chunk;
    wire += out.compress(chunk);
  }
  QByteArray got;
  for (qsizetype i = 0; i < wire.size(); i += 7) {
    in.feed(wire.mid(i, 7));
    do {
      ASSERT_TRUE(in.take(&got, 1000));  // bounded steps
    } while (in.hasPendingInput());
  }
  EXPECT_EQ(got, sent);

  InflateStream corrupt;
  corrupt.feed(QByteArray("not a zlib stream at all"));
  QByteArray ignored;
  EXPECT_FALSE(corrupt.take(&ignored, 1000));
}

}  // namespace
}  // namespace velmora::netcore
