/*
 * Maps wall time to data time along a straight line; the system clock is read once and a monotonic
 * timer carries it on, so later clock settings leave now and msUntil undisturbed.
 */
#include "dataclock.h"

#include <QDateTime>
#include <cmath>

namespace vrotools {

DataClock::DataClock(double start, double speed, qint64 wallStartMs)
    : m_start(start), m_speed(speed > 0.0 ? speed : 1.0) {
  m_timer.start();
  m_unixAtTimerMs = QDateTime::currentMSecsSinceEpoch();
  m_wallStartMs = wallStartMs >= 0 ? double(wallStartMs) : double(m_unixAtTimerMs);
}

double DataClock::nowWallMs() const {
  return double(m_unixAtTimerMs) + double(m_timer.nsecsElapsed()) * 1e-6;
}

double DataClock::now() const { return m_start + (nowWallMs() - m_wallStartMs) * 1e-3 * m_speed; }

qint64 DataClock::msUntil(double t) const {
  const double wallDue = m_wallStartMs + (t - m_start) / m_speed * 1e3;
  // Rounded up, so that 0.2 ms left gives a wait of 1, not 0.
  return qint64(std::ceil(wallDue - nowWallMs()));
}

}  // namespace vrotools
