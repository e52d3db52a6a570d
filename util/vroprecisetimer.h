// A single-shot timer with sub-millisecond resolution for the thread that creates it:
// a Linux timerfd watched by the thread's event loop. Qt's own timers are counted in
// whole milliseconds, which shifts a 5 ms grace period by up to a millisecond.
#ifndef VRO_UTIL_VROPRECISETIMER_H
#define VRO_UTIL_VROPRECISETIMER_H

#include <QObject>

class QSocketNotifier;
class QTimer;

class t_preciseTimer : public QObject {
  Q_OBJECT

 public:
  explicit t_preciseTimer(QObject* parent = nullptr);
  ~t_preciseTimer() override;

  t_preciseTimer(const t_preciseTimer&) = delete;
  t_preciseTimer& operator=(const t_preciseTimer&) = delete;

  // Fires once, `ms` [ms] from now (at once when 0 or less); replaces a pending start.
  void start(double ms);
  void stop();
  bool isActive() const { return _active; }

 signals:
  void timeout();

 private:
  void arm(long long ns);
  void onReadable();

  int _fd = -1;
  QSocketNotifier* _notifier = nullptr;
  QTimer* _fallback = nullptr;  // only where no timerfd can be made
  bool _active = false;
};

#endif
