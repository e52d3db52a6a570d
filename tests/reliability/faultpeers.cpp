/*
 * Runs three loopback TCP servers on Qt signals: one pushes greetings and data to its clients, one
 * judges source requests and records the stream that follows, and one relays connections to other
 * hosts. Nothing here waits for the network, so clients are accepted, read and relayed only while
 * the event loop runs. The caster and the proxy keep a record per connection after it closes, so
 * that tests can inspect it and the socket handlers can go on using its index or pointer.
 */
#include "faultpeers.h"

#include <QHostAddress>
#include <QtEndian>

#include "peerio.h"

namespace {
const QByteArray kSourceOk = "ICY 200 OK\r\n";
const QByteArray kBadPassword = "ERROR - Bad Password\r\n";

// SOCKS5 (RFC 1928) constants.
constexpr char kSocksVersion = 0x05;
constexpr char kMethodNoAuth = 0x00;
constexpr char kMethodNone = char(0xFF);
constexpr char kCmdConnect = 0x01;
constexpr char kCmdBind = 0x02;
constexpr char kCmdUdp = 0x03;
constexpr char kAtypIpv4 = 0x01;
constexpr char kAtypDomain = 0x03;
constexpr char kAtypIpv6 = 0x04;
constexpr char kReplyOk = 0x00;
constexpr char kReplyRefused = 0x05;
constexpr char kReplyCommandNotSupported = 0x07;
}  // namespace

// Port 0 lets the system choose, and the probe's destructor gives the port back on return. Nothing
// reserves it after that, and the result is 0 if the probe could not listen.
quint16 freeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// ---------------------------------------------------------------------------------
// Ephemeris server
// ---------------------------------------------------------------------------------

FaultEphServer::FaultEphServer() {
  // One signal may stand for several waiting clients, so the loop drains them all. Queued
  // greetings are used up one per connection: with A and B queued and G standing, four clients get
  // A, B, G, G. An empty queued greeting is used up too and sends nothing.
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      ++_connections;
      _clients.append(s);
      const QByteArray greeting = _queued.isEmpty() ? _greeting : _queued.takeFirst();
      if (!greeting.isEmpty()) {
        s->write(greeting);
        s->flush();
      }
    }
  });
}

bool FaultEphServer::listen(quint16 port) {
  if (!_server.listen(QHostAddress::LocalHost, port)) {
    return false;
  }
  _port = _server.serverPort();
  return true;
}

void FaultEphServer::stopListening() { _server.close(); }

void FaultEphServer::send(const QByteArray& bytes) { peerio::sendToConnected(_clients, bytes); }

void FaultEphServer::closeClients() {
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s) {
      s->disconnectFromHost();  // after the queued bytes
    }
  }
  _clients.clear();
}

int FaultEphServer::openClients() const {
  int n = 0;
  for (const QPointer<QTcpSocket>& s : _clients) {
    if (s && s->state() == QAbstractSocket::ConnectedState) {
      ++n;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------------
// Broadcaster
// ---------------------------------------------------------------------------------

FaultCaster::FaultCaster() {
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      const int index = connections.size();
      connections.append(Connection());
      _sockets.append(s);
      // The index stays right because connections and _sockets grow together and are not shortened
      // here. An index is captured rather than a reference, since append() can move the elements.
      connect(s, &QTcpSocket::readyRead, this, [this, index, s] { onData(index, s); });
      connect(s, &QTcpSocket::disconnected, this,
              [this, index] { connections[index].open = false; });
    }
  });
}

bool FaultCaster::listen(quint16 port) {
  if (!_server.listen(QHostAddress::LocalHost, port)) {
    return false;
  }
  _port = _server.serverPort();
  return true;
}

void FaultCaster::stopListening() { _server.close(); }

void FaultCaster::onData(int index, QTcpSocket* socket) {
  Connection& c = connections[index];
  QByteArray bytes = socket->readAll();
  if (c.cutByUs) {
    return;
  }
  if (!c.request.endsWith(peerio::kRequestEnd)) {
    if (!peerio::completeRequest(c.request, bytes)) {
      return;
    }
    if (_mode == Mode::NeverAnswer) {
      c.data += bytes;
      return;
    }
    // "SOURCE <password> /<mount>\r\n"
    const QByteArray line = c.request.left(c.request.indexOf("\r\n"));
    // For "SOURCE secret /MNT" the separator is at 13, so the mount starts at 15 and the password
    // is the 6 characters from 7, the length of "SOURCE ". The last " /" is taken, so a password
    // may contain one.
    const int slash = line.lastIndexOf(" /");
    const QByteArray mount = slash < 0 ? QByteArray() : line.mid(slash + 2);
    const QByteArray password = slash < 0 ? QByteArray() : line.mid(7, slash - 7);
    if (!line.startsWith("SOURCE ") || !_mounts.contains(mount) || _mounts[mount] != password) {
      c.reply = _echoRequest ? "ERROR - Bad Password: " + line + "\r\n" : kBadPassword;
      socket->write(c.reply);
      socket->flush();
      c.cutByUs = true;
      // An orderly close lets the refusal go out first; abort() would discard unsent bytes.
      socket->disconnectFromHost();
      return;
    }
    c.reply = kSourceOk;
    socket->write(c.reply);
    socket->flush();
  }
  // With a limit of 1000 and 900 bytes stored, a read of 250 keeps 100 and cuts the connection, so
  // data ends at exactly 1000. A limit of 0 cuts right after the acceptance, whose reply was
  // flushed because abort() discards unsent bytes.
  if (_dropAfter >= 0 && c.data.size() + bytes.size() >= _dropAfter) {
    c.data += bytes.left(int(_dropAfter - c.data.size()));
    c.cutByUs = true;
    socket->abort();
    return;
  }
  c.data += bytes;
}

void FaultCaster::dropClients() {
  for (int i = 0; i < _sockets.size(); ++i) {
    if (_sockets[i] && _sockets[i]->state() == QAbstractSocket::ConnectedState) {
      // Set before abort(), which can emit disconnected at once. A client that leaves by itself
      // keeps cutByUs false.
      connections[i].cutByUs = true;
      _sockets[i]->abort();
    }
  }
}

QByteArray FaultCaster::dataFor(const QByteArray& mount) const {
  return peerio::dataForMount(connections, mount);
}

int FaultCaster::connectionsFor(const QByteArray& mount) const {
  int n = 0;
  for (const Connection& c : connections) {
    if (peerio::namesMount(c.request, mount)) {
      ++n;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------------
// SOCKS5 proxy
// ---------------------------------------------------------------------------------

struct Socks5Proxy::Session {
  QTcpSocket* client = nullptr;  // children of the proxy object
  QTcpSocket* target = nullptr;
  QByteArray buffer;
  enum { Greeting, Request, Connecting, Relaying, Closed } state = Greeting;
  int tunnel = -1;
};

Socks5Proxy::Socks5Proxy() {
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* c = _server.nextPendingConnection()) {
      auto* s = new Session;
      s->client = c;
      c->setParent(this);
      // Sessions stay listed until the destructor, because the socket handlers hold plain pointers
      // to them.
      _sessions.append(s);
      connect(c, &QTcpSocket::readyRead, this, [this, s] { onClientData(s); });
      connect(c, &QTcpSocket::disconnected, this, [s] {
        if (s->target) {
          s->target->disconnectFromHost();
        }
        s->state = Session::Closed;
      });
    }
  });
}

Socks5Proxy::~Socks5Proxy() {
  // The sockets are children, deleted after this: cut their signals to the sessions.
  for (Session* s : _sessions) {
    if (s->client) {
      s->client->disconnect(this);
    }
    if (s->target) {
      s->target->disconnect(this);
    }
    delete s;
  }
}

bool Socks5Proxy::listen() { return _server.listen(QHostAddress::LocalHost, 0); }

int Socks5Proxy::tunnelsTo(const QString& host, quint16 port) const {
  int n = 0;
  for (const Tunnel& t : tunnels) {
    // established is not reset when a tunnel closes, so tunnels that have ended still count.
    if (t.established && t.port == port && t.host == host) {
      ++n;
    }
  }
  return n;
}

// The stages are separate ifs, not an else chain, so a greeting and a request that arrive together
// are served in one call. Incomplete input stays in the buffer for the next call, and bytes that
// arrive during the connection attempt wait there for the connected handler.
void Socks5Proxy::onClientData(Session* s) {
  s->buffer += s->client->readAll();
  if (s->state == Session::Greeting) {
    if (s->buffer.size() < 2 || s->buffer.size() < 2 + quint8(s->buffer[1])) {
      return;
    }
    const int nMethods = quint8(s->buffer[1]);
    const bool noAuth =
        s->buffer[0] == kSocksVersion && s->buffer.mid(2, nMethods).contains(kMethodNoAuth);
    s->buffer.remove(0, 2 + nMethods);
    s->client->write(QByteArray(1, kSocksVersion) +
                     QByteArray(1, noAuth ? kMethodNoAuth : kMethodNone));
    if (!noAuth) {
      s->client->disconnectFromHost();
      s->state = Session::Closed;
      return;
    }
    s->state = Session::Request;
  }
  if (s->state == Session::Request) {
    // VER CMD RSV ATYP DST.ADDR DST.PORT
    if (s->buffer.size() < 5) {
      return;
    }
    const char atyp = s->buffer[3];
    int addrLen = 0;
    if (atyp == kAtypIpv4) {
      addrLen = 4;
    } else if (atyp == kAtypIpv6) {
      addrLen = 16;
    } else if (atyp == kAtypDomain) {
      addrLen = 1 + quint8(s->buffer[4]);
    }
    // addrLen 0 marks an unknown address type. The end of such a request cannot be found, so the
    // session is cut without a reply.
    if (addrLen == 0 || s->buffer.size() < 4 + addrLen + 2) {
      if (addrLen == 0) {
        s->client->abort();
        s->state = Session::Closed;
      }
      return;
    }
    Tunnel t;
    const char cmd = s->buffer[1];
    t.command = cmd == kCmdConnect ? "CONNECT"
                : cmd == kCmdBind  ? "BIND"
                : cmd == kCmdUdp   ? "UDP ASSOCIATE"
                                   : "?";
    if (atyp == kAtypIpv4) {
      t.host = QHostAddress(qFromBigEndian<quint32>(s->buffer.constData() + 4)).toString();
    } else if (atyp == kAtypIpv6) {
      t.host = QHostAddress(reinterpret_cast<const quint8*>(s->buffer.constData() + 4)).toString();
    } else {
      t.host = QString::fromLatin1(s->buffer.mid(5, addrLen - 1));
    }
    t.port = qFromBigEndian<quint16>(s->buffer.constData() + 4 + addrLen);
    s->buffer.remove(0, 4 + addrLen + 2);
    s->tunnel = tunnels.size();
    // Appended before the command is judged, so refused commands are recorded too.
    tunnels.append(t);

    auto reply = [](char code) {
      return QByteArray(1, kSocksVersion) + QByteArray(1, code) + QByteArray(1, 0) +
             QByteArray(1, kAtypIpv4) + QByteArray(6, 0);
    };
    if (cmd != kCmdConnect) {
      s->client->write(reply(kReplyCommandNotSupported));
      s->client->disconnectFromHost();
      s->state = Session::Closed;
      return;
    }
    s->state = Session::Connecting;
    s->target = new QTcpSocket(this);
    // The success reply must precede any relayed byte. Only then do the bytes buffered during the
    // attempt go to the target.
    connect(s->target, &QTcpSocket::connected, this, [this, s, reply] {
      tunnels[s->tunnel].established = true;
      s->client->write(reply(kReplyOk));
      s->state = Session::Relaying;
      if (!s->buffer.isEmpty()) {
        tunnels[s->tunnel].upBytes += s->buffer.size();
        s->target->write(s->buffer);
        s->buffer.clear();
      }
    });
    // Only a failed attempt gets a refusal. Once relaying, a reply would land inside the client's
    // stream, so the disconnected handler below closes the client instead.
    connect(s->target, &QTcpSocket::errorOccurred, this, [s, reply](QAbstractSocket::SocketError) {
      if (s->state == Session::Connecting) {
        s->client->write(reply(kReplyRefused));
        s->client->disconnectFromHost();
        s->state = Session::Closed;
      }
    });
    connect(s->target, &QTcpSocket::readyRead, this, [this, s] {
      const QByteArray bytes = s->target->readAll();
      tunnels[s->tunnel].downBytes += bytes.size();
      s->client->write(bytes);
    });
    connect(s->target, &QTcpSocket::disconnected, this, [s] { s->client->disconnectFromHost(); });
    // A host without an addHost() entry is used as requested. t.host keeps the requested name,
    // which tunnelsTo() compares.
    s->target->connectToHost(_hosts.value(t.host, t.host), t.port);
    return;
  }
  if (s->state == Session::Relaying && !s->buffer.isEmpty()) {
    tunnels[s->tunnel].upBytes += s->buffer.size();
    s->target->write(s->buffer);
    s->buffer.clear();
  }
}
