// The real "vro -nw" program: start-up, log, clocks-port clients, append mode and the
// reports of facilities that cannot be opened.
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Runs the built server as a child process and judges it from outside: by its log, standard error,
// exit code, TCP port and file permissions. A test writes a settings file into a private folder,
// starts the process and then polls for what it expects, because the child reads its settings at
// start and reports in its own time. Folder, process and port belong to the fixture and are made
// anew for every test and data row, so no run sees the leftovers of another. Polls give up after
// kWaitMs.
constexpr int kWaitMs = 10000;

// Port 0 lets the system pick an unused port. The probe closes when it goes out of scope, which
// gives the port back for the server started later.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::Any, 0);
  return probe.serverPort();
}

// A file that is missing or cannot be opened reads as empty text, so polling can begin before the
// server has created its log and simply finds no match yet.
QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    return QString();
  }
  return QString::fromLatin1(f.readAll());
}
}  // namespace

class tst_vro_nw : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void logsStartWithUtcStamp();
  void clientIsHandedOver();
  void secondClientReplacesFirst();
  void emptyOrMissingStoreRefused_data();
  void emptyOrMissingStoreRefused();
  void hangupReopensFiles();
  void copyTruncateLeavesNoHole();
  void logrotateExampleRotates();
  void linesOnStderr_data();
  void linesOnStderr();
  void appendMode_data();
  void appendMode();
  void unbindablePortReported();
  void unopenableLogReported();
  void settingsFileMadeOwnerOnly();
  void runMode_data();
  void runMode();

 private:
  void writeSettings(const QMap<QString, QVariant>& values);
  void startVro(const QStringList& args = {"-nw"}, bool display = false,
                const QMap<QString, QString>& extraEnv = {});
  // Waits for a log line that contains `text` (stamped like every line).
  bool waitForLogLine(const QString& path, const QString& text);
  QString logPath() const { return _dir->filePath("vro.log"); }

  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<QProcess> _proc;
  quint16 _clkPort = 0;
};

void tst_vro_nw::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
  _clkPort = freePort();
}

// Runs also after a failed check, which leaves the test early with the server still up. The
// process has to be gone before the folder is removed, or it could go on writing there. _proc is
// null when a test was skipped before the start.
void tst_vro_nw::cleanup() {
  if (_proc) {
    _proc->kill();
    _proc->waitForFinished(5000);
    _proc.reset();
  }
  _dir.reset();
}

// The path is the one the child derives from XDG_CONFIG_HOME, which startVro points at the same
// cfg folder. Call this before startVro; without it the server starts with no settings file.
void tst_vro_nw::writeSettings(const QMap<QString, QVariant>& values) {
  QSettings settings(_dir->filePath("cfg/Zelkor/Zelkor_NTRIP_Server.conf"), QSettings::IniFormat);
  for (auto it = values.begin(); it != values.end(); ++it) {
    settings.setValue(it.key(), it.value());
  }
  settings.sync();
}

bool tst_vro_nw::waitForLogLine(const QString& path, const QString& text) {
  const QRegularExpression rx(
      "^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d .*" + QRegularExpression::escape(text),
      QRegularExpression::MultilineOption);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < kWaitMs) {
    if (rx.match(readAll(path)).hasMatch()) {
      return true;
    }
    QTest::qWait(20);
  }
  qWarning("%s", qPrintable(readAll(path)));
  return false;
}

// The order in the environment matters: an inherited JOURNAL_STREAM is removed before extraEnv is
// laid over, so a row that wants it can set it. The settings folder and the display come last, so
// extraEnv cannot redirect them.
void tst_vro_nw::startVro(const QStringList& args, bool display,
                          const QMap<QString, QString>& extraEnv) {
  _proc = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("JOURNAL_STREAM");
  for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) {
    env.insert(it.key(), it.value());
  }
  env.insert("XDG_CONFIG_HOME", _dir->filePath("cfg"));
  env.remove("DISPLAY");  // window-less mode needs no display
  env.remove("QT_QPA_PLATFORM");
  if (display) {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  }
  _proc->setProcessEnvironment(env);
  _proc->setWorkingDirectory(_dir->path());
  _proc->start(QStringLiteral(VRO_BINARY), args);
  QVERIFY(_proc->waitForStarted(kWaitMs));
}

void tst_vro_nw::logsStartWithUtcStamp() {
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}});
  const QDateTime before = QDateTime::currentDateTimeUtc();
  startVro();
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("============ Start VRO ============"),
                           kWaitMs);
  const QString log = readAll(logPath());
  static const QRegularExpression rx(
      "^(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) ============ Start VRO ============$",
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = rx.match(log);
  QVERIFY2(m.hasMatch(), qPrintable(log));
  QDateTime stamp = QDateTime::fromString(m.captured(1), "yy-MM-dd hh:mm:ss");
  // fromString yields local time; naming UTC here keeps the digits and changes their zone. Without
  // it the comparison with `before` would be off by the machine's UTC offset.
  stamp = QDateTime(stamp.date().addYears(100), stamp.time(), Qt::UTC);  // "yy" reads 19yy
  QVERIFY2(qAbs(stamp.secsTo(before)) < 120, qPrintable(m.captured(1)));
}

void tst_vro_nw::clientIsHandedOver() {
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Start VRO"), kWaitMs);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(client.waitForConnected(kWaitMs));
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Clocks & orbits port: Socket moved to thread"),
                           kWaitMs);
  const QString log = readAll(logPath());
  QVERIFY(log.indexOf("Clocks & orbits port: Waiting for client to connect") <
          log.indexOf("Clocks & orbits port: Socket moved to thread"));
}

void tst_vro_nw::secondClientReplacesFirst() {
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Start VRO"), kWaitMs);
  QTcpSocket first;
  first.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(first.waitForConnected(kWaitMs));
  // Taken while the socket is connected, because the local port can no longer be asked for once
  // the server has closed the connection. The server logs the client under this address.
  const QString a = "127.0.0.1:" + QString::number(first.localPort());
  // The first client has to be handed over before the second connects, or there would be no
  // takeover to observe.
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Socket moved to thread"), kWaitMs);
  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(second.waitForConnected(kWaitMs));
  // The first connection is closed by the server.
  QTRY_VERIFY_WITH_TIMEOUT(first.state() == QAbstractSocket::UnconnectedState, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(readAll(logPath()).count("Waiting for client to connect"), 2, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(readAll(logPath()).count("Socket moved to thread"), 2, kWaitMs);
  QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
  // Each client by its address; the takeover says who replaced whom.
  const QString b = "127.0.0.1:" + QString::number(second.localPort());
  QVERIFY(waitForLogLine(logPath(), "Clocks & orbits port: Client " + a + " connected"));
  QVERIFY(waitForLogLine(logPath(), "Clocks & orbits port: Client " + a + " replaced by " + b));
  QVERIFY(waitForLogLine(logPath(), "Clocks & orbits port: Client " + b + " connected"));
  second.disconnectFromHost();
  QVERIFY(waitForLogLine(logPath(), "Clocks & orbits port: Client " + b + " disconnected"));
  // A replaced client is logged as replaced, not as disconnected. The check comes after the second
  // client's disconnect line, so a wrong line for the first has had time to appear.
  QVERIFY(!readAll(logPath()).contains("Client " + a + " disconnected"));
}

// A rename leaves the server's open descriptor on the old file, so without the signal new lines
// would go on into the .1 files. One client line is sent before the rename and one after the
// reopening, and each must be found in its own file.
void tst_vro_nw::hangupReopensFiles() {
  // Rotation by renaming: SIGHUP makes the server continue in new files of the same
  // names; it keeps running, and SIGTERM still stops it.
  const QString echo = _dir->filePath("clk-echo.txt");
  writeSettings(
      {{"logFile", logPath()}, {"inpEcho", echo}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QVERIFY(waitForLogLine(logPath(), "Start VRO"));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(client.waitForConnected(kWaitMs));
  client.write("*  2008 11 15 23 59 42.00000000\n");
  QTRY_VERIFY_WITH_TIMEOUT(readAll(echo).startsWith("*  2008"), kWaitMs);

  QVERIFY(QFile::rename(logPath(), logPath() + ".1"));
  QVERIFY(QFile::rename(echo, echo + ".1"));
  QCOMPARE(::kill(pid_t(_proc->processId()), SIGHUP), 0);
  // After the rename no file has this name, so a match shows that the log was opened anew. Waiting
  // here also holds back the next client line until the reopening is reported.
  QVERIFY(waitForLogLine(logPath(), "Log, echo and record files reopened"));
  client.write("PG01  1.0 2.0 3.0 4.0\n");
  QTRY_VERIFY_WITH_TIMEOUT(readAll(echo).startsWith("PG01"), kWaitMs);
  QCOMPARE(_proc->state(), QProcess::Running);
  QVERIFY(readAll(logPath() + ".1").contains("Start VRO"));
  QVERIFY(!readAll(logPath()).contains("Start VRO"));
  QVERIFY(!readAll(echo + ".1").contains("PG01"));

  // terminate() sends SIGTERM. A process that dies of an unhandled signal counts as CrashExit, so
  // NormalExit with code 0 shows an orderly shutdown.
  _proc->terminate();
  QVERIFY(_proc->waitForFinished(kWaitMs));
  QCOMPARE(_proc->exitStatus(), QProcess::NormalExit);
  QCOMPARE(_proc->exitCode(), 0);
}

void tst_vro_nw::logrotateExampleRotates() {
  // contrib's logrotate rules, pointed at this test's folder and signalling this
  // process, run by logrotate itself: the server goes on in new files.
  const QString logrotate =
      QStandardPaths::findExecutable("logrotate", {"/usr/sbin", "/sbin", "/usr/bin"});
  if (logrotate.isEmpty()) {
    QSKIP("logrotate is not installed: contrib/vro.logrotate is not exercised");
  }
  QFile example(QStringLiteral(VRO_TEST_DATA_DIR "/../../../contrib/vro.logrotate"));
  QVERIFY(example.open(QIODevice::ReadOnly));
  QString rules = QString::fromLatin1(example.readAll());
  const QString echo = _dir->filePath("clk-echo.txt");
  writeSettings(
      {{"logFile", logPath()}, {"inpEcho", echo}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QVERIFY(waitForLogLine(logPath(), "Start VRO"));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(client.waitForConnected(kWaitMs));
  client.write("*  2008 11 15 23 59 42.00000000\n");
  QTRY_VERIFY_WITH_TIMEOUT(readAll(echo).startsWith("*  2008"), kWaitMs);

  rules.replace("/var/log/vro/", _dir->path() + "/");
  rules.replace("/var/lib/vro/", _dir->path() + "/");
  rules.replace(QRegularExpression("\\n\\s*su [^\\n]*"), QString());  // this user
  // Drops a trailing owner and group, as that account need not exist on the test machine. The su
  // lines have to be gone by now: "su vro vro" cut down to "su" would no longer match the pattern
  // above, which wants a blank after the word.
  rules.replace(" vro vro\n", "\n");
  rules.replace(QRegularExpression("systemctl kill [^\\n]*"),
                "kill -HUP " + QString::number(_proc->processId()));
  const QString conf = _dir->filePath("logrotate.conf");
  {
    // The inner block closes the file, and so flushes it, before logrotate reads it.
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(rules.toLatin1());
  }
  QProcess rotate;
  rotate.setProcessChannelMode(QProcess::MergedChannels);
  // -f rotates although nothing is due yet, and -s keeps the state in the test's folder instead of
  // the system-wide file.
  rotate.start(logrotate, {"-f", "-s", _dir->filePath("logrotate.state"), conf});
  QVERIFY(rotate.waitForFinished(kWaitMs));
  QVERIFY2(rotate.exitCode() == 0, rotate.readAll().constData());

  QVERIFY(waitForLogLine(logPath(), "Log, echo and record files reopened"));
  client.write("PG01  1.0 2.0 3.0 4.0\n");
  QTRY_VERIFY_WITH_TIMEOUT(readAll(echo).startsWith("PG01"), kWaitMs);
  QVERIFY(readAll(logPath() + ".1").contains("Start VRO"));
  QVERIFY(readAll(echo + ".1").startsWith("*  2008"));
  QCOMPARE(_proc->state(), QProcess::Running);
}

void tst_vro_nw::copyTruncateLeavesNoHole() {
  // Rotation by copy and truncation: the next line starts the file, no zero bytes in
  // front of it.
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QVERIFY(waitForLogLine(logPath(), "Start VRO"));
  // Does the truncating half of such a rotation while the server keeps its descriptor open. If the
  // server wrote on at its old offset, the system would fill the gap with zero bytes; a write at
  // the current end puts the next line at byte 0.
  QVERIFY(QFile::resize(logPath(), 0));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, _clkPort);
  QVERIFY(client.waitForConnected(kWaitMs));
  QVERIFY(waitForLogLine(logPath(), "connected"));
  QFile log(logPath());
  QVERIFY(log.open(QIODevice::ReadOnly));
  const QByteArray bytes = log.readAll();
  QVERIFY2(!bytes.contains('\0'), "zero bytes in the truncated log");
  QVERIFY(bytes.startsWith(QDateTime::currentDateTimeUtc().toString("yy-").toLatin1()));
}

// Either source is enough, and logStderr=0 does not turn the output off while JOURNAL_STREAM is
// set. The value has systemd's form device:inode with made-up numbers.
void tst_vro_nw::linesOnStderr_data() {
  QTest::addColumn<QString>("journal");    // JOURNAL_STREAM; empty: not set
  QTest::addColumn<QString>("logStderr");  // empty: absent
  QTest::addColumn<bool>("expected");
  QTest::newRow("under systemd") << "8:12345"
                                 << "" << true;
  QTest::newRow("logStderr=2") << ""
                               << "2" << true;
  QTest::newRow("neither") << ""
                           << "" << false;
  QTest::newRow("logStderr=0 under systemd") << "8:12345"
                                             << "0" << true;
}

void tst_vro_nw::linesOnStderr() {
  QFETCH(QString, journal);
  QFETCH(QString, logStderr);
  QFETCH(bool, expected);
  QMap<QString, QVariant> settings{{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}};
  if (!logStderr.isEmpty()) {
    settings.insert("logStderr", logStderr);
  }
  writeSettings(settings);
  QMap<QString, QString> env;
  if (!journal.isEmpty()) {
    env.insert("JOURNAL_STREAM", journal);
  }
  startVro({"-nw"}, false, env);
  QVERIFY(waitForLogLine(logPath(), "Start VRO"));
  // The log line may be there before the one on standard error. The pause gives that line time to
  // arrive, and an unwanted one time to show in the row that expects none.
  QTest::qWait(200);
  const QString err = QString::fromLocal8Bit(_proc->readAllStandardError());
  static const QRegularExpression line(
      "^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ============ Start VRO ============$",
      QRegularExpression::MultilineOption);
  QCOMPARE(line.match(err).hasMatch(), expected);
}

void tst_vro_nw::emptyOrMissingStoreRefused_data() {
  QTest::addColumn<bool>("fileExists");
  QTest::addColumn<QString>("says");
  QTest::newRow("no settings file") << false << "does not exist";
  QTest::newRow("settings file of zero bytes") << true << "is empty";
}

// A server that would run on nothing but defaults is not started: systemd then says so.
void tst_vro_nw::emptyOrMissingStoreRefused() {
  QFETCH(bool, fileExists);
  QFETCH(QString, says);
  const QString conf = _dir->filePath("cfg/Zelkor/Zelkor_NTRIP_Server.conf");
  if (fileExists) {
    QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
    QFile file(conf);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  startVro();
  QVERIFY(_proc->waitForFinished(kWaitMs));
  QCOMPARE(_proc->exitStatus(), QProcess::NormalExit);
  QVERIFY(_proc->exitCode() != 0);
  const QString err = QString::fromLocal8Bit(_proc->readAllStandardError());
  QVERIFY2(err.contains("settings file " + conf + " " + says), qPrintable(err));
  // No files elsewhere.
  QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// Just the value 2 appends; 0 and 1 both start the log afresh, so the setting is not a plain yes
// or no.
void tst_vro_nw::appendMode_data() {
  QTest::addColumn<int>("fileAppend");
  QTest::addColumn<bool>("keepsOld");
  QTest::newRow("2 appends") << 2 << true;
  QTest::newRow("0 truncates") << 0 << false;
  QTest::newRow("1 (hand-edited) truncates") << 1 << false;
}

void tst_vro_nw::appendMode() {
  QFETCH(int, fileAppend);
  QFETCH(bool, keepsOld);
  {
    QFile old(logPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier run\n");
  }
  writeSettings({{"logFile", logPath()},
                 {"clkPort", QString::number(_clkPort)},
                 {"fileAppend", fileAppend}});
  startVro();
  QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Start VRO"), kWaitMs);
  QCOMPARE(readAll(logPath()).startsWith("earlier run\n"), keepsOld);
}

void tst_vro_nw::unbindablePortReported() {
  QTcpServer occupier;
  QVERIFY(occupier.listen(QHostAddress::Any, 0));
  {
    QFile old(logPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier run\n");
  }
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(occupier.serverPort())}});
  startVro();
  // Nothing to listen on: the start fails, so that a service manager sees it.
  QVERIFY(_proc->waitForFinished(kWaitMs));
  QCOMPARE(_proc->exitStatus(), QProcess::NormalExit);
  QVERIFY(_proc->exitCode() != 0);
  const QString err = QString::fromLocal8Bit(_proc->readAllStandardError());
  QVERIFY2(err.contains("Clocks & orbits port: Cannot listen on port " +
                        QString::number(occupier.serverPort()) + ": "),
           qPrintable(err));
  // The previous run's log is left as it was.
  QCOMPARE(readAll(logPath()), QStringLiteral("earlier run\n"));
}

void tst_vro_nw::unopenableLogReported() {
  const QString badLog = _dir->filePath("logdir");  // a folder: it cannot be opened as a file
  QVERIFY(QDir().mkpath(badLog));
  writeSettings({{"logFile", badLog}, {"clkPort", QString::number(_clkPort)}});
  startVro();
  QString err;
  // readAllStandardError empties the buffer, so every poll appends to err; a message that arrives
  // in two pieces is still found whole.
  QTRY_VERIFY_WITH_TIMEOUT(
      (err += QString::fromLocal8Bit(_proc->readAllStandardError())).contains("Log file: Cannot open " + badLog),
      kWaitMs);
  // A log that cannot be opened is reported but does not end the server, unlike a port that cannot
  // be bound.
  QCOMPARE(_proc->state(), QProcess::Running);
}

void tst_vro_nw::settingsFileMadeOwnerOnly() {
  writeSettings({{"password1", "s3cret"}, {"clkPort", QString::number(_clkPort)}});
  const QString conf = _dir->filePath("cfg/Zelkor/Zelkor_NTRIP_Server.conf");
  QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);
  startVro();
  // The mask leaves out the owner's bits; the group's and others' read bits set above both have to
  // be cleared.
  QTRY_COMPARE_WITH_TIMEOUT(QFile::permissions(conf) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                            QFileDevice::Permissions(), kWaitMs);
}

// The match is exact in case and length but free in position: -nw after other arguments counts,
// while -NW, --nw and -nwx open the window.
void tst_vro_nw::runMode_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("windowLess");
  QTest::newRow("-nw") << QStringList{"-nw"} << true;
  QTest::newRow("-nw after other arguments") << QStringList{"-x", "foo", "-nw"} << true;
  QTest::newRow("no arguments: window") << QStringList{} << false;
  QTest::newRow("-NW: window") << QStringList{"-NW"} << false;
  QTest::newRow("--nw: window") << QStringList{"--nw"} << false;
  QTest::newRow("-nwx: window") << QStringList{"-nwx"} << false;
}

void tst_vro_nw::runMode() {
  QFETCH(QStringList, args);
  QFETCH(bool, windowLess);
  writeSettings({{"logFile", logPath()}, {"clkPort", QString::number(_clkPort)}});
  // The window mode gets an offscreen display; without "-nw" no engine runs until Start.
  startVro(args, !windowLess);
  if (windowLess) {
    QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("Start VRO"), kWaitMs);
  } else {
    // Nothing signals that no engine was started, so the test waits a fixed time and then checks
    // that the process is up and that no log exists, although logFile is set.
    QTest::qWait(1500);
    QCOMPARE(_proc->state(), QProcess::Running);
    QVERIFY(!QFile::exists(logPath()));
  }
}

QTEST_GUILESS_MAIN(tst_vro_nw)
#include "tst_vro_nw.moc"
