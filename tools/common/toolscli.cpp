/*
 * Builds the options that several tools share, turns their text into checked numbers, and holds
 * the stop flag that a signal handler sets. A tool adds the option objects to its parser, parses,
 * and hands the same objects to the readers. The readers report bad text through their return
 * value and print nothing, so the caller passes the error text on to toolFail() or toolWarn(). The
 * flag lives for the whole process and is not reset once set.
 */
#include "toolscli.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "toolstime.h"

namespace vrotools {

namespace {

// sig_atomic_t is a type a signal handler may write, and volatile makes the program's loop read it
// afresh on each pass.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void onStopSignal(int) { g_stopRequested = 1; }

void printTagged(const QString& message) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(message));
}

}  // namespace

int toolFail(const QString& message, int exitCode) {
  printTagged(message);
  return exitCode;
}

void toolWarn(const QString& message) { printTagged(message); }

bool optionDouble(const QCommandLineParser& parser, const QCommandLineOption& option,
                  double& value) {
  bool ok = false;
  value = parser.value(option).toDouble(&ok);
  return ok;
}

bool optionInt(const QCommandLineParser& parser, const QCommandLineOption& option, int& value) {
  bool ok = false;
  value = parser.value(option).toInt(&ok);
  return ok;
}

bool optionLongLong(const QCommandLineParser& parser, const QCommandLineOption& option,
                    qint64& value) {
  bool ok = false;
  value = parser.value(option).toLongLong(&ok);
  return ok;
}

bool optionPort(const QCommandLineParser& parser, const QCommandLineOption& option, quint16& port) {
  bool ok = false;
  const uint value = parser.value(option).toUInt(&ok);
  // Checked before the cast, which would turn 65536 into 0. On failure port keeps its old value.
  if (!ok || value > 65535) return false;
  port = quint16(value);
  return true;
}

QCommandLineOption listenPortOption() {
  return QCommandLineOption(QStringLiteral("port"),
                            QStringLiteral("TCP port to listen on; 0 picks a free one."),
                            QStringLiteral("N"), QStringLiteral("0"));
}

DataClockOptions dataClockOptions(const QString& startHelp, const QString& wallStartHelp) {
  return {QCommandLineOption(QStringLiteral("start"), startHelp, QStringLiteral("EPOCH")),
          QCommandLineOption(QStringLiteral("speed"),
                             QStringLiteral("Data seconds per wall second (default 1)."),
                             QStringLiteral("X"), QStringLiteral("1")),
          QCommandLineOption(QStringLiteral("wall-start"), wallStartHelp, QStringLiteral("T"))};
}

bool readDataClockOptions(const QCommandLineParser& parser, const DataClockOptions& options,
                          DataClockValues& values, QString& error) {
  if (!optionDouble(parser, options.speed, values.speed) || !(values.speed > 0.0)) {
    error = QStringLiteral("--speed needs a positive number");
    return false;
  }
  values.haveStart = parser.isSet(options.start);
  if (values.haveStart && !parseEpoch(parser.value(options.start), values.start)) {
    error = QStringLiteral("--start needs YYYY-MM-DDThh:mm:ss");
    return false;
  }
  if (parser.isSet(options.wallStart)) {
    double wall = 0.0;  // [s] Unix time
    if (!optionDouble(parser, options.wallStart, wall) || wall < 0.0) {
      error = QStringLiteral("--wall-start needs a Unix time in seconds");
      return false;
    }
    // Fractions of a millisecond are cut off: 12.3456 s gives 12345 ms. Without the option the
    // field keeps its negative default.
    values.wallStartMs = qint64(wall * 1000.0);
  }
  return true;
}

void watchStopSignals() {
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}

bool stopRequested() { return g_stopRequested != 0; }

}  // namespace vrotools
