/*
 * Sets up the program between local peers and watches it through the files it writes. The
 * constructor starts the ephemeris server and the caster first, because the settings carry their
 * port numbers. A run then goes through start(), waitForRecords() and connectClocks() before
 * epochs are sent on the clocks socket, the order that startWithEpoch() follows. Progress is found
 * by polling the log, the echo file and the correction files with waitUntil().
 */
#include "vrorig.h"

#include <QElapsedTimer>
#include <QTest>
#include <cmath>

namespace {
constexpr int kPollMs = 10;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) {
      // One last look, in case the condition came true since the previous check.
      return condition();
    }
    // qWait keeps handling events, so sockets living in this process go on working during the
    // wait; a plain sleep would stall them.
    QTest::qWait(kPollMs);
  }
  return true;
}

// Members are built in the order of their declaration, so _dir has to stay declared before vro,
// which takes its path here.
VroRig::VroRig() : vro(_dir.path()) {
  eph.listen();
  caster.listen();
  clkPort = freeTcpPort();
  // The server and the epoch generator get the same records, so that the epochs sent fit the
  // ephemerides the program has received.
  eph.setGreeting(navdata::standardRecords());
  sky.add(navdata::standardRecords());
}

VroRig::~VroRig() {
  // The client goes first, then the program; the peers are members and outlive this body, so they
  // are still there while the program stops.
  clocks.reset();
  vro.terminate(kStopWaitMs);
}

QMap<QString, QVariant> VroRig::baseSettings() const {
  return {{"logFile", path("vro.log")},
          {"inpEcho", path("clk-echo.txt")},
          {"ephEcho", path("eph-echo.txt")},
          {"outFile_1", path("c1.txt")},
          {"clkPort", QString::number(clkPort)},
          {"ephHost", "127.0.0.1"},
          {"ephPort", QString::number(eph.port())}};
}

QMap<QString, QVariant> VroRig::streamSettings(int stream, const QString& password) const {
  // Stream 2 gives the keys mountpoint_2, outHost2, outPort2 and password2; only the mountpoint
  // key has an underscore.
  const QString n = QString::number(stream);
  return {{"mountpoint_" + n, "M" + n},
          {"outHost" + n, "127.0.0.1"},
          {"outPort" + n, QString::number(caster.port())},
          {"password" + n, password}};
}

bool VroRig::start(const QMap<QString, QVariant>& extra) {
  QMap<QString, QVariant> s = baseSettings();
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // insert() replaces a present key, so `extra` wins over the base settings.
    s.insert(it.key(), it.value());
  }
  vro.writeSettings(s);
  if (!vro.start()) {
    return false;
  }
  return waitUntil([this] { return log().contains("============ Start VRO ============"); });
}

bool VroRig::waitForRecords() {
  return waitUntil([this] { return !fileText(path(QStringLiteral("eph-echo.txt"))).isEmpty(); });
}

bool VroRig::startWithEpoch(const QDateTime& t) {
  if (!start() || !waitForRecords() || !connectClocks()) {
    return false;
  }
  sendEpoch(t);
  return waitForCorrection(QStringLiteral("R04"), t);
}

bool VroRig::connectClocks() {
  clocks = std::make_unique<QTcpSocket>();
  // Counted before connecting: the message of an earlier client must not pass for this one, and
  // the new message may appear before the second wait begins.
  const int before = log().count("Clocks & orbits port: Socket moved to thread");
  if (!waitUntil([this] {
        if (clocks->state() == QAbstractSocket::ConnectedState) {
          return true;
        }
        // Drops what is left of a failed attempt, since connectToHost() needs an unconnected
        // socket; the attempts go on until the program listens.
        clocks->abort();
        clocks->connectToHost(QHostAddress::LocalHost, clkPort);
        return clocks->waitForConnected(1000);
      })) {
    return false;
  }
  if (!waitUntil(
          [&] { return log().count("Clocks & orbits port: Socket moved to thread") > before; })) {
    return false;
  }
  ++clientsTaken;
  return true;
}

void VroRig::dropClocks() {
  if (clocks) {
    clocks->disconnectFromHost();
    // Gives data still queued up to 1 s to go out before the socket is deleted.
    if (clocks->state() != QAbstractSocket::UnconnectedState) {
      clocks->waitForDisconnected(1000);
    }
    clocks.reset();
  }
}

void VroRig::sendEpoch(const QDateTime& t, const QStringList& prns) {
  sendRaw(sky.epoch(t, prns.isEmpty() ? navdata::standardPrns() : prns));
}

void VroRig::sendRaw(const QByteArray& bytes) {
  clocks->write(bytes);
  // Pushes the bytes out now instead of at the next turn of the event loop. The socket must exist,
  // so connectClocks() comes first.
  clocks->flush();
}

bool VroRig::waitForCorrection(const QString& prn, const QDateTime& t, int stream, int timeoutMs) {
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t, week, sec);
  return waitUntil([&] { return !navdata::correctionsAt(corrections(stream), prn, sec).isEmpty(); },
                   timeoutMs);
}

bool VroRig::saneCorrection(const QString& prn, const QDateTime& t, int expectedIod,
                            int stream) const {
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t, week, sec);
  const QList<navdata::CorrectionLine> lines =
      navdata::correctionsAt(corrections(stream), prn, sec);
  // No line and a repeated line both count as failure.
  if (lines.size() != 1) {
    return false;
  }
  const navdata::CorrectionLine& c = lines.first();
  const double limit = navdata::kSaneCorrectionM;
  // A negative expectedIod switches that check off. The limits also refuse NaN, because a
  // comparison with NaN is false.
  return c.week == week && (expectedIod < 0 || c.iod == expectedIod) && std::fabs(c.clk) < limit &&
         std::fabs(c.radial) < limit && std::fabs(c.along) < limit && std::fabs(c.cross) < limit;
}
