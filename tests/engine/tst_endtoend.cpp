// The correction path in one process over real loopback sockets: a test ephemeris
// server, a clocks-and-orbits client and a test Ntrip v1 broadcaster around a real
// engine; the correction files, the uploaded frames and the product files are checked.
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ephemeris.h"
#include "rtcm_corr.h"
#include "settingsmain.h"
#include "testpeers.h"
#include "vro.h"

using NEWMAT::ColumnVector;

namespace {
// Upper limit for one wait, not a delay: the QTRY macros poll and go on as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr int kWaitMs = 10000;
constexpr double kTolMm = 0.001;  // [m]

// One satellite of an input epoch together with the correction that must come out for it. The four
// components are in metres, the clock as seconds times the speed of light. satLine ends in its own
// newline, so lines can be joined as they are.
struct Expected {
  QString prn;
  QString satLine;  // the input line, with its "P"
  double clk, radial, along, cross;
  int iod;
};

// Precise state = broadcast state + offsets, written as the input does (km, us).
Expected expect(t_eph* eph, int week, double sec, double dx, double dy, double dz, double dtNs) {
  // NEWMAT indices start at 1: xB holds the position in metres in rows 1 to 3 and the clock in
  // seconds in row 4.
  ColumnVector xB(4), vB(3);
  eph->position(t_gpsTime{week, sec}, xB, vB);
  Expected e;
  e.prn = eph->prn();
  e.iod = eph->IOD();
  // Six decimals round a coordinate in km to 1 mm and a clock in us to 1 ps, which is about 0.3
  // mm. The offsets passed in therefore do not reach the engine exactly.
  const QString xs = QString::number((xB(1) + dx) / 1000.0, 'f', 6);
  const QString ys = QString::number((xB(2) + dy) / 1000.0, 'f', 6);
  const QString zs = QString::number((xB(3) + dz) / 1000.0, 'f', 6);
  const QString cs = QString::number((xB(4) + dtNs * 1e-9) * 1e6, 'f', 6);
  e.satLine = "P" + e.prn + "  " + xs + " " + ys + " " + zs + "  " + cs + "\n";
  ColumnVector xx(3);
  // The difference is taken from the rounded text read back, not from dx, dy and dz. Otherwise the
  // expected values could be off by up to half a millimetre, and the exact comparison of
  // correction lines with three decimals would fail.
  xx << xs.toDouble() * 1000.0 << ys.toDouble() * 1000.0 << zs.toDouble() * 1000.0;
  const ColumnVector diff = xx - xB.Rows(1, 3);
  ColumnVector rsw;
  XYZ_to_RSW(xB.Rows(1, 3), vB, diff, rsw);
  // For example, an offset of 3.3 ns gives about 3.3e-9 * 299792458 = 0.989 m, apart from the
  // rounding of the clock text.
  e.clk = (cs.toDouble() * 0.000001 - xB(4)) * 299792458.0;
  e.radial = rsw(1);
  e.along = rsw(2);
  e.cross = rsw(3);
  return e;
}

// Decodes every frame of `data` into records, one per epoch.
QList<ClockOrbit> decodeAll(const QByteArray& data, int* frames = nullptr) {
  QList<ClockOrbit> out;
  ClockOrbit co;
  // The decoder adds the messages of one epoch to the same record, so the record has to start from
  // zeros and is cleared again after each finished epoch. Without that the satellites of the last
  // epoch would be counted into the next.
  std::memset(&co, 0, sizeof(co));
  int pos = 0;
  int nFrames = 0;
  bool open = false;
  while (pos < data.size()) {
    int used = 0;
    const int r =
        GetClockOrbitBias(&co, nullptr, data.constData() + pos, unsigned(data.size() - pos), &used);
    // 0 means the epoch is complete, 1 that more messages of it follow. Any other result ends the
    // walk, and what was decoded so far is still returned, so undecodable data shows up as too few
    // frames or records.
    if (r != 0 && r != 1) {
      break;
    }
    ++nFrames;
    open = true;
    pos += used;
    // With 31 + 1 GPS satellites the first frame returns 1 and leaves the record open, the second
    // returns 0 and one record with 32 satellites is appended.
    if (r == 0) {
      out.append(co);
      std::memset(&co, 0, sizeof(co));
      open = false;
    }
  }
  // An epoch whose last frame announced another one that never came is returned too, so that a
  // test sees it instead of losing it.
  if (open) {
    out.append(co);
  }
  if (frames) {
    *frames = nFrames;
  }
  return out;
}

// The frames of an upload in order: message number and, for the combined SSR messages,
// the epoch time, for 1019 and 1020 the satellite number.
struct FrameTag {
  // The value stays 0 for message numbers that frameTags() does not look into.
  int number = 0;
  int value = 0;
};
// Steps from frame to frame by the length field alone, so the data must begin at a frame boundary.
// It can be called while an upload is still arriving, because a frame that is not complete yet is
// left out.
QList<FrameTag> frameTags(const QByteArray& data) {
  // Reads an unsigned field with the most significant bit first, as RTCM 3 packs them, from an
  // absolute bit position in the data. The result is an int, so a field must be narrower than 32
  // bits.
  auto bits = [&data](int from, int width) {
    int v = 0;
    for (int i = from; i < from + width; ++i) {
      v = (v << 1) | ((static_cast<unsigned char>(data.at(i / 8)) >> (7 - i % 8)) & 1);
    }
    return v;
  };
  QList<FrameTag> out;
  // Six bytes are the frame around the payload: three of preamble and length before it, three of
  // checksum after it.
  for (int pos = 0; pos + 6 <= data.size();) {
    // The length has ten bits, the lower two of the second byte and all of the third: 0x01 0x2C is
    // 1 * 256 + 44 = 300 payload bytes, and the next frame starts 306 bytes further on.
    const int length = ((static_cast<unsigned char>(data.at(pos + 1)) & 3) << 8) |
                       static_cast<unsigned char>(data.at(pos + 2));
    if (pos + length + 6 > data.size()) {
      break;
    }
    const int payloadBit = (pos + 3) * 8;
    FrameTag tag;
    tag.number = bits(payloadBit, 12);
    if (tag.number == 1060) {
      // The epoch time follows the 12-bit message number directly. It is the GPS second of the
      // week, at most 604799, which fits into 20 bits.
      tag.value = bits(payloadBit + 12, 20);
    } else if (tag.number == 1019 || tag.number == 1020) {
      tag.value = bits(payloadBit + 12, 6);
    }
    out.append(tag);
    pos += length + 6;
  }
  return out;
}

// "*  2008 11 15 23  9  40.00000000" of a second of GPS week 1505 on that day.
QString epochHeader(double gpsSeconds) {
  // Day 6 of the week starts at 518400 s. 601780 leaves 83380 s: 23 h take 82800, 9 min take 540
  // and 40 s remain. Seconds outside 518400 to 604800 belong to another day and give a wrong
  // header.
  const double sod = gpsSeconds - 6 * 86400.0;
  const int h = int(sod / 3600.0);
  const int m = int((sod - h * 3600.0) / 60.0);
  return QString::asprintf("*  2008 11 15 %2d %2d %12.8f", h, m, sod - h * 3600.0 - m * 60.0);
}

// Both systems share one array, with GPS from index 0 and GLONASS from MaxGpsSats. The number
// alone is ambiguous, since G04 and R04 are both 4, so the caller has to name the system. The
// pointer refers into `co` and is valid only as long as that record.
const ClockOrbit::SatData* findSat(const ClockOrbit& co, bool glonass, int number) {
  const int first = glonass ? MaxGpsSats : 0;
  const int count = glonass ? co.GloSatCount : co.GpsSatCount;
  for (int i = first; i < first + count; ++i) {
    if (co.Sat[i].SatNumber == number) {
      return &co.Sat[i];
    }
  }
  return nullptr;
}
}  // namespace

// Each test runs against its own engine, servers and directory. The usual order is startEngine(),
// loadEphemerides(), connectClient(), sendEpoch(): the engine needs the port of the ephemeris
// server, the client needs the port the engine listens on, and an epoch needs the records in the
// store. The engine runs in its own thread, so results are polled for with the QTRY macros. A
// failed check in a helper returns from that helper, not from the test that called it.
class tst_endtoend : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init() and cleanup() around each test function and each data row, so no state
  // passes from one to the next.
  void init();
  void cleanup();
  void exampleEpochTwoStreams();
  void backToBackKeepsNewest();
  void linesBeforeHeaderDropped();
  void satelliteWithoutEphemeris();
  void stream2AloneReportsOnItsCounter();
  void fileOnlyStream();
  void glonassOnlyEpoch();
  void epochInSeveralSegments();
  void tooManySatellitesOfOneSystem();
  void casterReplies_data();
  void casterReplies();
  void casterDropsAndComesBack();
  void productFilesFromFirstStream();
  void workedFiguresIndependently();
  void ephemeridesReachALateReceiver();
  void ephemeridesOnlyOfCorrectedSatellites();

 private:
  void startEngine(const QMap<QString, QVariant>& extra);
  void loadEphemerides();
  void connectClient();
  void sendEpoch(const QByteArray& text);
  QByteArray exampleEpoch(const QString& header = "*  2008 11 15 23  9  40.00000000");
  // Sends `count` epochs 5 s apart from 23:09:40 with the satellites of `records` where
  // they are, each once the previous one is in the record file.
  void sendEpochsEvery5s(int count, const QList<t_eph*>& records);
  QString path(const QString& name) const { return _dir->filePath(name); }

  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<TestEphServer> _eph;
  std::unique_ptr<TestCaster> _caster;
  std::unique_ptr<QTcpSocket> _client;
  // Owned by the test and deleted in cleanup(), or earlier by a test that needs the engine
  // stopped. Such a test must set it to null, or cleanup() would use it again.
  t_vro* _vro = nullptr;
  std::unique_ptr<QSignalSpy> _messages;
  // What exampleEpoch() sends, in this order. After init() index 0 is the GPS satellite and index
  // 1 the GLONASS one, and several tests rely on that.
  QList<Expected> _expected;
  // The test's own copies of the two records, used to compute where the satellites are. The engine
  // gets its records through the socket instead.
  std::unique_ptr<t_eph> _gps;
  std::unique_ptr<t_eph> _glo;
};

void tst_endtoend::init() {
  _dir = std::make_unique<QTemporaryDir>();
  _eph = std::make_unique<TestEphServer>();
  _caster = std::make_unique<TestCaster>();
  const QList<QStringList> recs = exampleRecords();
  QCOMPARE(recs.size(), 2);
  _gps = std::make_unique<t_ephGPS>();
  _gps->read(recs[0]);
  _glo = std::make_unique<t_ephGlo>();
  _glo->read(recs[1]);
  // The two satellites have different offsets on each axis and in the clock, some of them
  // negative, so a swapped satellite, axis or sign changes the result.
  _expected = {expect(_gps.get(), 1505, 601780.0, 1.234, -0.567, 0.891, 3.3),
               expect(_glo.get(), 1505, 601780.0, -2.5, 0.75, 1.125, -4.0)};
}

void tst_endtoend::cleanup() {
  // Null when a test has already stopped and deleted the engine, or never started one.
  if (_vro) {
    _vro->requestStop();
    // requestStop() does not wait for the end. The polling macro keeps handling this thread's
    // events meanwhile, while wait() blocks them, so wait() comes once the thread has finished.
    // The object may be deleted only after that.
    QTRY_VERIFY_WITH_TIMEOUT(_vro->isFinished(), kWaitMs * 10);
    QVERIFY(_vro->wait(kWaitMs));
    delete _vro;
    _vro = nullptr;
  }
  // The peers go after the engine, so that it does not lose its connections while it shuts down,
  // and the directory goes last, when no file in it is in use any more.
  _messages.reset();
  _client.reset();
  _caster.reset();
  _eph.reset();
  _dir.reset();
}

void tst_endtoend::startEngine(const QMap<QString, QVariant>& extra) {
  // Port 0 lets the system choose a free port for the clocks input, which connectClient() then
  // asks the engine for. A fixed number could collide with another test running on the same
  // machine.
  QMap<QString, QVariant> s{{"ephHost", "127.0.0.1"},
                            {"ephPort", QString::number(_eph->port())},
                            {"clkPort", "0"},
                            {"inpEcho", path("echo.txt")},
                            {"logFile", path("vro.log")}};
  // insert() replaces the value of an existing key, so a test can override any of the defaults
  // above.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    s.insert(it.key(), it.value());
  }
  // The settings have to be written before storedConfig() reads them back for the engine.
  writeSettings(s);
  _vro = new t_vro(storedConfig(), nullptr);
  _messages = std::make_unique<QSignalSpy>(_vro, &t_vro::newMessage);
  _vro->start();
}

// Returns once both records are in the store. An epoch sent earlier could find a satellite without
// its record, and that satellite would get no correction line.
void tst_endtoend::loadEphemerides() {
  const QList<QStringList> recs = exampleRecords();
  _eph->send(recordBytes(recs[0]) + recordBytes(recs[1]));
  QTRY_COMPARE_WITH_TIMEOUT(_vro->ephStoreSize(), 2, kWaitMs);
}

void tst_endtoend::connectClient() {
  _client = std::make_unique<QTcpSocket>();
  _client->connectToHost(QHostAddress::LocalHost, _vro->clocksPort());
  QVERIFY(_client->waitForConnected(kWaitMs));
  // A TCP connection can be complete on the client's side before the engine has taken the socket.
  // The log line shows that it has, so what is sent afterwards meets a reader.
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("Socket moved to thread"), kWaitMs);
}

void tst_endtoend::sendEpoch(const QByteArray& text) {
  _client->write(text);
  _client->flush();
}

// Nothing marks the end of the epoch in the text. The engine takes it as complete after a pause in
// the input, whose length is the setting clkEpochGraceMs.
QByteArray tst_endtoend::exampleEpoch(const QString& header) {
  QByteArray out = header.toLatin1() + "\n";
  for (const Expected& e : _expected) {
    out += e.satLine.toLatin1();
  }
  return out;
}

void tst_endtoend::exampleEpochTwoStreams() {
  startEngine(merged(uploadSettings(1, _caster->port(), "M1", "pw1"),
                     {{"outFile_1", path("c1.txt")},
                      {"mountpoint_2", "M2"},
                      {"outHost2", "127.0.0.1"},
                      {"outPort2", QString::number(_caster->port())},
                      {"password2", "pw2"},
                      {"outFile_2", path("c2.txt")},
                      {"refSys_2", "ETRF2000"}}));
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  QSignalSpy out2(_vro, &t_vro::newOutBytes2);
  QSignalSpy clk(_vro, &t_vro::newClkBytes);
  loadEphemerides();
  connectClient();
  const QByteArray epoch = exampleEpoch();
  sendEpoch(epoch);

  // This waits for the file of the second stream only. The first one is compared right afterwards,
  // so the check relies on its lines being written by then.
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c2.txt")).count('\n'), 2, kWaitMs);
  QString expectedLines;
  for (const Expected& e : _expected) {
    expectedLines += QString::fromLatin1(correctionLine(
        {1505, 601780.0}, e.prn.toLatin1().constData(), e.iod, e.clk, e.radial, e.along, e.cross));
  }
  QCOMPARE(fileText(path("c1.txt")), expectedLines);

  // ETRF2000: the same clock corrections, other orbit components.
  const QStringList l1 = fileText(path("c1.txt")).split('\n');
  const QStringList l2 = fileText(path("c2.txt")).split('\n');
  for (int i = 0; i < 2; ++i) {
    // The first 36 characters run from the week to the end of the clock: 6 up to the week, 9 for
    // the seconds, 4 for the satellite, 5 for the IOD and 12 for the clock. Only the three orbit
    // components after them may differ.
    QCOMPARE(l2[i].left(36), l1[i].left(36));
    QVERIFY(l2[i] != l1[i]);
  }

  // The echo holds every byte of the input; the byte counts add up.
  QCOMPARE(fileText(path("echo.txt")).toLatin1(), epoch);
  int clkBytes = 0;
  // TCP may deliver the epoch in several pieces with one signal each, so the sum is checked and
  // not the number of signals.
  for (const QList<QVariant>& args : clk) {
    clkBytes += args.at(0).toInt();
  }
  QCOMPARE(clkBytes, epoch.size());

  QTRY_VERIFY_WITH_TIMEOUT(out1.count() == 1 && out2.count() == 1, kWaitMs);
  // The signal tells what the engine has sent, while the bytes may still be on their way to the
  // test broadcaster, hence another wait.
  QTRY_COMPARE_WITH_TIMEOUT(_caster->dataFor("M2").size(), out2.at(0).at(0).toInt(), kWaitMs);
  QCOMPARE(_caster->dataFor("M1").size(), out1.at(0).at(0).toInt());
  QCOMPARE(_caster->sources.size(), 2);
  // The log-in is compared byte for byte, including the empty line that ends it. The entries are
  // in the order in which the streams connected.
  QCOMPARE(_caster->sources[0].request,
           QByteArray("SOURCE pw1 /M1\r\nSource-Agent: NTRIP VRO/1.0\r\n\r\n"));
  QCOMPARE(_caster->sources[1].request,
           QByteArray("SOURCE pw2 /M2\r\nSource-Agent: NTRIP VRO/1.0\r\n\r\n"));

  int frames = 0;
  const QList<ClockOrbit> decoded = decodeAll(_caster->dataFor("M1"), &frames);
  QCOMPARE(frames, 2);  // 4056 then 4057
  QCOMPARE(decoded.size(), 1);
  const ClockOrbit& co = decoded[0];
  QCOMPARE(co.GpsSecondOfWeek, 601780);
  // The GPS second of the day, 601780 - 6 * 86400 = 83380, without leap seconds or the three hours
  // of Moscow time.
  QCOMPARE(co.GloSecondOfDay, 83380);
  QCOMPARE(co.GpsSatCount, 1);
  QCOMPARE(co.GloSatCount, 1);
  for (int i = 0; i < 2; ++i) {
    const Expected& e = _expected[i];
    // Index 1 is the GLONASS satellite; the number is what follows the system letter, 4 for R04.
    const ClockOrbit::SatData* sd = findSat(co, i == 1, e.prn.mid(1).toInt());
    QVERIFY2(sd, qPrintable(e.prn));
    QCOMPARE(sd->Iod, e.iod);
    // The frames carry rounded values, so the comparison allows 1 mm where the text file above had
    // to match exactly.
    QVERIFY(qAbs(sd->ClockOffset - e.clk) < kTolMm);
    QVERIFY(qAbs(sd->Radial - e.radial) < kTolMm);
    QVERIFY(qAbs(sd->AlongTrack - e.along) < kTolMm);
    QVERIFY(qAbs(sd->CrossTrack - e.cross) < kTolMm);
  }

  // The passwords appear nowhere in what the engine wrote.
  for (const char* f : {"vro.log", "echo.txt", "c1.txt", "c2.txt"}) {
    QVERIFY(!fileText(path(f)).contains("pw1"));
    QVERIFY(!fileText(path(f)).contains("pw2"));
  }
  QCOMPARE(fileText(path("vro.log")).count("Broadcaster: Connection opened"), 2);
}

void tst_endtoend::backToBackKeepsNewest() {
  startEngine({{"outFile_1", path("c1.txt")}});
  loadEphemerides();
  connectClient();
  // Both epochs in one write: the first is dropped when the second header arrives.
  QByteArray first = exampleEpoch("*  2008 11 15 23  9  35.00000000");
  // The lines of the first epoch carry the positions of 601780 under a header of 601775. That does
  // not matter here, because no correction may come out of that epoch.
  sendEpoch(first + exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  QTest::qWait(200);  // nothing else may follow
  const QString text = fileText(path("c1.txt"));
  QCOMPARE(text.count('\n'), 2);
  QCOMPARE(text.count("601780.0"), 2);
  QVERIFY(!text.contains("601775.0"));
}

void tst_endtoend::linesBeforeHeaderDropped() {
  startEngine({{"outFile_1", path("c1.txt")}});
  loadEphemerides();
  connectClient();
  const QByteArray stray = _expected[0].satLine.toLatin1() + "garbage\n";
  sendEpoch(stray);
  // Waits until the engine has read the stray lines, so that they are handled on their own and not
  // in one piece with the epoch that follows.
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("echo.txt")).toLatin1(), stray, kWaitMs);
  sendEpoch(exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  // Lines dropped from processing are still echoed, since the echo records the input as it came.
  QCOMPARE(fileText(path("echo.txt")).toLatin1(), stray + exampleEpoch());
}

void tst_endtoend::satelliteWithoutEphemeris() {
  startEngine({{"outFile_1", path("c1.txt")}});
  loadEphemerides();
  connectClient();
  // The two satellites without a record stand between the two that have one. R04 gets its line
  // only if the engine goes on after skipping them.
  QByteArray epoch = "*  2008 11 15 23  9  40.00000000\n" + _expected[0].satLine.toLatin1() +
                     "PG07  10000.0 10000.0 10000.0 1.0\n" + "PE11  10000.0 10000.0 10000.0 1.0\n" +
                     _expected[1].satLine.toLatin1();
  sendEpoch(epoch);
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  const QString text = fileText(path("c1.txt"));
  QVERIFY(text.contains(" G02 "));
  QVERIFY(text.contains(" R04 "));
  QVERIFY(!text.contains("G07"));
}

void tst_endtoend::stream2AloneReportsOnItsCounter() {
  startEngine(merged(uploadSettings(2, _caster->port(), "M2", "pw2"), {{"rnxPath", path("rnx")}}));
  QDir().mkpath(path("rnx"));
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  QSignalSpy out2(_vro, &t_vro::newOutBytes2);
  loadEphemerides();
  connectClient();
  sendEpoch(exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(out2.count(), 1, kWaitMs);
  // The byte counter belongs to the number of the stream in the settings, not to its place among
  // the active streams, so the first counter stays silent.
  QCOMPARE(out1.count(), 0);
  // The only stream is the first in the list: it feeds the product files.
  QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("rnx")).entryList(QDir::Files).isEmpty(), kWaitMs);
}

void tst_endtoend::fileOnlyStream() {
  // Host and port are set but no mountpoint. The stream then writes its file and never contacts
  // the broadcaster, as the empty list of sources shows at the end.
  startEngine({{"outFile_1", path("c1.txt")},
               {"outHost1", "127.0.0.1"},
               {"outPort1", QString::number(_caster->port())}});
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  loadEphemerides();
  connectClient();
  sendEpoch(exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  QCOMPARE(out1.count(), 0);
  QCOMPARE(_caster->sources.size(), 0);
}

void tst_endtoend::glonassOnlyEpoch() {
  startEngine(uploadSettings(1, _caster->port(), "M1", "pw1"));
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  loadEphemerides();
  connectClient();
  sendEpoch("*  2008 11 15 23  9  40.00000000\n" + _expected[1].satLine.toLatin1());
  QTRY_COMPARE_WITH_TIMEOUT(out1.count(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(_caster->dataFor("M1").size(), out1.at(0).at(0).toInt(), kWaitMs);
  const QByteArray data = _caster->dataFor("M1");
  // One frame, message number 4057 in the first 12 bits of the payload.
  const int number = (quint8(data[3]) << 4) | (quint8(data[4]) >> 4);
  // The payload starts at byte 3. 4057 is 0xFD9, so byte 3 is 0xFD, and 0xFD * 16 = 4048 plus the
  // upper half of byte 4, which is 9, gives the number. An epoch without GPS satellites must not
  // produce an empty GPS message before it.
  QCOMPARE(number, 4057);
  int frames = 0;
  const QList<ClockOrbit> decoded = decodeAll(data, &frames);
  QCOMPARE(frames, 1);
  // value(0) gives a zeroed record if nothing was decoded, so the test fails at the GLONASS count
  // below instead of reading past the end of the list.
  QCOMPARE(decoded.value(0).GpsSatCount, 0);
  QCOMPARE(decoded.value(0).GloSatCount, 1);
}

void tst_endtoend::epochInSeveralSegments() {
  // A long grace, so that a loaded machine cannot stretch the pause below beyond it.
  constexpr int kGraceMs = 500;
  startEngine({{"outFile_1", path("c1.txt")}, {"clkEpochGraceMs", QString::number(kGraceMs)}});
  loadEphemerides();
  connectClient();
  // The header and the first half of the first line, then the rest a little later:
  // the epoch must still be processed whole.
  const QByteArray epoch = exampleEpoch();
  // Counted from the line break, so the first part ends after 19 characters of the first satellite
  // line.
  const int cut = epoch.indexOf('\n') + 20;
  sendEpoch(epoch.left(cut));
  // Pushes the first part out before the pause. Otherwise both parts could leave together, and the
  // test would not split anything.
  _client->waitForBytesWritten(1000);
  // A tenth of the grace, 50 ms of 500, so the engine still has to be waiting for the rest of the
  // epoch.
  QTest::qWait(kGraceMs / 10);
  sendEpoch(epoch.mid(cut));
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
}

void tst_endtoend::tooManySatellitesOfOneSystem() {
  startEngine({{"outFile_1", path("c1.txt")},
               {"mountpoint_1", "M1"},
               {"outHost1", "127.0.0.1"},
               {"outPort1", QString::number(_caster->port())},
               {"password1", "pw1"}});
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  // 34 GPS records: G33 and G34 are no GPS satellites and stay out of the store; the
  // 32 others fill one record, sent as 31 + 1 satellites.
  QStringList gps = exampleRecords().value(0);
  QByteArray nav;
  QByteArray epoch = "*  2008 11 15 23  9  40.00000000\n";
  // Drops the "P" and the three characters of the identifier, so the same state can be written for
  // every satellite number.
  const QString line = _expected[0].satLine.mid(4);
  for (int prn = 1; prn <= 34; ++prn) {
    const QString id = QString("G%1").arg(prn, 2, 10, QLatin1Char('0'));
    // All the records are the example record under another name. The satellites share one orbit,
    // and the state in the epoch fits each of them.
    gps[0] = id + gps[0].mid(3);
    nav += recordBytes(gps);
    epoch += "P" + id.toLatin1() + line.toLatin1();
  }
  _eph->send(nav);
  // G34 is the last record sent. Once the log mentions it, all the others have been handled and
  // the size of the store is final.
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("Record of G34 "), kWaitMs);
  QCOMPARE(_vro->ephStoreSize(), 32);
  QCOMPARE(fileText(path("vro.log")).count("Record of G33 "), 1);
  connectClient();
  sendEpoch(epoch);
  QTRY_COMPARE_WITH_TIMEOUT(out1.count(), 1, kWaitMs);
  QCOMPARE(fileText(path("c1.txt")).count('\n'), MaxGpsSats);
  QTRY_COMPARE_WITH_TIMEOUT(_caster->dataFor("M1").size(), out1.at(0).at(0).toInt(), kWaitMs);
  int frames = 0;
  const QList<ClockOrbit> decoded = decodeAll(_caster->dataFor("M1"), &frames);
  QCOMPARE(frames, 2);  // 31 + 1 satellites: a message carries at most 31
  QCOMPARE(decoded.size(), 1);
  QCOMPARE(decoded[0].GpsSatCount, MaxGpsSats);
  QVERIFY(findSat(decoded[0], false, 32));
  QVERIFY(!findSat(decoded[0], false, 33));
}

void tst_endtoend::casterReplies_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("ICY 200 OK") << QByteArray("ICY 200 OK\r\n") << true;
  QTest::newRow("bare OK of some v1 casters") << QByteArray("OK\r\n") << true;
  QTest::newRow("wrong password") << QByteArray("ERROR - Bad Password\r\n") << false;
  QTest::newRow("mountpoint held by a dead connection")
      << QByteArray("ERROR - Mount Point Taken or Invalid\r\n") << false;
}

void tst_endtoend::casterReplies() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, accepted);
  // Has to be set before the engine starts, because the reply is given when the engine logs in.
  _caster->setReply(reply);
  startEngine(
      merged(uploadSettings(1, _caster->port(), "M1", "pw1"), {{"outFile_1", path("c1.txt")}}));
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  loadEphemerides();
  connectClient();
  sendEpoch(exampleEpoch());
  // The file gets its lines whether or not the broadcaster accepts the log-in, so this wait works
  // for the accepted and the refused replies alike.
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  const QString log = fileText(path("vro.log"));
  // Exactly one of the two messages may appear, and bytes are reported as sent only after an
  // accepted log-in.
  QCOMPARE(log.contains("Broadcaster: Connection opened"), accepted);
  QCOMPARE(log.contains("Broadcaster: Connection broken"), !accepted);
  QCOMPARE(out1.count(), accepted ? 1 : 0);
}

void tst_endtoend::casterDropsAndComesBack() {
  startEngine(
      merged(uploadSettings(1, _caster->port(), "M1", "pw1"), {{"outFile_1", path("c1.txt")}}));
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  loadEphemerides();
  connectClient();
  sendEpoch(exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(out1.count(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(_caster->dataFor("M1").size(), out1.at(0).at(0).toInt(), kWaitMs);
  // Everything of the first epoch has arrived by now, so the closed connection cannot take part of
  // it along.
  _caster->dropClients();
  // The back-off allows the next attempt one second after the last one.
  QTest::qWait(1100);
  // The next epoch, with the satellites where they are 5 s later.
  _expected = {expect(_gps.get(), 1505, 601785.0, 1.234, -0.567, 0.891, 3.3),
               expect(_glo.get(), 1505, 601785.0, -2.5, 0.75, 1.125, -4.0)};
  sendEpoch(exampleEpoch("*  2008 11 15 23  9  45.00000000"));
  // A new connection adds an entry to the list, so index 1 holds only what was sent after the
  // reconnection, and its one record must be the second epoch.
  QTRY_COMPARE_WITH_TIMEOUT(_caster->sources.size(), 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(!_caster->sources[1].data.isEmpty(), kWaitMs);
  const QList<ClockOrbit> decoded = decodeAll(_caster->sources[1].data);
  QCOMPARE(decoded.size(), 1);
  QCOMPARE(decoded[0].GpsSecondOfWeek, 601785);
}

void tst_endtoend::productFilesFromFirstStream() {
  QDir().mkpath(path("rnx"));
  QDir().mkpath(path("sp3"));
  startEngine({{"outFile_1", path("c1.txt")},
               {"outFile_2", path("c2.txt")},
               {"refSys_2", "ETRF2000"},
               {"rnxPath", path("rnx")},
               {"rnxIntr", "1 day"},
               {"sp3Path", path("sp3")},
               {"sp3Intr", "1 day"}});
  loadEphemerides();
  connectClient();
  sendEpoch(exampleEpoch());
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c2.txt")).count('\n'), 2, kWaitMs);
  // Stop the engine so that the writers complete their files.
  _vro->requestStop();
  QTRY_VERIFY_WITH_TIMEOUT(_vro->isFinished(), kWaitMs);
  QVERIFY(_vro->wait(kWaitMs));
  // Done here and not in cleanup(), because the files are read next. The null pointer tells
  // cleanup() that nothing is left to stop.
  delete _vro;
  _vro = nullptr;

  const QStringList rnx = QDir(path("rnx")).entryList(QDir::Files);
  const QStringList sp3 = QDir(path("sp3")).entryList(QDir::Files);
  QCOMPARE(rnx.size(), 1);
  QCOMPARE(sp3.size(), 1);
  const QString clk = fileText(path("rnx/" + rnx[0]));
  const QString orb = fileText(path("sp3/" + sp3[0]));
  // One record per satellite, fed once (first stream only) with the input values.
  QCOMPARE(clk.count("\nAS "), 2);
  QCOMPARE(orb.count("\nPG02"), 1);
  QCOMPARE(orb.count("\nPR04"), 1);
  for (const Expected& e : _expected) {
    // The fields are the identifier with its "P", then x, y and z in km and the clock in us, so
    // f[1] is x and f[3] is z.
    const QStringList f = e.satLine.simplified().split(' ');
    // SP3 positions in km with 6 decimals, as they came in.
    QVERIFY2(orb.contains(QString::number(f[1].toDouble(), 'f', 6)), qPrintable(orb));
    QVERIFY2(orb.contains(QString::number(f[3].toDouble(), 'f', 6)), qPrintable(orb));
  }
}

// The fixture records at their own epochs, where the broadcast states are known from the
// worked figures (not from position()): G32 at its TOE, R04 at its reference epoch.
void tst_endtoend::workedFiguresIndependently() {
  // A broadcast state given as plain numbers, so that an error in position() cannot cancel out by
  // appearing on both sides of the comparison.
  struct Worked {
    const char* header;
    const char* prn;
    double x, y, z, vx, vy, vz, clk;  // [m], [m/s], [s]
    int iod;
  };
  // The IOD of R04 is computed as (202514 % 86400) & 0x1F, since % binds tighter than &: 29714 s
  // is 08:15:14, and its lower five bits are 18.
  const Worked worked[] = {
      {"*  2008  7 22 12  0  0.00000000", "G32", -24696089.750, 6422941.604, -6602103.618, -916.329,
       -198.507, 3053.632, 3.087916245e-04, 11},
      {"*  2008  7 22  8 15 14.00000000", "R04", -17626782.7148, -17963148.9258, -4202705.5664,
       -464.20288, -341.34388, 3500.97942, 4.76110726595e-05, 202514 % 86400 & 0x1F},
  };
  startEngine({{"outFile_1", path("c1.txt")}});
  QFile nav(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  QVERIFY(nav.open(QIODevice::ReadOnly));
  _eph->send(nav.readAll());
  QTRY_COMPARE_WITH_TIMEOUT(_vro->ephStoreSize(), 2, kWaitMs);
  connectClient();
  const double off[3] = {1.5, -0.75, 0.25};  // [m] precise minus broadcast, ECEF
  // 2.5 ns correspond to 2.5e-9 * 299792458 = 0.749 m in the correction line.
  const double dtS = 2.5e-9;
  for (const Worked& w : worked) {
    const QByteArray line =
        QString::asprintf("%s\nP%s %14.6f %14.6f %14.6f %14.6f\n", w.header, w.prn,
                          (w.x + off[0]) / 1000.0, (w.y + off[1]) / 1000.0, (w.z + off[2]) / 1000.0,
                          (w.clk + dtS) * 1e6)
            .toLatin1();
    sendEpoch(line);
    // If the next header came before this epoch was processed, the epoch would be dropped, as
    // backToBackKeepsNewest() shows, and the file would never reach two lines.
    QTest::qWait(30);  // a pause: each epoch on its own
  }
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  const QStringList lines = fileText(path("c1.txt")).split('\n', Qt::SkipEmptyParts);
  for (int i = 0; i < 2; ++i) {
    const Worked& w = worked[i];
    const double r[3] = {w.x, w.y, w.z};
    const double v[3] = {w.vx, w.vy, w.vz};
    // The cross product r x v, the normal of the orbital plane, which gives the cross-track
    // direction.
    const double n[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                         r[0] * v[1] - r[1] * v[0]};
    // The component of the offset along a direction: the dot product divided by the length of d.
    // The velocity is used as it is, not made perpendicular to r, which is the along-track
    // direction of these correction lines.
    auto proj = [&off](const double* d) {
      return (off[0] * d[0] + off[1] * d[1] + off[2] * d[2]) /
             std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    };
    // The fields are week, seconds, satellite, IOD, clock, radial, along-track and cross-track.
    // The lines follow the order of sending, so line i belongs to worked[i] although the second
    // epoch is the earlier one in time.
    const QStringList f = lines[i].split(' ', Qt::SkipEmptyParts);
    QCOMPARE(f[2], QString(w.prn));
    QCOMPARE(f[3].toInt(), w.iod);
    constexpr double kTolWorked = 0.002;  // [m] worked figures to 1 mm, input to 1 mm
    QVERIFY2(qAbs(f[4].toDouble() - dtS * 299792458.0) < kTolWorked, qPrintable(lines[i]));
    QVERIFY2(qAbs(f[5].toDouble() - proj(r)) < kTolWorked, qPrintable(lines[i]));
    QVERIFY2(qAbs(f[6].toDouble() - proj(v)) < kTolWorked, qPrintable(lines[i]));
    QVERIFY2(qAbs(f[7].toDouble() - proj(n)) < kTolWorked, qPrintable(lines[i]));
  }
}

VRO_SETTINGS_TEST_MAIN(tst_endtoend)

#include "tst_endtoend.moc"

void tst_endtoend::sendEpochsEvery5s(int count, const QList<t_eph*>& records) {
  for (int n = 0; n < count; ++n) {
    const double t = 601780.0 + 5.0 * n;
    // exampleEpoch() sends whatever is in _expected, so the states are computed anew for the time
    // of this epoch.
    _expected.clear();
    for (t_eph* eph : records) {
      _expected.append(expect(eph, 1505, t, 1.234, -0.567, 0.891, 3.3));
    }
    sendEpoch(exampleEpoch(epochHeader(t)));
    // Waiting for the lines of each epoch keeps the next header from displacing one still in
    // progress. With two records the file must hold 6 lines after the third epoch. The caller has
    // to have set c1.txt as the file of stream 1.
    QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), int(records.size()) * (n + 1),
                              kWaitMs);
  }
  // Everything of the last epoch has reached the broadcaster.
  const int last = 601780 + 5 * (count - 1);
  // Looks for the message 1060 of the last epoch, so it needs a stream with mountpoint M1, the
  // standard messages and a GPS satellite among the records. For 40 epochs the time looked for is
  // 601780 + 195 = 601975.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        const QList<FrameTag> tags = frameTags(_caster->dataFor("M1"));
        return std::any_of(tags.begin(), tags.end(), [last](const FrameTag& f) {
          return f.number == 1060 && f.value == last;
        });
      }(),
      kWaitMs);
  QTest::qWait(50);  // the rest of that epoch's frames
}

// A receiver that joins the broadcaster after any epoch has both records within the next
// 60 s (12 epochs): each takes its turn once per interval, besides the log-in.
void tst_endtoend::ephemeridesReachALateReceiver() {
  startEngine(
      merged(uploadSettings(1, _caster->port(), "M1", "pw1"), {{"outFile_1", path("c1.txt")},
                                                               {"messages_1", "RTCM-SSR"},
                                                               {"ephemeris_1", "2"},
                                                               {"ephemerisInterval_1", "60"}}));
  loadEphemerides();
  connectClient();
  constexpr int kEpochs = 40;
  constexpr int kPerInterval = 12;
  // 40 epochs span 195 s, a little more than three intervals of 60 s.
  sendEpochsEvery5s(kEpochs, {_gps.get(), _glo.get()});

  const QList<FrameTag> tags = frameTags(_caster->dataFor("M1"));
  QList<int> epochAt;  // index of each epoch's 1060
  for (int i = 0; i < tags.size(); ++i) {
    if (tags[i].number == 1060) {
      epochAt.append(i);
    }
  }
  // One 1060 per epoch makes these indices usable as epoch marks. With one missing or doubled, the
  // windows below would not be 60 s long.
  QCOMPARE(epochAt.size(), kEpochs);
  // Each window runs from just after the 1060 of epoch k to just before that of epoch k + 12. With
  // 40 epochs, k goes from 0 to 27.
  for (int k = 0; k + kPerInterval < kEpochs; ++k) {
    int g02 = 0;
    int r04 = 0;
    for (int i = epochAt[k] + 1; i < epochAt[k + kPerInterval]; ++i) {
      // The comparison counts as 1 or 0, so each matching frame adds one.
      g02 += tags[i].number == 1019 && tags[i].value == 2;
      r04 += tags[i].number == 1020 && tags[i].value == 4;
    }
    const QByteArray where = "joining after epoch " + QByteArray::number(k);
    QVERIFY2(g02 >= 1 && r04 >= 1, where.constData());
    // The first window may also contain the records sent at the log-in, so only the lower limit
    // applies to it.
    if (k >= 1) {  // past the log-in: once per interval, no more
      QVERIFY2(g02 == 1 && r04 == 1, where.constData());
    }
  }
}

// Records of satellites without corrections in the stream stay out, at the log-in too.
void tst_endtoend::ephemeridesOnlyOfCorrectedSatellites() {
  startEngine(
      merged(uploadSettings(1, _caster->port(), "M1", "pw1"), {{"outFile_1", path("c1.txt")},
                                                               {"messages_1", "RTCM-SSR"},
                                                               {"ephemeris_1", "2"},
                                                               {"ephemerisInterval_1", "20"}}));
  loadEphemerides();
  connectClient();
  // The store holds the records of both satellites, but only the GPS one appears in the epochs.
  // R04 is thus known to the engine and still must not be sent.
  sendEpochsEvery5s(10, {_gps.get()});
  const QList<FrameTag> tags = frameTags(_caster->dataFor("M1"));
  const auto count = [&tags](int number) {
    return std::count_if(tags.begin(), tags.end(),
                         [number](const FrameTag& f) { return f.number == number; });
  };
  // The ten epochs span 45 s, which leaves room for the log-in and the turns after 20 s and 40 s,
  // three in all.
  QVERIFY(count(1019) >= 3);  // log-in, then every 20 s
  QCOMPARE(count(1020), 0);
  // 1066 is the GLONASS counterpart of 1060. Its absence confirms that the stream carried no
  // GLONASS corrections at all.
  QCOMPARE(count(1066), 0);
}
