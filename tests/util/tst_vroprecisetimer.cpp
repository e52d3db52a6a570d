// The sub-millisecond single-shot timer: it fires once, a restart replaces a pending
// start, and an expiry that stop() or a restart overtook is not delivered.
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <thread>

#include "vroprecisetimer.h"

namespace {
constexpr int kWaitMs = 2000;  // [ms] upper bound for a timeout that must come
// Lets the timer expire without the event loop seeing it.
void letExpire() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
}  // namespace

class tst_vroprecisetimer : public QObject {
  Q_OBJECT

 private slots:
  void firesOnce();
  void restartReplacesPending();
  void overtakenExpiryNotDelivered_data();
  void overtakenExpiryNotDelivered();
};

void tst_vroprecisetimer::firesOnce() {
  t_preciseTimer timer;
  QSignalSpy spy(&timer, &t_preciseTimer::timeout);
  timer.start(0.25);
  QVERIFY(timer.isActive());
  QVERIFY(spy.wait(kWaitMs));
  QVERIFY(!timer.isActive());
  QTest::qWait(20);
  QCOMPARE(spy.count(), 1);
}

void tst_vroprecisetimer::restartReplacesPending() {
  t_preciseTimer timer;
  QSignalSpy spy(&timer, &t_preciseTimer::timeout);
  timer.start(60000.0);
  timer.start(0.0);  // "at once" must not disarm it
  QVERIFY(spy.wait(kWaitMs));
  QTest::qWait(20);
  QCOMPARE(spy.count(), 1);
}

void tst_vroprecisetimer::overtakenExpiryNotDelivered_data() {
  QTest::addColumn<bool>("restart");
  QTest::newRow("stopped after it expired") << false;
  QTest::newRow("restarted for later after it expired") << true;
}

void tst_vroprecisetimer::overtakenExpiryNotDelivered() {
  QFETCH(bool, restart);
  t_preciseTimer timer;
  QSignalSpy spy(&timer, &t_preciseTimer::timeout);
  timer.start(0.01);
  letExpire();
  if (restart) {
    timer.start(60000.0);
  } else {
    timer.stop();
  }
  QTest::qWait(20);
  QCOMPARE(spy.count(), 0);
  QCOMPARE(timer.isActive(), restart);
}

QTEST_GUILESS_MAIN(tst_vroprecisetimer)
#include "tst_vroprecisetimer.moc"
