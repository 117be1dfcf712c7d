#include "net/core/host_cache.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace velmora::netcore {

QString HostAddress::toString() const {
  return address.toString() + QLatin1Char(':') + QString::number(port);
}

bool HostCache::isUsableAddress(const QHostAddress& address, bool allowPrivate) {
  if (address.protocol() != QAbstractSocket::IPv4Protocol) return false;
  const quint32 ip = address.toIPv4Address();
  const quint32 first = ip >> 24;
  if (first == 0 || first >= 224) return false;  // "this network", multicast, reserved
  if (allowPrivate) return true;
  if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal()) return false;
  if (first == 10) return false;
  if ((ip & 0xFFF00000u) == 0xAC100000u) return false;  // 172.16/12
  if ((ip & 0xFFFF0000u) == 0xC0A80000u) return false;  // 192.168/16
  if ((ip & 0xFFC00000u) == 0x64400000u) return false;  // 100.64/10 carrier NAT
  return true;
}

std::optional<HostAddress> HostCache::parseHost(const QString& text) {
  if (text.size() > kMaxLineLength) return std::nullopt;
  QString token = text.trimmed();
  const qsizetype cut = token.indexOf(QRegularExpression(QStringLiteral("[\\s,;|]")));
  if (cut >= 0) token.truncate(cut);
  const qsizetype colon = token.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  bool ok = false;
  const uint port = token.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  const QString ipText = token.left(colon);
  // QHostAddress accepts shorthand like "1.2"; insist on four dotted parts.
  if (ipText.count(QLatin1Char('.')) != 3) return std::nullopt;
  QHostAddress address;
  if (!address.setAddress(ipText) || address.protocol() != QAbstractSocket::IPv4Protocol) {
    return std::nullopt;
  }
  return HostAddress{address, static_cast<quint16>(port)};
}

bool HostCache::isValidWebCacheUrl(const QString& url) {
  if (url.isEmpty() || url.size() > kMaxLineLength) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return parsed.userInfo().isEmpty() && !parsed.hasFragment();
}

bool HostCache::load(Kind kind, const QString& path) {
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.read(kMaxFileBytes);
  // Added in file order, so the first line stays the first entry.
  const QList<QByteArray> lines = data.split('\n');
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (kind == Kind::Web) {
      addWebCache(line);
      continue;
    }
    if (const auto host = parseHost(line)) addHost(kind, *host, false);
  }
  return true;
}

bool HostCache::save(Kind kind, const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray out;
  if (kind == Kind::Web) {
    for (const QString& url : webCaches_) out += url.toUtf8() + "\r\n";
  } else {
    for (const HostAddress& host : list(kind)) out += host.toString().toLatin1() + "\r\n";
  }
  if (file.write(out) != out.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool HostCache::addHost(Kind kind, const HostAddress& host, bool front) {
  if (kind == Kind::Web || host.port == 0 || !isUsableAddress(host.address, allowPrivate_)) {
    return false;
  }
  QList<HostAddress>& hosts = list(kind);
  const qsizetype existing = hosts.indexOf(host);
  if (existing >= 0) {
    if (!front) return true;
    hosts.removeAt(existing);
  }
  if (front) {
    hosts.prepend(host);
  } else {
    hosts.append(host);
  }
  const int limit = kind == Kind::Ultra ? kMaxUltrapeers : kMaxNodes;
  while (hosts.size() > limit) hosts.removeLast();
  return true;
}

void HostCache::removeHost(Kind kind, const HostAddress& host) {
  if (kind == Kind::Web) return;
  list(kind).removeAll(host);
}

void HostCache::demoteHost(Kind kind, const HostAddress& host) {
  if (kind == Kind::Web) return;
  QList<HostAddress>& hosts = list(kind);
  if (hosts.removeAll(host) > 0) hosts.append(host);
}

QList<HostAddress> HostCache::hosts(Kind kind) const {
  if (kind == Kind::Web) return {};
  return list(kind);
}

bool HostCache::addWebCache(const QString& url) {
  if (!isValidWebCacheUrl(url)) return false;
  // A cache must not send us to hosts on our own network unless those are allowed.
  const QString host = QUrl(url).host().toLower();
  QHostAddress literal;
  if (literal.setAddress(host) && !isUsableAddress(literal, allowPrivate_)) return false;
  if (!allowPrivate_ &&
      (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))) {
    return false;
  }
  for (const QString& known : webCaches_) {
    if (known.compare(url, Qt::CaseInsensitive) == 0) return true;
  }
  if (webCaches_.size() >= kMaxWebCaches) return false;
  webCaches_.append(url);
  return true;
}

void HostCache::removeWebCache(const QString& url) {
  webCaches_.removeAll(url);
}

int HostCache::size(Kind kind) const {
  if (kind == Kind::Web) return static_cast<int>(webCaches_.size());
  return static_cast<int>(list(kind).size());
}

}  // namespace velmora::netcore
