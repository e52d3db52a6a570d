// vro-gendata: writes a self-consistent set of inputs for the correction server: a RINEX 3
// navigation file, an SP3-c file of precise orbits and clocks, and the known differences
// between them as the server computes its corrections.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>

#include "generator.h"
#include "toolscli.h"

namespace {

// The adjacent literals join into one string, so a line break appears in the help only where a \n
// stands. The text is read with fromLatin1 in main, which means any character outside Latin-1
// would come out wrong. It repeats defaults such as 31 GPS and 24 GLONASS satellites, which have
// to be changed together with the options below.
const char* const kDescription =
    "Data generator: writes a day of inputs for a full constellation (31 GPS and 24 GLONASS\n"
    "satellites by default; with --systems GREC also 24 Galileo and 30 BeiDou) into the\n"
    "output folder:\n"
    "  vrogen_YYYYDDD.rnx        RINEX 3.04 navigation file of broadcast records in the form\n"
    "                            the server reads (8 lines, GLONASS 4 lines, GLONASS epochs\n"
    "                            in GPS time, marked by the header comment \"GLONASS EPOCHS IN\n"
    "                            GPS TIME\"; BeiDou epochs in BDT); GPS TOC every 2 h,\n"
    "                            transmission time TOC - 7182 s, IODE changing by one at every\n"
    "                            update; GLONASS tb every 30 min at a quarter past and to the\n"
    "                            hour (UTC); Galileo (I/NAV) TOC every 10 min, transmission\n"
    "                            TOC - 590 s, a new IODnav each time; BeiDou TOC every hour of\n"
    "                            BDT, transmission TOC - 3590 s, AODE counting modulo 32;\n"
    "  vrogen_YYYYDDD.sp3        SP3-c (SP3-d beyond 85 satellites) precise orbits and clocks\n"
    "                            (GPS time) every --interval s;\n"
    "  vrogen_YYYYDDD_truth.txt  the differences precise minus broadcast, as the server\n"
    "                            computes its corrections in both message sets.\n"
    "\n"
    "Orbits: GPS in 6 planes (a 26560 km, i 55 deg, e up to 0.02) and Galileo in 3 planes of 8\n"
    "(a 29600 km, i 56 deg) as Keplerian elements with harmonic terms; BeiDou C01-C05\n"
    "geostationary (plain ellipses fixed in inertial space, written in the tilted frame of\n"
    "their records), C06-C10, C13, C16 inclined geosynchronous (i 55 deg), the others medium\n"
    "orbits (a 27906 km, i 55 deg); GLONASS in 3 planes of 8 slots (a 25510 km, i 64.8 deg) as\n"
    "state vectors [km, km/s, km/s^2] integrated as the server's legacy model does (no\n"
    "luni-solar forces: the records' accelerations are small noise). Every satellite has one\n"
    "smooth master orbit and clock. The precise orbit is the master plus a known error: a bias\n"
    "and a sinusoid in radial, along-track and cross-track (decimetres to a metre, periods of 3\n"
    "to 12 h) and in the clock (a few decimetres). Each broadcast record is the master referred\n"
    "to its own epoch, moved off it by decimetres and quantised to the broadcast resolution,\n"
    "so the precise orbit stays continuous across broadcast updates while the corrections\n"
    "jump as real ones do. The record parameters and error models come from --seed.\n"
    "Precise clocks follow the IGS convention: no periodic relativistic term (the master\n"
    "clock minus F e sqrt(A) sin E; GLONASS: plus 2 r.v / c^2, the master being the clock a\n"
    "user applies); --clocks-with-relativity keeps the term in them.\n"
    "\n"
    "Truth rows (one per satellite, epoch and record, every --truth-every epochs):\n"
    "  week sow sat iod current clock radial along cross ref_week ref_sow\n"
    "  ssr_iod ssr_clock ssr_radial ssr_along ssr_cross\n"
    "Legacy message set (4056), iod..cross: iod = the record's IOD; clock = (precise -\n"
    "broadcast clock with its relativistic term) * 299792458 m; radial, along, cross = the\n"
    "difference precise minus broadcast position projected on r/|r|, v/|v| and r x v/|r x v|\n"
    "of the broadcast position and velocity.\n"
    "Standard SSR message sets (1060/1066/1243/1261), ssr_*: ssr_iod = the IOD a receiver\n"
    "derives from the record (GPS IODE, GLONASS tb index, Galileo IODnav, BeiDou\n"
    "mod(toe/720, 240));\n"
    "ssr_clock = (precise - broadcast clock polynomial without the relativistic term) *\n"
    "299792458 m, GLONASS (precise - broadcast) * 299792458 m - 2 r.v / 299792458;\n"
    "ssr_radial, ssr_along, ssr_cross = broadcast minus precise position on along = v/|v|,\n"
    "cross = r x v/|r x v|, radial = along x cross; GLONASS broadcast states from the ICD\n"
    "model (the record's accelerations integrated), the legacy columns without them.\n"
    "Precise values are those written in the SP3 file.\n"
    "current = 1 for the record on the air at the epoch when vro-replayeph releases the\n"
    "records with its default rule (GPS, Galileo, BeiDou at the transmission time, GLONASS at\n"
    "tb - 900 s); rows with current = 0 are written for the neighbouring record within\n"
    "--truth-margin seconds of a change, so that a server that receives a record a little\n"
    "early or late still finds its IOD. The header lists the error model of every satellite.";

}  // namespace

// Works in one pass: declare the options, parse them, check each value into one GenOptions, then
// hand that to generateData and print its summary. Each failed check returns at once with the
// result of toolFail, so no generation starts until every option has passed.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-gendata"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  // Supplies only the default date. The other defaults are the literals given to the options
  // below, and they pass through the same checks as typed values. The date's help text spells its
  // default out, so it has to agree with this object.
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
  // The default GR leaves out Galileo and BeiDou, so the defaults of 24 and 30 satellites for
  // --gal and --bds have no effect until E or C is given here.
  const QCommandLineOption systemsOpt(
      QStringLiteral("systems"),
      QStringLiteral("Systems to write, letters of G, R, E, C (default GR)."),
      QStringLiteral("LETTERS"), QStringLiteral("GR"));
  const QCommandLineOption galOpt(
      QStringLiteral("gal"),
      QStringLiteral("Number of Galileo satellites with E in --systems, 0 to 36 (default 24)."),
      QStringLiteral("N"), QStringLiteral("24"));
  const QCommandLineOption bdsOpt(
      QStringLiteral("bds"),
      QStringLiteral("Number of BeiDou satellites with C in --systems, 0 to 30 (default 30)."),
      QStringLiteral("N"), QStringLiteral("30"));
  // Takes no value: its presence alone is tested later with isSet.
  const QCommandLineOption relOpt(
      QStringLiteral("clocks-with-relativity"),
      QStringLiteral("Precise clocks with the periodic relativistic term (default: without, "
                     "as IGS products)."));
  const QCommandLineOption marginOpt(
      QStringLiteral("truth-margin"),
      QStringLiteral("Seconds around a broadcast change with rows of both records (default 300)."),
      QStringLiteral("S"), QStringLiteral("300"));
  const QCommandLineOption everyOpt(
      QStringLiteral("truth-every"),
      QStringLiteral("Write truth rows every N-th epoch (default 1)."), QStringLiteral("N"),
      QStringLiteral("1"));
  // An option that is declared but not listed here is unknown to the parser, and giving it on the
  // command line ends the program with an error.
  parser.addOptions({dateOpt, hoursOpt, intervalOpt, outOpt, seedOpt, systemsOpt, gpsOpt, gloOpt,
                     galOpt, bdsOpt, relOpt, marginOpt, everyOpt});
  // Handles --help and unknown options itself by ending the program, so the code below sees only
  // known options. Their values are still unchecked text.
  parser.process(app);
  using vrotools::optionDouble;
  using vrotools::optionInt;
  using vrotools::toolFail;
  // The tool takes no positional arguments, so a stray word is an error and not silently dropped.
  // With "--hours 6 12" the 6 is the option's value and the 12 is reported here.
  if (!parser.positionalArguments().isEmpty()) {
    return toolFail(QStringLiteral("unexpected argument %1 (see --help)")
                        .arg(parser.positionalArguments().first()));
  }

  GenOptions o;
  // An ill-formed date and one that does not exist, such as 2009-02-30, both give an invalid
  // QDate, so the one test below catches both.
  o.date = QDate::fromString(parser.value(dateOpt), Qt::ISODate);
  if (!o.date.isValid()) return toolFail(QStringLiteral("--date needs YYYY-MM-DD"));
  // The range is tested only once the conversion has succeeded. Writing !(hours > 0) instead of
  // hours <= 0 also refuses NaN, for which every comparison is false. The upper limit is 24 * 31 =
  // 744 hours, itself allowed.
  if (!optionDouble(parser, hoursOpt, o.hours) || !(o.hours > 0.0) || o.hours > 24.0 * 31)
    return toolFail(QStringLiteral("--hours needs a positive number"));
  // Uses the same negated comparison as --hours, so zero, negative values and NaN are all refused.
  if (!optionDouble(parser, intervalOpt, o.interval) || !(o.interval > 0.0))
    return toolFail(QStringLiteral("--interval needs a positive number"));
  o.outDir = parser.value(outOpt);
  bool ok = false;
  // The ok flag is needed because a failed conversion returns 0, which is also a valid seed.
  o.seed = parser.value(seedOpt).toULongLong(&ok);
  if (!ok) return toolFail(QStringLiteral("--seed needs a non-negative integer"));
  // Zero is accepted for each system and leaves it without satellites; only the total is required
  // to be above zero, further down.
  if (!optionInt(parser, gpsOpt, o.gps) || o.gps < 0 || o.gps > 32)
    return toolFail(QStringLiteral("--gps needs 0 to 32"));
  if (!optionInt(parser, gloOpt, o.glo) || o.glo < 0 || o.glo > 24)
    return toolFail(QStringLiteral("--glo needs 0 to 24"));
  // Upper case is applied before the check, so "gr" and "GR" select the same systems.
  o.systems = parser.value(systemsOpt).toUpper();
  // The pattern finds any character other than the four letters. An empty value contains no such
  // character and therefore needs its own test. Repeated letters such as "GG" pass, and the count
  // below still takes GPS once.
  if (o.systems.isEmpty() || o.systems.contains(QRegularExpression(QStringLiteral("[^GREC]")))) {
    return toolFail(QStringLiteral("--systems needs letters of G, R, E, C"));
  }
  // The limit comes from a constant, but the message here and the option's help spell it out as
  // 36, so all three have to change together. The value is checked even when E is not selected.
  // The same holds for --bds, its 30 and C.
  if (!optionInt(parser, galOpt, o.gal) || o.gal < 0 || o.gal > kGenMaxGal)
    return toolFail(QStringLiteral("--gal needs 0 to 36"));
  if (!optionInt(parser, bdsOpt, o.bds) || o.bds < 0 || o.bds > kGenMaxBds)
    return toolFail(QStringLiteral("--bds needs 0 to 30"));
  o.clocksWithRelativity = parser.isSet(relOpt);
  // Gives the requested number if the system's letter is selected and 0 otherwise. It reads o by
  // reference, so it has to be called after o.systems is set.
  const auto count = [&o](char c, int n) { return o.systems.contains(QLatin1Char(c)) ? n : 0; };
  // The plain sum of the four numbers would not do, since unselected systems keep their defaults.
  // With "--systems E --gal 0" GPS still holds 31, but the selected counts are 0 + 0 + 0 + 0 and
  // the run is refused.
  if (count('G', o.gps) + count('R', o.glo) + count('E', o.gal) + count('C', o.bds) == 0) {
    return toolFail(QStringLiteral("no satellites"));
  }
  // Unlike the hours and the interval, a margin of zero is allowed.
  if (!optionDouble(parser, marginOpt, o.truthMargin) || o.truthMargin < 0.0)
    return toolFail(QStringLiteral("--truth-margin needs a number >= 0"));
  // The value is a step through the epochs, so 1 is the smallest that makes sense and stands for
  // every epoch.
  if (!optionInt(parser, everyOpt, o.truthEvery) || o.truthEvery < 1)
    return toolFail(QStringLiteral("--truth-every needs a number >= 1"));

  // Both are filled by generateData: error is used only when it returns false, and the summary is
  // printed only when it returns true.
  GenSummary s;
  QString error;
  if (!generateData(o, s, error)) return toolFail(error);
  // The pointer from qPrintable belongs to a temporary that lives until the end of the statement,
  // so it may be used directly as an argument but must not be stored.
  std::printf("%s: %d GPS, %d GLONASS, %d Galileo and %d BeiDou records\n", qPrintable(s.navFile),
              s.gpsRecords, s.gloRecords, s.galRecords, s.bdsRecords);
  std::printf("%s: %d epochs of %d satellites\n", qPrintable(s.sp3File), s.epochs, s.satellites);
  // The %lld needs truthRows to be a long long; if the type of that field changes, the format has
  // to follow.
  std::printf("%s: %lld rows\n", qPrintable(s.truthFile), s.truthRows);
  // Three decimals show these figures in metres down to the millimetre.
  std::printf(
      "current records, standard SSR convention: orbit components max %.3f m rms %.3f m, clock max "
      "%.3f m rms %.3f m\n",
      s.maxOrbitErr, s.rmsOrbitErr, s.maxClockErr, s.rmsClockErr);
  return 0;
}
