// The set-up shared by the process-level reliability tests: a temporary folder, an
// ephemeris server, a broadcaster, the "vro -nw" program with a settings store of its
// own, and a clocks-and-orbits client that sends epochs against the served records.
#ifndef VRO_TESTS_RELIABILITY_VRORIG_H
#define VRO_TESTS_RELIABILITY_VRORIG_H

#include <QDateTime>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "faultpeers.h"
#include "navdata.h"
#include "vroprocess.h"

// Waits of the tests: generous, since the suite also runs under the sanitizers.
constexpr int kWaitMs = 20000;
constexpr int kStopWaitMs = 10000;

// Spins the event loop until `condition` holds or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

class VroRig {
 public:
  VroRig();
  ~VroRig();

  QString path(const QString& name) const { return _dir.filePath(name); }
  QString log() const { return fileText(path(QStringLiteral("vro.log"))); }
  QString corrections(int stream = 1) const {
    return fileText(path(QStringLiteral("c%1.txt").arg(stream)));
  }

  // Settings of every test: log, both echo files, stream 1's correction file, the
  // clocks port and the ephemeris server; `extra` adds or replaces keys.
  QMap<QString, QVariant> baseSettings() const;
  // Settings of an upload stream N to the broadcaster, mountpoint "M<N>".
  QMap<QString, QVariant> streamSettings(int stream, const QString& password) const;
  bool start(const QMap<QString, QVariant>& extra = {});
  // Waits until the program has taken the records of the ephemeris server (its echo file
  // is no longer empty).
  bool waitForRecords();
  // start(), waitForRecords() and connectClocks(), then the epoch `t`: true once the
  // correction of R04 at `t` is written.
  bool startWithEpoch(const QDateTime& t);

  // Connects a new clocks-and-orbits client and waits until the program has taken it.
  bool connectClocks();
  void dropClocks();
  // Sends an epoch at `t` for `prns` (default: the standard satellites).
  void sendEpoch(const QDateTime& t, const QStringList& prns = {});
  void sendRaw(const QByteArray& bytes);
  // Waits until the correction file of `stream` holds a line for `prn` at `t`.
  bool waitForCorrection(const QString& prn, const QDateTime& t, int stream = 1,
                         int timeoutMs = kWaitMs);
  // The correction line of `prn` at `t` is there and of the size a correct engine gives.
  bool saneCorrection(const QString& prn, const QDateTime& t, int expectedIod = -1,
                      int stream = 1) const;

  QTemporaryDir _dir;
  FaultEphServer eph;
  FaultCaster caster;
  VroProcess vro;
  navdata::Sky sky;
  std::unique_ptr<QTcpSocket> clocks;
  quint16 clkPort = 0;
  int clientsTaken = 0;  // "Socket moved to thread" messages seen so far
};

#endif
