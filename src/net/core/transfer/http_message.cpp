/*
 * Parses and builds the HTTP/1.x text used by transfers: request and response heads, header
 * fields, Range and Content-Range values, alternate-location lists, queue headers, GIV lines and
 * upload request targets. scanHead finds where a head ends in a receive buffer. The caller passes
 * that slice to parseRequestHead or parseResponseHead, which split it with headLines and fill an
 * HttpHeaders through parseHeaderLines. Malformed input is rejected by returning nullopt or
 * Invalid, or by skipping the bad list entry, and numbers go through parseUnsigned. The format
 * functions produce the outgoing forms that the matching parsers accept.
 */
#include "net/core/transfer/http_message.h"

#include <QUrl>
#include <cctype>
#include <limits>

#include "net/core/transfer/sha1_urn.h"

namespace velmora::netcore {

namespace {

// Length caps on the start line: a longer request target or method makes parseRequestHead reject
// the head.
constexpr qsizetype kMaxRequestTarget = 4096;
constexpr qsizetype kMaxMethod = 16;
// Port given to an alternate location that names only an address.
constexpr quint16 kDefaultServentPort = 6346;
// Queue values are clamped to this so the cast to int in parseQueueHeader cannot overflow.
constexpr int kMaxQueueValue = 1000000;

// The HTTP token character set; a header name containing any other byte rejects the whole head.
bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// An empty view counts as not a number, so empty fields such as "bytes=-" fail to parse.
bool isDigits(QByteArrayView s) {
  if (s.isEmpty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal without sign; at most 19 digits so that it always fits.
std::optional<quint64> parseUnsigned(QByteArrayView s) {
  // Surrounding white space is allowed, so " 42 " gives 42.
  s = s.trimmed();
  // Nineteen nines is below 2^64, so the loop below cannot overflow; a 20-digit value is rejected
  // even when it would fit.
  if (!isDigits(s) || s.size() > 19) return std::nullopt;
  quint64 v = 0;
  for (char c : s) v = v * 10 + static_cast<quint64>(c - '0');
  return v;
}

// Splits a head into lines without their line ends; the blank line and
// anything after it are dropped.
QList<QByteArrayView> headLines(QByteArrayView head) {
  QList<QByteArrayView> lines;
  qsizetype pos = 0;
  while (pos < head.size()) {
    qsizetype nl = head.indexOf('\n', pos);
    if (nl < 0) nl = head.size();
    QByteArrayView line = head.sliced(pos, nl - pos);
    // Bare LF line ends are accepted as well as CRLF.
    if (line.endsWith('\r')) line.chop(1);
    pos = nl + 1;
    // The first empty line ends the head, so body bytes after "\r\n\r\n" are never parsed as
    // headers; "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody" yields two lines.
    if (line.isEmpty()) break;
    lines.append(line);
  }
  return lines;
}

bool hasControlChars(QByteArrayView s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is allowed inside values, DEL is not, and bytes from 0x80 up pass through.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
  }
  return false;
}

// Header lines after the start line. False on malformed lines.
bool parseHeaderLines(const QList<QByteArrayView>& lines, HttpHeaders& headers) {
  // lines[0] is the start line, hence the minus one when counting header lines.
  if (lines.size() - 1 > kMaxHttpHeaderLines) return false;
  QByteArray pendingName;
  QByteArray pendingValue;
  // Name and value are held back until the next field starts, so folded continuation lines can
  // still be appended before the field is stored.
  auto flush = [&] {
    if (!pendingName.isEmpty()) headers.add(pendingName, pendingValue.trimmed());
    pendingName.clear();
    pendingValue.clear();
  };
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArrayView line = lines[i];
    if (hasControlChars(line)) return false;
    // front() is safe because headLines never returns an empty line.
    if (line.front() == ' ' || line.front() == '\t') {
      // Obsolete line folding continues the previous value.
      if (pendingName.isEmpty()) return false;
      pendingValue.append(' ').append(line.trimmed());
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    // Rejects a line with no colon as well as one with an empty name.
    if (colon <= 0) return false;
    const QByteArrayView name = line.first(colon);
    for (char c : name) {
      if (!isTokenChar(c)) return false;
    }
    // Duplicate names are stored as separate fields; value() returns the first and joined() merges
    // them all.
    flush();
    pendingName = name.toByteArray();
    pendingValue = line.sliced(colon + 1).toByteArray();
  }
  flush();
  return true;
}

// "HTTP/1.x" -> x
std::optional<int> parseVersion(QByteArrayView v) {
  // Only HTTP/1.x with a one-digit minor version is accepted; "HTTP/2.0" and "HTTP/1.10" fail.
  if (v.size() != 8 || !v.startsWith("HTTP/1.") || v[7] < '0' || v[7] > '9') return std::nullopt;
  return v[7] - '0';
}

bool hasToken(const QByteArray& list, QByteArrayView token) {
  // Case-insensitive match on a comma list: "keep-alive, Close" contains "close".
  for (const QByteArray& part : list.split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Strict dotted-quad IPv4.
std::optional<quint32> parseIpv4(QByteArrayView s) {
  quint32 ip = 0;
  int parts = 0;
  qsizetype pos = 0;
  while (parts < 4) {
    qsizetype dot = s.indexOf('.', pos);
    if (dot < 0) dot = s.size();
    const QByteArrayView part = s.sliced(pos, dot - pos);
    // The three-digit cap rejects padded parts such as "0255"; empty parts such as "1..2.3" fail
    // isDigits.
    if (!isDigits(part) || part.size() > 3) return std::nullopt;
    const auto v = parseUnsigned(part);
    if (!v || *v > 255) return std::nullopt;
    ip = (ip << 8) | static_cast<quint32>(*v);
    ++parts;
    pos = dot + 1;
    if (dot == s.size()) break;
  }
  // Rejects fewer than four parts and text after the fourth: for "1.2.3.4.5" pos is 8 and size-1
  // is 8, so it fails.
  if (parts != 4 || pos <= s.size() - 1) return std::nullopt;
  return ip;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
  return text.size() >= prefix.size() &&
         text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Appends without merging, keeping arrival order and duplicates.
void HttpHeaders::add(QByteArray name, QByteArray value) {
  fields_.append({std::move(name), std::move(value)});
}

std::optional<QByteArray> HttpHeaders::value(QByteArrayView name) const {
  for (const auto& f : fields_) {
    if (f.first.compare(name, Qt::CaseInsensitive) == 0) return f.second;
  }
  return std::nullopt;
}

QByteArray HttpHeaders::joined(QByteArrayView name) const {
  QByteArray out;
  for (const auto& f : fields_) {
    if (f.first.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (!out.isEmpty()) out.append(", ");
    out.append(f.second);
  }
  return out;
}

bool HttpRequest::keepAlive() const {
  const QByteArray c = headers.joined("Connection");
  // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 closes unless "keep-alive" is listed.
  if (versionMinor >= 1) return !hasToken(c, "close");
  return hasToken(c, "keep-alive");
}

bool HttpResponse::keepAlive() const {
  const QByteArray c = headers.joined("Connection");
  if (versionMinor >= 1) return !hasToken(c, "close");
  return hasToken(c, "keep-alive");
}

HeadScan scanHead(QByteArrayView buffer, qsizetype& headLength) {
  // Only the first kMaxHttpHeadBytes bytes are searched, so a terminator beyond the limit is never
  // found.
  const QByteArrayView window = buffer.first(std::min(buffer.size(), kMaxHttpHeadBytes));
  const qsizetype crlf = window.indexOf("\r\n\r\n");
  const qsizetype lf = window.indexOf("\n\n");
  qsizetype end = -1;
  // The CRLF terminator is used unless a bare "\n\n" starts earlier: in "A\n\nB\r\n\r\n" lf is 1
  // and crlf is 4, so the head ends at 3.
  if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf)) {
    end = crlf + 4;
  } else if (lf >= 0) {
    end = lf + 2;
  }
  if (end >= 0) {
    // headLength includes the terminator, so the body starts at buffer[headLength].
    headLength = end;
    return HeadScan::Complete;
  }
  return buffer.size() >= kMaxHttpHeadBytes ? HeadScan::TooLarge : HeadScan::Incomplete;
}

std::optional<HttpRequest> parseRequestHead(QByteArrayView head) {
  if (head.size() > kMaxHttpHeadBytes) return std::nullopt;
  const QList<QByteArrayView> lines = headLines(head);
  if (lines.isEmpty()) return std::nullopt;
  const QByteArrayView start = lines.front();
  const qsizetype sp1 = start.indexOf(' ');
  const qsizetype sp2 = start.lastIndexOf(' ');
  // The start line is cut at its first and last space; this rejects a leading space, a single
  // space and an empty target.
  if (sp1 <= 0 || sp2 <= sp1 + 1) return std::nullopt;
  HttpRequest req;
  const QByteArrayView method = start.first(sp1);
  if (method.size() > kMaxMethod) return std::nullopt;
  for (char c : method) {
    // Methods are upper-case letters only, so "get" is rejected.
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  const QByteArrayView target = start.sliced(sp1 + 1, sp2 - sp1 - 1);
  if (target.size() > kMaxRequestTarget || target.contains(' ') || hasControlChars(target) ||
      target.contains('\t')) {
    return std::nullopt;
  }
  const auto version = parseVersion(start.sliced(sp2 + 1));
  if (!version) return std::nullopt;
  req.method = method.toByteArray();
  req.target = target.toByteArray();
  req.versionMinor = *version;
  if (!parseHeaderLines(lines, req.headers)) return std::nullopt;
  return req;
}

std::optional<HttpResponse> parseResponseHead(QByteArrayView head) {
  if (head.size() > kMaxHttpHeadBytes) return std::nullopt;
  const QList<QByteArrayView> lines = headLines(head);
  if (lines.isEmpty()) return std::nullopt;
  const QByteArrayView start = lines.front();
  // Fixed layout "HTTP/1.1 200 OK": version in 0..7, a space at 8, the code in 9..11, the reason
  // from 13.
  if (start.size() < 12 || start[8] != ' ') return std::nullopt;
  const auto version = parseVersion(start.first(8));
  if (!version) return std::nullopt;
  const QByteArrayView code = start.sliced(9, 3);
  if (!isDigits(code) || (start.size() > 12 && start[12] != ' ')) return std::nullopt;
  HttpResponse resp;
  resp.versionMinor = *version;
  // The dereference holds because isDigits has just accepted exactly three digits.
  resp.status = static_cast<int>(*parseUnsigned(code));
  // Codes from 100 to 999 are accepted.
  if (resp.status < 100) return std::nullopt;
  if (start.size() > 13) {
    if (hasControlChars(start.sliced(13))) return std::nullopt;
    resp.reason = start.sliced(13).toByteArray();
  }
  if (!parseHeaderLines(lines, resp.headers)) return std::nullopt;
  return resp;
}

RangeResult parseRangeHeader(QByteArrayView value, quint64 fileSize, ByteRange& out) {
  value = value.trimmed();
  if (value.isEmpty()) return RangeResult::None;
  if (!startsWithNoCase(value, "bytes")) return RangeResult::Invalid;
  value = value.sliced(5).trimmed();
  if (!value.startsWith('=')) return RangeResult::Invalid;
  value = value.sliced(1);
  // Honour only the first non-empty range of a list.
  QByteArray rangeText;
  for (const QByteArray& part : value.toByteArray().split(',')) {
    rangeText = part.trimmed();
    if (!rangeText.isEmpty()) break;
  }
  const qsizetype dash = rangeText.indexOf('-');
  // A value whose parts are all empty, such as "bytes=,", leaves rangeText empty and ends here as
  // Invalid.
  if (dash < 0) return RangeResult::Invalid;
  const QByteArrayView a = QByteArrayView(rangeText).first(dash).trimmed();
  const QByteArrayView b = QByteArrayView(rangeText).sliced(dash + 1).trimmed();
  if (a.isEmpty()) {
    // Suffix range: the last n bytes.
    const auto n = parseUnsigned(b);
    if (!n) return RangeResult::Invalid;
    if (*n == 0 || fileSize == 0) return RangeResult::Unsatisfiable;
    out.first = fileSize > *n ? fileSize - *n : 0;
    out.last = fileSize - 1;
    return RangeResult::Satisfiable;
  }
  const auto from = parseUnsigned(a);
  if (!from) return RangeResult::Invalid;
  std::optional<quint64> to;
  if (!b.isEmpty()) {
    to = parseUnsigned(b);
    if (!to || *to < *from) return RangeResult::Invalid;
  }
  // This also makes any range on an empty file Unsatisfiable, and guarantees fileSize - 1 below
  // cannot wrap.
  if (*from >= fileSize) return RangeResult::Unsatisfiable;
  out.first = *from;
  out.last = to ? std::min(*to, fileSize - 1) : fileSize - 1;
  return RangeResult::Satisfiable;
}

std::optional<ContentRange> parseContentRange(QByteArrayView value) {
  value = value.trimmed();
  // Accepts "bytes 0-99/1000", the "bytes=" spelling and a value without the unit.
  if (startsWithNoCase(value, "bytes")) {
    value = value.sliced(5).trimmed();
    if (value.startsWith('=')) value = value.sliced(1).trimmed();
  }
  const qsizetype slash = value.indexOf('/');
  if (slash < 0) return std::nullopt;
  const QByteArrayView range = value.first(slash).trimmed();
  const QByteArrayView total = value.sliced(slash + 1).trimmed();
  const qsizetype dash = range.indexOf('-');
  if (dash <= 0) return std::nullopt;
  const auto first = parseUnsigned(range.first(dash));
  const auto last = parseUnsigned(range.sliced(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange cr;
  cr.range = {*first, *last};
  // A total of "*" leaves total unset; a known total must be greater than last, so "0-99/100"
  // passes and "0-99/99" fails.
  if (total != "*") {
    const auto t = parseUnsigned(total);
    if (!t || *t <= *last) return std::nullopt;
    cr.total = *t;
  }
  return cr;
}

QList<HostPort> parseAltLocations(QByteArrayView value) {
  QList<HostPort> hosts;
  qsizetype pos = 0;
  // pos may equal size so that a trailing empty entry is still visited and skipped; at most
  // kMaxAltLocations hosts are kept, and skipped entries don't count toward it.
  while (pos <= value.size() && hosts.size() < kMaxAltLocations) {
    qsizetype comma = value.indexOf(',', pos);
    if (comma < 0) comma = value.size();
    QByteArrayView entry = value.sliced(pos, comma - pos).trimmed();
    pos = comma + 1;
    if (startsWithNoCase(entry, "http://")) {
      entry = entry.sliced(7);
      const qsizetype slash = entry.indexOf('/');
      if (slash >= 0) entry = entry.first(slash);
    }
    // A timestamp may follow the address after white space.
    const qsizetype space = entry.indexOf(' ');
    if (space >= 0) entry = entry.first(space);
    if (entry.isEmpty()) continue;
    quint16 port = kDefaultServentPort;
    const qsizetype colon = entry.indexOf(':');
    QByteArrayView hostText = entry;
    if (colon >= 0) {
      hostText = entry.first(colon);
      const auto p = parseUnsigned(entry.sliced(colon + 1));
      if (!p || *p == 0 || *p > 65535) continue;
      port = static_cast<quint16>(*p);
    }
    const auto ip = parseIpv4(hostText);
    if (!ip || *ip == 0 || *ip == 0xffffffffu || (*ip >> 28) == 0xe) continue;
    HostPort h{QHostAddress(*ip), port};
    // Duplicate address and port pairs are dropped.
    if (!hosts.contains(h)) hosts.append(h);
  }
  return hosts;
}

QByteArray formatAltLocations(const QList<HostPort>& hosts) {
  QByteArray out;
  int n = 0;
  for (const HostPort& h : hosts) {
    // Invalid and non-IPv4 hosts are skipped and do not count toward the limit.
    if (!h.isValid() || h.address.protocol() != QAbstractSocket::IPv4Protocol) continue;
    // n counts written entries, so output stops after kMaxAltLocations hosts.
    if (n++ == kMaxAltLocations) break;
    if (!out.isEmpty()) out.append(',');
    out.append(h.toString().toLatin1());
  }
  return out;
}

std::optional<QueueInfo> parseQueueHeader(QByteArrayView value) {
  QueueInfo q;
  bool any = false;
  // Keys are matched case-insensitively: "position=5,pollMin=30" sets position 5 and
  // pollMinSeconds 30; unknown keys and non-numeric values are skipped.
  for (const QByteArray& part : value.toByteArray().split(',')) {
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0) continue;
    const QByteArray key = part.first(eq).trimmed().toLower();
    const auto v = parseUnsigned(QByteArrayView(part).sliced(eq + 1));
    if (!v) continue;
    const int n = static_cast<int>(std::min<quint64>(*v, kMaxQueueValue));
    if (key == "position") {
      q.position = n;
    } else if (key == "length") {
      q.length = n;
    } else if (key == "limit") {
      q.limit = n;
    } else if (key == "pollmin") {
      q.pollMinSeconds = n;
    } else if (key == "pollmax") {
      q.pollMaxSeconds = n;
    } else {
      continue;
    }
    any = true;
  }
  // nullopt only when no known key carried a number.
  if (!any) return std::nullopt;
  return q;
}

QByteArray formatQueueHeader(const QueueInfo& q) {
  // All five fields are always written; the mixed-case keys read back because the parser lowers
  // keys.
  return QByteArray("position=") + QByteArray::number(q.position) +
         ",length=" + QByteArray::number(q.length) + ",limit=" + QByteArray::number(q.limit) +
         ",pollMin=" + QByteArray::number(q.pollMinSeconds) +
         ",pollMax=" + QByteArray::number(q.pollMaxSeconds);
}

std::optional<GivLine> parseGiv(QByteArrayView head) {
  const QList<QByteArrayView> lines = headLines(head);
  if (lines.isEmpty()) return std::nullopt;
  QByteArrayView line = lines.front();
  // Only the first line is read; the index must fit quint32, and the id must be exactly 32 hex
  // digits, giving 16 bytes.
  if (!line.startsWith("GIV ")) return std::nullopt;
  line = line.sliced(4).trimmed();
  const qsizetype colon = line.indexOf(':');
  if (colon <= 0) return std::nullopt;
  const auto index = parseUnsigned(line.first(colon));
  if (!index || *index > std::numeric_limits<quint32>::max()) return std::nullopt;
  QByteArrayView rest = line.sliced(colon + 1);
  const qsizetype slash = rest.indexOf('/');
  const QByteArrayView hex = slash >= 0 ? rest.first(slash) : rest;
  if (hex.size() != 32) return std::nullopt;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  GivLine giv;
  giv.index = static_cast<quint32>(*index);
  giv.serventId = QByteArray::fromHex(hex.toByteArray());
  // The name is kept raw, without percent decoding, and is optional.
  if (slash >= 0) giv.name = rest.sliced(slash + 1).toByteArray();
  return giv;
}

QByteArray formatGiv(quint32 index, const QByteArray& serventId, const QString& name) {
  // A file name may hold line breaks; they must not end the line early.
  QByteArray safeName = name.toUtf8();
  for (char& c : safeName) {
    // Line ends and other control bytes become '_', so the name cannot end the line early.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  // The line ends in "\n\n", the bare-LF terminator that scanHead accepts.
  return "GIV " + QByteArray::number(index) + ':' + serventId.toHex().toUpper() + '/' + safeName +
         "\n\n";
}

std::optional<UploadTarget> parseUploadTarget(QByteArrayView target) {
  UploadTarget t;
  // "/get/<index>/<name>": the name is percent-decoded as UTF-8, and a target with only an index
  // is accepted.
  if (startsWithNoCase(target, "/get/")) {
    QByteArrayView rest = target.sliced(5);
    const qsizetype slash = rest.indexOf('/');
    const auto index = parseUnsigned(slash >= 0 ? rest.first(slash) : rest);
    if (!index || *index > std::numeric_limits<quint32>::max()) return std::nullopt;
    t.index = static_cast<quint32>(*index);
    if (slash >= 0) {
      t.name =
          QString::fromUtf8(QByteArray::fromPercentEncoding(rest.sliced(slash + 1).toByteArray()));
    }
    return t;
  }
  if (startsWithNoCase(target, "/uri-res/N2R?")) {
    t.sha1 = parseSha1Urn(target.sliced(13));
    // An empty result from parseSha1Urn rejects the target.
    if (t.sha1.isEmpty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

QByteArray formatGetTarget(quint32 index, const QString& name) {
  // The name is percent-encoded so spaces and '/' stay inside one path segment; parseUploadTarget
  // decodes it back.
  return "/get/" + QByteArray::number(index) + '/' + QUrl::toPercentEncoding(name);
}

QByteArray formatN2RTarget(const QByteArray& sha1) {
  return "/uri-res/N2R?" + sha1Urn(sha1);
}

}  // namespace velmora::netcore
