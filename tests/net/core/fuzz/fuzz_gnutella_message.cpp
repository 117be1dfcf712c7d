// Feeds arbitrary bytes through the message framer and every payload parser,
// as a connection would after the handshake (plain and deflated).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"
#include "net/core/qrp.h"
#include "net/core/query.h"

using namespace velmora::netcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // Each payload parser on the raw bytes.
  parsePong(input);
  parsePush(input);
  parseBye(input);
  parseQuery(input);
  parseQueryHit(input);
  QrpTable table;
  table.apply(input, nullptr);

  // The stream as framed messages, dispatched by type.
  MessageFramer framer;
  framer.append(input);
  GnutellaMessage message;
  QrpTable routes;
  while (framer.next(&message, nullptr) == MessageFramer::Result::Message) {
    switch (message.messageType()) {
      case MessageType::Pong:
        parsePong(message.payload);
        break;
      case MessageType::Push:
        parsePush(message.payload);
        break;
      case MessageType::Bye:
        parseBye(message.payload);
        break;
      case MessageType::Query:
        parseQuery(message.payload);
        break;
      case MessageType::QueryHit:
        parseQueryHit(message.payload);
        break;
      case MessageType::RouteTableUpdate:
        if (routes.apply(message.payload, nullptr) && routes.isReady()) {
          std::vector<bool> merged(size_t{1} << 12);  // an ultrapeer merging a leaf's table
          routes.mergeInto(&merged);
        }
        break;
      default:
        break;
    }
  }

  // The same bytes as a compressed stream.
  InflateStream inflater;
  inflater.feed(input);
  QByteArray out;
  while (inflater.hasPendingInput() && inflater.take(&out, 64 * 1024) && out.size() < (1 << 22)) {
  }
  return 0;
}
