// The real "vro -nw" program under test: its own settings store under a temporary
// XDG_CONFIG_HOME, its working folder, its memory figures and its files.
#ifndef VRO_TESTS_RELIABILITY_VROPROCESS_H
#define VRO_TESTS_RELIABILITY_VROPROCESS_H

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class VroProcess {
 public:
  // `dir`: the test's temporary folder; the store goes to dir/cfg.
  explicit VroProcess(const QString& dir);
  ~VroProcess();  // kills a process that still runs

  QString settingsFile() const;
  // Writes the keys into the store (INI, as the program reads it).
  void writeSettings(const QMap<QString, QVariant>& values) const;
  // Starts "vro -nw" (or vro with `args`); false when the program could not be started.
  bool start(const QStringList& args = {QStringLiteral("-nw")});
  // SIGTERM, then waits; false when the process had to be killed.
  bool terminate(int waitMs);
  // Sends `signalNumber`, then waits; false when the process had to be killed.
  bool stopWith(int signalNumber, int waitMs);
  int exitCode() const;
  bool running() const;
  qint64 pid() const;
  QProcess& process() { return *_proc; }
  // stdout and stderr so far.
  QByteArray output();

  // [kB] resident set size and its peak, from /proc/<pid>/status; -1 when unknown.
  qint64 residentKb() const { return statusKb("VmRSS:"); }
  qint64 peakResidentKb() const { return statusKb("VmHWM:"); }

 private:
  qint64 statusKb(const char* field) const;
  QString _dir;
  std::unique_ptr<QProcess> _proc;
  QByteArray _output;
};

// Whole content of a file as Latin-1 text ("" when it cannot be read).
QString fileText(const QString& path);
// Every regular file under `dir`, recursively, as absolute paths.
QStringList filesUnder(const QString& dir);

#endif
