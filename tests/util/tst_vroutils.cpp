// waitForLine over a real loopback connection, and expandEnvVar.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "vroutils.h"

namespace {
constexpr int kWaitMs = 5000;  // [ms] longest wait for the connection and the reader

// Reads lines in a thread of its own, as the ephemeris reader does.
class LineReader : public QThread {
 public:
  std::atomic_bool stop{false};
  quint16 port = 0;
  int maxLines = 1;
  QList<QByteArray> lines;
  int overlongCount = 0;

 protected:
  void run() override {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, port);
    if (!sock.waitForConnected(kWaitMs)) {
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
};
}  // namespace

class tst_vroutils : public QObject {
  Q_OBJECT

 private slots:
  void lines_data();
  void lines();
  void stopWhileWaiting();
  void expand_data();
  void expand();

 private:
  // Starts `reader` against a loopback port of `server`; the accepted peer, or null.
  QTcpSocket* serve(QTcpServer& server, LineReader& reader);
};

QTcpSocket* tst_vroutils::serve(QTcpServer& server, LineReader& reader) {
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    return nullptr;
  }
  reader.port = server.serverPort();
  reader.start();
  if (!server.waitForNewConnection(kWaitMs)) {
    return nullptr;
  }
  return server.nextPendingConnection();
}

void tst_vroutils::lines_data() {
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<bool>("closeAfter");  // the peer closes once it has sent
  QTest::addColumn<QList<QByteArray>>("expected");
  QTest::addColumn<int>("overlong");  // lines dropped for their length

  QTest::newRow("line with CR LF kept whole")
      << QByteArray("G05 2008\r\n") << false << QList<QByteArray>{"G05 2008\r\n"} << 0;
  QTest::newRow("two lines in one packet")
      << QByteArray("first\nsecond\n") << false << QList<QByteArray>{"first\n", "second\n"} << 0;
  QTest::newRow("partial line, then close: nothing")
      << QByteArray("abc") << true << QList<QByteArray>{QByteArray()} << 0;
  QTest::newRow("overlong line dropped, the next one read")
      << QByteArray(3 * kMaxLineBytes, 'x') + "\nafter\n"
      << false << QList<QByteArray>{"after\n"} << 1;
}

void tst_vroutils::lines() {
  QFETCH(QByteArray, sent);
  QFETCH(bool, closeAfter);
  QFETCH(QList<QByteArray>, expected);
  QFETCH(int, overlong);
  QTcpServer server;
  LineReader reader;
  reader.maxLines = int(expected.size());
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write(sent);
  peer->flush();
  if (closeAfter) {
    peer->waitForBytesWritten(1000);
    peer->disconnectFromHost();
  }
  QVERIFY(reader.wait(kWaitMs));
  QCOMPARE(reader.lines, expected);
  QCOMPARE(reader.overlongCount, overlong);
}

void tst_vroutils::stopWhileWaiting() {
  QTcpServer server;
  LineReader reader;
  QTcpSocket* peer = serve(server, reader);
  QVERIFY(peer);
  peer->write("no line end yet");
  peer->flush();
  QTest::qWait(50);
  reader.stop = true;
  QVERIFY(reader.wait(2000));
  QCOMPARE(reader.lines.value(0), QByteArray());
}

void tst_vroutils::expand_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::newRow("${VRO_T_HOME}/clk") << "${VRO_T_HOME}/clk"
                                     << "/home/op/clk";
  QTest::newRow("unset variable removed") << "${VRO_T_NOPE}/clk"
                                          << "/clk";
  QTest::newRow("no braces left alone") << "$VRO_T_HOME/clk"
                                        << "$VRO_T_HOME/clk";
  QTest::newRow("empty braces left alone") << "${}"
                                           << "${}";
  QTest::newRow("greedy: one reference named 'A}/${B'") << "/data/${A}/${B}"
                                                        << "/data/";
  QTest::newRow("every occurrence of the match replaced") << "${VRO_T_HOME}"
                                                          << "/home/op";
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
