// Ntrip Version 1 test broadcaster for loopback use: data sources log in with
// "SOURCE password /MOUNT" and clients read a mountpoint with "GET /MOUNT HTTP/1.0".
// Fault modes for tests: never answer a source, drop a source after some bytes.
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

struct TestCasterConfig {
  QMap<QString, QByteArray> passwords;  // mountpoint -> source password (Latin-1)
  QByteArray sourceReply = "ICY 200 OK\r\n";
  QString recordDir;           // empty: received bytes are not recorded
  bool neverAnswer = false;    // accept and read SOURCE requests, never answer
  qint64 dropAfterBytes = -1;  // < 0: never; else close a source after that many data bytes
};

class TestCaster : public QObject {
  Q_OBJECT

 public:
  explicit TestCaster(TestCasterConfig config, QObject* parent = nullptr);
  ~TestCaster() override;

  // Listens on the loopback address; port 0 lets the system choose.
  bool listen(quint16 port);
  quint16 serverPort() const { return _server.serverPort(); }
  QString errorString() const { return _server.errorString(); }

  // Summary table: one line per configured mountpoint, "MOUNT BYTES CONNECTIONS REFUSED".
  QByteArray stats() const;

 signals:
  // One line of the event log (never holds a password or request text).
  void logLine(const QString& line);

 private:
  enum class Role { Pending, Source, Client, Silent };
  struct Peer {
    Role role = Role::Pending;
    QByteArray header;  // request bytes until the empty line
    QString mount;
    qint64 dataBytes = 0;  // data bytes taken from this source
  };
  struct Mount {
    QTcpSocket* source = nullptr;   // the logged-in source, if any
    qint64 bytes = 0;               // data bytes received over all connections
    int connections = 0;            // successful source log-ins
    int refused = 0;                // refused source log-ins
    std::shared_ptr<QFile> record;  // DIR/MOUNT.rtcm, opened at the first log-in
  };

  void slotNewConnection();
  void slotReadyRead(QTcpSocket* socket);
  void slotDisconnected(QTcpSocket* socket);
  void handleRequest(QTcpSocket* socket, Peer& peer, const QByteArray& rest);
  void handleSource(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine,
                    const QByteArray& rest);
  void handleClient(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine);
  void takeSourceData(QTcpSocket* socket, Peer& peer, QByteArray data);
  void refuse(QTcpSocket* socket, Mount* mount, const QByteArray& reply);

  TestCasterConfig _config;
  QTcpServer _server;
  QHash<QTcpSocket*, Peer> _peers;
  QMap<QString, Mount> _mounts;
};

}  // namespace vrotools

#endif
