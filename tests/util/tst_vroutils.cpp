// waitForLine over a real loopback connection, and expandEnvVar.
#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>

#include "vroutils.h"

namespace {
// Reads lines in a thread of its own, as the ephemeris reader does.
class LineReader : public QThread {
 public:
  explicit LineReader(quint16 port) : _port(port) {}
  std::atomic_bool stop{false};
  QList<QByteArray> lines;
  int overlongCount = 0;
  int maxLines = 1;

 protected:
  void run() override {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, _port);
    if (!sock.waitForConnected(5000)) {
      return;
    }
    for (int i = 0; i < maxLines; ++i) {
      bool overlong = false;
      lines.append(waitForLine(&sock, stop, &overlong));
      if (overlong) {
        ++overlongCount;
      }
    }
  }

 private:
  quint16 _port;
};
}  // namespace

class tst_vroutils : public QObject {
  Q_OBJECT

 private slots:
  void lineWithCrLf();
  void twoLinesInOnePacket();
  void partialLineThenClose();
  void stopWhileWaiting();
  void overlongLineDropped();
  void expand_data();
  void expand();

 private:
  QTcpSocket* serve(QTcpServer& server, LineReader& reader);
};

QTcpSocket* tst_vroutils::serve(QTcpServer& server, LineReader& reader) {
  reader.start();
  if (!server.waitForNewConnection(5000)) {
    return nullptr;
  }
  return server.nextPendingConnection();
}

void tst_vroutils::lineWithCrLf() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  LineReader reader(server.serverPort());
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write("G05 2008\r\n");
  peer->flush();
  QVERIFY(reader.wait(5000));
  QCOMPARE(reader.lines.value(0), QByteArray("G05 2008\r\n"));
}

void tst_vroutils::twoLinesInOnePacket() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  LineReader reader(server.serverPort());
  reader.maxLines = 2;
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write("first\nsecond\n");
  peer->flush();
  QVERIFY(reader.wait(5000));
  QCOMPARE(reader.lines, (QList<QByteArray>{"first\n", "second\n"}));
}

void tst_vroutils::partialLineThenClose() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  LineReader reader(server.serverPort());
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write("abc");
  peer->flush();
  peer->waitForBytesWritten(1000);
  peer->disconnectFromHost();
  QVERIFY(reader.wait(5000));
  QCOMPARE(reader.lines.value(0), QByteArray());
}

void tst_vroutils::stopWhileWaiting() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  LineReader reader(server.serverPort());
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write("no line end yet");
  peer->flush();
  QTest::qWait(50);
  reader.stop = true;
  QVERIFY(reader.wait(2000));
  QCOMPARE(reader.lines.value(0), QByteArray());
}

void tst_vroutils::overlongLineDropped() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  LineReader reader(server.serverPort());
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write(QByteArray(3 * kMaxLineBytes, 'x') + "\nafter\n");
  peer->flush();
  QVERIFY(reader.wait(5000));
  QCOMPARE(reader.lines.value(0), QByteArray("after\n"));
  QCOMPARE(reader.overlongCount, 1);
}

void tst_vroutils::expand_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::newRow("${VRO_T_HOME}/clk") << "${VRO_T_HOME}/clk" << "/home/op/clk";
  QTest::newRow("unset variable removed") << "${VRO_T_NOPE}/clk" << "/clk";
  QTest::newRow("no braces left alone") << "$VRO_T_HOME/clk" << "$VRO_T_HOME/clk";
  QTest::newRow("empty braces left alone") << "${}" << "${}";
  QTest::newRow("greedy: one reference named 'A}/${B'") << "/data/${A}/${B}" << "/data/";
  QTest::newRow("every occurrence of the match replaced")
      << "${VRO_T_HOME}" << "/home/op";
}

void tst_vroutils::expand() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  qputenv("VRO_T_HOME", "/home/op");
  qunsetenv("VRO_T_NOPE");
  QString s = in;
  expandEnvVar(s);
  QCOMPARE(s, out);
}

QTEST_GUILESS_MAIN(tst_vroutils)
#include "tst_vroutils.moc"
