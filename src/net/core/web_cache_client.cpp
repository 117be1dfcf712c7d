#include "net/core/web_cache_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace velmora::netcore {

WebCacheClient::WebCacheClient(QObject* parent)
    : QObject(parent), manager_(std::make_unique<QNetworkAccessManager>()) {}

WebCacheClient::~WebCacheClient() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    delete reply_.data();
  }
}

bool WebCacheClient::fetch(const QString& cacheUrl, const QString& clientCode,
                           const QString& version, Done done) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("get"), QStringLiteral("1"));
  return start(cacheUrl, query, clientCode, version, std::move(done));
}

bool WebCacheClient::announce(const QString& cacheUrl, const HostAddress& self,
                              const QString& clientCode, const QString& version, Done done) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("update"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("ip"), self.toString());
  return start(cacheUrl, query, clientCode, version, std::move(done));
}

bool WebCacheClient::start(const QString& cacheUrl, QUrlQuery query, const QString& clientCode,
                           const QString& version, Done done) {
  if (isBusy() || !HostCache::isValidWebCacheUrl(cacheUrl)) return false;
  QUrl url(cacheUrl);
  // Keep whatever query the cache's own URL carries in front of ours.
  QUrlQuery merged(url);
  for (const auto& [key, value] : query.queryItems()) merged.addQueryItem(key, value);
  merged.addQueryItem(QStringLiteral("net"), QStringLiteral("gnutella"));
  merged.addQueryItem(QStringLiteral("client"), clientCode);
  merged.addQueryItem(QStringLiteral("version"), version);
  url.setQuery(merged);
  QNetworkRequest request(url);
  request.setTransferTimeout(kTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader, clientCode + QLatin1Char('/') + version);
  url_ = cacheUrl;
  done_ = std::move(done);
  reply_ = manager_->get(request);
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    if (received > kMaxResponseBytes && reply_) reply_->abort();
  });
  connect(reply_, &QNetworkReply::finished, this, &WebCacheClient::onFinished);
  return true;
}

void WebCacheClient::onFinished() {
  QNetworkReply* reply = reply_.data();
  if (!reply) return;
  reply_.clear();
  const bool ok = reply->error() == QNetworkReply::NoError;
  Result result;
  if (ok) result = parse(reply->read(kMaxResponseBytes));
  reply->deleteLater();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(url_, ok, result);
}

WebCacheClient::Result WebCacheClient::parse(const QByteArray& body) {
  Result result;
  for (const QByteArray& raw : body.left(kMaxResponseBytes).split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty()) continue;
    const QStringList fields = line.split(QLatin1Char('|'));
    const QString kind = fields.first().toUpper();
    if (fields.size() >= 2 && kind == QLatin1String("H")) {
      if (result.hosts.size() >= kMaxHostsPerResponse) continue;
      if (const auto host = HostCache::parseHost(fields[1])) result.hosts.append(*host);
    } else if (fields.size() >= 2 && kind == QLatin1String("U")) {
      if (result.caches.size() >= kMaxCachesPerResponse) continue;
      if (HostCache::isValidWebCacheUrl(fields[1])) result.caches.append(fields[1]);
    } else if (fields.size() == 1) {
      if (result.hosts.size() >= kMaxHostsPerResponse) continue;
      if (const auto host = HostCache::parseHost(line)) result.hosts.append(*host);
    }
  }
  return result;
}

}  // namespace velmora::netcore
