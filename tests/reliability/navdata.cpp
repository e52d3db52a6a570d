/*
 * Builds navigation input by patching lines of one example file, and reads correction text back.
 * The record builders replace the satellite, the epoch and a few fields at fixed columns and leave
 * the rest of the fixture alone. Sky::add() parses such records and Sky::epoch() evaluates them,
 * so add() must come first for satellites that are to follow a broadcast orbit. The correction
 * parsers share no state with Sky.
 */
#include "navdata.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "vrotime.h"

namespace navdata {

namespace {
constexpr int kFieldStart = 4;  // navigation lines 2 on: 4 blanks, then 19-column fields
constexpr int kFieldWidth = 19;
constexpr int kFirstLineDateEnd = 23;  // "G32 2008 07 22 12 00 00"
constexpr double kKmToM = 1000.0;
constexpr double kSToUs = 1e6;

QStringList fixtureLines() {
  QFile f(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!f.open(QIODevice::ReadOnly)) {
    qFatal("cannot read %s", qPrintable(f.fileName()));
  }
  return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
}

// index counts from 0, so field 2 begins at column 4 + 2 * 19 = 42. 1505 becomes the 17 characters
// "1.50500000000e+03", padded to 19, so the fields behind it do not move.
void setField(QString& line, int index, double value) {
  line.replace(kFieldStart + index * kFieldWidth, kFieldWidth, QString::asprintf("%19.11e", value));
}

// prn must have three characters: with the 20 of the date it fills the 23 cut off the fixture,
// which keeps the rest of the line in its columns.
QString firstLine(const QString& prn, const QDateTime& t, const QString& fixture) {
  return prn + t.toString(QStringLiteral(" yyyy MM dd hh mm ss")) + fixture.mid(kFirstLineDateEnd);
}

QByteArray join(const QStringList& lines) {
  QByteArray out;
  for (const QString& l : lines) {
    out += l.toLatin1() + '\n';
  }
  return out;
}
}  // namespace

QDateTime firstEpoch() {
  return QDateTime(QDate(2008, 11, 15), QTime(23, 9, 40), QTimeZone::utc());
}

QByteArray gpsRecord(const QString& prn, const QDateTime& toc, int iode) {
  // The fixture must begin with an 8-line GPS record, followed by the 4-line GLONASS one that
  // gloRecord() takes.
  QStringList lines = fixtureLines().mid(0, 8);
  int week = 0;
  double sec = 0.0;
  // Week and TOE are derived from toc so that they agree with the first line: Saturday 2008-11-15
  // 22:00 gives week 1505 and 6 * 86400 + 79200 = 597600 s.
  Sky::gpsTime(toc, week, sec);
  lines[0] = firstLine(prn, toc, lines[0]);
  setField(lines[1], 0, iode);
  setField(lines[3], 0, sec);   // TOE
  setField(lines[5], 2, week);  // GPS week
  setField(lines[6], 3, iode);  // IODC
  return join(lines);
}

QByteArray gloRecord(const QString& prn, const QDateTime& ref) {
  QStringList lines = fixtureLines().mid(8, 4);
  lines[0] = firstLine(prn, ref, lines[0]);
  return join(lines);
}

QByteArray standardRecords() {
  const QDate day(2008, 11, 15);
  return gpsRecord(QStringLiteral("G02"), QDateTime(day, QTime(22, 0), QTimeZone::utc()), 11) +
         gloRecord(QStringLiteral("R04"), QDateTime(day, QTime(23, 15), QTimeZone::utc()));
}

QStringList standardPrns() { return {QStringLiteral("G02"), QStringLiteral("R04")}; }

void Sky::gpsTime(const QDateTime& t, int& week, double& sec) {
  const t_gpsTime gps = gpsTimeFromDateTime(t);
  week = gps.week;
  sec = gps.sow;
}

void Sky::add(const QByteArray& records) {
  const QStringList lines =
      QString::fromLatin1(records).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  int i = 0;
  while (i < lines.size()) {
    const bool glo = lines[i].startsWith(QLatin1Char('R'));
    // Records are separated by line count alone, so a missing line would shift everything after
    // it. Whatever does not start with R is read as GPS.
    const int n = glo ? 4 : 8;
    std::shared_ptr<t_eph> eph;
    if (glo) {
      eph = std::make_shared<t_ephGlo>();
    } else {
      eph = std::make_shared<t_ephGPS>();
    }
    eph->read(lines.mid(i, n));
    _ephs[eph->prn()] = eph;
    i += n;
  }
}

QByteArray Sky::epoch(const QDateTime& t, const QStringList& prns) const {
  int week = 0;
  double sec = 0.0;
  gpsTime(t, week, sec);
  const QTime tm = t.time();
  QByteArray out =
      QString::asprintf("*  %4d %2d %2d %2d %2d %11.8f\n", t.date().year(), t.date().month(),
                        t.date().day(), tm.hour(), tm.minute(), tm.second() + tm.msec() / 1000.0)
          .toLatin1();
  // An equal share on each axis, about 0.866 m, makes the whole displacement 1.5 m long.
  const double d = kOffsetM / std::sqrt(3.0);
  for (const QString& prn : prns) {
    const auto it = _ephs.find(prn);
    NEWMAT::ColumnVector xx(4);
    NEWMAT::ColumnVector vv(3);
    if (it == _ephs.end()) {
      // A satellite without a record: any plausible position.
      xx << 15000e3 << -12000e3 << 18000e3 << 1e-4;
    } else {
      it.value()->position(t_gpsTime{week, sec}, xx, vv);
    }
    out += QString::asprintf("P%s %14.6f%14.6f%14.6f%14.6f\n", qPrintable(prn),
                             (xx(1) + d) / kKmToM, (xx(2) + d) / kKmToM, (xx(3) + d) / kKmToM,
                             (xx(4) + kClockOffsetNs * 1e-9) * kSToUs)
               .toLatin1();
  }
  return out;
}

bool parseCorrectionLine(const QString& line, CorrectionLine* out) {
  // Values with three decimals; a damaged input may also give "nan", "-nan" or "inf".
  static const QRegularExpression rx(
      QStringLiteral("^  (-?\\d+) (-?\\d+\\.\\d|-?nan|-?inf) ([GR]\\d\\d)  +(-?\\d+)"
                     "  +(-?\\d+\\.\\d{3}|-?nan|-?inf)  +(-?\\d+\\.\\d{3}|-?nan|-?inf)"
                     " +(-?\\d+\\.\\d{3}|-?nan|-?inf) +(-?\\d+\\.\\d{3}|-?nan|-?inf)$"));
  const QRegularExpressionMatch m = rx.match(line);
  if (!m.hasMatch()) {
    return false;
  }
  const auto number = [&m](int i) {
    const QString t = m.captured(i);
    return t.contains(QLatin1String("nan")) ? std::nan("") : t.toDouble();
  };
  out->week = m.captured(1).toInt();
  out->sec = number(2);
  out->prn = m.captured(3);
  out->iod = m.captured(4).toInt();
  out->clk = number(5);
  out->radial = number(6);
  out->along = number(7);
  out->cross = number(8);
  return true;
}

QList<CorrectionLine> correctionsAt(const QString& text, const QString& prn, double sec) {
  QList<CorrectionLine> out;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    CorrectionLine c;
    // Seconds are printed with one decimal, so 0.05 is half the last digit. A nan time fails the
    // comparison and is left out; the week is not compared.
    if (parseCorrectionLine(line, &c) && c.prn == prn && std::fabs(c.sec - sec) < 0.05) {
      out.append(c);
    }
  }
  return out;
}

}  // namespace navdata
