#include "vroprecisetimer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
constexpr long long kNsPerS = 1000000000LL;
constexpr long long kNsPerMs = 1000000;
}  // namespace

t_preciseTimer::t_preciseTimer(QObject* parent) : QObject(parent) {
  _fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (_fd >= 0) {
    _notifier = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
  } else {
    // No timerfd: Qt's precise timer, with its millisecond steps.
    _fallback = new QTimer(this);
    _fallback->setSingleShot(true);
    _fallback->setTimerType(Qt::PreciseTimer);
    connect(_fallback, &QTimer::timeout, this, [this] {
      _active = false;
      emit timeout();
    });
  }
}

t_preciseTimer::~t_preciseTimer() {
  delete _notifier;
  if (_fd >= 0) {
    ::close(_fd);
  }
}

void t_preciseTimer::start(double ms) {
  // A zero it_value disarms a timerfd: "at once" is one nanosecond.
  const double ns = std::isfinite(ms) ? std::ceil(ms * double(kNsPerMs)) : 1.0;
  constexpr double kMaxNs = 1.0e15;  // [ns] about 11 days: beyond any wait here
  arm(ns < 1.0 ? 1LL : (long long)std::min(ns, kMaxNs));
  _active = true;
}

void t_preciseTimer::stop() {
  if (!_active) {
    return;  // disarmed already (stopped or fired): no system call for every epoch
  }
  arm(0);
  _active = false;
}

void t_preciseTimer::arm(long long ns) {
  if (_fallback) {
    if (ns > 0) {
      _fallback->start(int((ns + kNsPerMs - 1) / kNsPerMs));
    } else {
      _fallback->stop();
    }
    return;
  }
  itimerspec expiry{};
  expiry.it_value.tv_sec = time_t(ns / kNsPerS);
  expiry.it_value.tv_nsec = long(ns % kNsPerS);
  ::timerfd_settime(_fd, 0, &expiry, nullptr);
}

void t_preciseTimer::onReadable() {
  std::uint64_t expirations = 0;
  ssize_t got = 0;
  do {
    got = ::read(_fd, &expirations, sizeof(expirations));
  } while (got < 0 && errno == EINTR);
  // Nothing to read: re-armed between the wake-up and now, so this one is stale.
  if (got != ssize_t(sizeof(expirations)) || !_active) {
    return;
  }
  _active = false;
  emit timeout();
}
