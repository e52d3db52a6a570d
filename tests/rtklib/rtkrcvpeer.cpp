/*
 * Runs rtkrcv as a child process with a faked clock, feeds it one RTCM 3 stream from this machine
 * and controls it through its text console. An input setter has to come before start(), which
 * writes the configuration, launches the process, connects the console and logs in; command() and
 * shutdown() then use that connection. Console bytes collect in _pending until readUntil() sees an
 * expected prompt, and _error keeps the text of a failure. The parse functions need no process:
 * they turn the text of console tables into records.
 */
#include "rtkrcvpeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>

namespace {

constexpr int kConnectRetryMs = 100;  // [ms] between attempts to reach the console
// Each try takes a new port and a new process, since another program can grab the port between
// freePort() and rtkrcv's own bind.
constexpr int kNoPortTries = 3;       // console ports tried before giving up
constexpr double kMilli = 1e-3;       // the console prints rates in mm/s and mm/s^2

// The trailing space belongs to the match: readUntil() compares these strings with the very end of
// the cleaned text.
const char* const kPrompt = "rtkrcv> ";
const char* const kPasswordPrompt = "password: ";
const char* const kTimeFormat = "yyyy/MM/dd HH:mm:ss";

// Where Debian and the upstream install put the preload library.
const char* const kFakeTimeLibs[] = {
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/faketime/libfaketime.so.1",
    "/usr/local/lib/faketime/libfaketime.so.1",
};

// Gives the first path that exists, or an empty string, which missingTools() reports. start()
// needs a real path here for the faked clock to take effect.
QString fakeTimeLibrary() {
  for (const char* path : kFakeTimeLibs) {
    if (QFileInfo::exists(QString::fromLatin1(path))) return QString::fromLatin1(path);
  }
  return {};
}

QString rtkrcvBinary() { return QStandardPaths::findExecutable(QStringLiteral("rtkrcv")); }

// A port that was free a moment ago (rtkrcv's console cannot be given port 0).
quint16 freePort() {
  QTcpServer probe;
  // Port 0 lets the system choose. The probe closes when it goes out of scope, which releases the
  // port for rtkrcv; 0 is returned if listening fails.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

QDateTime gpsTime(const QString& date, const QString& time) {
  const QDateTime local =
      QDateTime::fromString(date + QLatin1Char(' ') + time, QString::fromLatin1(kTimeFormat));
  // fromString() yields local time, so the same digits are relabelled as UTC. GPS time stays GPS
  // time, without a leap second shift, and the result does not depend on the machine's time zone.
  // Text that does not match the format gives an invalid QDateTime.
  return QDateTime(local.date(), local.time(), Qt::UTC);
}

// The rows of a table below its header line (the one starting with `header`).
QList<QStringList> tableRows(const QString& text, const QString& header) {
  QList<QStringList> rows;
  bool inTable = false;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString l = line.trimmed();
    if (!inTable) {
      inTable = l.startsWith(header);
      continue;
    }
    if (l.isEmpty()) continue;
    // Runs of spaces count as one separator, and a date with its time fills two fields. Nothing
    // here detects the end of the table, so callers must filter out what follows it.
    rows.append(l.split(QLatin1Char(' '), Qt::SkipEmptyParts));
  }
  return rows;
}

}  // namespace

QString RtkrcvPeer::missingTools() {
  QStringList missing;
  if (rtkrcvBinary().isEmpty()) missing << QStringLiteral("rtkrcv (Debian package rtklib)");
  if (fakeTimeLibrary().isEmpty()) missing << QStringLiteral("libfaketime (package faketime)");
  if (missing.isEmpty()) return {};
  return QStringLiteral("not installed: %1 (scripts/setup installs them)")
      .arg(missing.join(QStringLiteral(", ")));
}

RtkrcvPeer::RtkrcvPeer(const QDateTime& clockUtc) : _clockUtc(clockUtc.toUTC()) {
  _proc.setProcessChannelMode(QProcess::MergedChannels);
}

RtkrcvPeer::~RtkrcvPeer() {
  if (_proc.state() != QProcess::NotRunning) shutdown();
}

void RtkrcvPeer::setTcpClientInput(quint16 port) {
  _inputType = QStringLiteral("tcpcli");
  _inputPath = QStringLiteral("127.0.0.1:%1").arg(port);
}

void RtkrcvPeer::setNtripClientInput(quint16 port, const QString& mountpoint, const QString& user,
                                     const QString& password) {
  _inputType = QStringLiteral("ntripcli");
  _inputPath =
      QStringLiteral("%1:%2@127.0.0.1:%3/%4").arg(user, password).arg(port).arg(mountpoint);
}

bool RtkrcvPeer::start() {
  _error.clear();
  if (!_dir.isValid()) {
    _error = QStringLiteral("no temporary folder");
    return false;
  }
  if (_inputType.isEmpty()) {
    _error = QStringLiteral("no input stream set");
    return false;
  }
  // Only input stream 1; no output or log streams. Reconnect quickly so that a server
  // that is not yet up is found within the start timeout.
  _conf = QStringLiteral(
              "console-passwd     =%1\n"
              "console-timetype   =gpst\n"
              "inpstr1-type       =%2\n"
              "inpstr1-path       =%3\n"
              "inpstr1-format     =rtcm3\n"
              "inpstr2-type       =off\n"
              "inpstr3-type       =off\n"
              "outstr1-type       =off\n"
              "outstr2-type       =off\n"
              "logstr1-type       =off\n"
              "logstr2-type       =off\n"
              "logstr3-type       =off\n"
              "misc-navmsgsel     =all\n"
              "misc-reconnect     =1000\n"
              "pos1-navsys        =%4\n")
              .arg(_password, _inputType, _inputPath)
              .arg(_navSystems);
  const QString confPath = _dir.filePath(QStringLiteral("rtkrcv.conf"));
  QFile conf(confPath);
  if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(_conf.toLatin1()) < 0) {
    _error = QStringLiteral("cannot write %1").arg(confPath);
    return false;
  }
  // QFile buffers its writes; closing puts the settings on disk before rtkrcv opens the file.
  conf.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
  // The leading @ makes libfaketime start the clock at this time and let it run on, rather than
  // freeze it.
  env.insert(QStringLiteral("FAKETIME"),
             QLatin1Char('@') + _clockUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  // libfaketime reads the time above as local time, so the zone must be UTC to match _clockUtc.
  env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
  _proc.setProcessEnvironment(env);
  _proc.setWorkingDirectory(_dir.path());

  for (int attempt = 0; attempt < kNoPortTries; ++attempt) {
    _consolePort = freePort();
    _proc.start(rtkrcvBinary(),
                {QStringLiteral("-s"), QStringLiteral("-p"), QString::number(_consolePort),
                 QStringLiteral("-w"), _password, QStringLiteral("-o"), confPath});
    // A program that cannot be launched fails at once; another port would not help.
    if (!_proc.waitForStarted(kRtkStartTimeoutMs)) {
      _error = QStringLiteral("rtkrcv did not start: %1").arg(_proc.errorString());
      return false;
    }
    const QDeadlineTimer deadline(kRtkStartTimeoutMs);
    while (!deadline.hasExpired() && _console.state() != QAbstractSocket::ConnectedState) {
      _console.connectToHost(QHostAddress::LocalHost, _consolePort);
      if (_console.waitForConnected(kConnectRetryMs)) break;
      // Returns the socket to the unconnected state, which the next connectToHost() needs.
      _console.abort();
      // Doubles as the pause between attempts; a process that exits lost its port.
      if (_proc.waitForFinished(kConnectRetryMs)) break;
    }
    if (_console.state() == QAbstractSocket::ConnectedState) return login();
    // The process runs but its console stayed silent. It must end before the next try, because a
    // QProcess cannot be started while it is running.
    if (_proc.state() != QProcess::NotRunning) {
      _proc.kill();
      _proc.waitForFinished(kRtkStopTimeoutMs);
    }
  }
  _error = QStringLiteral("rtkrcv's console did not answer: %1").arg(processOutput());
  return false;
}

bool RtkrcvPeer::login() {
  QString text;
  if (!readUntil({QString::fromLatin1(kPrompt), QString::fromLatin1(kPasswordPrompt)},
                 kRtkCommandTimeoutMs, &text)) {
    return false;
  }
  if (text.endsWith(QString::fromLatin1(kPasswordPrompt))) {
    _console.write(_password.toLatin1() + "\r\n");
    // Waiting for both prompts lets a refused password show up as a second password prompt,
    // instead of as a timeout.
    if (!readUntil({QString::fromLatin1(kPrompt), QString::fromLatin1(kPasswordPrompt)},
                   kRtkCommandTimeoutMs, &text)) {
      return false;
    }
    if (!text.endsWith(QString::fromLatin1(kPrompt))) {
      _error = QStringLiteral("console refused the password");
      return false;
    }
  }
  return true;
}

bool RtkrcvPeer::readUntil(const QStringList& endings, int timeoutMs, QString* text) {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    _pending += _console.readAll();
    // The whole of _pending is cleaned again on each pass, because a telnet or escape sequence can
    // be split between two reads.
    const QString t = cleanConsoleText(_pending);
    for (const QString& e : endings) {
      if (t.endsWith(e)) {
        *text = t;
        _pending.clear();
        return true;
      }
    }
    // Checked after the comparison, so that a prompt arriving just before the timeout or a
    // disconnect still counts. On failure _pending keeps its bytes.
    if (deadline.hasExpired() || _console.state() != QAbstractSocket::ConnectedState) break;
    // A negative time would mean no limit to waitForReadyRead(), hence the lower bound of 1 ms.
    _console.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
  }
  _error = QStringLiteral("console: no prompt after %1").arg(cleanConsoleText(_pending));
  return false;
}

// Returns the text between the echoed command and the next prompt: "status\nabc\nrtkrcv> " gives
// "abc\n". A failure also returns an empty string, so _error tells it from a command without
// output.
QString RtkrcvPeer::command(const QString& line) {
  _error.clear();
  if (_console.state() != QAbstractSocket::ConnectedState) {
    _error = QStringLiteral("console not connected");
    return {};
  }
  _console.write(line.toLatin1() + "\r\n");
  QString text;
  if (!readUntil({QString::fromLatin1(kPrompt)}, kRtkCommandTimeoutMs, &text)) return {};
  text.chop(int(qstrlen(kPrompt)));
  // The first line is the echo of the command.
  const qsizetype eol = text.indexOf(QLatin1Char('\n'));
  return eol < 0 ? QString() : text.mid(eol + 1);
}

// True if the process had already ended or ends by itself within the timeout, false if it had to
// be killed.
bool RtkrcvPeer::shutdown() {
  if (_proc.state() == QProcess::NotRunning) return true;
  if (_console.state() == QAbstractSocket::ConnectedState) {
    _console.write("shutdown\r\n");
    // The write is only queued, and waiting for the process would not send it.
    _console.waitForBytesWritten(kRtkStopTimeoutMs);
  }
  // rtkrcv 2.4.3 b34 may report a segmentation fault while it shuts down; it has gone all
  // the same.
  const bool clean = _proc.waitForFinished(kRtkStopTimeoutMs);
  if (!clean) {
    _proc.kill();
    _proc.waitForFinished(kRtkStopTimeoutMs);
  }
  // start() skips connecting while the socket counts as connected, so the old connection is
  // dropped here.
  _console.abort();
  return clean;
}

QString RtkrcvPeer::processOutput() {
  // readAll() empties the process buffer; _output gathers the pieces so that each call returns the
  // text so far.
  _output += _proc.readAll();
  return QString::fromLatin1(_output);
}

QString RtkrcvPeer::cleanConsoleText(const QByteArray& raw) {
  QByteArray out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (uchar(c) == 0xFF) {  // telnet IAC: command and option byte follow
      // Skips two bytes here and the third through the loop's own increment.
      i += 2;
      continue;
    }
    if (c == '\x1b') {  // colour escape ESC [ ... m
      while (i < raw.size() && raw[i] != 'm') ++i;
      continue;
    }
    // An echoed "s \bt \b" becomes "st". A typed space arrives as two spaces and a backspace: the
    // first space is kept, the second dropped.
    if (c == ' ' && i + 1 < raw.size() && raw[i + 1] == '\b') {  // echo: char, " \b"
      ++i;
      continue;
    }
    if (c == '\r') continue;
    out += c;
  }
  return QString::fromLatin1(out);
}

// SAT S UDI IOD URA T0(date time) D0 x3 [m] D1 x3 [mm/s] C0 [m] C1 [mm/s] C2 [mm/s^2] C-HR [m]
QList<RtkSsrRow> RtkrcvPeer::parseSsr(const QString& text) {
  // The date and time of T0 count as two fields, which puts D0 at index 7 and C-HR at 16. Shorter
  // lines are skipped, so the indexing below stays in range.
  constexpr int kFields = 17;
  QList<RtkSsrRow> rows;
  for (const QStringList& f : tableRows(text, QStringLiteral("SAT "))) {
    if (f.size() < kFields) continue;
    RtkSsrRow r;
    r.sat = f[0];
    r.updateIntervalS = f[2].toInt();
    r.iod = f[3].toInt();
    r.ura = f[4].toInt();
    r.epoch = gpsTime(f[5], f[6]);
    r.radial = f[7].toDouble();
    r.along = f[8].toDouble();
    r.cross = f[9].toDouble();
    // Rates are stored in metres: a printed 1.5 mm/s becomes 0.0015 m/s.
    r.radialRate = f[10].toDouble() * kMilli;
    r.alongRate = f[11].toDouble() * kMilli;
    r.crossRate = f[12].toDouble() * kMilli;
    r.clock = f[13].toDouble();
    r.clockRate = f[14].toDouble() * kMilli;
    r.clockAccel = f[15].toDouble() * kMilli;
    r.hrClock = f[16].toDouble();
    rows.append(r);
  }
  return rows;
}

// SAT S IOD IOC FRQ A/A SVH Toe(date time) Toc(date time or "-") Ttr(date time) L2C L2P
QList<RtkEphRow> RtkrcvPeer::parseNavidata(const QString& text) {
  // Index 8, the time of Toe, is the last field read. Later columns have no fixed index, because
  // Toc is two fields as a date and time but one as "-".
  constexpr int kMinFields = 9;
  QList<RtkEphRow> rows;
  for (const QStringList& f : tableRows(text, QStringLiteral("SAT "))) {
    // The table is followed by the ION and UTC lines.
    if (f.size() < kMinFields || f[0].endsWith(QLatin1Char(':'))) continue;
    RtkEphRow r;
    r.sat = f[0];
    r.iod = f[2].toInt();
    r.iodc = f[3].toInt();
    r.toe = gpsTime(f[7], f[8]);
    rows.append(r);
  }
  return rows;
}

// "name : value" lines.
QMap<QString, QString> RtkrcvPeer::parseStatus(const QString& text) {
  QMap<QString, QString> values;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // The spaces around the colon matter: in "time : 12:30:00" the split falls after the name and
    // the value keeps its colons.
    const qsizetype colon = line.indexOf(QStringLiteral(" : "));
    if (colon < 0) continue;
    // A name that occurs twice keeps its last value.
    values.insert(line.left(colon).trimmed(), line.mid(colon + 3).trimmed());
  }
  return values;
}
