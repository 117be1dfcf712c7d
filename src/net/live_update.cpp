#include "net/live_update.h"

#include "net/inet.h"

#include <QNetworkAccessManager>

namespace velmora::net {

TLiveUpdate::TLiveUpdate() : manager_(std::make_unique<QNetworkAccessManager>()) {}

TLiveUpdate::~TLiveUpdate() {
  // The fetches go before the manager their replies belong to.
  running_.clear();
}

bool TLiveUpdate::IsRunning(const QString& name) const {
  return running_.count(name) != 0 || buffers_.count(name) != 0;
}

bool TLiveUpdate::Fetch(const QString& name, const QString& url) {
  if (IsRunning(name)) return false;
  auto inet = std::make_unique<TInet>(name, *manager_);
  inet->OnData = [this](const QString& key, const QByteArray& chunk) {
    const auto it = buffers_.find(key);
    if (it != buffers_.end()) it->second += chunk;
  };
  inet->OnFailed = [this](const QString& key) { HandleFailed(key); };
  inet->OnDone = [this](const QString& key) { HandleDone(key); };
  TInet& started = *inet;
  running_[name] = std::move(inet);
  buffers_[name] = QByteArray();
  started.Get(url, QString(), QString());
  return true;
}

void TLiveUpdate::HandleFailed(const QString& name) {
  running_.erase(name);
  buffers_.erase(name);
  if (OnFailed) OnFailed(name);
}

void TLiveUpdate::HandleDone(const QString& name) {
  running_.erase(name);
  QByteArray body;
  if (const auto it = buffers_.find(name); it != buffers_.end()) {
    body = std::move(it->second);
    buffers_.erase(it);
  }
  if (OnComplete) OnComplete(name, QString::fromUtf8(body));
}

}  // namespace velmora::net
