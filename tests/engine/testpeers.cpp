#include "testpeers.h"

#include <QSettings>

TestEphServer::TestEphServer() {
  _server.listen(QHostAddress::LocalHost, 0);
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      ++_connections;
      _clients.append(s);
      if (!_sent.isEmpty()) {
        s->write(_sent);
      }
    }
  });
}

void TestEphServer::send(const QByteArray& bytes) {
  _sent += bytes;
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s && s->state() == QAbstractSocket::ConnectedState) {
      s->write(bytes);
      s->flush();
    }
  }
}

void TestEphServer::closeClients() {
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s) {
      s->flush();
      s->disconnectFromHost();
    }
  }
  _clients.clear();
}

TestCaster::TestCaster(const QByteArray& reply) : _reply(reply) {
  _server.listen(QHostAddress::LocalHost, 0);
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      const int index = sources.size();
      sources.append(Source());
      _clients.append(s);
      connect(s, &QTcpSocket::readyRead, this, [this, s, index] {
        Source& src = sources[index];
        const QByteArray bytes = s->readAll();
        if (!src.request.endsWith("\r\n\r\n")) {
          src.request += bytes;
          const int end = src.request.indexOf("\r\n\r\n");
          if (end >= 0) {
            src.data += src.request.mid(end + 4);
            src.request.truncate(end + 4);
            s->write(_reply);
            s->flush();
            if (!_reply.contains("OK")) {
              s->disconnectFromHost();
            }
          }
        } else {
          src.data += bytes;
        }
      });
    }
  });
}

void TestCaster::dropClients() {
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s) {
      s->abort();
    }
  }
  _clients.clear();
}

QByteArray TestCaster::dataFor(const QByteArray& mount) const {
  QByteArray all;
  for (const Source& s : sources) {
    if (s.request.contains(" /" + mount + "\r\n")) {
      all += s.data;
    }
  }
  return all;
}

QString settingsFilePath() {
  QSettings settings;
  return settings.fileName();
}

void writeSettings(const QMap<QString, QVariant>& values, bool clear) {
  QSettings settings;
  if (clear) {
    settings.clear();
  }
  for (auto it = values.begin(); it != values.end(); ++it) {
    settings.setValue(it.key(), it.value());
  }
  settings.sync();
}
