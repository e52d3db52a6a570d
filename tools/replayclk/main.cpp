// vro-replayclk: replay orbit and clock engine. Reads an SP3 file and sends its epochs, in the
// text form the correction server reads on its clocks-and-orbits port, to that port.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "clkreplay.h"
#include "dataclock.h"
#include "sp3file.h"
#include "toolscli.h"
#include "toolstime.h"

namespace {

// Bounds how long a stop request can go unnoticed during a sleep, at the price of waking up to 20
// times a second.
constexpr int kPollMs = 50;                // [ms] longest sleep between checks while waiting
// Counted from the start of an attempt, not its end, so an attempt that used up its full second
// may be followed by the next one at once.
constexpr int kRetryMs = 1000;             // [ms] pause between connection attempts
constexpr int kConnectTimeoutMs = 1000;    // [ms] longest wait for one connection attempt
constexpr int kWriteTimeoutMs = 5000;      // [ms] longest wait for an epoch to be written
// Absorbs rounding in epoch times held as floating-point seconds. With a start of 100 s an epoch
// at 99.9999995 s is sent and one at 99.9 s is not.
constexpr double kStartToleranceS = 1e-6;  // [s] an epoch this close to --start is sent

const char* const kDescription =
    "Replay orbit and clock engine: reads an SP3 file (SP3-a to SP3-d, GPS time) and sends\n"
    "each epoch to the clocks-and-orbits port of the correction server (a TCP client; it\n"
    "reconnects when the server goes away), in the server's input form:\n"
    "  \"*  2008 11 15 23  9  40.00000000\"\n"
    "  \"PG02   9913.526202 -14009.502013  20043.508402    172.954389\"\n"
    "(X, Y, Z in km, clock in microseconds), one write per epoch. With --eoe each epoch\n"
    "ends with an \"EOE\" line, which lets the server close it without waiting for a pause.\n"
    "\n"
    "A satellite whose clock is missing or the bad-clock marker 999999.999999, or whose\n"
    "position is 0 0 0, is left out of the epoch entirely: the server would read a line\n"
    "without its clock as a zero clock. Only GPS and GLONASS satellites are sent unless\n"
    "--all-systems is given.\n"
    "\n"
    "Pacing: data time (GPS) reads --start (default: the first epoch) at the wall instant\n"
    "--wall-start (default: the program's start) and runs --speed times faster than wall time;\n"
    "an epoch is sent when data time reaches it. vro-replayeph has the same options, so both\n"
    "follow one data clock when given the same values. With --interval-ms the epochs are sent\n"
    "that many milliseconds apart, whatever their times. Epochs that fall due while there is\n"
    "no connection are skipped, as a real-time engine would lose them.\n"
    "\n"
    "With --clk the epochs are those of a Clock RINEX file (its \"AS\" records, e.g. every\n"
    "30 s) and the SP3 positions are interpolated to them (Lagrange, 10 nodes), as a\n"
    "real-time engine would send a product pair. A satellite without a clock, or outside\n"
    "its SP3 nodes, is left out of that epoch.\n"
    "\n"
    "At the end (end of file, --count reached, SIGINT or SIGTERM) a summary is printed.";

// Sleeps until the wall time is due (dueMs() <= 0) or a stop is requested, trying to connect
// meanwhile when there is no connection.
template <typename DueFn, typename ConnectFn>
void waitUntil(DueFn dueMs, ConnectFn tryConnect) {
  // The time left is asked for anew in every pass instead of being counted down, so the wait does
  // not drift with the length of the sleeps. A stop request also ends the loop, so the caller has
  // to check which of the two happened.
  while (!vrotools::stopRequested()) {
    const qint64 left = dueMs();
    if (left <= 0) return;
    // The attempt gets no more time than is left, so that a dead server does not delay the epoch:
    // with 300 ms left it may take 300 ms, with 10 s left only 1000 ms.
    tryConnect(int(std::min<qint64>(left, kConnectTimeoutMs)));
    // Measured again because the connection attempt may have blocked for most of the time that was
    // left.
    const qint64 rest = dueMs();
    if (rest <= 0) return;
    // With 400 ms left this sleeps 50 ms and goes round again; with 30 ms left it sleeps just
    // those 30 ms.
    QThread::msleep(ulong(std::min<qint64>(rest, kPollMs)));
  }
}

}  // namespace

// Checks the options, opens the source of epochs, then loops: read an epoch, wait until it is due,
// send it or count it as skipped. Qt's event loop is never started, so the socket makes progress
// only inside its blocking waitFor calls; code added here cannot rely on signals and slots being
// served in between.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-replayclk"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("sp3"), QStringLiteral("SP3 file."),
                               QStringLiteral("FILE"));
  const QCommandLineOption hostOpt(QStringLiteral("host"),
                                   QStringLiteral("Host of the server (default localhost)."),
                                   QStringLiteral("HOST"), QStringLiteral("localhost"));
  const QCommandLineOption portOpt(QStringLiteral("port"),
                                   QStringLiteral("Clocks-and-orbits port of the server."),
                                   QStringLiteral("N"));
  const vrotools::DataClockOptions clockOpts = vrotools::dataClockOptions(
      QStringLiteral("First epoch to send and data time at the wall instant, GPS time "
                     "YYYY-MM-DDThh:mm:ss (default: the first epoch of the file)."),
      QStringLiteral("Unix time [s] of the wall instant at which data time reads --start "
                     "(default: now)."));
  const QCommandLineOption intervalOpt(
      QStringLiteral("interval-ms"),
      QStringLiteral("Send the epochs this many milliseconds apart instead of by data time."),
      QStringLiteral("MS"));
  const QCommandLineOption countOpt(QStringLiteral("count"),
                                    QStringLiteral("Exit after N epochs have been sent."),
                                    QStringLiteral("N"));
  const QCommandLineOption gpsOnlyOpt(QStringLiteral("gps-only"),
                                      QStringLiteral("Send GPS satellites only."));
  const QCommandLineOption gloOnlyOpt(QStringLiteral("glo-only"),
                                      QStringLiteral("Send GLONASS satellites only."));
  const QCommandLineOption allSysOpt(QStringLiteral("all-systems"),
                                     QStringLiteral("Send the satellites of every system."));
  const QCommandLineOption clkOpt(
      QStringLiteral("clk"),
      QStringLiteral(
          "Clock RINEX file: its epochs and clocks, positions interpolated from the SP3."),
      QStringLiteral("FILE"));
  const QCommandLineOption eoeOpt(QStringLiteral("eoe"),
                                  QStringLiteral("End every epoch with an \"EOE\" line."));
  const QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                      QStringLiteral("Report every epoch on standard error."));
  parser.addOptions({hostOpt, portOpt, clockOpts.speed, clockOpts.start, clockOpts.wallStart,
                     intervalOpt, countOpt, gpsOnlyOpt, gloOnlyOpt, allSysOpt, eoeOpt, verboseOpt});
  parser.addOption(clkOpt);
  parser.process(app);

  if (parser.positionalArguments().size() != 1) {
    return vrotools::toolFail(QStringLiteral("give exactly one SP3 file (see --help)"));
  }
  quint16 port = 0;
  // The port has no default, so it must be given. Zero is refused as well, since nobody can be
  // reached on it.
  if (!parser.isSet(portOpt) || !vrotools::optionPort(parser, portOpt, port) || port == 0) {
    return vrotools::toolFail(QStringLiteral("--port N (1 to 65535) is required"));
  }
  const QString host = parser.value(hostOpt);
  vrotools::DataClockValues clockValues;
  QString error;
  if (!vrotools::readDataClockOptions(parser, clockOpts, clockValues, error)) {
    return vrotools::toolFail(error);
  }
  // Stays at -1 when the option is absent, which selects pacing by data time. Any value from 0 up
  // selects fixed spacing, and 0 makes every epoch due at once.
  qint64 intervalMs = -1;
  if (parser.isSet(intervalOpt)) {
    if (!vrotools::optionLongLong(parser, intervalOpt, intervalMs) || intervalMs < 0) {
      return vrotools::toolFail(QStringLiteral("--interval-ms needs a number >= 0"));
    }
  }
  // A value of -1 stands for no limit; the main loop tests for it.
  qint64 count = -1;
  if (parser.isSet(countOpt)) {
    if (!vrotools::optionLongLong(parser, countOpt, count) || count < 1) {
      return vrotools::toolFail(QStringLiteral("--count needs a number >= 1"));
    }
  }
  if (parser.isSet(gpsOnlyOpt) && parser.isSet(gloOnlyOpt)) {
    return vrotools::toolFail(QStringLiteral("--gps-only and --glo-only exclude each other"));
  }
  // The two restricting options are applied after --all-systems and clear others again, so
  // --gps-only with --all-systems still leaves the other systems out.
  vrotools::SatFilter filter;
  filter.others = parser.isSet(allSysOpt);
  if (parser.isSet(gpsOnlyOpt)) {
    filter.glonass = false;
    filter.others = false;
  }
  if (parser.isSet(gloOnlyOpt)) {
    filter.gps = false;
    filter.others = false;
  }
  const bool verbose = parser.isSet(verboseOpt);
  const bool endMarker = parser.isSet(eoeOpt);

  // Only one of the two sources is opened. With --clk the clock source takes the SP3 path as well,
  // because it needs the positions.
  vrotools::Sp3Reader reader;
  vrotools::ClockEpochSource clkSource;
  const bool fromClk = parser.isSet(clkOpt);
  if (fromClk) {
    if (!clkSource.open(parser.positionalArguments().first(), parser.value(clkOpt), error)) {
      return vrotools::toolFail(error);
    }
  } else if (!reader.open(parser.positionalArguments().first(), error)) {
    return vrotools::toolFail(error);
  }
  // Hides from the main loop which source is in use. The same epoch object is filled on every
  // call, and a false result ends the loop.
  const auto readEpoch = [&](vrotools::Sp3Epoch& e) {
    return fromClk ? clkSource.readEpoch(e) : reader.readEpoch(e);
  };
  // An empty name and "ccc", the filler of SP3 header fields, pass silently. Any other system than
  // GPS only draws a warning: the epoch times are used as they stand, without conversion.
  const QString ts = fromClk ? clkSource.timeSystem() : reader.timeSystem();
  if (!ts.isEmpty() && ts != QLatin1String("GPS") && ts != QLatin1String("ccc")) {
    vrotools::toolWarn(QStringLiteral("time system %1 taken as GPS time").arg(ts));
  }

  // Set up before the first wait, so that an interrupted run leaves the loops in the normal way
  // and still prints its summary.
  vrotools::watchStopSignals();

  QTcpSocket socket;
  QElapsedTimer sinceAttempt;
  // Needed because the elapsed time of a QElapsedTimer that was never started is undefined.
  bool everAttempted = false;
  // Limits the messages to one per outage: it is set by the first failed attempt and cleared by
  // the next success.
  bool reportedDown = false;
  // The state is tested twice because, without an event loop, the socket learns of a closed
  // connection only while it is being waited on. The first answer may be out of date, the second
  // is not older than the wait.
  const auto connected = [&socket] {
    if (socket.state() != QAbstractSocket::ConnectedState) return false;
    socket.waitForReadyRead(0);  // notices a server that has closed the connection
    socket.readAll();            // the server sends nothing; discard whatever comes
    return socket.state() == QAbstractSocket::ConnectedState;
  };
  // Does nothing while connected or within the retry pause, so it can be called in every pass of a
  // wait.
  const auto tryConnect = [&](int timeoutMs) {
    if (connected()) return;
    if (everAttempted && sinceAttempt.elapsed() < kRetryMs) return;
    everAttempted = true;
    sinceAttempt.start();
    // The socket has to be back in the unconnected state, since connectToHost refuses to start
    // from any other.
    socket.abort();
    socket.connectToHost(host, port);
    // Qt takes a timeout of -1 as waiting without limit, which the lower bound of 1 rules out.
    if (socket.waitForConnected(std::max(timeoutMs, 1))) {
      vrotools::toolWarn(QStringLiteral("connected to %1:%2").arg(host, QString::number(port)));
      reportedDown = false;
    } else {
      if (!reportedDown) {
        vrotools::toolWarn(QStringLiteral("no connection to %1:%2 (%3), retrying")
                               .arg(host, QString::number(port), socket.errorString()));
      }
      reportedDown = true;
      socket.abort();
    }
  };

  // Created only at the first epoch to be sent, because without --start that epoch's time is the
  // origin of data time.
  std::unique_ptr<vrotools::DataClock> clock;
  QElapsedTimer loopTimer;
  qint64 taken = 0;  // epochs taken from the file at or after --start
  qint64 sent = 0;
  qint64 skipped = 0;
  qint64 satLines = 0;
  qint64 gpsLines = 0;
  qint64 gloLines = 0;
  qint64 lines = 0;
  qint64 bytes = 0;
  qint64 badSkipped = 0;
  vrotools::Sp3Epoch epoch;
  // The read comes last in the condition, so no epoch is taken from the file after a stop or once
  // the count is reached. The count is compared with epochs sent, so skipped ones do not use it
  // up.
  while (!vrotools::stopRequested() && (count < 0 || sent < count) && readEpoch(epoch)) {
    if (clockValues.haveStart && epoch.time < clockValues.start - kStartToleranceS) continue;
    if (!clock) {
      clock = std::make_unique<vrotools::DataClock>(
          clockValues.haveStart ? clockValues.start : epoch.time, clockValues.speed,
          clockValues.wallStartMs);
      loopTimer.start();
    }
    // Grows for skipped epochs too, which keeps the fixed schedule in place through an outage.
    const qint64 index = taken++;
    if (intervalMs >= 0) {
      // Due times are multiples of the interval from the first epoch, so one late epoch does not
      // push back the rest. With 200 ms, index 3 is due at 600 ms; at 450 ms elapsed, 150 ms are
      // left.
      waitUntil([&] { return index * intervalMs - loopTimer.elapsed(); }, tryConnect);
    } else {
      const double t = epoch.time;
      waitUntil([&] { return clock->msUntil(t); }, tryConnect);
    }
    // The wait also returns on a stop request, when the epoch may not be due yet and must not be
    // sent.
    if (vrotools::stopRequested()) break;
    // An epoch that is already due passes through the wait without any connection attempt, so this
    // short one of 200 ms gives it a chance.
    tryConnect(kConnectTimeoutMs / 5);
    vrotools::InputEpoch in = vrotools::formatInputEpoch(epoch, filter);
    if (endMarker) {
      in.text += "EOE\n";
    }
    bool done = false;
    if (connected()) {
      // A write only places the text in the socket's buffer; the waits push it out. One successful
      // wait may cover just a part, hence the loop until the buffer is empty, with a fresh timeout
      // for each wait.
      done = socket.write(in.text) == in.text.size() && socket.waitForBytesWritten(kWriteTimeoutMs);
      while (done && socket.bytesToWrite() > 0) done = socket.waitForBytesWritten(kWriteTimeoutMs);
      if (!done) {
        vrotools::toolWarn(QStringLiteral("connection lost: %1").arg(socket.errorString()));
        // Drops the unsent rest, so that the next connection does not begin in the middle of an
        // epoch.
        socket.abort();
      }
    }
    // A failed epoch is not tried again, and the totals below cover only epochs that were written
    // in full.
    if (!done) {
      ++skipped;
      continue;
    }
    ++sent;
    satLines += in.satLines;
    gpsLines += in.gpsLines;
    gloLines += in.gloLines;
    // One epoch line plus the satellites, and one more for the end marker: 55 satellites make 56
    // lines, or 57 with --eoe.
    lines += in.satLines + (endMarker ? 2 : 1);
    bytes += in.text.size();
    badSkipped += in.badSkipped;
    if (verbose) {
      std::fprintf(stderr, "%s: %d satellites\n", qPrintable(vrotools::formatEpoch(epoch.time)),
                   in.satLines);
    }
  }
  // Printed after the loop, so that warnings raised while reading epochs are included.
  for (const QString& w : fromClk ? clkSource.warnings() : reader.warnings()) vrotools::toolWarn(w);
  if (fromClk && clkSource.noPosition() > 0) {
    vrotools::toolWarn(QStringLiteral("%1 clocks left out for want of an SP3 position")
                           .arg(clkSource.noPosition()));
  }
  socket.disconnectFromHost();
  // The socket may already be unconnected at this point, and then there is nothing to wait for.
  if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(1000);

  // The number of epochs sent is passed twice, since each sent epoch has exactly one epoch line.
  std::printf(
      "vro-replayclk: %lld epochs sent, %lld lines (%lld epoch lines, %lld satellite lines: "
      "%lld GPS, %lld GLONASS), %lld bytes; %lld epochs skipped without connection; "
      "%lld satellite lines left out for a missing clock or position\n",
      sent, lines, sent, satLines, gpsLines, gloLines, bytes, skipped, badSkipped);
  return 0;
}
