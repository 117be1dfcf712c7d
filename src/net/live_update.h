// TLiveUpdate: runs named fetches of small text files (one TInet each),
// collects each one's body and reports it by name once the fetch is over. A
// name is fetched once at a time: a second Fetch while the first runs is
// ignored. The reports run on the owner's thread; fetches still running when
// the TLiveUpdate is destroyed end silently.
//
// Ownership: owns its fetches and their buffers. Threads: one thread with a Qt
// event loop (the GUI thread). The report handlers may start new fetches.
// Nothing throws except std::bad_alloc.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace velmora::net {

class TInet;

class TLiveUpdate {
 public:
  TLiveUpdate();
  ~TLiveUpdate();
  TLiveUpdate(const TLiveUpdate&) = delete;
  TLiveUpdate& operator=(const TLiveUpdate&) = delete;

  // Starts fetching `url` under `name`; false (and nothing done) when that
  // name is still being fetched.
  bool Fetch(const QString& name, const QString& url);
  bool IsRunning(const QString& name) const;

  std::function<void(const QString& name)> OnFailed;
  std::function<void(const QString& name, const QString& text)> OnComplete;

 private:
  void HandleFailed(const QString& name);
  void HandleDone(const QString& name);

  std::unique_ptr<QNetworkAccessManager> manager_;
  std::map<QString, std::unique_ptr<TInet>> running_;
  std::map<QString, QByteArray> buffers_;
};

}  // namespace velmora::net
