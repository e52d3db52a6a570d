/*
 * Runs the built program as a child process with a settings store of its own and collects its
 * output, exit code and memory figures. The store ties two steps together: writeSettings() fills
 * an INI file below the cfg folder, and start() points XDG_CONFIG_HOME at that folder, so settings
 * for a run are written before it starts. Stopping goes through stopWith(), which also drains the
 * output. Two free functions read and list the files that a run leaves behind.
 */
#include "vroprocess.h"

#include <csignal>
#include <sys/types.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

namespace {
constexpr int kStartTimeoutMs = 10000;
constexpr int kKillWaitMs = 5000;
}  // namespace

VroProcess::VroProcess(const QString& dir) : _dir(dir) {}

VroProcess::~VroProcess() {
  if (_proc && _proc->state() != QProcess::NotRunning) {
    _proc->kill();
    _proc->waitForFinished(kKillWaitMs);
  }
}

QString VroProcess::settingsFile() const {
  return _dir + QStringLiteral("/cfg/Zelkor/Zelkor_NTRIP_Server.conf");
}

void VroProcess::writeSettings(const QMap<QString, QVariant>& values) const {
  // Keys already in the store and not in `values` stay, so repeated calls add up.
  QSettings settings(settingsFile(), QSettings::IniFormat);
  for (auto it = values.begin(); it != values.end(); ++it) {
    settings.setValue(it.key(), it.value());
  }
  // Forces the file to disk now, since another process is going to read it.
  settings.sync();
}

bool VroProcess::start(const QStringList& args) {
  // A new object for each run. _output is not cleared here, so after a restart output() still
  // begins with what was collected from the earlier run.
  _proc = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir + QStringLiteral("/cfg"));
  env.remove(QStringLiteral("DISPLAY"));  // window-less mode needs no display
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks held for use-after-free detection would count as resident memory;
  // keep that pool small so that the memory figures mean what they mean unsanitized.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) +
                 QStringLiteral(":quarantine_size_mb=4:thread_local_quarantine_size_kb=256"));
#endif
  _proc->setProcessEnvironment(env);
  _proc->setWorkingDirectory(_dir);
  _proc->setProcessChannelMode(QProcess::MergedChannels);
  _proc->start(QStringLiteral(VRO_BINARY), args);
  return _proc->waitForStarted(kStartTimeoutMs);
}

bool VroProcess::terminate(int waitMs) { return stopWith(SIGTERM, waitMs); }

bool VroProcess::stopWith(int signalNumber, int waitMs) {
  // A process that was not started or has already ended counts as stopped. The check also keeps
  // pid 0 away from kill(), which would signal this process's whole group.
  if (!_proc || _proc->state() == QProcess::NotRunning) {
    return true;
  }
  ::kill(pid_t(_proc->processId()), signalNumber);
  if (_proc->waitForFinished(waitMs)) {
    output();
    return true;
  }
  _proc->kill();
  _proc->waitForFinished(kKillWaitMs);
  output();
  return false;
}

int VroProcess::exitCode() const {
  // Gives -1 before the first start and after a crash. The value tells something only once the
  // process has ended.
  return _proc && _proc->exitStatus() == QProcess::NormalExit ? _proc->exitCode() : -1;
}

bool VroProcess::running() const { return _proc && _proc->state() == QProcess::Running; }

qint64 VroProcess::pid() const { return _proc ? _proc->processId() : 0; }

QByteArray VroProcess::output() {
  if (_proc) {
    // readAll() removes what it returns, so the text is gathered here; with merged channels it
    // holds stdout and stderr alike.
    _output += _proc->readAll();
  }
  return _output;
}

qint64 VroProcess::statusKb(const char* field) const {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
  if (pid() <= 0 || !status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      // For the field "VmRSS:" a line "VmRSS:    5120 kB" is cut to "5120 kB" and gives 5120.
      return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
  }
  return -1;
}

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

QStringList filesUnder(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    out.append(it.next());
  }
  // QDirIterator promises no order; sorting makes two listings comparable.
  out.sort();
  return out;
}
