// Loopback peers for engine tests: an ephemeris server, an Ntrip v1 broadcaster and
// helpers for the settings store. All live in the test's main thread and are driven
// by its event loop (QTRY_* and QSignalSpy::wait spin it).
#ifndef VRO_TESTS_ENGINE_TESTPEERS_H
#define VRO_TESTS_ENGINE_TESTPEERS_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>

#include "vroconfig.h"

// Serves navigation records to every client that connects.
class TestEphServer : public QObject {
  Q_OBJECT
 public:
  TestEphServer();
  quint16 port() const { return _server.serverPort(); }
  // Sends to every connected client now and to later clients when they connect.
  void send(const QByteArray& bytes);
  void closeClients();
  int connections() const { return _connections; }

 private:
  QTcpServer _server;
  QList<QPointer<QTcpSocket>> _clients;
  QByteArray _sent;
  int _connections = 0;
};

// An Ntrip v1 broadcaster: accepts SOURCE requests, answers with `reply`, records
// the request and everything sent afterwards, per connection.
class TestCaster : public QObject {
  Q_OBJECT
 public:
  explicit TestCaster(const QByteArray& reply = "ICY 200 OK\r\n");
  quint16 port() const { return _server.serverPort(); }
  void setReply(const QByteArray& reply) { _reply = reply; }
  void dropClients();

  struct Source {
    QByteArray request;  // up to and including the empty line
    QByteArray data;     // everything after the request
  };
  QList<Source> sources;  // one per connection, in order
  // Data of all connections whose request named `mount`.
  QByteArray dataFor(const QByteArray& mount) const;

 private:
  QTcpServer _server;
  QByteArray _reply;
  QList<QPointer<QTcpSocket>> _clients;
};

// The settings store file of the program's identity, under XDG_CONFIG_HOME.
QString settingsFilePath();
void writeSettings(const QMap<QString, QVariant>& values, bool clear = true);

// Settings of an engine with every key at its default and no settings file behind them:
// no stream exists until a test gives one a record file or a mountpoint.
t_vroConfig engineConfig();
// The settings the store holds now, read as the program reads them at start.
t_vroConfig storedConfig();

// The keys of upload stream `n` to a loopback broadcaster on `port`.
QMap<QString, QVariant> uploadSettings(int n, quint16 port, const QString& mountpoint,
                                       const QString& password);

// `a` with the keys of `b` added (b wins).
QMap<QString, QVariant> merged(QMap<QString, QVariant> a, const QMap<QString, QVariant>& b);

// A file's whole text (Latin-1), or "" when it cannot be read.
QString fileText(const QString& path);

// The fixture records (GPS G32 as G02, GLONASS R04) moved to the example epoch
// 2008-11-15 23:09:40 (week 1505, 601780 s): G02 with TOC/TOE 22:00 (597600 s),
// R04 with the reference epoch 23:15:00.
QList<QStringList> exampleRecords();
// The lines of a record joined, each with its line feed.
QByteArray recordBytes(const QStringList& lines);

#endif
