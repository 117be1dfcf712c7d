// A local HTTP server for fetch tests: each path answers with raw bytes the
// test sets (status line, headers and body as they should go on the wire),
// then the connection closes. A held path answers only when released.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmora::net::testing {

class ScriptedHttpServer {
 public:
  ScriptedHttpServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(&m_server);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
      }
    });
  }

  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  void answer(const QString& path, const QByteArray& raw) { m_answers[path] = raw; }
  void hold(const QString& path) { m_held[path] = nullptr; }
  void release(const QString& path) {
    QPointer<QTcpSocket> socket = m_held.take(path);
    if (socket) send(socket, path);
  }
  const QStringList& requests() const { return m_requests; }

 private:
  void read(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
    m_requests << path;
    m_buffers.remove(socket);
    if (m_held.contains(path)) {
      m_held[path] = socket;
      return;
    }
    send(socket, path);
  }
  void send(QTcpSocket* socket, const QString& path) {
    socket->write(m_answers.value(path, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QMap<QString, QByteArray> m_answers;
  QMap<QString, QPointer<QTcpSocket>> m_held;
  QMap<QTcpSocket*, QByteArray> m_buffers;
  QStringList m_requests;
};

}  // namespace velmora::net::testing
