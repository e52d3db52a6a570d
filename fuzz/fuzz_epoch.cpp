// Fuzz target: the clocks-and-orbits input epochs. The input is taken as the bytes a
// client sends, in segments whose sizes and arrival times the first bytes choose; they
// go through the engine's own framing (t_epochAssembler) and each completed epoch
// through t_vro::processEpoch of an engine that holds a few broadcast ephemerides, with two
// file-only streams (the second transformed to ETRF2000) writing to /dev/null and
// both product writers writing into a temporary folder. The engine thread is not
// started; no socket is connected.
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>

#include "ephemeris.h"
#include "epochassembler.h"
#include "fuzzinput.h"
#include "vro.h"
#include "vroidentity.h"
#include "vrotime.h"

namespace {

// Product files are removed every this many inputs, so that a long run does not fill
// the disk with files named after random epochs.
constexpr int kCleanEveryRuns = 512;

// The completed example records, moved to 2008-11-15 (week 1505): the GPS record has
// TOC/TOE 22:00 (597600 s), the GLONASS record the reference epoch 23:15:00.
const char* const kGpsRecord[] = {
    "G02 2008 11 15 22 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00\n",
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01\n",
    "    -3.32643507840e-06  1.39143559157e-02  5.04780593054e-06  5.15381674568e+03\n",
    "     5.97600000000e+05 -5.28945540901e-08 -3.26838075340e-02 -1.43171681837e-07\n",
    "     9.68698045199e-01  2.30469909635e+02 -1.30607539470e+00 -6.51071937394e-09\n",
    "    -1.29639063108e-10  0.00000000000e+00  1.50500000000e+03  0.00000000000e+00\n",
    "     2.00000000000e+00  0.00000000000e+00 -1.07102096081e-08  1.10000000000e+01\n",
    "     0.00000000000e+00  4.00000000000e+00\n",
};
const char* const kGloRecord[] = {
    "R04 2008 11 15 23 15 00  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04\n",
    "    -1.76267827148e+04 -4.64202880859e-01  9.31322574615e-10  0.00000000000e+00\n",
    "    -1.79631489258e+04 -3.41343879700e-01  1.86264514923e-09  6.00000000000e+00\n",
    "    -4.20270556641e+03  3.50097942352e+00 -2.79396772385e-09  0.00000000000e+00\n",
};
// The same orbits under other identifiers, so that epochs can name several satellites.
const char* const kGpsPrns[] = {"G02", "G05", "G13", "G31"};
const char* const kGloPrns[] = {"R04", "R21"};

template <size_t N>
t_eph* makeRecord(t_eph* eph, const char* const (&lines)[N], const char* prn) {
  QStringList record;
  for (const char* line : lines) {
    record.append(QString::fromLatin1(line));
  }
  record[0] = QString::fromLatin1(prn) + record[0].mid(3);
  eph->read(record);
  return eph;
}

struct Fixture {
  QTemporaryDir config;
  QTemporaryDir products;
  t_vro* vro = nullptr;
  int runs = 0;
};

Fixture& fixture() {
  static Fixture* f = [] {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "fuzz_epoch";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    auto* fx = new Fixture;
    // A settings store of its own, before anything opens one.
    qputenv("XDG_CONFIG_HOME", fx->config.path().toLocal8Bit());
    vroSetApplicationIdentity();
    {
      QSettings settings;
      settings.clear();
      settings.setValue(QStringLiteral("clkPort"), QStringLiteral("0"));
      settings.setValue(QStringLiteral("ephHost"), QStringLiteral("127.0.0.1"));
      settings.setValue(QStringLiteral("ephPort"), QStringLiteral("0"));
      settings.setValue(QStringLiteral("outFile_1"), QStringLiteral("/dev/null"));
      settings.setValue(QStringLiteral("outFile_2"), QStringLiteral("/dev/null"));
      settings.setValue(QStringLiteral("refSys_2"), QStringLiteral("ETRF2000"));
      settings.setValue(QStringLiteral("rnxPath"), fx->products.filePath(QStringLiteral("rnx")));
      settings.setValue(QStringLiteral("rnxIntr"), QStringLiteral("15 min"));
      settings.setValue(QStringLiteral("sp3Path"), fx->products.filePath(QStringLiteral("sp3")));
      settings.setValue(QStringLiteral("sp3Intr"), QStringLiteral("1 hour"));
      settings.setValue(QStringLiteral("sp3Sampl"), 0);
      settings.sync();
    }
    QDir().mkpath(fx->products.filePath(QStringLiteral("rnx")));
    QDir().mkpath(fx->products.filePath(QStringLiteral("sp3")));
    fx->vro = new t_vro(vroReadConfig(QSettings()), nullptr);
    for (const char* prn : kGpsPrns) {
      fx->vro->addEphemeris(std::unique_ptr<t_eph>(makeRecord(new t_ephGPS, kGpsRecord, prn)), 640);
    }
    for (const char* prn : kGloPrns) {
      fx->vro->addEphemeris(std::unique_ptr<t_eph>(makeRecord(new t_ephGlo, kGloRecord, prn)), 320);
    }
    VRO_FUZZ_CHECK(fx->vro->ephStoreSize() == int(std::size(kGpsPrns) + std::size(kGloPrns)));
    return fx;
  }();
  return *f;
}

void cleanProducts(Fixture& f) {
  for (const QString& sub : {QStringLiteral("rnx"), QStringLiteral("sp3")}) {
    QDir dir(f.products.filePath(sub));
    for (const QString& name : dir.entryList(QDir::Files)) {
      dir.remove(name);  // an open file goes on being written, unlinked
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  if (++f.runs % kCleanEveryRuns == 0) {
    cleanProducts(f);
  }

  // The first byte picks the segment size, the second the milliseconds between segments.
  if (size < 2) {
    return 0;
  }
  const size_t segment = size_t(data[0]) + 1;
  const qint64 stepMs = data[1] % 8;
  data += 2;
  size -= 2;

  t_epochAssembler assembler(
      nullptr, [&f](const t_epoch& epoch) { f.vro->processEpoch(epoch); }, nullptr);
  qint64 now = 0;
  for (size_t pos = 0; pos < size; pos += segment) {
    const size_t n = std::min(segment, size - pos);
    assembler.feed(reinterpret_cast<const char*>(data) + pos, qsizetype(n), now);
    now += stepMs;
    assembler.advance(now);
  }
  assembler.flush();
  return 0;
}
