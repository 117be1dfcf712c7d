// Browse host: asks a peer for its whole list of shared files ("GET /" with
// Accept: application/x-gnutella-packets) and reads the query hits it answers
// with. The answer is bounded (size, inflated size, files) so a hostile peer
// cannot make it grow without limit.
//
// Ownership: a QObject; owns its socket. One browse at a time; finished is
// emitted once per browse(), on the thread that owns the object.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "net/core/servent_types.h"
#include "net/core/transfer/transfer_types.h"

class QTcpSocket;

namespace velmora::netcore {

class BrowseHostClient : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxAnswerBytes = 16 * 1024 * 1024;
  static constexpr qsizetype kMaxInflatedBytes = 64 * 1024 * 1024;
  static constexpr int kMaxFiles = 100000;
  static constexpr int kTimeoutMs = 60000;

  explicit BrowseHostClient(QObject* parent = nullptr);
  ~BrowseHostClient() override;

  void setUserAgent(const QString& agent) { userAgent_ = agent; }
  // Starts a browse; false when one is running or `host` is not valid.
  bool browse(const HostPort& host);
  bool isBusy() const { return socket_ != nullptr; }

 signals:
  // The files offered (each with the host that offered it); `error` empty on success.
  void finished(const QList<velmora::netcore::SearchHit>& files, const QString& error);

 private:
  void onRead();
  void onClosed();
  void done(const QString& error);
  bool readAnswer(QString* error);

  QString userAgent_ = QStringLiteral("Velmora");
  HostPort host_;
  std::unique_ptr<QTcpSocket> socket_;
  QByteArray buffer_;
  qsizetype headLength_ = -1;
  qint64 contentLength_ = -1;
  bool deflated_ = false;
  QList<SearchHit> browsed_;  // read from a complete answer, handed out by done()
  QTimer timer_;
};

}  // namespace velmora::netcore
