// A GWebCache (version 2) client for bootstrapping: one GET at a time of
// "<cache url>?get=1&net=gnutella&client=<vendor>&version=<version>", answered
// by lines "H|ip:port|..." (hosts) and "U|url|..." (more caches); bare
// "ip:port" lines of older caches are read too. An ultrapeer that peers can
// reach announces itself with "?update=1&ip=<ip:port>&...". Responses are size- and
// time-bounded. Only URLs the caller passes are ever requested.
//
// Ownership: owns its QNetworkAccessManager; lives on the caller's thread;
// the done callback runs there. Nothing throws.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "net/core/host_cache.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrlQuery;

namespace velmora::netcore {

class WebCacheClient : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxResponseBytes = 64 * 1024;
  static constexpr int kTimeoutMs = 20000;
  static constexpr int kMaxHostsPerResponse = 100;
  static constexpr int kMaxCachesPerResponse = 20;

  struct Result {
    QList<HostAddress> hosts;
    QStringList caches;
  };
  using Done = std::function<void(const QString& url, bool ok, const Result& result)>;

  explicit WebCacheClient(QObject* parent = nullptr);
  ~WebCacheClient() override;

  // Starts a request; false when one is running or the URL is not http(s).
  bool fetch(const QString& cacheUrl, const QString& clientCode, const QString& version, Done done);
  // Announces `self` to the cache; the result carries nothing.
  bool announce(const QString& cacheUrl, const HostAddress& self, const QString& clientCode,
                const QString& version, Done done);
  bool isBusy() const { return !reply_.isNull(); }

  static Result parse(const QByteArray& body);

 private:
  void onFinished();
  bool start(const QString& cacheUrl, QUrlQuery query, const QString& clientCode,
             const QString& version, Done done);

  std::unique_ptr<QNetworkAccessManager> manager_;
  QPointer<QNetworkReply> reply_;
  QString url_;
  Done done_;
};

}  // namespace velmora::netcore
