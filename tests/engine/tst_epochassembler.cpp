// Epoch framing and validation of the clocks-and-orbits input, on an injected clock.
#include <QtTest>
#include <random>

#include "epochassembler.h"

namespace {
// The fields are year, month, day, hour, minute and second. 2008-11-15 is the Saturday of GPS week
// 1505, so the second of the week is 6 * 86400 + 23 * 3600 + 9 * 60 + 40 = 601780, the value the
// tests expect.
const QByteArray kHeader = "*  2008 11 15 23  9  40.00000000\n";
// Coordinates are in km and the clock in microseconds. The assembler hands them out in m and s, so
// 9913.526202 becomes 9913526.202 and 172.954389 becomes 172.954389e-6.
const QByteArray kG02 = "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n";
const QByteArray kR04 = "PR04   9918.187580  23513.478040    319.847487    151.558351\n";

// Collects everything the assembler emits. The callbacks capture this, so a Rig has to stay where
// it was built: a copy would still append to the first one's lists. The lists stand before the
// assembler so that they exist before it does and outlive it.
struct Rig {
  QList<QByteArray> lines;
  std::vector<t_epoch> epochs;
  QList<QByteArray> reports;
  t_epochAssembler a{[this](const QByteArray& l) { lines.append(l); },
                     [this](const t_epoch& e) { epochs.push_back(e); },
                     [this](const QByteArray& m) { reports.append(m); }};
  void feed(const QByteArray& bytes, qint64 nowMs) { a.feed(bytes.constData(), bytes.size(), nowMs); }
};

// Joins the satellites of an epoch in their stored order, as in "G02 R04", so that one comparison
// checks names, number and order. The explicit length of 3 makes it independent of a terminating
// NUL.
QByteArray prns(const t_epoch& e) {
  QByteArray out;
  for (const t_preciseSat& s : e.sats) {
    out += QByteArray(s.prn.data(), 3) + ' ';
  }
  return out.trimmed();
}
}  // namespace

// Each test builds its own Rig and passes the time in as a plain number of milliseconds, so
// nothing sleeps and no state carries over from one test to the next.
class tst_epochassembler : public QObject {
  Q_OBJECT

 private slots:
  void exampleEpoch() {
    Rig r;
    r.feed(kHeader + kG02 + kR04, 0);
    // A feed alone does not release an epoch that has no end marker, since more of its lines may
    // follow. Only time passing the deadline does.
    QVERIFY(r.epochs.empty());
    QCOMPARE(r.a.deadlineMs(), double(t_epochAssembler::kGraceMs));
    r.a.advance(t_epochAssembler::kGraceMs - 1);
    QVERIFY(r.epochs.empty());
    // The deadline itself counts as reached: 1 ms earlier the epoch is still open.
    r.a.advance(t_epochAssembler::kGraceMs);
    QCOMPARE(r.epochs.size(), size_t(1));
    const t_epoch& e = r.epochs[0];
    QCOMPARE(e.time.week, 1505);
    QCOMPARE(e.time.sow, 601780.0);
    QCOMPARE(prns(e), QByteArray("G02 R04"));
    QCOMPARE(e.sats[0].xyz[0], 9913526.202);
    QVERIFY(qAbs(e.sats[0].clk - 172.954389e-6) < 1e-18);
    QCOMPARE(r.lines.size(), 3);
    QVERIFY(r.reports.isEmpty());
  }

  // Bytes of one epoch in several segments: every arrival restarts the grace period.
  void graceRestartsOnNewData() {
    Rig r;
    r.feed(kHeader, 0);
    // The cut falls inside the satellite line, so the first part has to be held until the rest
    // arrives.
    r.feed(kG02.left(20), 4);
    r.feed(kG02.mid(20), 8);  // 8 ms after the header, but 4 ms after the last byte
    r.a.advance(11);
    QVERIFY(r.epochs.empty());
    r.feed(kR04, 12);
    // The last bytes came at 12 ms. The epoch is open at 16 ms and closed at 17 ms, which fits a
    // default grace above 4 ms and up to 5 ms. Another default needs other times here.
    r.a.advance(16);
    QVERIFY(r.epochs.empty());
    r.a.advance(17);
    QCOMPARE(r.epochs.size(), size_t(1));
    QCOMPARE(prns(r.epochs[0]), QByteArray("G02 R04"));
  }

  void fallenBehindKeepsNewest() {
    Rig r;
    QByteArray second = kHeader;
    second.replace("40.0", "45.0");
    // Both epochs arrive in one read, so the second header finds the first epoch open with no
    // pause before it. That means the input has fallen behind: the older epoch is dropped and
    // counted, and only the one at 601785 s comes out.
    r.feed(kHeader + kG02 + second + kR04, 0);
    r.a.advance(100);
    QCOMPARE(r.epochs.size(), size_t(1));
    QCOMPARE(r.epochs[0].time.sow, 601785.0);
    QCOMPARE(prns(r.epochs[0]), QByteArray("R04"));
    QCOMPARE(r.a.epochsDropped(), qint64(1));
  }

  // A header after a pause ends the previous epoch normally (it is not dropped).
  void headerAfterPauseProcessesBoth() {
    Rig r;
    r.feed(kHeader + kG02, 0);
    // The grace ran out long before 50 ms, so feed has to close the overdue epoch before it looks
    // at the new header. In the other order the header would drop G02 as in the test above.
    r.feed(kHeader + kR04, 50);  // no advance() in between: feed notices the pause itself
    r.a.advance(100);
    QCOMPARE(r.epochs.size(), size_t(2));
    QCOMPARE(prns(r.epochs[0]), QByteArray("G02"));
    QCOMPARE(prns(r.epochs[1]), QByteArray("R04"));
  }

  // An "EOE" line ends its epoch with no wait; from then on a pause does not, a header does.
  void endOfEpochMarker_data() {
    // An empty entry stands for a step of time without data.
    QTest::addColumn<QList<QByteArray>>("arrivals");  // one feed per entry, 1 ms apart
    QTest::addColumn<QByteArray>("epochsAtOnce");     // epochs out before any time passes
    QTest::addColumn<int>("dropped");
    const QByteArray eoe = "EOE\n";
    QByteArray second = kHeader;
    second.replace("40.0", "45.0");
    QTest::newRow("marker closes the epoch in the same read")
        << QList<QByteArray>{kHeader + kG02 + kR04 + eoe} << QByteArray("G02 R04") << 0;
    QTest::newRow("marker with CR LF and blanks")
        << QList<QByteArray>{kHeader + kG02 + " EOE \r\n"} << QByteArray("G02") << 0;
    QTest::newRow("marker in a read of its own")
        << QList<QByteArray>{kHeader + kG02, QByteArray("EO"), QByteArray("E\n")}
        << QByteArray("G02") << 0;
    // The second epoch's first bytes come at 1 ms, the six empty entries advance the clock from 2
    // to 7 ms, and R04 follows at 8 ms. The pause outlasts the default grace, so an unmarked feed
    // would have been split into G02 and R04.
    QTest::newRow("marked feed: a pause inside an epoch does not split it")
        << QList<QByteArray>{kHeader + kG02 + eoe, second + kG02, QByteArray(),
                             QByteArray(),         QByteArray(),  QByteArray(),
                             QByteArray(),         QByteArray(),  kR04 + eoe}
        << QByteArray("G02|G02 R04") << 0;
    QTest::newRow("marked feed: a header ends an epoch without its marker, nothing dropped")
        << QList<QByteArray>{kHeader + kG02 + eoe, second + kG02 + kHeader + kR04 + eoe}
        << QByteArray("G02|G02|R04") << 0;
    QTest::newRow("marker outside an epoch is ignored")
        << QList<QByteArray>{eoe + kHeader + kG02 + eoe + eoe} << QByteArray("G02") << 0;
    // Lines are handled in order: when the second header is read, no marker has been seen yet, so
    // the rule for unmarked feeds still applies although this read ends with one.
    QTest::newRow("without a marker yet the header drops the open epoch")
        << QList<QByteArray>{kHeader + kG02 + second + kR04 + eoe} << QByteArray("R04") << 1;
  }
  void endOfEpochMarker() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, epochsAtOnce);
    QFETCH(int, dropped);
    Rig r;
    double t = 0.0;
    for (const QByteArray& bytes : arrivals) {
      if (bytes.isEmpty()) {
        r.a.advance(t);  // the engine's timer: time passes, nothing arrives
      } else {
        r.feed(bytes, qint64(t));
      }
      t += 1.0;
    }
    QByteArray got;
    for (const t_epoch& e : r.epochs) {
      got += (got.isEmpty() ? "" : "|") + prns(e);
    }
    QCOMPARE(got, epochsAtOnce);
    // No time passes after the last arrival, so an epoch still waiting for its grace would show
    // here.
    QVERIFY(!r.a.epochOpen());
    QCOMPARE(r.a.epochsDropped(), qint64(dropped));
    QVERIFY(r.reports.isEmpty());
  }

  // A marked feed is only waited for up to the age bound; a new client starts unmarked.
  void markerStateAndDeadline() {
    Rig r;
    r.feed(kHeader + kG02 + "EOE\n", 0);
    QVERIFY(r.a.markedEpochs());
    r.feed(kHeader + kR04, 10);
    // Once a marker has been seen, the deadline counts from the epoch's start at 10 ms plus the
    // age bound, no longer from the last arrival plus the grace.
    QCOMPARE(r.a.deadlineMs(), 10.0 + double(t_epochAssembler::kMaxEpochMs));
    r.a.advance(500);
    QVERIFY(r.a.epochOpen());
    r.a.newConnection();  // the open epoch is finished first
    QCOMPARE(r.epochs.size(), size_t(2));
    QVERIFY(!r.a.markedEpochs());
    r.feed(kHeader + kG02, 600);
    QCOMPARE(r.a.deadlineMs(), 600.0 + double(t_epochAssembler::kGraceMs));
  }

  void graceFromSetting() {
    Rig r;
    // The grace may be a fraction of a millisecond, and the deadline keeps it: 20.4 is too early,
    // 20.5 closes the epoch.
    r.a.setGraceMs(20.5);
    r.feed(kHeader + kG02, 0);
    QCOMPARE(r.a.deadlineMs(), 20.5);
    r.a.advance(20.4);
    QVERIFY(r.epochs.empty());
    r.a.advance(20.5);
    QCOMPARE(r.epochs.size(), size_t(1));
  }

  // Lines that come after the grace closed their epoch are counted, reported once an hour.
  void lateLinesCounted() {
    Rig r;
    r.feed(kHeader + kG02, 0);
    r.a.advance(t_epochAssembler::kGraceMs);
    QCOMPARE(r.epochs.size(), size_t(1));
    r.feed(kR04 + "VR04 0 0 0 0\n", 6);
    r.feed("PR05 1.0 2.0 3.0 4.0\n", 7);
    // R04 and R05 count, the velocity line does not. Both fall under the one report made at 6 ms.
    QCOMPARE(r.a.linesLate(), qint64(2));
    QCOMPARE(r.reports.size(), 1);
    QVERIFY(r.reports[0].contains("raise clkEpochGraceMs"));
    r.feed(kR04, t_epochAssembler::kLateReportMs - 1);
    QCOMPARE(r.reports.size(), 1);
    r.feed(kR04, t_epochAssembler::kLateReportMs + 7);
    QCOMPARE(r.a.linesLate(), qint64(4));
    QCOMPARE(r.reports.size(), 2);
    QCOMPARE(r.epochs.size(), size_t(1));  // late lines make no epoch of their own

    // Lines of the next epoch, and lines before a client's first header, are not late.
    r.feed(kHeader + kG02, t_epochAssembler::kLateReportMs + 100);
    r.a.newConnection();
    // The connection before this one had an epoch that was closed, but newConnection() forgets it,
    // so this line is merely one ahead of a first header.
    r.feed(kG02, t_epochAssembler::kLateReportMs + 200);
    QCOMPARE(r.a.linesLate(), qint64(4));

    // After a marker no grace is to blame: the report says where the line came.
    Rig marked;
    // The line is late although no time has passed, because the marker had already closed the
    // epoch.
    marked.feed(kHeader + kG02 + "EOE\n" + kR04, 0);
    QCOMPARE(marked.a.linesLate(), qint64(1));
    QCOMPARE(marked.reports.size(), 1);
    QVERIFY(marked.reports[0].contains("after its epoch's \"EOE\""));
    QVERIFY(!marked.reports[0].contains("clkEpochGraceMs"));
  }

  void rejectedLines_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expectedSats");  // of the one epoch, "" for none
    QTest::addColumn<int>("reports");
    QTest::newRow("lines before the first header dropped silently")
        << kG02 + "garbage\n" + kHeader + kR04 << QByteArray("R04") << 0;
    // A header that is refused opens no epoch, so the satellite line after it has nowhere to go.
    // It is left out without a report of its own, hence one report and not two.
    QTest::newRow("header with an hour that does not read")
        << QByteArray("*  2008 11 15 x  9  40.0\n") + kG02 << QByteArray() << 1;
    QTest::newRow("header short of its fields") << QByteArray("*  2008 11\n") + kG02 << QByteArray() << 1;
    QTest::newRow("header with month 13") << QByteArray("*  2008 13 15 23 9 40\n") + kG02
                                          << QByteArray() << 1;
    QTest::newRow("header behind bytes without a line end: its epoch dropped, reported")
        << QByteArray("junk * 2008 11 15 23 9 40\n") + kG02 << QByteArray() << 1;
    // The open epoch is delivered with G02. R04 must not join it, because it belongs to the time
    // in the header that could not be used.
    QTest::newRow("hidden header ends the open epoch, its lines stay out")
        << kHeader + kG02 + "xx" + kHeader + kR04 << QByteArray("G02") << 1;
    // A star alone does not make a hidden header. If it did, this line would end the epoch and R04
    // would be lost.
    QTest::newRow("star in a line that is no header")
        << kHeader + kG02 + "EOF * end\n" + kR04 << QByteArray("G02 R04") << 0;
    QTest::newRow("satellite line without its clock")
        << kHeader + "PG02   9913.526202 -14009.502013  20043.508402\n" + kR04 << QByteArray("R04") << 1;
    QTest::newRow("satellite line with nan")
        << kHeader + "PG02   nan -14009.502013  20043.508402 1.0\n" + kR04 << QByteArray("R04") << 1;
    // 1e400 is beyond the range of a double, whose largest value is about 1.8e308.
    QTest::newRow("satellite line with a huge exponent")
        << kHeader + "PG02   1e400 -14009.502013  20043.508402 1.0\n" + kR04 << QByteArray("R04") << 1;
    QTest::newRow("missing-clock mark of SP3")
        << kHeader + "PG02   9913.526202 -14009.502013  20043.508402 999999.999999\n" + kR04
        << QByteArray("R04") << 1;
    QTest::newRow("identifier that is no satellite")
        << kHeader + "PXX   9913.526202 -14009.502013  20043.508402 1.0\n" + kR04 << QByteArray("R04") << 1;
    QTest::newRow("satellite repeated: the first line counts")
        << kHeader + kG02 + "PG02   1.0 2.0 3.0 4.0\n" << QByteArray("G02") << 1;
    // Neither satellite line is usable, and an epoch left without satellites is not delivered at
    // all.
    QTest::newRow("two faults of one kind reported once")
        << kHeader + "PG02 1 2\nPR04 1 2\n" << QByteArray() << 1;
    QTest::newRow("velocity and end lines ignored")
        << kHeader + "VG02 1 2 3 4\n" + kG02 + "EOF\n" << QByteArray("G02") << 0;
    QTest::newRow("CR LF line ends and tabs")
        << QByteArray("*\t2008\t11\t15\t23\t9\t40\r\nPG02\t1.0\t2.0\t3.0\t4.0\r\n") << QByteArray("G02") << 0;
    // The length 20 covers exactly the text up to the clock, and the NUL is appended separately
    // because a plain literal would end at it.
    QTest::newRow("text after a NUL is ignored")
        << kHeader + QByteArray("PG02 1.0 2.0 3.0 4.0", 20) + QByteArray(1, '\0') + "junk\n"
        << QByteArray("G02") << 0;
    // A parser that detects the base from a leading zero would take 08 and 09 for octal and fail
    // on them.
    QTest::newRow("zero-padded fields are decimal")
        << QByteArray("*  2008 07 22 08 05 09.5\n") + kG02 << QByteArray("G02") << 0;
  }
  void rejectedLines() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expectedSats);
    QFETCH(int, reports);
    Rig r;
    r.feed(input, 0);
    r.a.advance(1000);
    if (expectedSats.isEmpty()) {
      QCOMPARE(r.epochs.size(), size_t(0));
    } else {
      QCOMPARE(r.epochs.size(), size_t(1));
      QCOMPARE(prns(r.epochs[0]), expectedSats);
    }
    QCOMPARE(r.reports.size(), reports);
    QCOMPARE(r.lines.size(), input.count('\n'));  // every line echoed and counted
  }

  void reportsAgainAfterNewConnection() {
    Rig r;
    r.feed("*  x\n", 0);
    r.feed("*  y\n", 1);
    QCOMPARE(r.reports.size(), 1);
    r.a.newConnection();
    // The same kind of fault is reported again, since the memory of what was reported lasts for
    // one connection.
    r.feed("*  z\n", 2);
    QCOMPARE(r.reports.size(), 2);
  }

  // A client that never pauses cannot hold an epoch open or pile up lines.
  void boundsCloseAnEpoch() {
    Rig r;
    r.feed(kHeader, 0);
    qint64 t = 0;
    // The factor 2 only ends the loop if the bound fails. The feed at kMaxEpochMs closes the
    // epoch, and t is raised by 2 once more before the condition is tested, hence the value
    // expected below.
    for (; t < 2 * t_epochAssembler::kMaxEpochMs && r.epochs.empty(); t += 2) {
      r.feed(kG02, t);  // a line every 2 ms: never a pause as long as the grace
    }
    QCOMPARE(r.epochs.size(), size_t(1));
    QCOMPARE(t, t_epochAssembler::kMaxEpochMs + 2);
    QCOMPARE(r.epochs[0].sats.size(), size_t(1));

    Rig many;
    many.feed(kHeader, 0);
    QByteArray burst;
    for (int i = 0; i < t_epochAssembler::kMaxEpochLines + 10; ++i) {
      // Velocity lines carry nothing for the epoch but count towards its line limit. G02 goes in
      // front of them so that the epoch has a satellite to deliver when the limit closes it.
      burst += "VG02 0 0 0 0\n";
    }
    many.feed(kG02 + burst, 0);
    QVERIFY(!many.a.epochOpen());
    QCOMPARE(many.epochs.size(), size_t(1));
    QCOMPARE(many.reports.size(), 1);
  }

  void overlongLineDropped() {
    Rig r;
    r.feed(kHeader, 0);
    r.feed(QByteArray(t_epochAssembler::kMaxLineBytes + 100, 'P'), 1);
    // The x bytes are still the tail of the overlong line, so they are skipped up to the line end
    // without a second report, and G02 after it is read normally.
    r.feed(QByteArray(5000, 'x') + "\n" + kG02, 2);
    r.a.advance(100);
    QCOMPARE(r.epochs.size(), size_t(1));
    QCOMPARE(prns(r.epochs[0]), QByteArray("G02"));
    QCOMPARE(r.reports.size(), 1);
    QVERIFY(r.reports[0].contains("Line longer than 4096 bytes dropped"));
  }

  // Random bytes before a good header must not change that epoch's time.
  void junkBeforeHeader() {
    Rig r;
    QByteArray junk(4000, '\0');
    // The fixed seed gives the same bytes in every run. They range from 1 to 255, without NUL, and
    // line feeds become blanks, so the junk is one line of 4000 bytes, just below the 4096 at
    // which it would be dropped for its length.
    std::mt19937 rng(3);
    for (char& c : junk) {
      c = char(rng() % 255 + 1);
      if (c == '\n') {
        c = ' ';
      }
    }
    r.feed(junk + "\n" + kHeader + kG02, 0);
    r.a.advance(100);
    QCOMPARE(r.epochs.size(), size_t(1));
    QCOMPARE(r.epochs[0].time.week, 1505);
    QCOMPARE(r.epochs[0].time.sow, 601780.0);
  }
};

QTEST_GUILESS_MAIN(tst_epochassembler)
#include "tst_epochassembler.moc"
