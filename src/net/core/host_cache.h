// The three host caches of the overlay: known nodes, known ultrapeers and
// known web caches (GWebCache URLs). Their files hold one entry per line:
// "ip:port" for hosts, an http URL for web caches. Entries from peers and files
// are untrusted: lines are checked, bounded and de-duplicated.
//
// Ownership: plain value object owned by GnutellaNode; not thread-safe (used on
// the node's thread only). Nothing throws.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::netcore {

struct HostAddress {
  QHostAddress address;
  quint16 port = 0;
  bool operator==(const HostAddress& other) const {
    return port == other.port && address == other.address;
  }
  QString toString() const;  // "ip:port"
};

class HostCache {
 public:
  enum class Kind { Node, Ultra, Web };

  static constexpr int kMaxNodes = 1000;
  static constexpr int kMaxUltrapeers = 500;
  static constexpr int kMaxWebCaches = 100;
  static constexpr int kMaxLineLength = 1024;
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

  explicit HostCache(bool allowPrivateAddresses = false) : allowPrivate_(allowPrivateAddresses) {}

  void setAllowPrivateAddresses(bool allow) { allowPrivate_ = allow; }

  // Adds the file's valid entries after those already known (a missing file
  // adds nothing and is not an error). False only when the file exists but
  // cannot be read.
  bool load(Kind kind, const QString& path);
  // Replaces the file with the cache's entries, one per line. False on error.
  bool save(Kind kind, const QString& path) const;

  // Hosts: newest first. Returns false when the address is refused.
  bool addHost(Kind kind, const HostAddress& host, bool front = true);
  void removeHost(Kind kind, const HostAddress& host);
  // Moves a known host to the end of its list (it failed; try others first).
  void demoteHost(Kind kind, const HostAddress& host);
  QList<HostAddress> hosts(Kind kind) const;
  // Web caches: false when the URL is not a plain http(s) URL, or names a
  // private or loopback host that is not allowed.
  bool addWebCache(const QString& url);
  void removeWebCache(const QString& url);
  QStringList webCaches() const { return webCaches_; }
  int size(Kind kind) const;

  // "ip:port" (IPv4; anything after whitespace or ',' ignored) or nothing.
  static std::optional<HostAddress> parseHost(const QString& text);
  // A public unicast IPv4 address (or any usable one when allowPrivate).
  static bool isUsableAddress(const QHostAddress& address, bool allowPrivate);
  static bool isValidWebCacheUrl(const QString& url);

 private:
  QList<HostAddress>& list(Kind kind) { return kind == Kind::Ultra ? ultras_ : nodes_; }
  const QList<HostAddress>& list(Kind kind) const { return kind == Kind::Ultra ? ultras_ : nodes_; }

  bool allowPrivate_;
  QList<HostAddress> nodes_;
  QList<HostAddress> ultras_;
  QStringList webCaches_;
};

}  // namespace velmora::netcore
