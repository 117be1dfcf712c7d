// TInet: one HTTP GET of a small text file from the update server, reporting
// each piece of the body as it arrives and, once, whether the fetch succeeded.
// Success needs a 2xx status and a whole body: exactly the announced content
// length, or, without one, a body that ended with a clean close. Bodies larger
// than kMaxBodyBytes fail, so a hostile server cannot fill the memory.
//
// Ownership: the owner holds the TInet; destroying it aborts a running fetch
// without any report. Threads: create, use and destroy on a thread with a Qt
// event loop (the GUI thread); the reports run there. The handlers may destroy
// the TInet. Nothing throws except std::bad_alloc.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora::net {

class TInet {
 public:
  static constexpr qint64 kMaxBodyBytes = 1 << 20;
  static constexpr int kTransferTimeoutMs = 30000;
  static constexpr char kDefaultUserAgent[] =
      "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; DigExt)";

  TInet(QString name, QNetworkAccessManager& manager);
  ~TInet();
  TInet(const TInet&) = delete;
  TInet& operator=(const TInet&) = delete;

  // Starts the fetch (once); an empty user agent uses kDefaultUserAgent. A URL
  // without a scheme is taken as http.
  void Get(const QString& url, const QString& userAgent, const QString& referrer);

  const QString& Name() const { return name_; }

  std::function<void(const QString& name, const QByteArray& chunk)> OnData;
  std::function<void(const QString& name)> OnFailed;
  std::function<void(const QString& name)> OnDone;

 private:
  // False when the fetch has reported (and this object may be gone).
  bool ReadAvailable();
  void Finished();
  void Report(bool ok);
  void DropReply();

  QString name_;
  QNetworkAccessManager& manager_;
  QNetworkReply* reply_ = nullptr;  // owned; deleted later, as it may be signalling
  qint64 total_ = 0;
  bool reported_ = false;
};

}  // namespace velmora::net
