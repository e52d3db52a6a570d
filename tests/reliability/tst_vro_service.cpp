// The program under a service manager: the contrib unit passes systemd-analyze, and the
// program tells readiness, stopping and the watchdog on the notification socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>

#include "vroprocess.h"

namespace {
constexpr int kWaitMs = 20000;
// Handed over as WATCHDOG_USEC, so one period is 0.2 s and kWaitMs spans 100 of them.
constexpr int kWatchdogUs = 200000;  // [us] short, so that a few periods pass quickly

// The datagram socket a service manager listens on for sd_notify.
class NotifySocket {
 public:
  explicit NotifySocket(const QString& path) : _path(path) {
    // Non-blocking, so that messages() returns once the queue is empty instead of hanging in recv
    // until the program speaks.
    _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    _bound = _fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~NotifySocket() {
    if (_fd >= 0) {
      ::close(_fd);
    }
  }
  bool bound() const { return _bound; }
  // Every message so far, one line each.
  QByteArray messages() {
    char buffer[4096];
    ssize_t n = 0;
    // Each recv takes one datagram off the queue, and an empty queue gives -1, which ends the
    // loop. A datagram cannot be read twice, so it is kept in _received and later calls still find
    // a READY=1 that was read before.
    while ((n = ::recv(_fd, buffer, sizeof(buffer), 0)) > 0) {
      _received += QByteArray(buffer, int(n)) + '\n';
    }
    return _received;
  }

 private:
  QString _path;
  int _fd = -1;
  bool _bound = false;
  QByteArray _received;
};
}  // namespace

// The unit tests check contrib/vro.service, once with systemd's own checker and once line by line,
// while tellsServiceManager() plays the service manager to a running program and reads what it
// sends.
class tst_vro_service : public QObject {
  Q_OBJECT

 private slots:
  void unitPassesSystemdAnalyze();
  void unitHardening_data();
  void unitHardening();
  void tellsServiceManager();
};

void tst_vro_service::unitPassesSystemdAnalyze() {
  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  if (analyze.isEmpty()) {
    QSKIP("systemd-analyze is not installed");
  }
  QTemporaryDir dir;
  QString unit = fileText(QStringLiteral(VRO_SOURCE_DIR "/contrib/vro.service"));
  QVERIFY(!unit.isEmpty());
  // The installed path, replaced by the built program so that ExecStart can be checked.
  unit.replace(QStringLiteral("/usr/local/bin/vro "), QStringLiteral(VRO_BINARY " "));
  // The copy keeps the .service suffix, from which systemd takes the unit type; its path is also
  // what the last check looks for in the messages.
  QFile file(dir.filePath(QStringLiteral("vro.service")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(unit.toLatin1());
  // Closing writes out the buffered text before the other process opens the file.
  file.close();
  QProcess proc;
  proc.start(analyze, {QStringLiteral("verify"), file.fileName()});
  QVERIFY(proc.waitForFinished(kWaitMs));
  const QString errors = QString::fromLocal8Bit(proc.readAllStandardError());
  QVERIFY2(proc.exitCode() == 0, qPrintable(errors));
  // Unknown keys and unparsable values are only warned about.
  QVERIFY2(!errors.contains(file.fileName()), qPrintable(errors));
}

void tst_vro_service::unitHardening_data() {
  QTest::addColumn<QString>("line");
  QTest::newRow("told when ready") << "Type=notify";
  QTest::newRow("watchdog") << "WatchdogSec=";
  QTest::newRow("restart on a failed start") << "Restart=on-failure";
  QTest::newRow("no core dumps") << "LimitCORE=0";
  QTest::newRow("no new privileges") << "NoNewPrivileges=yes";
  QTest::newRow("read-only system") << "ProtectSystem=strict";
  QTest::newRow("writes only its folders") << "ReadWritePaths=/var/lib/vro /var/log/vro";
  QTest::newRow("state folder made") << "StateDirectory=vro";
  QTest::newRow("log folder made") << "LogsDirectory=vro";
}

void tst_vro_service::unitHardening() {
  QFETCH(QString, line);
  const QStringList lines =
      fileText(QStringLiteral(VRO_SOURCE_DIR "/contrib/vro.service")).split(QLatin1Char('\n'));
  bool found = false;
  for (const QString& text : lines) {
    // A prefix match: "WatchdogSec=" accepts any value, and a setting commented out with # does
    // not count.
    found = found || text.startsWith(line);
  }
  QVERIFY2(found, qPrintable(line));
}

void tst_vro_service::tellsServiceManager() {
#ifndef VRO_HAVE_SYSTEMD
  QSKIP("built without libsystemd: nothing is told");
#endif
  QTemporaryDir dir;
  // Bound before the program starts, so that its first message already has a receiver.
  NotifySocket notify(dir.filePath(QStringLiteral("notify")));
  QVERIFY(notify.bound());
  // Port 0 lets the system pick a free port; the probe is closed again so that the program can
  // listen on the number found.
  QTcpServer probe;
  QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  VroProcess vro(dir.path());
  vro.writeSettings({{QStringLiteral("logFile"), dir.filePath(QStringLiteral("vro.log"))},
                     {QStringLiteral("clkPort"), QString::number(port)}});
  // VroProcess::start() copies this process's environment, so both variables must be set before
  // it. They are removed before the QVERIFY, which returns on failure and would leave them set for
  // later child processes.
  qputenv("NOTIFY_SOCKET", QFile::encodeName(dir.filePath(QStringLiteral("notify"))));
  qputenv("WATCHDOG_USEC", QByteArray::number(kWatchdogUs));
  const bool started = vro.start();
  qunsetenv("NOTIFY_SOCKET");
  qunsetenv("WATCHDOG_USEC");
  QVERIFY(started);
  QTRY_VERIFY_WITH_TIMEOUT(notify.messages().contains("READY=1"), kWaitMs);
  // A second message shows that the watchdog is told repeatedly and not just once at start.
  QTRY_VERIFY_WITH_TIMEOUT(notify.messages().count("WATCHDOG=1") >= 2, kWaitMs);
  QVERIFY(vro.terminate(kWaitMs));
  QCOMPARE(vro.exitCode(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(notify.messages().contains("STOPPING=1"), kWaitMs);
  // Both texts are known to be present by now, so neither index is -1 and the comparison is about
  // order alone.
  QVERIFY(notify.messages().indexOf("READY=1") < notify.messages().indexOf("STOPPING=1"));
}

QTEST_GUILESS_MAIN(tst_vro_service)
#include "tst_vro_service.moc"
