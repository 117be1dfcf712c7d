// Types shared by the overlay (connections, routing, search) and the transfer
// side (sharing, downloads, uploads) of the network core, and the two small
// interfaces through which they reach each other without depending on each
// other's classes. QtCore/QtNetwork only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class QTcpSocket;

namespace velmora::netcore {

// One file as announced in a query hit, or as offered by our share.
struct HitFile {
  quint32 index = 0;                 // the sharer's file index (for /get/<index>/<name>)
  quint64 size = 0;                  // bytes
  QString name;                      // as sent by the peer: never trust it as a path
  QByteArray sha1;                   // 20 raw bytes, or empty when the hit carried no urn:sha1
  QString schema;                    // "audio", "video" or empty
  QHash<QString, QString> metadata;  // lower-case attribute name -> text ("title", "artist", ...)
};

// The host that sent a query hit.
struct HitSource {
  QHostAddress address;
  quint16 port = 0;
  QByteArray serventId;  // 16 bytes, for Push routing
  QByteArray vendor;     // 4-letter vendor code, may be empty
  quint32 speedKbps = 0;
  bool needsPush = false;  // firewalled: reach it through a Push
  bool busy = false;
  // Ultrapeers that relay pushes to it (GGEP "PUSH" of its hits), "ip:port" each.
  QList<QPair<QHostAddress, quint16>> pushProxies;
};

struct SearchHit {
  HitSource source;
  HitFile file;
};

// Implemented by the sharing side; the overlay asks it to answer queries and
// to build the query routing table. Called on the network thread that owns
// the overlay (the GUI thread in the desktop program).
class ShareProvider {
 public:
  virtual ~ShareProvider() = default;
  // Files matching every keyword of `keywords` (case-insensitive word match),
  // or whose SHA-1 is one of `sha1s` (20 raw bytes each); at most `limit`.
  virtual QList<HitFile> match(const QString& keywords, const QList<QByteArray>& sha1s,
                               int limit) const = 0;
  // Every keyword of every shared file name, lower-case, for the routing table.
  virtual QStringList routingKeywords() const = 0;
  // SHA-1s (20 raw bytes each) of the shared files, so that queries by
  // urn:sha1 (source hunts) reach this leaf. Optional.
  virtual QList<QByteArray> routingSha1s() const { return {}; }
  virtual quint32 sharedFileCount() const = 0;
  virtual quint32 sharedKilobytes() const = 0;
};

// Implemented by the transfer side; the overlay's listener hands it every
// incoming TCP connection that is not a Gnutella handshake: HTTP requests
// (first line "GET " or "HEAD ") and pushed connections (first line "GIV ").
// `alreadyRead` holds the bytes the listener read to make that decision. The
// handler takes ownership of the socket (reparents it).
class IncomingConnectionHandler {
 public:
  virtual ~IncomingConnectionHandler() = default;
  virtual void takeHttpConnection(QTcpSocket* socket, const QByteArray& alreadyRead) = 0;
  virtual void takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead) = 0;
};

}  // namespace velmora::netcore
