// vro-gendata: writes a self-consistent set of inputs for the correction server: a RINEX 3
// navigation file, an SP3-c file of precise orbits and clocks, and the known differences
// between them as the server computes its corrections.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "generator.h"

namespace {

const char* const kDescription =
    "Data generator: writes a day of inputs for a full constellation (31 GPS and 24 GLONASS\n"
    "satellites by default) into the output folder:\n"
    "  vrogen_YYYYDDD.rnx        RINEX 3.04 navigation file of broadcast records in the form\n"
    "                            the server reads (GPS 8 lines, GLONASS 4 lines, GLONASS\n"
    "                            epochs in GPS time, marked by the header comment \"GLONASS\n"
    "                            EPOCHS IN GPS TIME\"); GPS TOC every 2 h, transmission time\n"
    "                            TOC - 7182 s, IODE changing by one at every update; GLONASS\n"
    "                            tb every 30 min at a quarter past and to the hour (UTC);\n"
    "  vrogen_YYYYDDD.sp3        SP3-c precise orbits and clocks (GPS time) every --interval s;\n"
    "  vrogen_YYYYDDD_truth.txt  the differences precise minus broadcast, as the server\n"
    "                            computes its corrections.\n"
    "\n"
    "Orbits: GPS in 6 planes (a 26560 km, i 55 deg, e up to 0.02) as Keplerian elements with\n"
    "harmonic terms; GLONASS in 3 planes of 8 slots (a 25510 km, i 64.8 deg) as state vectors\n"
    "[km, km/s, km/s^2] integrated as the server does. Every satellite has one smooth master\n"
    "orbit and clock. The precise orbit is the master plus a known error: a bias and a\n"
    "sinusoid in radial, along-track and cross-track (decimetres to a metre, periods of 3 to\n"
    "12 h) and in the clock (a few decimetres). Each broadcast record is the master referred\n"
    "to its own epoch, moved off it by decimetres and quantised to the broadcast resolution,\n"
    "so the precise orbit stays continuous across broadcast updates while the corrections\n"
    "jump as real ones do. The record parameters and error models come from --seed.\n"
    "\n"
    "Truth rows (one per satellite, epoch and record, every --truth-every epochs):\n"
    "  week sow sat iod current clock radial along cross ref_week ref_sow\n"
    "clock = (precise - broadcast clock) * 299792458 m; radial, along, cross = the difference\n"
    "precise minus broadcast position projected on r/|r|, v/|v| and r x v/|r x v| of the\n"
    "broadcast position and velocity; precise values are those written in the SP3 file.\n"
    "current = 1 for the record on the air at the epoch when vro-replayeph releases the\n"
    "records with its default rule (GPS at the transmission time, GLONASS at tb - 900 s);\n"
    "rows with current = 0 are written for the neighbouring record within --truth-margin\n"
    "seconds of a change, so that a server that receives a record a little early or late\n"
    "still finds its IOD. The header lists the error model of every satellite.";

int fail(const QString& message) {
  std::fprintf(stderr, "vro-gendata: %s\n", qPrintable(message));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-gendata"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  const GenOptions defaults;
  const QCommandLineOption dateOpt(
      QStringLiteral("date"),
      QStringLiteral("GPS day of the data, YYYY-MM-DD (default 2009-04-01)."),
      QStringLiteral("DATE"), defaults.date.toString(Qt::ISODate));
  const QCommandLineOption hoursOpt(
      QStringLiteral("hours"), QStringLiteral("Hours of precise epochs from 00:00 (default 24)."),
      QStringLiteral("H"), QStringLiteral("24"));
  const QCommandLineOption intervalOpt(
      QStringLiteral("interval"), QStringLiteral("Seconds between precise epochs (default 5)."),
      QStringLiteral("S"), QStringLiteral("5"));
  const QCommandLineOption outOpt(QStringLiteral("out"),
                                  QStringLiteral("Output folder (default: the current one)."),
                                  QStringLiteral("DIR"), QStringLiteral("."));
  const QCommandLineOption seedOpt(QStringLiteral("seed"),
                                   QStringLiteral("Seed of the random parameters (default 1)."),
                                   QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption gpsOpt(QStringLiteral("gps"),
                                  QStringLiteral("Number of GPS satellites, 0 to 32 (default 31)."),
                                  QStringLiteral("N"), QStringLiteral("31"));
  const QCommandLineOption gloOpt(
      QStringLiteral("glo"), QStringLiteral("Number of GLONASS satellites, 0 to 24 (default 24)."),
      QStringLiteral("N"), QStringLiteral("24"));
  const QCommandLineOption marginOpt(
      QStringLiteral("truth-margin"),
      QStringLiteral("Seconds around a broadcast change with rows of both records (default 300)."),
      QStringLiteral("S"), QStringLiteral("300"));
  const QCommandLineOption everyOpt(
      QStringLiteral("truth-every"),
      QStringLiteral("Write truth rows every N-th epoch (default 1)."), QStringLiteral("N"),
      QStringLiteral("1"));
  parser.addOptions(
      {dateOpt, hoursOpt, intervalOpt, outOpt, seedOpt, gpsOpt, gloOpt, marginOpt, everyOpt});
  parser.process(app);
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument %1 (see --help)")
                    .arg(parser.positionalArguments().first()));
  }

  GenOptions o;
  bool ok = false;
  o.date = QDate::fromString(parser.value(dateOpt), Qt::ISODate);
  if (!o.date.isValid()) return fail(QStringLiteral("--date needs YYYY-MM-DD"));
  o.hours = parser.value(hoursOpt).toDouble(&ok);
  if (!ok || !(o.hours > 0.0) || o.hours > 24.0 * 31)
    return fail(QStringLiteral("--hours needs a positive number"));
  o.interval = parser.value(intervalOpt).toDouble(&ok);
  if (!ok || !(o.interval > 0.0)) return fail(QStringLiteral("--interval needs a positive number"));
  o.outDir = parser.value(outOpt);
  o.seed = parser.value(seedOpt).toULongLong(&ok);
  if (!ok) return fail(QStringLiteral("--seed needs a non-negative integer"));
  o.gps = parser.value(gpsOpt).toInt(&ok);
  if (!ok || o.gps < 0 || o.gps > 32) return fail(QStringLiteral("--gps needs 0 to 32"));
  o.glo = parser.value(gloOpt).toInt(&ok);
  if (!ok || o.glo < 0 || o.glo > 24) return fail(QStringLiteral("--glo needs 0 to 24"));
  if (o.gps + o.glo == 0) return fail(QStringLiteral("no satellites"));
  o.truthMargin = parser.value(marginOpt).toDouble(&ok);
  if (!ok || o.truthMargin < 0.0) return fail(QStringLiteral("--truth-margin needs a number >= 0"));
  o.truthEvery = parser.value(everyOpt).toInt(&ok);
  if (!ok || o.truthEvery < 1) return fail(QStringLiteral("--truth-every needs a number >= 1"));

  GenSummary s;
  QString error;
  if (!generateData(o, s, error)) return fail(error);
  std::printf("%s: %d GPS and %d GLONASS records\n", qPrintable(s.navFile), s.gpsRecords,
              s.gloRecords);
  std::printf("%s: %d epochs of %d satellites\n", qPrintable(s.sp3File), s.epochs, o.gps + o.glo);
  std::printf("%s: %lld rows\n", qPrintable(s.truthFile), s.truthRows);
  std::printf(
      "current records: orbit components max %.3f m rms %.3f m, clock max %.3f m rms %.3f m\n",
      s.maxOrbitErr, s.rmsOrbitErr, s.maxClockErr, s.rmsClockErr);
  return 0;
}
