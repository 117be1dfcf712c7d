#include "net/core/handshake.h"

namespace velmora::netcore {

QByteArray HandshakeBlock::header(const QByteArray& name) const {
  QByteArray result;
  bool found = false;
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (found) result += ',';
    result += value;
    found = true;
  }
  if (found && result.isNull()) result = QByteArray("");
  return found ? result : QByteArray();
}

bool HandshakeBlock::headerHasToken(const QByteArray& name, const QByteArray& token) const {
  const QByteArray value = header(name);
  if (value.isNull()) return false;
  for (const QByteArray& part : value.split(',')) {
    QByteArray item = part.trimmed();
    const qsizetype semi = item.indexOf(';');
    if (semi >= 0) item = item.left(semi).trimmed();
    if (item.compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool HandshakeBlock::headerIsTrue(const QByteArray& name, bool fallback) const {
  const QByteArray value = header(name).trimmed();
  if (value.compare("true", Qt::CaseInsensitive) == 0) return true;
  if (value.compare("false", Qt::CaseInsensitive) == 0) return false;
  return fallback;
}

bool HandshakeBlock::isConnectRequest() const {
  return startLine.startsWith("GNUTELLA CONNECT/");
}

int HandshakeBlock::statusCode() const {
  if (!startLine.startsWith("GNUTELLA/")) return -1;
  const QList<QByteArray> parts = startLine.split(' ');
  if (parts.size() < 2) return -1;
  bool ok = false;
  const int code = parts[1].toInt(&ok);
  return ok && code >= 100 && code <= 999 ? code : -1;
}

QByteArray HandshakeBlock::serialize() const {
  QByteArray out = startLine + "\r\n";
  for (const auto& [key, value] : headers) out += key + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

void HandshakeParser::reset() {
  block_ = HandshakeBlock();
  error_.clear();
  consumed_ = 0;
  haveStartLine_ = false;
}

HandshakeParser::Status HandshakeParser::fail(const QString& text) {
  error_ = text;
  return Status::Error;
}

HandshakeParser::Status HandshakeParser::feed(QByteArray* buffer) {
  for (;;) {
    const qsizetype newline = buffer->indexOf('\n');
    if (newline < 0) {
      if (buffer->size() > kHandshakeMaxLine)
        return fail(QStringLiteral("handshake line too long"));
      if (consumed_ + buffer->size() > kHandshakeMaxBytes) {
        return fail(QStringLiteral("handshake too large"));
      }
      return Status::NeedMore;
    }
    if (newline > kHandshakeMaxLine) return fail(QStringLiteral("handshake line too long"));
    consumed_ += static_cast<int>(newline + 1);
    if (consumed_ > kHandshakeMaxBytes) return fail(QStringLiteral("handshake too large"));
    QByteArray line = buffer->left(newline);
    buffer->remove(0, newline + 1);
    if (line.endsWith('\r')) line.chop(1);
    if (line.contains('\0')) return fail(QStringLiteral("NUL in handshake"));
    if (!haveStartLine_) {
      if (line.isEmpty()) continue;  // tolerate stray blank lines before the start line
      block_.startLine = line.trimmed();
      haveStartLine_ = true;
      continue;
    }
    if (line.isEmpty()) return Status::Done;
    if (line.startsWith(' ') || line.startsWith('\t')) {
      if (block_.headers.isEmpty()) return fail(QStringLiteral("continuation without header"));
      auto& value = block_.headers.last().second;
      value += ' ' + line.trimmed();
      if (value.size() > kHandshakeMaxLine) return fail(QStringLiteral("header too long"));
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return fail(QStringLiteral("malformed header line"));
    if (block_.headers.size() >= kHandshakeMaxHeaders) {
      return fail(QStringLiteral("too many headers"));
    }
    block_.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
}

QList<QByteArray> splitHeaderList(const QByteArray& value, int limit) {
  QList<QByteArray> items;
  for (const QByteArray& part : value.split(',')) {
    const QByteArray item = part.trimmed();
    if (item.isEmpty()) continue;
    items.append(item);
    if (items.size() >= limit) break;
  }
  return items;
}

}  // namespace velmora::netcore
