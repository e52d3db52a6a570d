// Data clock of the replay tools: data time (continuous GPS time of the replayed files) runs
// `speed` times faster than wall time from a wall instant at which it reads `start`. Two tools
// given the same start, speed and wall instant follow one shared data clock.
#ifndef VRO_TOOLS_COMMON_DATACLOCK_H
#define VRO_TOOLS_COMMON_DATACLOCK_H

#include <QElapsedTimer>
#include <QtGlobal>

namespace vrotools {

class DataClock {
 public:
  // start: [s] GPS time that data time reads at the wall instant; speed: data seconds per wall
  // second (> 0); wallStartMs: [ms] Unix time of the wall instant, or < 0 for "now".
  DataClock(double start = 0.0, double speed = 1.0, qint64 wallStartMs = -1);

  double start() const { return m_start; }
  double speed() const { return m_speed; }
  // [s] data time now.
  double now() const;
  // [ms] wall time from now until data time reaches t (<= 0 when it already has).
  qint64 msUntil(double t) const;

 private:
  double nowWallMs() const;  // [ms] Unix time, monotonic within this process

  double m_start;          // [s] GPS time at the wall instant
  double m_speed;          // data seconds per wall second
  double m_wallStartMs;    // [ms] Unix time of the wall instant
  qint64 m_unixAtTimerMs;  // [ms] Unix time when m_timer was started
  QElapsedTimer m_timer;   // monotonic progression of wall time
};

}  // namespace vrotools

#endif
