// Arbitrary bytes as handshake blocks, parsed one after another.
#include <cstddef>
#include <cstdint>

#include "net/core/handshake.h"

using namespace velmora::netcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  HandshakeParser parser;
  for (int block = 0; block < 3; ++block) {
    if (parser.feed(&buffer) != HandshakeParser::Status::Done) break;
    const HandshakeBlock& b = parser.block();
    b.statusCode();
    b.isConnectRequest();
    b.headerIsTrue("X-Ultrapeer", false);
    b.headerHasToken("Accept-Encoding", "deflate");
    splitHeaderList(b.header("X-Try-Ultrapeers"));
    b.serialize();
    parser.reset();
  }
  return 0;
}
