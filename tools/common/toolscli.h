// Command-line pieces shared by the replay, generator and broadcaster tools: messages in the
// form "<program>: <text>", numbers read from option values, the options of the data clock,
// and the stop request of SIGINT and SIGTERM.
#ifndef VRO_TOOLS_COMMON_TOOLSCLI_H
#define VRO_TOOLS_COMMON_TOOLSCLI_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace vrotools {

// Prints "<application name>: <message>" on standard error and returns `exitCode`, for
// main() to return.
int toolFail(const QString& message, int exitCode = 1);
// Prints "<application name>: <message>" on standard error; the run goes on.
void toolWarn(const QString& message);

// The value of `option` read as a number; false when it is none (or the option has no value).
bool optionDouble(const QCommandLineParser& parser, const QCommandLineOption& option,
                  double& value);
bool optionInt(const QCommandLineParser& parser, const QCommandLineOption& option, int& value);
bool optionLongLong(const QCommandLineParser& parser, const QCommandLineOption& option,
                    qint64& value);
// A TCP port, 0 to 65535.
bool optionPort(const QCommandLineParser& parser, const QCommandLineOption& option, quint16& port);

// --port N of a server, default 0 (a free port).
QCommandLineOption listenPortOption();

// --start, --speed and --wall-start of the data clock; each tool words --start and
// --wall-start for what it does with them.
struct DataClockOptions {
  QCommandLineOption start;
  QCommandLineOption speed;
  QCommandLineOption wallStart;
};
DataClockOptions dataClockOptions(const QString& startHelp, const QString& wallStartHelp);

// What the data clock options say.
struct DataClockValues {
  bool haveStart = false;
  double start = 0.0;       // [s] continuous GPS time, when haveStart
  double speed = 1.0;       // data seconds per wall second
  qint64 wallStartMs = -1;  // [ms] Unix time of the wall instant; < 0: now
};
// Reads --speed, then --start, then --wall-start; false with `error` set at the first that
// is unusable.
bool readDataClockOptions(const QCommandLineParser& parser, const DataClockOptions& options,
                          DataClockValues& values, QString& error);

// From now on SIGINT and SIGTERM only set the flag that stopRequested() reads; the program's
// loop looks at it and ends cleanly.
void watchStopSignals();
bool stopRequested();

}  // namespace vrotools

#endif
