// Loopback peers for the reliability tests, with the faults the tests need: an
// ephemeris server that can cut a record short and go away, an Ntrip v1 broadcaster
// that can refuse, drop or never answer, and a SOCKS5 proxy. All live in the test's
// main thread and are driven by its event loop (QTRY_* and QSignalSpy::wait spin it).
#ifndef VRO_TESTS_RELIABILITY_FAULTPEERS_H
#define VRO_TESTS_RELIABILITY_FAULTPEERS_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Serves navigation lines. Each new connection first gets the next queued greeting
// (or the standing greeting when the queue is empty).
class FaultEphServer : public QObject {
  Q_OBJECT
 public:
  FaultEphServer();
  bool listen(quint16 port = 0);  // on 127.0.0.1
  void stopListening();           // new connections are refused; open ones stay
  quint16 port() const { return _port; }

  void setGreeting(const QByteArray& bytes) { _greeting = bytes; }
  void queueGreeting(const QByteArray& bytes) { _queued.append(bytes); }
  // To every open connection, now.
  void send(const QByteArray& bytes);
  // Orderly close of every open connection after what was sent has gone out.
  void closeClients();
  int connections() const { return _connections; }
  int openClients() const;

 private:
  QTcpServer _server;
  quint16 _port = 0;
  QByteArray _greeting;
  QList<QByteArray> _queued;
  QList<QPointer<QTcpSocket>> _clients;
  int _connections = 0;
};

// An Ntrip v1 broadcaster: reads "SOURCE <password> /<mount>" requests up to the empty
// line and records, per connection, the request and every byte sent afterwards.
class FaultCaster : public QObject {
  Q_OBJECT
 public:
  enum class Mode {
    Accept,       // "ICY 200 OK" for a known mountpoint and its password
    NeverAnswer,  // accept the connection, read the request, say nothing
  };
  struct Connection {
    QByteArray request;    // up to and including the empty line
    QByteArray reply;      // what was answered
    QByteArray data;       // everything received after the request
    bool cutByUs = false;  // closed by the broadcaster (drop, refusal)
    bool open = true;
  };

  FaultCaster();
  bool listen(quint16 port = 0);  // on 127.0.0.1
  void stopListening();
  quint16 port() const { return _port; }

  void addMount(const QByteArray& mount, const QByteArray& password) { _mounts[mount] = password; }
  void setMode(Mode mode) { _mode = mode; }
  // The refusal reply also repeats the request line, as some broadcasters do.
  void setEchoRequestInRefusal(bool echo) { _echoRequest = echo; }
  // Closes a source connection once it has sent this many data bytes (< 0: never).
  void setDropAfter(qint64 bytes) { _dropAfter = bytes; }
  // Resets every open connection at once.
  void dropClients();

  QList<Connection> connections;
  // Data of all connections whose request named `mount`.
  QByteArray dataFor(const QByteArray& mount) const;
  int connectionsFor(const QByteArray& mount) const;

 private:
  void onData(int index, QTcpSocket* socket);
  QTcpServer _server;
  quint16 _port = 0;
  Mode _mode = Mode::Accept;
  bool _echoRequest = false;
  qint64 _dropAfter = -1;
  QMap<QByteArray, QByteArray> _mounts;
  QList<QPointer<QTcpSocket>> _sockets;
};

// A SOCKS5 proxy (RFC 1928): no authentication, CONNECT only (BIND and UDP ASSOCIATE
// are answered "command not supported"). Relays both ways and counts the bytes.
// It resolves the host names given to addHost() itself: a client can reach those
// names only through the proxy. (Qt never sends connections to "localhost" or a
// loopback address through a proxy, so a test names its loopback peers this way.)
class Socks5Proxy : public QObject {
  Q_OBJECT
 public:
  struct Tunnel {
    QByteArray command;  // "CONNECT", "BIND", "UDP ASSOCIATE" or "?"
    QString host;        // as requested: address or domain name
    quint16 port = 0;
    qint64 upBytes = 0;    // client to target
    qint64 downBytes = 0;  // target to client
    bool established = false;
  };

  Socks5Proxy();
  ~Socks5Proxy() override;
  bool listen();
  quint16 port() const { return _server.serverPort(); }
  // Requests for `name` go to `address`.
  void addHost(const QString& name, const QString& address) { _hosts[name] = address; }
  QList<Tunnel> tunnels;
  // Established tunnels to `host` (as requested) and `port`.
  int tunnelsTo(const QString& host, quint16 port) const;

 private:
  struct Session;
  void onClientData(Session* s);
  QTcpServer _server;
  QList<Session*> _sessions;
  QMap<QString, QString> _hosts;
};

// A free TCP port on this host (bound and released at once).
quint16 freeTcpPort();

#endif
