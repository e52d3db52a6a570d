// The rtkrcv peer itself: its reading of the console tables as rtkrcv 2.4.3 b34 prints them,
// and a live start with the TCP input, the faked clock and the console password.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "rtkrcvpeer.h"

namespace {

constexpr double kPrintTolM = 1e-9;  // [m] values are parsed exactly as printed

// Console bytes of an "ssr" command as rtkrcv sends them: echo, colour, CR LF, prompt.
const char kSsrBytes[] =
    "s \bs \br \b\r\n\r\n"
    "\x1b[1mSAT   S UDI IOD URA                  T0   D0-A   D0-C   D0-R   D1-A   D1-C   D1-R  "
    "     C0     C1     C2   C-HR\x1b[0m\r\n"
    "G32   -   5  11   0 2008/07/22 12:05:10  0.123 -0.568  0.901  2.000  4.000 -8.000   -1.234 "
    " 0.300 0.0100  0.000\r\n"
    "R04   -   5  45   0 2008/07/22 12:05:10  0.200 -0.300  0.400  0.000  0.000  0.000    0.500 "
    " 0.000 0.0000  0.000\r\n"
    "rtkrcv> ";

// Already in the form cleanConsoleText() leaves behind, with plain LF, no colour and no echo, so
// the parser gets it directly. The ION and UTC lines at the end must not turn into rows.
const char kNavidata[] =
    "\n"
    "SAT   S IOD IOC FRQ A/A SVH                 Toe                 Toc             Ttr/Tof L2C "
    "L2P\n"
    "G32   -  11  11   0   0 000 2008/07/22 12:00:00 2008/07/22 12:00:00 2008/07/22 12:05:14   1 "
    "  0\n"
    "R04   -  45   0   6   0  00 2008/07/22 08:15:14                   - 2008/07/22 08:00:14   0 "
    "  0\n"
    "ION:  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00\n"
    "UTC:  0.00E+00  0.00E+00  0.00E+00  0.00E+00  LEAPS: 0\n";

// Labels a GPS calendar time as Qt::UTC so that neither a local zone nor leap seconds shift it:
// 12:05:10 in a table stays 12:05:10 in the comparison.
QDateTime gps(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

}  // namespace

class tst_RtkrcvPeer : public QObject {
  Q_OBJECT
 private slots:
  void cleanConsoleText_data();
  void cleanConsoleText();
  void parseSsrTable();
  void parseNavidataTable();
  void parseEmptyTables();
  void liveStart_data();
  void liveStart();
};

void tst_RtkrcvPeer::cleanConsoleText_data() {
  QTest::addColumn<QByteArray>("raw");
  QTest::addColumn<QString>("text");
  // The byte triples that start with 0xff must vanish whole, the colour sequences too, and CR LF
  // becomes a single LF.
  QTest::newRow("telnet negotiation and banner colour")
      << QByteArray("\xff\xfb\x03\xff\xfb\x01\r\n\x1b[1m** rtkrcv **\x1b[0m\r\nrtkrcv> ")
      << QStringLiteral("\n** rtkrcv **\nrtkrcv> ");
  // Each typed character comes back followed by a blank and a backspace, which cancel each other.
  // A typed blank arrives as two blanks and one backspace, so exactly one blank has to survive
  // between the words.
  QTest::newRow("echo of a command with a space")
      << QByteArray("h \be \bl \bp \b  \bp \ba \bt \bh \b\r\n") << QStringLiteral("help path\n");
  QTest::newRow("masked password echo")
      << QByteArray("* \b* \b* \b\r\nrtkrcv> ") << QStringLiteral("***\nrtkrcv> ");
}

void tst_RtkrcvPeer::cleanConsoleText() {
  QFETCH(QByteArray, raw);
  QFETCH(QString, text);
  QCOMPARE(RtkrcvPeer::cleanConsoleText(raw), text);
}

void tst_RtkrcvPeer::parseSsrTable() {
  const QList<RtkSsrRow> rows =
      RtkrcvPeer::parseSsr(RtkrcvPeer::cleanConsoleText(QByteArray(kSsrBytes)));
  QCOMPARE(rows.size(), 2);
  const RtkSsrRow& g = rows[0];
  QCOMPARE(g.sat, QStringLiteral("G32"));
  QCOMPARE(g.updateIntervalS, 5);
  QCOMPARE(g.iod, 11);
  QCOMPARE(g.epoch, gps(2008, 7, 22, 12, 5, 10));
  // Columns in the order radial, along, cross (whatever the header calls them).
  QVERIFY(qAbs(g.radial - 0.123) < kPrintTolM);
  QVERIFY(qAbs(g.along - -0.568) < kPrintTolM);
  QVERIFY(qAbs(g.cross - 0.901) < kPrintTolM);
  // Rates are printed in mm/s and mm/s^2.
  QVERIFY(qAbs(g.radialRate - 0.002) < kPrintTolM);
  // Printed as 4.000, so the parser has to divide by 1000 to give metres per second.
  QVERIFY(qAbs(g.alongRate - 0.004) < kPrintTolM);
  QVERIFY(qAbs(g.crossRate - -0.008) < kPrintTolM);
  QVERIFY(qAbs(g.clock - -1.234) < kPrintTolM);
  // C1 and C2 are scaled like the orbit rates: 0.300 becomes 0.0003 and 0.0100 becomes 0.00001,
  // while C0 above stays as printed.
  QVERIFY(qAbs(g.clockRate - 0.0003) < kPrintTolM);
  QVERIFY(qAbs(g.clockAccel - 0.00001) < kPrintTolM);
  QCOMPARE(rows[1].sat, QStringLiteral("R04"));
  QCOMPARE(rows[1].iod, 45);
}

void tst_RtkrcvPeer::parseNavidataTable() {
  const QList<RtkEphRow> rows = RtkrcvPeer::parseNavidata(QString::fromLatin1(kNavidata));
  QCOMPARE(rows.size(), 2);
  QCOMPARE(rows[0].sat, QStringLiteral("G32"));
  QCOMPARE(rows[0].iod, 11);
  QCOMPARE(rows[0].iodc, 11);
  QCOMPARE(rows[0].toe, gps(2008, 7, 22, 12, 0, 0));
  // GLONASS: no TOC ("-"), the tb index as IOD.
  QCOMPARE(rows[1].sat, QStringLiteral("R04"));
  QCOMPARE(rows[1].iod, 45);
  // The missing Toc is one dash where the other row has a date and a time, so this row has one
  // token fewer. Toe comes before it and keeps its place.
  QCOMPARE(rows[1].toe, gps(2008, 7, 22, 8, 15, 14));
}

void tst_RtkrcvPeer::parseEmptyTables() {
  const QString header = QStringLiteral(
      "\nSAT   S UDI IOD URA                  T0   D0-A   D0-C   D0-R   D1-A   D1-C   D1-R       "
      "C0     C1     C2   C-HR\n");
  QVERIFY(RtkrcvPeer::parseSsr(header).isEmpty());
  QVERIFY(RtkrcvPeer::parseSsr(QString()).isEmpty());
  // The second line begins like a satellite row but ends after three fields; it has to be dropped,
  // not indexed past its end.
  QVERIFY(RtkrcvPeer::parseNavidata(QStringLiteral("garbage\nG01 1 2\n")).isEmpty());
}

void tst_RtkrcvPeer::liveStart_data() {
  QTest::addColumn<QString>("password");
  QTest::newRow("console without password") << QString();
  QTest::newRow("console with password") << QStringLiteral("secret");
}

void tst_RtkrcvPeer::liveStart() {
  const QString missing = RtkrcvPeer::missingTools();
  if (!missing.isEmpty()) QSKIP(qPrintable(missing));
  QFETCH(QString, password);

  QTcpServer input;
  // Port 0 lets the system choose a free port. Listening comes first because serverPort() is 0
  // until then and rtkrcv needs something to connect to.
  QVERIFY(input.listen(QHostAddress::LocalHost, 0));
  RtkrcvPeer peer(gps(2008, 7, 22, 12, 5, 0));
  peer.setTcpClientInput(input.serverPort());
  peer.setConsolePassword(password);
  QVERIFY2(peer.start(), qPrintable(peer.error()));
  QVERIFY2(input.waitForNewConnection(kRtkStartTimeoutMs), "rtkrcv did not connect");
  const QMap<QString, QString> st = peer.status();
  QCOMPARE(st.value(QStringLiteral("rtk server state")), QStringLiteral("run"));
  QVERIFY(st.value(QStringLiteral("rtklib version")).startsWith(QStringLiteral("2.4.3")));
  // The input stream is connected ("C") to our port.
  const QRegularExpression connected(
      QStringLiteral("input rover +tcpcli +rtcm3 +C .*127\\.0\\.0\\.1:%1").arg(input.serverPort()));
  // The connection arriving here and rtkrcv reporting it are separate events, so the command is
  // sent again until the table shows the C or the time runs out.
  QTRY_VERIFY_WITH_TIMEOUT(peer.command(QStringLiteral("stream")).contains(connected),
                           kRtkCommandTimeoutMs);
  // The listener never sends a byte, so there can be no corrections yet.
  QVERIFY(peer.ssr().isEmpty());
  peer.shutdown();
}

QTEST_GUILESS_MAIN(tst_RtkrcvPeer)
#include "tst_rtkrcvpeer.moc"
