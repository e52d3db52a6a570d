// The pass over one epoch without sockets or files: what it gives every stream, the
// product files and the log, from a store and the streams' options.
#include <QtTest>
#include <memory>

#include "ephstore.h"
#include "epochpass.h"
#include "examplerecord.h"
#include "vrosettings.h"

using namespace examplerecord;

namespace {
// A stream without record file and broadcaster.
std::unique_ptr<t_stream> stream(int number, bool ssr, bool trafo) {
  t_streamConfig config;
  config.number = number;
  config.ssr = ssr;
  config.trafo = trafo;
  return t_stream::create(config, false, nullptr);
}

// An epoch `hours` after the example record's, with the precise state of each satellite
// named 1 m off the broadcast state of the example record.
t_epoch epochAt(double hours, const QList<QByteArray>& prns) {
  t_epoch epoch;
  epoch.time = t_gpsTime{kWeek, kRecordSow}.plus(hours * kHour);
  std::unique_ptr<t_eph> eph = gpsRecord(QStringLiteral("G05"), 0.0);
  t_ephState st;
  eph->evaluate(epoch.time, st);
  for (const QByteArray& prn : prns) {
    t_preciseSat sat;
    std::copy_n(prn.constData(), 3, sat.prn.begin());
    for (int ii = 0; ii < 3; ++ii) {
      sat.xyz[ii] = st.xyz[ii] + 1.0;
    }
    sat.clk = st.clk + 1e-9;
    epoch.sats.push_back(sat);
  }
  return epoch;
}

int lineCount(const QByteArray& lines) { return int(lines.count('\n')); }
}  // namespace

class tst_epochpass : public QObject {
  Q_OBJECT

 private slots:
  void streamsAndProducts();
  void pastValidityReportedOnce();
  void framesOnlyWhileUploading_data();
  void framesOnlyWhileUploading();
};

// Every stream gets its lines, the satellites with a record go to the product files, and a
// satellite without a record is left out of both.
void tst_epochpass::streamsAndProducts() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  QCOMPARE(store.add(gpsRecord(QStringLiteral("G05"), 0.0)).verdict, t_ephStore::t_verdict::Stored);
  std::unique_ptr<t_stream> plain = stream(1, false, false);
  std::unique_ptr<t_stream> etrf = stream(2, false, true);
  const std::vector<t_stream*> streams{plain.get(), etrf.get()};
  const std::vector<t_streamLink> links(2);
  t_epochPass pass(-1);
  t_epochOutputs out;

  const t_epoch first = epochAt(0.5, {"G05", "G07"});
  pass.run(first, store, streams, links, out);
  QCOMPARE(out.streams.size(), size_t(2));
  for (const t_streamOutput& s : out.streams) {
    QCOMPARE(lineCount(s.lines), 1);
    QVERIFY(s.lines.contains(" G05 "));
    QVERIFY(s.frames.isEmpty());
  }
  QVERIFY(out.streams[0].lines != out.streams[1].lines);  // ETRF2000 moves the orbit
  QCOMPARE(out.products.size(), size_t(1));
  QCOMPARE(QByteArray(out.products[0]->prn.data()), QByteArray("G05"));
  QCOMPARE(out.productSystems, QByteArray("GR"));
  QVERIFY(out.messages.isEmpty());
  QCOMPARE(out.ctx.spacing, 0.0);
  QCOMPARE(store.latestEpoch(), first.time.seconds());

  pass.run(epochAt(0.5 + 30.0 / kHour, {"G05"}), store, streams, links, out);
  QCOMPARE(out.ctx.spacing, 30.0);
  QCOMPARE(lineCount(out.streams[0].lines), 1);  // the buffers start afresh every epoch
}

// A record past its validity leaves the satellite out of every stream; the log hears of
// it once, the status every epoch.
void tst_epochpass::pastValidityReportedOnce() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  store.add(gpsRecord(QStringLiteral("G05"), 0.0));
  std::unique_ptr<t_stream> legacy = stream(1, false, false);
  std::unique_ptr<t_stream> standard = stream(2, true, false);
  const std::vector<t_stream*> streams{legacy.get(), standard.get()};
  const std::vector<t_streamLink> links(2);
  t_epochPass pass(-1);
  t_epochOutputs out;
  const double past = recordValiditySeconds('G') / kHour + 1.0;  // [h]
  for (int epoch = 0; epoch < 2; ++epoch) {
    pass.run(epochAt(past + epoch * 30.0 / kHour, {"G05"}), store, streams, links, out);
    QCOMPARE(out.messages.size(), epoch == 0 ? 1 : 0);
    if (epoch == 0) {
      QVERIFY2(out.messages[0].contains("G05 record of 2008-07-22 12:00:00 is beyond its validity"),
               out.messages[0].constData());
    }
    QCOMPARE(out.pastValidity.size(), size_t(1));
    QCOMPARE(out.pastValidity[0].first, 'G');
    QCOMPARE(out.pastValidity[0].second, epoch == 0);
    for (const t_streamOutput& s : out.streams) {
      QVERIFY(s.lines.isEmpty());
    }
    QCOMPARE(out.products.size(), size_t(1));  // the precise state is still a product
  }
}

void tst_epochpass::framesOnlyWhileUploading_data() {
  QTest::addColumn<bool>("ssr");
  QTest::addColumn<bool>("uploading");
  QTest::newRow("legacy, no broadcaster") << false << false;
  QTest::newRow("legacy, broadcaster") << false << true;
  QTest::newRow("standard, no broadcaster") << true << false;
  QTest::newRow("standard, broadcaster") << true << true;
}

// Frames are encoded for a stream with a broadcaster only; its lines are written either way.
void tst_epochpass::framesOnlyWhileUploading() {
  QFETCH(bool, ssr);
  QFETCH(bool, uploading);
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  store.add(gpsRecord(QStringLiteral("G05"), 0.0));
  std::unique_ptr<t_stream> s = stream(1, ssr, false);
  t_streamLink link;
  link.uploading = uploading;
  t_epochPass pass(-1);
  t_epochOutputs out;
  pass.run(epochAt(0.5, {"G05"}), store, {s.get()}, {link}, out);
  QCOMPARE(lineCount(out.streams[0].lines), 1);
  QCOMPARE(!out.streams[0].frames.isEmpty(), uploading);
}

QTEST_GUILESS_MAIN(tst_epochpass)
#include "tst_epochpass.moc"
