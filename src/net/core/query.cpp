#include "net/core/query.h"

#include <QXmlStreamReader>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"
#include "net/core/urn.h"

namespace velmora::netcore {

namespace {
constexpr char kExtensionSeparator = 0x1C;
constexpr int kHitHeaderSize = 11;
constexpr int kRecordFixedSize = 8;
constexpr int kVendorSize = 4;
constexpr quint32 kSizeInGgep = 0xFFFFFFFFu;
// Open data flags: the push bit's value lives in the first byte and its
// "meaningful" bit in the second; the other flags are the other way round.
constexpr quint8 kQhdPush = 0x01;
constexpr quint8 kQhdBusy = 0x04;
constexpr quint8 kQhdUploaded = 0x08;
constexpr quint8 kQhdSpeed = 0x10;
constexpr quint8 kQhdGgep = 0x20;
constexpr int kPushProxySize = 6;
constexpr int kMaxPushProxiesInHit = 8;
constexpr int kXmlCompressThreshold = 128;

QByteArray sha1FromGgepH(const QByteArray& data) {
  // First byte: 1 = SHA-1, 2 = bitprint (SHA-1 then Tiger).
  if (data.size() >= 1 + kSha1Size && (data[0] == 1 || data[0] == 2)) {
    return data.mid(1, kSha1Size);
  }
  return {};
}

// Reads extensions (urn text, GGEP blocks, other text) from *pos up to the
// terminating NUL; *pos ends after the NUL. False when malformed.
bool readExtensions(const QByteArray& data, qsizetype* pos, QList<QByteArray>* texts,
                    QList<GgepExtension>* ggep) {
  qsizetype p = *pos;
  for (;;) {
    if (p >= data.size()) return false;
    const char c = data[p];
    if (c == '\0') {
      *pos = p + 1;
      return true;
    }
    if (c == kExtensionSeparator) {
      ++p;
      continue;
    }
    if (static_cast<quint8>(c) == kGgepMagic) {
      auto block = parseGgep(data, &p);
      if (!block) return false;
      ggep->append(*block);
      continue;
    }
    qsizetype end = p;
    while (end < data.size() && data[end] != '\0' && data[end] != kExtensionSeparator) ++end;
    texts->append(data.mid(p, end - p));
    p = end;
  }
}

void appendSha1sFrom(const QList<QByteArray>& texts, const QList<GgepExtension>& ggep,
                     QList<QByteArray>* sha1s) {
  for (const QByteArray& text : texts) {
    const QByteArray sha1 = urnToSha1(QString::fromLatin1(text));
    if (!sha1.isEmpty() && !sha1s->contains(sha1)) sha1s->append(sha1);
  }
  for (const GgepExtension& ext : ggep) {
    if (ext.id != "H") continue;
    const QByteArray sha1 = sha1FromGgepH(ext.data);
    if (!sha1.isEmpty() && !sha1s->contains(sha1)) sha1s->append(sha1);
  }
}

// Attribute names come from our own readers; keep them XML-safe anyway.
bool isXmlName(const QString& name) {
  if (name.isEmpty() || name.at(0) < QLatin1Char('a') || name.at(0) > QLatin1Char('z')) {
    return false;
  }
  for (const QChar c : name) {
    const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                    (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    if (!ok) return false;
  }
  return true;
}

QString schemaElement(const QString& schema) {
  return schema.isEmpty() ? QString() : schema.toLower();
}

// The schema document each kind of metadata names (readers match on it).
QString schemaUri(const QString& schema) {
  return QStringLiteral("http://www.limewire.com/schemas/%1.xsd").arg(schema);
}

// "h:mm:ss", "m:ss" or plain seconds as whole seconds; empty when unreadable.
QString durationSeconds(const QString& text) {
  qint64 total = 0;
  const QStringList parts = text.trimmed().split(QLatin1Char(':'));
  if (parts.size() > 3) return {};
  for (const QString& part : parts) {
    bool ok = false;
    const qint64 value = part.toLongLong(&ok);
    if (!ok || value < 0 || value > 1'000'000'000) return {};
    total = total * 60 + value;
  }
  return QString::number(total);
}
}  // namespace

QString Query::keywords() const {
  const QString trimmed = text.trimmed();
  return trimmed == QLatin1String("\\") ? QString() : trimmed;
}

QByteArray encodeQuery(const Query& query) {
  QByteArray out;
  // The flags field is big-endian: its first byte carries the marker bit.
  out.append(static_cast<char>(query.flags >> 8));
  out.append(static_cast<char>(query.flags & 0xFF));
  QByteArray text = query.text.toUtf8().left(kMaxQueryTextBytes);
  text.replace('\0', ' ');
  if (text.isEmpty() && !query.sha1s.isEmpty()) text = "\\";
  out.append(text);
  out.append('\0');
  bool first = true;
  for (const QByteArray& sha1 : query.sha1s) {
    if (!first) out.append(kExtensionSeparator);
    out.append(sha1ToUrn(sha1).toLatin1());
    first = false;
  }
  const QByteArray ggep = encodeGgep(query.ggep);
  if (!ggep.isEmpty()) {
    if (!first) out.append(kExtensionSeparator);
    out.append(ggep);
    first = false;
  }
  if (!first) out.append('\0');
  return out;
}

std::optional<Query> parseQuery(const QByteArray& payload) {
  if (payload.size() < 3) return std::nullopt;
  const qsizetype nul = payload.indexOf('\0', 2);
  if (nul < 0) return std::nullopt;
  Query query;
  query.flags = static_cast<quint16>(static_cast<quint8>(payload[0]) << 8 |
                                     static_cast<quint8>(payload[1]));
  const QByteArray text = payload.mid(2, nul - 2);
  if (text.size() > kMaxQueryTextBytes) return std::nullopt;
  query.text = QString::fromUtf8(text);
  qsizetype pos = nul + 1;
  if (pos < payload.size()) {
    QList<QByteArray> texts;
    // A final NUL is optional for the extension area of a query.
    QByteArray area = payload.mid(pos);
    if (!area.endsWith('\0')) area.append('\0');
    qsizetype p = 0;
    if (!readExtensions(area, &p, &texts, &query.ggep)) return std::nullopt;
    appendSha1sFrom(texts, query.ggep, &query.sha1s);
  }
  return query;
}

QByteArray buildHitXml(const QList<HitFile>& files) {
  QStringList schemas;
  for (const HitFile& file : files) {
    const QString schema = schemaElement(file.schema);
    if (!schema.isEmpty() && !file.metadata.isEmpty() && !schemas.contains(schema)) {
      schemas.append(schema);
    }
  }
  QByteArray xml;
  for (const QString& schema : schemas) {
    QString doc =
        QStringLiteral("<?xml version=\"1.0\"?><%1s xsi:noNamespaceSchemaLocation=\"%2\">")
            .arg(schema, schemaUri(schema));
    for (qsizetype i = 0; i < files.size(); ++i) {
      const HitFile& file = files[i];
      if (schemaElement(file.schema) != schema || file.metadata.isEmpty()) continue;
      doc += QLatin1Char('<') + schema;
      QStringList names = file.metadata.keys();
      names.sort();
      for (const QString& name : names) {
        QString key = name.toLower();
        QString value = file.metadata.value(name);
        if (key == QLatin1String("duration")) {
          // The schemas carry a play time as whole seconds.
          if (file.metadata.contains(QStringLiteral("seconds"))) continue;
          key = QStringLiteral("seconds");
          value = durationSeconds(value);
          if (value.isEmpty()) continue;
        }
        if (key == QLatin1String("index") || !isXmlName(key)) continue;
        doc += QStringLiteral(" %1=\"%2\"").arg(key, value.toHtmlEscaped());
      }
      doc += QStringLiteral(" index=\"%1\"/>").arg(i);
    }
    doc += QStringLiteral("</%1s>").arg(schema);
    xml += doc.toUtf8();
  }
  return xml;
}

bool applyHitXml(const QByteArray& block, QList<HitFile>* files) {
  QByteArray xml = block;
  while (xml.endsWith('\0')) xml.chop(1);
  if (xml.startsWith("{deflate}")) {
    auto inflated = inflateBounded(xml.mid(9), kMaxHitXmlBytes);
    if (!inflated) return false;
    xml = *inflated;
  } else if (xml.startsWith("{plaintext}")) {
    xml = xml.mid(11);
  } else if (xml.startsWith("{}")) {
    xml = xml.mid(2);
  }
  if (xml.size() > kMaxHitXmlBytes) return false;
  // Several documents may follow each other; read each on its own.
  QList<QByteArray> documents;
  qsizetype start = xml.indexOf("<?xml");
  if (start < 0) start = 0;
  while (start >= 0 && start < xml.size()) {
    const qsizetype next = xml.indexOf("<?xml", start + 5);
    documents.append(xml.mid(start, next < 0 ? -1 : next - start));
    start = next;
  }
  QList<HitFile> updated = *files;
  bool any = false;
  for (const QByteArray& document : documents) {
    QXmlStreamReader reader(document);
    // Documents name their schema with an undeclared "xsi:" prefix.
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
      const auto token = reader.readNext();
      if (token == QXmlStreamReader::EndElement) --depth;
      if (token != QXmlStreamReader::StartElement) continue;
      ++depth;
      if (depth != 2) continue;
      const auto attributes = reader.attributes();
      bool ok = false;
      const int index = attributes.value(QLatin1String("index")).toInt(&ok);
      if (!ok || index < 0 || index >= updated.size()) continue;
      HitFile& file = updated[index];
      file.schema = reader.name().toString().toLower();
      for (const auto& attribute : attributes) {
        const QString name = attribute.name().toString().toLower();
        if (name == QLatin1String("index")) continue;
        file.metadata.insert(name, attribute.value().toString());
      }
      any = true;
    }
    if (reader.hasError() && !any) return false;
  }
  *files = updated;
  return any;
}

QByteArray encodeQueryHit(const QueryHit& hit) {
  QByteArray out;
  const qsizetype count = std::min<qsizetype>(hit.files.size(), kMaxHitRecords);
  out.append(static_cast<char>(count));
  appendLe16(&out, hit.port);
  appendIPv4(&out, hit.address);
  appendLe32(&out, hit.speedKbps);
  for (qsizetype i = 0; i < count; ++i) {
    const HitFile& file = hit.files[i];
    appendLe32(&out, file.index);
    const bool large = file.size > 0xFFFFFFFFull;
    appendLe32(&out, large ? kSizeInGgep : static_cast<quint32>(file.size));
    QByteArray name = file.name.toUtf8();
    name.replace('\0', '_');
    out.append(name);
    out.append('\0');
    bool first = true;
    if (file.sha1.size() == kSha1Size) {
      out.append(sha1ToUrn(file.sha1).toLatin1());
      first = false;
    }
    if (large) {
      QByteArray size;
      for (quint64 v = file.size; v != 0; v >>= 8) size.append(static_cast<char>(v & 0xFF));
      if (!first) out.append(kExtensionSeparator);
      out.append(encodeGgep({{QByteArrayLiteral("LF"), size}}));
    }
    out.append('\0');
  }
  QByteArray xml = buildHitXml(hit.files.mid(0, count));
  if (!xml.isEmpty()) {
    const QByteArray packed = xml.size() > kXmlCompressThreshold ? deflateBytes(xml) : QByteArray();
    if (!packed.isEmpty() && packed.size() + 9 < xml.size()) {
      xml = "{deflate}" + packed;
    } else {
      xml = "{}" + xml;
    }
    xml.append('\0');
    if (xml.size() > 0xFFFF) xml.clear();
  }
  QByteArray vendor = hit.vendor.left(kVendorSize);
  vendor.resize(kVendorSize, ' ');
  out.append(vendor);
  out.append(static_cast<char>(4));  // open data: two flag bytes and the XML size
  QByteArray proxies;
  for (const auto& [address, port] : hit.pushProxies.mid(0, kMaxPushProxiesInHit)) {
    appendIPv4(&proxies, address);
    appendLe16(&proxies, port);
  }
  quint8 first = kQhdBusy | kQhdUploaded | kQhdSpeed | kQhdGgep;
  quint8 second = kQhdPush;
  if (hit.needsPush) first |= kQhdPush;
  if (hit.busy) second |= kQhdBusy;
  if (hit.hasUploaded) second |= kQhdUploaded;
  if (!proxies.isEmpty()) second |= kQhdGgep;
  out.append(static_cast<char>(first));
  out.append(static_cast<char>(second));
  appendLe16(&out, static_cast<quint16>(xml.size()));
  if (!proxies.isEmpty()) out.append(encodeGgep({{QByteArrayLiteral("PUSH"), proxies}}));
  out.append(xml);
  QByteArray servent = hit.serventId.left(kGuidSize);
  servent.resize(kGuidSize, '\0');
  out.append(servent);
  return out;
}

std::optional<QueryHit> parseQueryHit(const QByteArray& payload) {
  if (payload.size() < kHitHeaderSize + kGuidSize) return std::nullopt;
  const char* p = payload.constData();
  QueryHit hit;
  const int count = static_cast<quint8>(p[0]);
  hit.port = readLe16(p + 1);
  hit.address = readIPv4(p + 3);
  hit.speedKbps = readLe32(p + 7);
  const qsizetype end = payload.size() - kGuidSize;
  qsizetype pos = kHitHeaderSize;
  for (int i = 0; i < count; ++i) {
    if (pos + kRecordFixedSize > end) return std::nullopt;
    HitFile file;
    file.index = readLe32(p + pos);
    file.size = readLe32(p + pos + 4);
    pos += kRecordFixedSize;
    const qsizetype nul = payload.indexOf('\0', pos);
    if (nul < 0 || nul >= end) return std::nullopt;
    file.name = QString::fromUtf8(payload.mid(pos, nul - pos));
    pos = nul + 1;
    QList<QByteArray> texts;
    QList<GgepExtension> ggep;
    if (!readExtensions(payload, &pos, &texts, &ggep) || pos > end) return std::nullopt;
    QList<QByteArray> sha1s;
    appendSha1sFrom(texts, ggep, &sha1s);
    if (!sha1s.isEmpty()) file.sha1 = sha1s.first();
    if (const GgepExtension* lf = findGgep(ggep, "LF");
        lf && !lf->data.isEmpty() && lf->data.size() <= 8) {
      quint64 size = 0;
      for (qsizetype b = lf->data.size() - 1; b >= 0; --b) {
        size = (size << 8) | static_cast<quint8>(lf->data[b]);
      }
      file.size = size;
    }
    hit.files.append(file);
  }
  hit.serventId = payload.mid(end, kGuidSize);
  const qsizetype trailer = end - pos;
  if (trailer == 0) return hit;
  if (trailer < kVendorSize + 1) return std::nullopt;
  hit.vendor = payload.mid(pos, kVendorSize);
  const int openSize = static_cast<quint8>(p[pos + kVendorSize]);
  const qsizetype openStart = pos + kVendorSize + 1;
  if (openStart + openSize > end) return std::nullopt;
  quint16 xmlSize = 0;
  if (openSize >= 2) {
    const quint8 first = static_cast<quint8>(p[openStart]);
    const quint8 second = static_cast<quint8>(p[openStart + 1]);
    hit.needsPush = (second & kQhdPush) && (first & kQhdPush);
    hit.busy = (first & kQhdBusy) && (second & kQhdBusy);
    hit.hasUploaded = (first & kQhdUploaded) && (second & kQhdUploaded);
  } else if (openSize == 1) {
    hit.needsPush = static_cast<quint8>(p[openStart]) & kQhdPush;
  }
  if (openSize >= 4) xmlSize = readLe16(p + openStart + 2);
  const qsizetype afterOpen = openStart + openSize;
  if (xmlSize > 0 && afterOpen + xmlSize <= end) {
    applyHitXml(payload.mid(end - xmlSize, xmlSize), &hit.files);
  }
  // The private area may open with a GGEP block; a broken one is skipped, the hit stays.
  const qsizetype privateEnd = end - (afterOpen + xmlSize <= end ? xmlSize : 0);
  if (afterOpen < privateEnd && static_cast<quint8>(p[afterOpen]) == kGgepMagic) {
    const QByteArray area = payload.mid(afterOpen, privateEnd - afterOpen);
    qsizetype at = 0;
    if (const auto ggep = parseGgep(area, &at)) {
      if (const GgepExtension* push = findGgep(*ggep, "PUSH")) {
        for (qsizetype i = 0; i + kPushProxySize <= push->data.size() &&
                              hit.pushProxies.size() < kMaxPushProxiesInHit;
             i += kPushProxySize) {
          const char* proxy = push->data.constData() + i;
          hit.pushProxies.append({readIPv4(proxy), readLe16(proxy + 4)});
        }
      }
    }
  }
  return hit;
}

}  // namespace velmora::netcore
