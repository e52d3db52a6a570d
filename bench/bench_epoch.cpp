// links: vro::engine vro::toolscommon
// The whole epoch of the running server: the engine thread of a started t_vro reads an
// epoch from its clocks-and-orbits port (ended by "EOE"), evaluates the broadcast records,
// forms the standard SSR corrections of four systems for N streams, encodes them with the
// ephemeris frames, uploads them to logged-in broadcasters and writes the record files,
// the echo, Clock RINEX, SP3 and the log. The broadcaster is a sink in a thread of this
// program that answers the log-ins and counts the frames.
//
// The records are those of the real navigation file of 2020-06-25 (one station, GPS,
// GLONASS, Galileo, BeiDou); the input positions are their broadcast positions a few
// decimetres off, so that every correction fits its field. The epochs are 5 s apart and
// run forth and back over 20 minutes in which every record chosen is valid.
//
// Time per iteration is CPU time: the run time of the server's threads (all threads of
// the program but the feeding one and the sink) from the end of one epoch's upload to the
// end of the next, so that it holds the files, timers and wake-ups in between as well.
// Arguments: streams, [ms] pause between the epochs (0: back to back; 20: caches cold as
// in the end-to-end benchmark).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ephemeris.h"
#include "gnsssystems.h"
#include "navrecord.h"
#include "toolstime.h"
#include "vro.h"
#include "vrognsstime.h"
#include "vroidentity.h"
#include "vrosettings.h"

#ifndef VRO_SHARED_DATA_DIR
#define VRO_SHARED_DATA_DIR ""
#endif

namespace {
const QString kNavFile =
    QStringLiteral(VRO_SHARED_DATA_DIR "/real/ESBC00DNK_R_20201770000_01D_MN.rnx");
constexpr double kEpochStepS = 5.0;
constexpr double kHalfWindowS = 600.0;  // epochs from T - 10 min to T + 10 min
constexpr int kEpochs = int(2 * kHalfWindowS / kEpochStepS) + 1;
constexpr double kValidityMarginS = 60.0;
// [m], [s] precise minus broadcast: a correction of a few decimetres
constexpr double kOffsetM[3] = {0.412, -0.305, 0.221};
constexpr double kOffsetClkS = 1.3e-9;
constexpr int kWarmupEpochs = 30;
constexpr int kWaitMs = 5000;  // an epoch's frames not at the sink by then: the run fails

// The records chosen, and the input epochs made from them.
struct t_setB {
  bool loaded = false;
  QString error;
  std::vector<QStringList> records;  // one per satellite, the server's record form
  std::map<char, int> perSystem;
  std::vector<QByteArray> epochs;  // input text, "EOE" at the end
  int finalMessage = 0;            // the last message of every stream's epoch
};

// Per satellite the record nearest to T; kept when it is valid over the whole window.
std::vector<const vrotools::NavRecord*> chooseRecords(const QVector<vrotools::NavRecord>& all,
                                                      double t) {
  std::map<QString, const vrotools::NavRecord*> best;
  for (const vrotools::NavRecord& r : all) {
    const char sys = r.satId.at(0).toLatin1();
    if (!gnssSystem(sys)) {
      continue;
    }
    const double reach = std::fabs(r.refTime - t) + kHalfWindowS + kValidityMarginS;
    if (reach > recordValiditySeconds(sys)) {
      continue;
    }
    auto it = best.find(r.satId);
    if (it == best.end() || std::fabs(r.refTime - t) < std::fabs(it->second->refTime - t)) {
      best[r.satId] = &r;
    }
  }
  std::vector<const vrotools::NavRecord*> out;
  for (const auto& kv : best) {
    out.push_back(kv.second);
  }
  return out;
}

QStringList serverLines(const vrotools::NavRecord& r) {
  QStringList lines;
  for (const QString& l : r.lines) {
    lines << QString(l).remove('\n');
  }
  return lines;
}

QByteArray epochText(double t, const std::vector<std::unique_ptr<t_eph>>& ephs) {
  const vrotools::Calendar c = vrotools::calendarFromSeconds(t);
  QByteArray text = QString::asprintf("*  %04d %2d %2d %2d %2d %11.8f\n", c.year, c.month, c.day,
                                      c.hour, c.minute, c.second)
                        .toLatin1();
  const t_gpsTime at = gpsTimeFromSeconds(t);
  for (const std::unique_ptr<t_eph>& eph : ephs) {
    t_ephState st;
    if (eph->evaluate(at, st) != t_evalStatus::Ok) {
      continue;
    }
    text +=
        QString::asprintf("P%s %13.6f %13.6f %13.6f %13.6f\n", qPrintable(eph->prn()),
                          (st.xyz[0] + kOffsetM[0]) / 1000.0, (st.xyz[1] + kOffsetM[1]) / 1000.0,
                          (st.xyz[2] + kOffsetM[2]) / 1000.0, (st.clk + kOffsetClkS) * 1e6)
            .toLatin1();
  }
  return text + "EOE\n";
}

// The hour of the day with the most records valid around it.
t_setB loadSetB() {
  t_setB out;
  vrotools::NavReadResult nav;
  if (!QFileInfo::exists(kNavFile)) {
    out.error = kNavFile + " not found";
    return out;
  }
  if (!vrotools::readNavFile(kNavFile, vrotools::GloTimeScale::Auto, nav, out.error)) {
    return out;
  }
  const double day = vrotools::secondsFromCalendar(2020, 6, 25, 0, 0, 0.0);
  double bestT = day;
  size_t bestCount = 0;
  for (int half = 2; half < 47; ++half) {
    const double t = day + half * 1800.0;
    const size_t n = chooseRecords(nav.records, t).size();
    if (n > bestCount) {
      bestCount = n;
      bestT = t;
    }
  }
  std::vector<std::unique_ptr<t_eph>> ephs;
  for (const vrotools::NavRecord* r : chooseRecords(nav.records, bestT)) {
    QStringList lines = serverLines(*r);
    std::unique_ptr<t_eph> eph(newEphFromLines(lines));
    if (!eph) {
      continue;
    }
    out.records.push_back(lines);
    ++out.perSystem[r->satId.at(0).toLatin1()];
    ephs.push_back(std::move(eph));
  }
  for (int e = 0; e < kEpochs; ++e) {
    out.epochs.push_back(epochText(bestT - kHalfWindowS + kEpochStepS * e, ephs));
  }
  // Every system's orbit and clock message is followed by its URA message.
  for (const t_gnssSystem& sys : kGnssSystems) {
    if (out.perSystem.count(sys.letter) > 0) {
      out.finalMessage = sys.letter == 'G'   ? 1061
                         : sys.letter == 'R' ? 1067
                         : sys.letter == 'E' ? 1244
                                             : 1262;
    }
  }
  out.loaded = !out.records.empty();
  return out;
}

const t_setB& setB() {
  static const t_setB set = loadSetB();
  return set;
}

// Forth and back over the epochs: every step is 5 s.
int epochIndex(long n) {
  const long period = 2 * (kEpochs - 1);
  const long k = n % period;
  return int(k < kEpochs ? k : period - k);
}

long threadId() { return long(syscall(SYS_gettid)); }

// [ns] run time of this program's threads but the ones named.
qint64 cpuNsExcept(long a, long b) {
  qint64 sum = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) {
    return 0;
  }
  while (dirent* entry = readdir(dir)) {
    const long tid = std::atol(entry->d_name);
    if (tid <= 0 || tid == a || tid == b) {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/schedstat", tid);
    if (FILE* f = std::fopen(path, "r")) {
      long long ns = 0;
      if (std::fscanf(f, "%lld", &ns) == 1) {
        sum += ns;
      }
      std::fclose(f);
    }
  }
  closedir(dir);
  return sum;
}

int listenLoopback(quint16& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// The broadcaster: answers every "SOURCE" log-in with "ICY 200 OK" and counts, per
// connection, the frames of the message that ends an epoch.
class t_sink {
 public:
  explicit t_sink(int finalMessage) : _finalMessage(finalMessage) {
    _listenFd = listenLoopback(_port);
    if (_listenFd >= 0 && ::pipe(_wake) == 0) {
      _thread = std::thread([this] { run(); });
    }
  }
  ~t_sink() {
    _stop = true;
    if (_thread.joinable()) {
      const char c = 0;
      (void)!::write(_wake[1], &c, 1);
      _thread.join();
    }
    for (Conn& c : _conns) {
      ::close(c.fd);
    }
    if (_listenFd >= 0) {
      ::close(_listenFd);
    }
    ::close(_wake[0]);
    ::close(_wake[1]);
  }
  quint16 port() const { return _port; }
  long tid() const { return _tid.load(); }

  // Waits until `streams` connections have seen `epochs` epochs each.
  bool waitFor(int streams, long epochs, int timeoutMs) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int done = 0;
      for (const Conn& c : _conns) {
        done += c.loggedIn && c.epochs >= epochs ? 1 : 0;
      }
      return done >= streams;
    });
  }
  long bytes() {
    std::lock_guard<std::mutex> lock(_mutex);
    long sum = 0;
    for (const Conn& c : _conns) {
      sum += c.bytes;
    }
    return sum;
  }

 private:
  struct Conn {
    int fd = -1;
    bool loggedIn = false;
    QByteArray buffer;
    long epochs = 0;
    long bytes = 0;
  };

  void run() {
    _tid = threadId();
    std::vector<pollfd> fds;
    char buf[65536];
    while (!_stop) {
      fds.clear();
      fds.push_back({_listenFd, POLLIN, 0});
      fds.push_back({_wake[0], POLLIN, 0});
      for (const Conn& c : _conns) {
        fds.push_back({c.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), nfds_t(fds.size()), 1000) <= 0) {
        continue;
      }
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard<std::mutex> lock(_mutex);
          Conn conn;
          conn.fd = fd;
          _conns.push_back(conn);
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) {
          continue;
        }
        const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
        if (n > 0) {
          take(_conns[i - 2], buf, n);
        }
      }
    }
  }

  void take(Conn& c, const char* data, ssize_t n) {
    std::lock_guard<std::mutex> lock(_mutex);
    c.buffer.append(data, qsizetype(n));
    if (!c.loggedIn) {
      const qsizetype end = c.buffer.indexOf("\r\n\r\n");
      if (end < 0) {
        return;
      }
      static const char kOk[] = "ICY 200 OK\r\n";
      (void)!::write(c.fd, kOk, sizeof(kOk) - 1);
      c.loggedIn = true;
      c.buffer.remove(0, end + 4);
    }
    c.bytes += long(n);
    // RTCM 3 frames: 0xD3, 6 bits zero, 10 bits length, payload, 3 bytes CRC.
    qsizetype pos = 0;
    bool epochEnded = false;
    while (c.buffer.size() - pos >= 6) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.buffer.constData()) + pos;
      if (p[0] != 0xD3) {
        ++pos;
        continue;
      }
      const int len = ((p[1] & 0x03) << 8) | p[2];
      if (c.buffer.size() - pos < len + 6) {
        break;
      }
      const int type = (p[3] << 4) | (p[4] >> 4);
      if (type == _finalMessage) {
        ++c.epochs;
        epochEnded = true;
      }
      pos += len + 6;
    }
    c.buffer.remove(0, pos);
    if (epochEnded) {
      _changed.notify_all();
    }
  }

  int _finalMessage;
  int _listenFd = -1;
  int _wake[2] = {-1, -1};
  quint16 _port = 0;
  std::atomic_bool _stop{false};
  std::atomic_long _tid{0};
  std::thread _thread;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Conn> _conns;  // guarded by _mutex (its size changes only in the sink thread)
};

void writeSettings(const QTemporaryDir& dir, int streams, quint16 sinkPort) {
  using namespace vrokeys;
  QSettings s;
  s.clear();
  s.setValue("clkPort", 0);
  s.setValue("clkListenAddress", "127.0.0.1");
  s.setValue("logFile", dir.filePath("vro.log"));
  s.setValue("inpEcho", dir.filePath("clocks-echo.txt"));
  s.setValue("rnxPath", dir.path());
  s.setValue("rnxIntr", "15 min");
  s.setValue("sp3Path", dir.path());
  s.setValue("sp3Intr", "15 min");
  for (int n = 1; n <= streams; ++n) {
    const QByteArray suffix = QByteArray::number(n);
    s.setValue(streamKey(mountpointPattern, n), "CORR" + suffix);
    s.setValue(outHost(n), "127.0.0.1");
    s.setValue(outPort(n), sinkPort);
    s.setValue(password(n), "bench" + suffix);
    s.setValue(streamKey(outFilePattern, n), dir.filePath("corrections-" + suffix + ".txt"));
    s.setValue(streamKey(refSysPattern, n), n % 2 == 0 ? "ETRF2000" : "IGS05");
    s.setValue(streamKey(messagesPattern, n), messagesSsr);
    s.setValue(streamKey(ephemerisPattern, n), 2);
  }
  s.sync();
}

int connectLoopback(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n <= 0) {
      return false;
    }
    done += n;
  }
  return true;
}
}  // namespace

static void BM_WholeEpoch(benchmark::State& state) {
  const t_setB& set = setB();
  const int streams = int(state.range(0));
  const int pauseMs = int(state.range(1));
  QTemporaryDir dir;
  t_sink sink(set.finalMessage);
  writeSettings(dir, streams, sink.port());
  t_vro engine(vroReadConfig(QSettings()));
  engine.setKeepEphemerisOnError(true);
  for (const QStringList& lines : set.records) {
    engine.addEphemeris(newEphFromLines(lines), 640);
  }
  engine.start();
  const int client = connectLoopback(engine.clocksPort());
  long sent = 0;
  auto sendNext = [&] {
    const bool ok = writeAll(client, set.epochs[size_t(epochIndex(sent))]);
    ++sent;
    return ok;
  };
  // The main thread hands the connection to the engine thread; the uploads log in with
  // the first epochs.
  bool ready = client >= 0;
  for (int i = 0; ready && i < kWarmupEpochs; ++i) {
    ready = sendNext();
    for (int k = 0; k < 50 && !sink.waitFor(streams, sent, 10); ++k) {
      QCoreApplication::processEvents();
    }
  }
  ready = ready && sink.waitFor(streams, sent, kWaitMs);
  if (!ready) {
    state.SkipWithError("the uploads did not log in or the epochs did not arrive");
  }
  const long self = threadId();
  const long bytesBefore = sink.bytes();
  qint64 before = cpuNsExcept(self, sink.tid());
  for (auto _ : state) {
    if (!ready) {
      break;
    }
    if (pauseMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (!sendNext() || !sink.waitFor(streams, sent, kWaitMs)) {
      state.SkipWithError("an epoch's frames did not arrive");
      break;
    }
    const qint64 after = cpuNsExcept(self, sink.tid());
    state.SetIterationTime(double(after - before) / 1e9);
    before = after;
  }
  const double iterations = double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["satellites"] = double(set.records.size());
  state.counters["upload_bytes"] = double(sink.bytes() - bytesBefore) / iterations;
  engine.requestStop("benchmark");
  engine.wait();
  if (client >= 0) {
    ::close(client);
  }
}
BENCHMARK(BM_WholeEpoch)
    ->ArgNames({"streams", "pause_ms"})
    ->ArgsProduct({{1, 2, 4, 8}, {0}})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeEpoch)
    ->ArgNames({"streams", "pause_ms"})
    ->ArgsProduct({{1, 2, 4, 8}, {20}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Settings of this run only, before anything reads them; Qt's own event loop, as the
  // window-less server runs.
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(cfg.path()));
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
    qputenv("QT_NO_GLIB", "1");
  }
  int qargc = 1;
  QCoreApplication app(qargc, argv);
  vroSetApplicationIdentity();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const t_setB& set = setB();
  if (!set.loaded) {
    std::printf("bench_epoch: skipped: the records of 2020-06-25 are needed (%s)\n",
                qPrintable(set.error));
    return 0;
  }
  std::printf("bench_epoch: %d records:", int(set.records.size()));
  for (const auto& kv : set.perSystem) {
    std::printf(" %c %d", kv.first, kv.second);
  }
  std::printf("\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
