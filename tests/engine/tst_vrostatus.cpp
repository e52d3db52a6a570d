// The status document from the facts it is told, on an injected clock.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "vrostatus.h"

namespace {
// Tells a t_vroStatus about links, epochs, records and refusals through its note methods and
// compares the JSON document it builds from them. No engine or network takes part, and time stands
// still unless a test moves it, so ages, waits and stamps can be compared exactly. The document is
// asked for after the events, as it reflects the state and clock of that moment. Two tests go
// further: one turns the document into Prometheus text, the other writes a status file into a
// folder that comes and goes.
constexpr qint64 kUnixMsAtGpsZero = 315964800000;  // 1980-01-06 00:00:00 UTC
constexpr int kWeek = 1500;
// Week 1500 starts on Sunday 2008-10-05, and 86400 s is one day into it, hence Monday at midnight
// in GPS time.
constexpr double kSow = 86400.0;  // 2008-10-06 00:00:00 GPS
// GPS time ran 14 s ahead of UTC in 2008, so the system clock at that moment reads 2008-10-05
// 23:59:46 UTC, the stamp that lastRejected and countsOfTheInputs expect.
constexpr qint64 kGpsMinusUtc2008Ms = 14000;
// The system clock (UTC) at that GPS time.
const qint64 kEpochMs =
    kUnixMsAtGpsZero + (qint64(kWeek) * 604800 + qint64(kSow)) * 1000 - kGpsMinusUtc2008Ms;

t_linkState link(t_linkPhase phase, const QByteArray& reason = {}, const QByteArray& message = {},
                 qint64 nextAttemptMs = -1) {
  t_linkState state;
  state.phase = phase;
  state.reason = reason;
  state.message = message;
  state.nextAttemptMs = nextAttemptMs;
  return state;
}

// A name that is not in the document gives an empty object, whose values read as false, 0 or an
// empty string.
QJsonObject input(const QJsonObject& doc, const char* name) {
  return doc.value("inputs").toObject().value(name).toObject();
}

QJsonObject firstStream(const QJsonObject& doc) {
  return doc.value("streams").toArray().first().toObject();
}

// A status without files whose clock the test sets.
struct Rig {
  qint64 nowMs = kEpochMs;
  t_vroStatus status{QString(), QString()};
  Rig() {
    // The lambda reads nowMs through `this`, so a test moves time by assigning to it. For the same
    // reason a Rig must stay where it was built and not be copied.
    status.setClock([this] { return nowMs; });
  }
  void addUpload(int number, const QString& mountpoint) {
    status.addStream(t_statusStreamSetup{number, mountpoint, false, true});
  }
};
}  // namespace

// Lets the list travel through QVariant, which QFETCH and the test columns rely on. The macro has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<t_linkState>)

class tst_vrostatus : public QObject {
  Q_OBJECT

 private slots:
  // A row lists link states in the order they are reported. The connection counts as up when the
  // last of them is Open and no stop followed, while lastError outlives a successful reconnect, so
  // an operator can still see why the link was down.
  void ephemerisConnection_data() {
    QTest::addColumn<QList<t_linkState>>("states");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("lastError");
    const QByteArray refused = "Ephemeris server: Cannot connect (localhost:2101: refused)";
    const QByteArray lost = "Ephemeris server: Connection lost (localhost:2101: closed)";
    const t_linkState connecting = link(t_linkPhase::Connecting);
    const t_linkState open = link(t_linkPhase::Open);
    QTest::newRow("before any attempt") << QList<t_linkState>{} << false << false << QString();
    QTest::newRow("first attempt running")
        << QList<t_linkState>{connecting} << false << false << QString();
    QTest::newRow("first attempt refused")
        << QList<t_linkState>{connecting, link(t_linkPhase::Waiting, "refused", refused)} << false
        << false << QString(refused);
    QTest::newRow("opened") << QList<t_linkState>{connecting, open} << false << true << QString();
    QTest::newRow("lost after it opened")
        << QList<t_linkState>{connecting, open, link(t_linkPhase::Waiting, "closed", lost)} << false
        << false << QString(lost);
    QTest::newRow("back after an outage, the error kept")
        << QList<t_linkState>{connecting, link(t_linkPhase::Waiting, "refused", refused), open}
        << false << true << QString(refused);
    QTest::newRow("stopped while open")
        << QList<t_linkState>{connecting, open} << true << false << QString();
  }
  void ephemerisConnection() {
    QFETCH(QList<t_linkState>, states);
    QFETCH(bool, stop);
    Rig rig;
    for (const t_linkState& state : states) {
      rig.status.noteEphLink(state);
    }
    if (stop) {
      rig.status.noteStopping();
      rig.status.noteEphLink(link(t_linkPhase::Open));  // a late event changes nothing
    }
    const QJsonObject eph = input(rig.status.document(), "ephemeris");
    QTEST(eph.value("connected").toBool(), "connected");
    QTEST(eph.value("lastError").toString(), "lastError");
  }

  // The clock stands at kEpochMs, so a next attempt at kEpochMs + 7100 is 7.1 s away and shows as
  // "waiting 8 s", while one at kEpochMs - 1 is already due and shows as "idle". A stop overrides
  // the waiting state but keeps its error. A stream without upload says "no upload" even after a
  // stop.
  void streamState_data() {
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<t_linkState>("state");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lastError");
    const QByteArray refused = "Broadcaster: Connection refused (stream 1, host:2101)";
    QTest::newRow("record file only")
        << false << link(t_linkPhase::Idle) << false << "no upload" << QString();
    QTest::newRow("record file only, stopped")
        << false << link(t_linkPhase::Idle) << true << "no upload" << QString();
    QTest::newRow("no attempt yet")
        << true << link(t_linkPhase::Idle) << false << "idle" << QString();
    QTest::newRow("connecting") << true << link(t_linkPhase::Connecting) << false << "connecting"
                                << QString();
    QTest::newRow("logging in") << true << link(t_linkPhase::LoggingIn) << false << "logging in"
                                << QString();
    QTest::newRow("logged in") << true << link(t_linkPhase::Open) << false << "uploading"
                               << QString();
    QTest::newRow("waiting, seconds rounded up")
        << true << link(t_linkPhase::Waiting, "connection refused", refused, kEpochMs + 7100)
        << false << "waiting 8 s" << QString(refused);
    QTest::newRow("waiting over: due")
        << true << link(t_linkPhase::Waiting, "connection refused", refused, kEpochMs - 1) << false
        << "idle" << QString(refused);
    QTest::newRow("stopped keeps the last error")
        << true << link(t_linkPhase::Waiting, "connection refused", refused, kEpochMs + 4000)
        << true << "stopped" << QString(refused);
  }
  void streamState() {
    QFETCH(bool, uploads);
    QFETCH(t_linkState, state);
    QFETCH(bool, stop);
    Rig rig;
    rig.status.addStream(t_statusStreamSetup{1, uploads ? "M1" : "", true, uploads});
    rig.status.noteStreamLink(1, state);
    rig.status.noteStreamLink(7, link(t_linkPhase::Open));  // no such stream: ignored
    if (stop) {
      rig.status.noteStopping();
    }
    const QJsonArray streams = rig.status.document().value("streams").toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject s = streams.first().toObject();
    QCOMPARE(s.value("messages").toString(), QStringLiteral("RTCM-SSR"));
    QTEST(s.value("state").toString(), "text");
    QTEST(s.value("lastError").toString(), "lastError");
  }

  void epochAndFigures() {
    Rig rig;
    // Stream 2 is added before stream 1, so the checks can tell the order of set-up from the order
    // of the numbers.
    rig.addUpload(2, "M2");
    rig.addUpload(1, "M1");
    QCOMPARE(input(rig.status.document(), "clocks").value("lastEpochAgeSeconds").isNull(), true);
    t_statusEpoch epoch{t_gpsTime{kWeek, kSow + 0.25}, {}, 3};
    epoch.streams.push_back(t_statusStreamEpoch{1, {{'G', 30}, {'R', 20}}, {500, 1, 0}});
    epoch.streams.push_back(t_statusStreamEpoch{2, {{'E', 9}}, {0, 0, 1}});
    rig.status.noteEpoch(epoch);
    rig.nowMs = kEpochMs + 1750;
    // Frames of a queued epoch go out after the epoch was processed.
    rig.status.noteStreamFigures(2, t_statusStreamFigures{120, 1, 1});

    const QJsonObject doc = rig.status.document();
    const QJsonObject clocks = input(doc, "clocks");
    QCOMPARE(clocks.value("epochs").toInt(), 1);
    QCOMPARE(clocks.value("linesLate").toInt(), 3);
    // The epoch is given in GPS time, so there is no Z and no shift by 14 s, and the quarter
    // second is cut off.
    QCOMPARE(clocks.value("lastEpoch").toString(), QStringLiteral("2008-10-06T00:00:00"));
    // The clock was moved on by 1.75 s and the epoch lies 0.25 s after kSow, which leaves 1.5 s.
    // Both have to be brought to one time scale first, or the age would be 14 s off.
    QCOMPARE(clocks.value("lastEpochAgeSeconds").toDouble(), 1.5);
    const QJsonArray streams = doc.value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    const QJsonObject m2 = streams[0].toObject();  // in the order they were set up
    QCOMPARE(m2.value("mountpoint").toString(), QStringLiteral("M2"));
    QCOMPARE(m2.value("bytes").toInt(), 120);
    QCOMPARE(m2.value("epochsSent").toInt(), 1);
    // Figures are running totals that replace the earlier ones and are not added up. Stream 2 had
    // one dropped epoch from noteEpoch and is told one again by noteStreamFigures; the result is
    // 1, not 2, while the bytes go from 0 to 120.
    QCOMPARE(m2.value("epochsDropped").toInt(), 1);
    QCOMPARE(m2.value("satellitesLastEpoch").toObject().value("Galileo").toInt(), 9);
    QCOMPARE(m2.value("satellitesLastEpoch").toObject().value("GPS").toInt(), 0);
    const QJsonObject m1 = streams[1].toObject();
    QCOMPARE(m1.value("satellitesLastEpoch").toObject().value("GPS").toInt(), 30);
    QCOMPARE(m1.value("satellitesLastEpoch").toObject().value("GLONASS").toInt(), 20);
    QCOMPARE(m1.value("bytes").toInt(), 500);

    // At stop the figures stay and nothing is connected.
    rig.status.noteClient(true);
    rig.status.noteStopping();
    // Comes after the stop and must not bring the connection back; the figures noted earlier stay
    // readable.
    rig.status.noteClient(true);
    const QJsonObject last = rig.status.document();
    QCOMPARE(input(last, "clocks").value("connected").toBool(), false);
    QCOMPARE(firstStream(last).value("state").toString(), QStringLiteral("stopped"));
    QCOMPARE(firstStream(last).value("bytes").toInt(), 120);
  }

  // The age is counted from the last epoch if there was one, otherwise from the clock. A reference
  // 3600 s before the clock is 3600 s old without an epoch, but 3500 s against an epoch 100 s
  // earlier. A reference 7200 s ahead gives -100 - 7200 = -7300. With nothing stored the age is
  // null, not 0.
  void storeAge_data() {
    QTest::addColumn<bool>("any");
    QTest::addColumn<double>("referenceOffsetS");  // oldest record's reference - clock
    QTest::addColumn<bool>("epoch");               // an epoch 100 s before the clock
    QTest::addColumn<QJsonValue>("age");
    QTest::newRow("nothing stored") << false << 0.0 << false << QJsonValue();
    QTest::newRow("nothing stored, after an epoch") << false << 0.0 << true << QJsonValue();
    QTest::newRow("before the first epoch: the clock")
        << true << -3600.0 << false << QJsonValue(3600.0);
    QTest::newRow("after an epoch: the epoch") << true << -3600.0 << true << QJsonValue(3500.0);
    QTest::newRow("reference ahead: negative") << true << 7200.0 << true << QJsonValue(-7300.0);
  }
  void storeAge() {
    QFETCH(bool, any);
    QFETCH(double, referenceOffsetS);
    QFETCH(bool, epoch);
    Rig rig;
    // The clock's moment as GPS seconds since 1980-01-06: 1500 * 604800 + 86400 = 907286400. The
    // injected clock gives UTC, so an age of exactly 3600 needs the 14 s to be taken into account.
    const double nowS = double(kWeek) * 604800 + kSow;
    if (epoch) {
      rig.status.noteEpoch(t_statusEpoch{t_gpsTime{kWeek, kSow - 100.0}, {}});
    }
    t_statusStore store;
    if (any) {
      store.satellites = {{'G', 31}, {'C', 2}};
      store.any = true;
      store.oldestReferenceS = nowS + referenceOffsetS;
    }
    rig.status.noteStore(store);
    const QJsonObject doc = rig.status.document().value("ephemerisStore").toObject();
    QTEST(doc.value("oldestRecordAgeSeconds"), "age");
    QCOMPARE(doc.value("satellites").toObject().value("GPS").toInt(), any ? 31 : 0);
    QCOMPARE(doc.value("satellites").toObject().value("BeiDou").toInt(), any ? 2 : 0);
  }

  void lastRejected_data() {
    QTest::addColumn<int>("kind");  // 0 client, 1 record
    QTest::addColumn<QByteArray>("who");
    QTest::addColumn<QByteArray>("why");
    QTest::addColumn<QString>("what");
    QTest::newRow("client") << 0 << QByteArray("192.0.2.7") << QByteArray()
                            << "client 192.0.2.7 not allowed";
    QTest::newRow("record") << 1 << QByteArray("G05") << QByteArray("week out of range")
                            << "record of G05: week out of range";
    // Without a satellite name the text falls back from "record of ..." to "line", so no blank
    // name appears in it.
    QTest::newRow("line without a satellite")
        << 1 << QByteArray() << QByteArray("overlong line") << "line: overlong line";
  }
  void lastRejected() {
    QFETCH(int, kind);
    QFETCH(QByteArray, who);
    QFETCH(QByteArray, why);
    Rig rig;
    if (kind == 0) {
      rig.status.noteClientRefused(who);
    } else {
      rig.status.noteRecordRefused(who, why);
    }
    const QJsonObject rejected = rig.status.document().value("lastRejected").toObject();
    QTEST(rejected.value("what").toString(), "what");
    QCOMPARE(rejected.value("at").toString(), QStringLiteral("2008-10-05T23:59:46Z"));
  }

  void countsOfTheInputs() {
    Rig rig;
    rig.status.noteClient(true);
    rig.status.noteInputBytes(100);
    rig.status.noteInputBytes(23);
    rig.status.noteInputProblem("Clocks & orbits port: Epoch header that does not read dropped");
    // The flag says whether the record was stored. Both records count in number and bytes, 600 +
    // 300 = 900, but just the first one in recordsStored.
    rig.status.noteRecord(600, true);
    rig.status.noteRecord(300, false);
    // Every call counts one satellite epoch, and the flag adds a record as well: two calls with
    // one true give 2 epochs and 1 record, so a record that stays past its validity is not counted
    // again each epoch.
    rig.status.notePastValidity('R', true);
    rig.status.notePastValidity('R', false);
    const QJsonObject doc = rig.status.document();
    const QJsonObject clocks = input(doc, "clocks");
    QCOMPARE(clocks.value("connected").toBool(), true);
    QCOMPARE(clocks.value("bytes").toInt(), 123);
    QCOMPARE(clocks.value("lastError").toString(),
             QStringLiteral("Clocks & orbits port: Epoch header that does not read dropped"));
    const QJsonObject eph = input(doc, "ephemeris");
    QCOMPARE(eph.value("records").toInt(), 2);
    QCOMPARE(eph.value("recordsStored").toInt(), 1);
    QCOMPARE(eph.value("bytes").toInt(), 900);
    const QJsonObject past = doc.value("pastValidity").toObject();
    QCOMPARE(past.value("records").toObject().value("GLONASS").toInt(), 1);
    QCOMPARE(past.value("satelliteEpochs").toObject().value("GLONASS").toInt(), 2);
    QCOMPARE(past.value("satelliteEpochs").toObject().value("GPS").toInt(), 0);
    // The start stamp follows the injected clock, although Rig sets that clock after the status
    // object was built.
    QCOMPARE(doc.value("start").toString(), QStringLiteral("2008-10-05T23:59:46Z"));
  }

  void prometheusFromTheDocument() {
    Rig rig;
    // Quote, backslash and line feed are the characters that Prometheus label values need escaped;
    // a raw line feed would break the sample in two.
    rig.addUpload(1, "M\"1\\x\ny");
    rig.addUpload(2, "M2");
    rig.status.noteStreamLink(1, link(t_linkPhase::Open));
    rig.status.noteStreamLink(2, link(t_linkPhase::Connecting));
    t_statusEpoch epoch{t_gpsTime{kWeek, kSow}, {}};
    epoch.streams.push_back(t_statusStreamEpoch{1, {{'G', 3}}, {10, 1, 0}});
    rig.status.noteEpoch(epoch);
    const QByteArray text = t_vroStatus::prometheusText(rig.status.document());
    const QByteArray labels = "stream=\"1\",mountpoint=\"M\\\"1\\\\x\\ny\"";
    QVERIFY(text.contains("vro_stream_uploading{" + labels + "} 1\n"));
    QVERIFY(text.contains("vro_stream_uploading{stream=\"2\",mountpoint=\"M2\"} 0\n"));
    QVERIFY(text.contains("vro_stream_satellites{" + labels + ",system=\"GPS\"} 3\n"));
    QVERIFY(text.contains("vro_input_last_epoch_age_seconds 0\n"));
    QVERIFY(text.contains("vro_input_lines_late_total 0\n"));
    QVERIFY(text.contains("vro_ephemeris_connected 0\n"));
    // No record: the age is left out, not written as a number.
    QVERIFY(!text.contains("vro_ephemeris_oldest_record_age_seconds"));
    // Each family once, with its HELP and TYPE before its samples.
    QSet<QByteArray> families;
    QByteArray current;
    // Walks the text with the family named by the last HELP line in `current`. A second HELP for a
    // family fails, and so does a sample whose name does not start with that family, for instance
    // one written ahead of its header. Other comment lines are passed over. The check after the
    // loop makes sure that families were found.
    for (const QByteArray& line : text.split('\n')) {
      if (line.startsWith("# HELP ")) {
        current = line.split(' ').value(2);
        QVERIFY2(!families.contains(current), current.constData());
        families.insert(current);
      } else if (!line.isEmpty() && !line.startsWith('#')) {
        QVERIFY2(line.startsWith(current), line.constData());
      }
    }
    QVERIFY(families.contains("vro_stream_satellites"));
  }

  void writeFailureToldOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent folder does not exist yet, so writing fails until mkpath creates it below.
    const QString blocked = dir.filePath("missing/status.json");
    QList<QByteArray> told;
    {
      // The callback holds a reference to `told`, which is declared outside the block and so
      // outlives the status object.
      t_vroStatus status(blocked, QString(), [&told](const QByteArray& msg) { told.append(msg); });
      status.write();
      // The second failure in a row adds no message, so a status written again and again does not
      // flood the log. The successful write further down ends that silence.
      status.write();
      QCOMPARE(told.size(), 1);
      QVERIFY(told.first().startsWith("Status file: Cannot write " + blocked.toLocal8Bit()));
      QVERIFY(QDir().mkpath(dir.filePath("missing")));
      status.write();  // it works again ...
      QVERIFY(QFile::exists(blocked));
      QVERIFY(QDir(dir.filePath("missing")).removeRecursively());
      status.write();  // ... so a new failure is told again
      QCOMPARE(told.size(), 2);
    }
  }
};

QTEST_GUILESS_MAIN(tst_vrostatus)
#include "tst_vrostatus.moc"
