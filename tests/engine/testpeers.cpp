/*
 * Runs loopback servers inside the test's event loop and prepares the settings and records that
 * engine tests feed through them. Both servers handle their sockets in lambdas connected to Qt
 * signals, so nothing is accepted or received until the loop spins. The settings helpers open the
 * default store for each call, so the application identity must be set before them.
 */
#include "testpeers.h"

#include <QFile>
#include <QSettings>

#include "peerio.h"

TestEphServer::TestEphServer() {
  // Port 0 lets the system pick a free port, which port() then reports.
  _server.listen(QHostAddress::LocalHost, 0);
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is drained.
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
  peerio::sendToConnected(_clients, bytes);
}

void TestEphServer::closeClients() {
  // A QPointer turns null once its socket is deleted, hence the check.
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
      // The lambda keeps the index, not a reference: a later append may move the list's elements.
      const int index = sources.size();
      sources.append(Source());
      _clients.append(s);
      connect(s, &QTcpSocket::readyRead, this, [this, s, index] {
        Source& src = sources[index];
        QByteArray bytes = s->readAll();
        // Once the stored request ends with the end mark, later reads go straight to the data.
        if (!src.request.endsWith(peerio::kRequestEnd)) {
          if (!peerio::completeRequest(src.request, bytes)) {
            return;
          }
          s->write(_reply);
          s->flush();
          // A reply without "OK" is a refusal, so the connection is closed after it; "ICY 200 OK"
          // keeps it open.
          if (!_reply.contains("OK")) {
            s->disconnectFromHost();
          }
        }
        src.data += bytes;
      });
    }
  });
}

void TestCaster::dropClients() {
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s) {
      // Closes at once and discards unsent bytes; what `sources` recorded stays readable.
      s->abort();
    }
  }
  _clients.clear();
}

QByteArray TestCaster::dataFor(const QByteArray& mount) const {
  return peerio::dataForMount(sources, mount);
}

QString settingsFilePath() {
  QSettings settings;
  return settings.fileName();
}

t_vroConfig engineConfig() {
  // A store that does not exist reads as every key absent.
  const QSettings none(QStringLiteral("/nonexistent/vro-engine-defaults.conf"),
                       QSettings::IniFormat);
  t_vroConfig config = vroReadConfig(none);
  config.settingsFile.clear();
  return config;
}

t_vroConfig storedConfig() { return vroReadConfig(QSettings()); }

void writeSettings(const QMap<QString, QVariant>& values, bool clear) {
  QSettings settings;
  if (clear) {
    settings.clear();
  }
  for (auto it = values.begin(); it != values.end(); ++it) {
    settings.setValue(it.key(), it.value());
  }
  // Later readers open their own store object or the file itself, so the values must be written
  // out here.
  settings.sync();
}

QMap<QString, QVariant> uploadSettings(int n, quint16 port, const QString& mountpoint,
                                       const QString& password) {
  const QString nn = QString::number(n);
  return {{"mountpoint_" + nn, mountpoint},
          {"outHost" + nn, "127.0.0.1"},
          {"outPort" + nn, QString::number(port)},
          {"password" + nn, password}};
}

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Tests of other folders that share these peers name the folder of the fixture.
#ifndef VRO_ENGINE_TEST_DATA_DIR
#define VRO_ENGINE_TEST_DATA_DIR VRO_TEST_DATA_DIR
#endif

QList<QStringList> exampleRecords() {
  QFile f(QStringLiteral(VRO_ENGINE_TEST_DATA_DIR "/example-records.nav"));
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QStringList all = QString::fromLatin1(f.readAll()).split('\n');
  QStringList gps = all.mid(0, 8);
  QStringList glo = all.mid(8, 4);
  // The satellite and epoch fill the first 23 characters; the clock terms after them stay.
  gps[0] = "G02 2008 11 15 22 00 00" + gps[0].mid(23);
  // TOE: six days and 22 hours into the week, 518400 + 79200 = 597600 s.
  gps[3].replace("2.16000000000e+05", "5.97600000000e+05");
  gps[5].replace("1.48900000000e+03", "1.50500000000e+03");
  glo[0] = "R04 2008 11 15 23 15 00" + glo[0].mid(23);
  return {gps, glo};
}

QByteArray recordBytes(const QStringList& lines) {
  QByteArray out;
  for (const QString& l : lines) {
    out += l.toLatin1() + "\n";
  }
  return out;
}

QMap<QString, QVariant> merged(QMap<QString, QVariant> a, const QMap<QString, QVariant>& b) {
  a.insert(b);
  return a;
}
