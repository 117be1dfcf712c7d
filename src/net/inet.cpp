#include "net/inet.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace velmora::net {

TInet::TInet(QString name, QNetworkAccessManager& manager)
    : name_(std::move(name)), manager_(manager) {}

TInet::~TInet() {
  DropReply();
}

void TInet::DropReply() {
  if (reply_ == nullptr) return;
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  reply->abort();
  reply->deleteLater();
}

void TInet::Get(const QString& url, const QString& userAgent, const QString& referrer) {
  if (reply_ != nullptr || reported_) return;
  const QString text = url.trimmed();
  QUrl target(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
  QNetworkRequest request(target);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    userAgent.isEmpty() ? QString::fromLatin1(kDefaultUserAgent) : userAgent);
  if (!referrer.isEmpty()) request.setRawHeader("Referer", referrer.toUtf8());
  // Always a fresh copy from the server.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  request.setTransferTimeout(kTransferTimeoutMs);
  reply_ = manager_.get(request);
  QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { (void)ReadAvailable(); });
  QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { Finished(); });
}

bool TInet::ReadAvailable() {
  if (reply_ == nullptr) return false;
  const QByteArray chunk = reply_->readAll();
  if (chunk.isEmpty()) return true;
  total_ += chunk.size();
  if (total_ > kMaxBodyBytes) {
    Report(false);  // may have destroyed this object
    return false;
  }
  if (OnData) OnData(name_, chunk);
  return true;
}

void TInet::Finished() {
  if (!ReadAvailable()) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  bool ok = reply_->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  // Without a length the body ends with the connection, which closed cleanly
  // here; with one, every announced byte must have come.
  if (ok && length.isValid()) ok = length.toLongLong() == total_;
  Report(ok);
}

void TInet::Report(bool ok) {
  if (reported_) return;
  reported_ = true;
  DropReply();
  // The handler may destroy this object: nothing of it is used afterwards.
  const QString name = name_;
  const auto handler = ok ? OnDone : OnFailed;
  if (handler) handler(name);
}

}  // namespace velmora::net
