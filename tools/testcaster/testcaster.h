// Ntrip test broadcaster for loopback use. Data sources log in with Version 1
// "SOURCE password /MOUNT" or Version 2 "POST /MOUNT HTTP/1.1" (Basic authorization,
// chunked or plain body); clients read a mountpoint with "GET /MOUNT".
// Fault modes for tests: never answer a source, stop reading a source after its
// log-in, drop a source after some bytes.
#ifndef VRO_TOOLS_TESTCASTER_TESTCASTER_H
#define VRO_TOOLS_TESTCASTER_TESTCASTER_H

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>

class QTcpSocket;

namespace vrotools {

// Longest request header (request line and header lines) accepted from a peer.
constexpr int kMaxHeaderBytes = 8192;
// Longest chunk-size line of a chunked body, line end included.
constexpr int kMaxChunkLineBytes = 256;
// [bytes] system receive buffer of a source that is no longer read: small, so that the
// sender notices soon.
constexpr int kStalledReceiveBufferBytes = 4096;

struct TestCasterConfig {
  QMap<QString, QByteArray> passwords;  // mountpoint -> source password (Latin-1)
  QMap<QString, QByteArray> users;      // mountpoint -> Version 2 user; absent: any user
  QByteArray sourceReply = "ICY 200 OK\r\n";  // Version 1 acceptance
  QString recordDir;           // empty: received bytes are not recorded
  bool neverAnswer = false;    // accept and read log-in requests, never answer
  bool stopReading = false;    // answer the log-in, then never read the source again
  qint64 dropAfterBytes = -1;  // < 0: never; else close a source after that many data bytes
  bool keepData = false;       // keep the received bytes in memory for received()
};

class TestCaster : public QObject {
  Q_OBJECT

 public:
  explicit TestCaster(TestCasterConfig config, QObject* parent = nullptr);
  ~TestCaster() override;

  // Listens on the loopback address; port 0 lets the system choose.
  bool listen(quint16 port);
  // New connections are refused from now on; open ones stay.
  void stopListening() { _server.close(); }
  // Closes every source connection (orderly close).
  void dropSources();
  quint16 serverPort() const { return _server.serverPort(); }
  QString errorString() const { return _server.errorString(); }

  // Summary table: one line per configured mountpoint, "MOUNT BYTES CONNECTIONS REFUSED".
  QByteArray stats() const;

  // Data bytes received for `mount` over all connections (chunk framing removed); empty
  // unless the configuration keeps them.
  QByteArray received(const QString& mount) const;
  int connections(const QString& mount) const { return _mounts.value(mount).connections; }
  int refused(const QString& mount) const { return _mounts.value(mount).refused; }
  // Version 2 sources of `mount` that ended their body with the last chunk.
  int lastChunks(const QString& mount) const { return _mounts.value(mount).lastChunks; }
  // Connections that sent a log-in request, answered or not.
  int requests() const { return _requests; }
  // [bytes] read from all peers, framing included: lets a test feed pieces one by one.
  qint64 bytesRead() const { return _bytesRead; }

 signals:
  // One line of the event log (never holds a password or request text).
  void logLine(const QString& line);

 private:
  enum class Role { Pending, Source, Client, Silent, Stalled };
  enum class Body { Plain, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done };
  struct Peer {
    Role role = Role::Pending;
    QByteArray header;  // request bytes until the empty line
    QString mount;
    qint64 dataBytes = 0;    // data bytes taken from this source
    Body body = Body::Plain;
    QByteArray line;         // partial chunk-size, chunk-end or trailer line
    qint64 chunkLeft = 0;    // [bytes] of the current chunk still to come
  };
  struct Mount {
    QTcpSocket* source = nullptr;   // the logged-in source, if any
    qint64 bytes = 0;               // data bytes received over all connections
    int connections = 0;            // successful source log-ins
    int refused = 0;                // refused source log-ins
    int lastChunks = 0;             // Version 2 bodies ended properly
    QByteArray data;                // everything received, when kept
    std::shared_ptr<QFile> record;  // DIR/MOUNT.rtcm, opened at the first log-in
  };

  void slotNewConnection();
  void slotReadyRead(QTcpSocket* socket);
  void slotDisconnected(QTcpSocket* socket);
  void handleRequest(QTcpSocket* socket, Peer& peer, const QByteArray& rest);
  void handleSource(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine,
                    const QByteArray& rest);
  void handlePost(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine,
                  const QByteArray& rest);
  void handleClient(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine);
  // Registers an accepted source, answers it and takes what followed its header.
  void acceptSource(QTcpSocket* socket, Peer& peer, const QString& mountName,
                    const QByteArray& reply, const QByteArray& rest);
  void takeBody(QTcpSocket* socket, Peer& peer, QByteArray data);
  void takeSourceData(QTcpSocket* socket, Peer& peer, QByteArray data);
  void refuse(QTcpSocket* socket, Mount* mount, const QByteArray& reply);

  TestCasterConfig _config;
  QTcpServer _server;
  QHash<QTcpSocket*, Peer> _peers;
  QMap<QString, Mount> _mounts;
  int _requests = 0;
  qint64 _bytesRead = 0;
};

}  // namespace vrotools

#endif
