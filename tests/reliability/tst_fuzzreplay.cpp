// Replays the seed corpus and the regression inputs of one fuzz target through its
// entry function, built with the project's normal compiler: every input that once made
// the target crash, hang or fail a check stays covered by the test suite. A crash or a
// failed check ends the test program; an input that runs longer than kInputLimitS is
// a hang and ends it too.
#include <QDir>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr int kInputLimitS = 120;
#else
constexpr int kInputLimitS = 30;
#endif

// Aborts the process when one input runs for too long.
class Watchdog {
 public:
  Watchdog(const QString& input) : _input(input.toLocal8Bit()), _thread([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _done = true;
    }
    _cv.notify_one();
    _thread.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_cv.wait_for(lock, std::chrono::seconds(kInputLimitS), [this] { return _done; })) {
      std::fprintf(stderr, "input %s still running after %d s: a hang\n", _input.constData(),
                   kInputLimitS);
      std::abort();
    }
  }
  QByteArray _input;
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _done = false;
  std::thread _thread;
};
}  // namespace

class tst_fuzzreplay : public QObject {
  Q_OBJECT

 private slots:
  void replay_data();
  void replay();
};

void tst_fuzzreplay::replay_data() {
  QTest::addColumn<QString>("file");
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const QDir dir(QStringLiteral(VRO_FUZZ_DIR "/%1/" VRO_FUZZ_TARGET).arg(QLatin1String(kind)));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(kind), name)))
          << dir.filePath(name);
      ++inputs;
    }
  }
  if (inputs == 0) {
    QTest::newRow("no inputs") << QString();
  }
}

void tst_fuzzreplay::replay() {
  QFETCH(QString, file);
  if (file.isEmpty()) {
    QFAIL("no inputs in fuzz/corpus/" VRO_FUZZ_TARGET " or fuzz/regressions/" VRO_FUZZ_TARGET);
  }
  QFile f(file);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // A buffer of exactly the input's size, as the fuzzer gives it.
  const QByteArray bytes = f.readAll();
  std::unique_ptr<uint8_t[]> data(new uint8_t[size_t(bytes.size()) + (bytes.isEmpty() ? 1 : 0)]);
  std::memcpy(data.get(), bytes.constData(), size_t(bytes.size()));
  Watchdog watchdog(file);
  QCOMPARE(LLVMFuzzerTestOneInput(data.get(), size_t(bytes.size())), 0);
}

QTEST_GUILESS_MAIN(tst_fuzzreplay)
#include "tst_fuzzreplay.moc"
