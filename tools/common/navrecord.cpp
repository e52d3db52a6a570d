/*
 * Turns RINEX navigation files, or records already in the server's form, into one list of records
 * and gives each a time to go on the air. readNavFile strips the line ends and hands the lines to
 * parseNav, which takes version and GLONASS time scale from the header, cuts the rest into
 * records, parses their fixed columns and writes them anew through the format functions. A bad
 * record costs a warning and a count, not the file. assignReleaseTimes is a separate step after
 * parsing, since it needs the reference and transmission times that parseNav sets.
 */
#include "navrecord.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace vrotools {

namespace {

constexpr int kFieldWidth = 19;  // columns of one value
constexpr double kTransmitBefore =
    4.0 * kSecPerHour;  // [s] earliest plausible transmission before TOC
constexpr double kTransmitAfter = 2.0 * kSecPerHour;  // [s] latest plausible transmission after TOC

struct RecordLayout {
  int firstOffset;  // column where the values of the first line begin
  int lineOffset;   // column where the values of the other lines begin
};
constexpr RecordLayout kLayout2 = {22, 3};
// Also the layout that formatNavFirstLine and formatNavLine write (23 characters of satellite and
// epoch, or four blanks, before the values), so records without a header are read with it too.
constexpr RecordLayout kLayout3 = {23, 4};

bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }

QChar charAt(const QString& s, int i) { return i < s.size() ? s.at(i) : QChar(); }

// One fixed-width value; blank reads as 0, "D" exponents as "E".
bool fieldValue(const QString& line, int offset, int index, double& v) {
  // Past the end of a short line mid gives an empty string, so values left off at the end of a
  // line read as 0 as well.
  QString f = line.mid(offset + index * kFieldWidth, kFieldWidth).trimmed();
  if (f.isEmpty()) {
    v = 0.0;
    return true;
  }
  f.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
  bool ok = false;
  v = f.toDouble(&ok);
  return ok;
}

bool intField(const QString& line, int pos, int len, int& v) {
  bool ok = false;
  v = line.mid(pos, len).trimmed().toInt(&ok);
  return ok;
}

struct HeaderInfo {
  double version = 0.0;
  QChar system;  // RINEX 2: 'G' (GPS file) or 'R' (GLONASS file)
  int leapSeconds = -1;
  bool gloInGpsTime = false;
  int firstRecordLine = 0;
};

QString label(const QString& line) { return line.mid(60).trimmed(); }

bool parseHeader(const QStringList& lines, HeaderInfo& h, QStringList& warnings) {
  if (lines.isEmpty() || label(lines.first()) != QLatin1String("RINEX VERSION / TYPE")) {
    h.firstRecordLine = 0;  // records only, in the server's form
    h.gloInGpsTime = true;
    return true;
  }
  h.version = lines.first().left(9).trimmed().toDouble();
  const QChar type = charAt(lines.first(), 20);
  if (h.version < 3.0) {
    if (type == QLatin1Char('N')) {
      h.system = QLatin1Char('G');
    } else if (type == QLatin1Char('G')) {
      h.system = QLatin1Char('R');
    } else {
      warnings
          << QStringLiteral("RINEX 2 file type \"%1\" holds no GPS or GLONASS records").arg(type);
      return false;
    }
  }
  for (int i = 1; i < lines.size(); ++i) {
    const QString l = label(lines[i]);
    if (l == QLatin1String("LEAP SECONDS")) {
      intField(lines[i], 0, 6, h.leapSeconds);
    } else if (l == QLatin1String("COMMENT") &&
               lines[i].contains(QLatin1String(kGloGpsTimeComment))) {
      h.gloInGpsTime = true;
    } else if (l == QLatin1String("END OF HEADER")) {
      h.firstRecordLine = i + 1;
      return true;
    }
  }
  warnings << QStringLiteral("no END OF HEADER");
  return false;
}

// GLONASS message frame time of a RINEX 2 record (seconds of the UTC day) as seconds of the UTC
// week, the RINEX 3 form; utcEpoch is the record epoch as a continuous UTC reading.
double frameTimeOfWeek(double tk, double utcEpoch) {
  if (tk < 0.0 || tk >= kSecPerDay) return tk;  // already of the week, or a value of its own
  const double dayStart = std::floor(utcEpoch / kSecPerDay) * kSecPerDay;
  // Example: for an epoch on Monday at 00:15 (87300 s of the week) and tk = 86370, t is first
  // 172770, which is 85470 s after the epoch; one day less gives 86370, Sunday 23:59:30.
  double t = dayStart + tk;
  if (t - utcEpoch > kSecPerDay / 2) t -= kSecPerDay;  // frame of the previous day
  double ofWeek = std::fmod(t, double(kSecPerWeek));
  // fmod keeps the sign of t, so a time before the origin of the count needs a week added.
  if (ofWeek < 0.0) ofWeek += kSecPerWeek;
  return ofWeek;
}

}  // namespace

QByteArray NavRecord::bytes() const { return lines.join(QString()).toLatin1(); }

QString formatNavValue(double v) { return QString::asprintf("%19.12E", v); }

QString formatNavFirstLine(const QString& satId, double gpsTime, const double values[3]) {
  // Rounded before the split into calendar parts: 59.9999 s then carries into the next minute,
  // where int(c.second) alone would cut it to 59.
  const Calendar c = calendarFromSeconds(std::round(gpsTime));
  QString s = QString::asprintf("%s %04d %02d %02d %02d %02d %02d", qPrintable(satId), c.year,
                                c.month, c.day, c.hour, c.minute, int(c.second));
  for (int i = 0; i < 3; ++i) s += formatNavValue(values[i]);
  return s + QLatin1Char('\n');
}

QString formatNavLine(const double* values, int n) {
  QString s = QStringLiteral("    ");
  for (int i = 0; i < n; ++i) s += formatNavValue(values[i]);
  return s + QLatin1Char('\n');
}

void parseNav(const QStringList& lines, GloTimeScale gloTime, NavReadResult& result) {
  HeaderInfo h;
  if (!parseHeader(lines, h, result.warnings)) return;
  result.version = h.version;
  result.headerLeapSeconds = h.leapSeconds;
  const bool v2 = h.version > 0.0 && h.version < 3.0;
  const RecordLayout& lay = v2 ? kLayout2 : kLayout3;
  bool shiftGlo = !h.gloInGpsTime;
  if (gloTime == GloTimeScale::Utc) shiftGlo = true;
  if (gloTime == GloTimeScale::Gps) shiftGlo = false;
  bool leapWarned = false;

  // A record begins with a line whose first two columns are not blank.
  int i = h.firstRecordLine;
  while (i < lines.size()) {
    if (isBlank(lines[i].left(2))) {
      if (!isBlank(lines[i])) {
        result.warnings << QStringLiteral("line %1: continuation line without record").arg(i + 1);
      }
      ++i;
      continue;
    }
    // i moves past the whole record before anything in it is checked, so each continue below
    // resumes at the next record. A blank line ends a record.
    const int first = i++;
    while (i < lines.size() && isBlank(lines[i].left(2)) && !isBlank(lines[i])) ++i;
    const QStringList rec = lines.mid(first, i - first);
    const QString& l1 = rec.first();
    const int lineNo = first + 1;

    QString satId;
    Calendar epoch;
    bool ok = true;
    if (v2) {
      int prn = 0;
      ok = intField(l1, 0, 2, prn) && intField(l1, 3, 2, epoch.year) &&
           intField(l1, 6, 2, epoch.month) && intField(l1, 9, 2, epoch.day) &&
           intField(l1, 12, 2, epoch.hour) && intField(l1, 15, 2, epoch.minute);
      bool okSec = false;
      epoch.second = l1.mid(17, 5).trimmed().toDouble(&okSec);
      ok = ok && okSec;
      // Two-digit years turn over at 80: 79 is 2079, 80 is 1980.
      epoch.year += epoch.year < 80 ? 2000 : 1900;
      satId = QString::asprintf("%c%02d", h.system.toLatin1(), prn);
    } else {
      satId = l1.left(3);
      satId.replace(QLatin1Char(' '), QLatin1Char('0'));
      bool okSec = false;
      ok = intField(l1, 4, 4, epoch.year) && intField(l1, 9, 2, epoch.month) &&
           intField(l1, 12, 2, epoch.day) && intField(l1, 15, 2, epoch.hour) &&
           intField(l1, 18, 2, epoch.minute);
      epoch.second = l1.mid(21, 2).trimmed().toDouble(&okSec);
      ok = ok && okSec;
      if (epoch.year < 100) epoch.year += 2000;
    }
    const QChar sys = charAt(satId, 0);
    // Tested before ok, so that a record of another system counts as skipped for its system even
    // when its epoch is unreadable.
    if (sys != QLatin1Char('G') && sys != QLatin1Char('R') && sys != QLatin1Char('E') &&
        sys != QLatin1Char('C')) {
      ++result.skippedOtherSystems;
      continue;
    }
    const bool glo = sys == QLatin1Char('R');
    // BeiDou dates are BDT and stay so on the first line; the release is planned in GPS time
    const double toGps = (sys == QLatin1Char('C')) ? kGpsMinusBdtS : 0.0;
    const int nLines = glo ? kGloRecordLines : kGpsRecordLines;
    if (!ok || !QDate::isValid(epoch.year, epoch.month, epoch.day)) {
      result.warnings << QStringLiteral("line %1: unreadable epoch, record skipped").arg(lineNo);
      ++result.skippedMalformed;
      continue;
    }
    // Only a shortage is an error. Lines beyond nLines are neither parsed nor written out, so a
    // GLONASS record of five lines keeps its first four.
    if (rec.size() < nLines) {
      result.warnings << QStringLiteral("line %1: %2 record of %3 lines, %4 expected, skipped")
                             .arg(lineNo)
                             .arg(satId)
                             .arg(rec.size())
                             .arg(nLines);
      ++result.skippedMalformed;
      continue;
    }
    double v[kGpsRecordLines][4] = {};
    for (int k = 0; k < 3 && ok; ++k) ok = fieldValue(l1, lay.firstOffset, k, v[0][k]);
    for (int j = 1; j < nLines && ok; ++j) {
      for (int k = 0; k < 4 && ok; ++k) ok = fieldValue(rec[j], lay.lineOffset, k, v[j][k]);
    }
    if (!ok) {
      result.warnings << QStringLiteral("line %1: unreadable value, record skipped").arg(lineNo);
      ++result.skippedMalformed;
      continue;
    }

    // Record epoch as GPS time, in whole seconds as the server reads it.
    const double epochRead = std::round(secondsFromCalendar(epoch));
    double refTime = epochRead;
    // UTC epochs move forward to GPS time: with 15 leap seconds, 00:15:00 becomes 00:15:15. The
    // header's count wins over the table for the record's date, and a difference is reported once
    // per call, not for each record.
    if (glo && shiftGlo) {
      const int tableLeap = gpsUtcLeapSeconds(QDate(epoch.year, epoch.month, epoch.day));
      int leap = tableLeap;
      if (h.leapSeconds >= 0) {
        leap = h.leapSeconds;
        if (leap != tableLeap && !leapWarned) {
          result.warnings
              << QStringLiteral(
                     "header LEAP SECONDS %1 differs from GPS-UTC %2 s on %3; "
                     "the header value is used")
                     .arg(leap)
                     .arg(tableLeap)
                     .arg(QDate(epoch.year, epoch.month, epoch.day).toString(Qt::ISODate));
          leapWarned = true;
        }
      }
      refTime += leap;
    }
    // Takes epochRead, not refTime, because the leap seconds added above must not enter a frame
    // time that stays in UTC. RINEX 3 values are of the week already.
    if (glo && v2) v[0][2] = frameTimeOfWeek(v[0][2], epochRead);

    NavRecord r;
    r.satId = satId;
    r.refTime = refTime + toGps;
    // Counts on from the records already in result, so files parsed into the same result keep
    // their reading order.
    r.order = result.records.size();
    // refTime is still in the system's own scale here, which keeps BDT on the first line; only the
    // time fields of r get toGps.
    r.lines << formatNavFirstLine(satId, refTime, v[0]);
    // The last line of an eight-line record is written with two values and its other two are
    // dropped. GLONASS records end before that index, so their lines all carry four.
    for (int j = 1; j < nLines; ++j)
      r.lines << formatNavLine(v[j], j == kGpsRecordLines - 1 ? 2 : 4);
    if (!glo) {
      // Transmission time: seconds of the system's week (GPS, GST or BDT), brought to the
      // week nearest to TOC.
      const double tt = v[kGpsRecordLines - 1][0];
      // A value beyond this range is no time of week: transmissionTime stays -1 and releaseTimeOf
      // uses a lead instead. The bound also keeps the week steps below few.
      if (std::fabs(tt) <= 1.5 * kSecPerWeek) {
        // Example: TOC at second 0 of a week, sent two hours earlier, has tt = 597600. In TOC's
        // own week that lies 597600 s ahead, more than half a week, so one week is taken off and t
        // is TOC - 7200.
        double t = gpsTimeFromSeconds(refTime).week * double(kSecPerWeek) + tt;
        while (t - refTime > kSecPerWeek / 2) t -= kSecPerWeek;
        while (refTime - t > kSecPerWeek / 2) t += kSecPerWeek;
        r.transmissionTime = t + toGps;
      }
    }
    result.records << r;
  }
}

bool readNavFile(const QString& path, GloTimeScale gloTime, NavReadResult& result, QString& error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
    return false;
  }
  QStringList lines;
  while (!f.atEnd()) {
    QString l = QString::fromLatin1(f.readLine());
    while (l.endsWith(QLatin1Char('\n')) || l.endsWith(QLatin1Char('\r'))) l.chop(1);
    lines << l;
  }
  const int warningsBefore = result.warnings.size();
  parseNav(lines, gloTime, result);
  // Only the warnings added by this call get the path; earlier ones in result already have theirs.
  for (int i = warningsBefore; i < result.warnings.size(); ++i) {
    result.warnings[i] = path + QStringLiteral(": ") + result.warnings[i];
  }
  // parseNav returns before setting the version when the header is refused. Version 0 is also
  // normal for records without a header, so the first line's label tells the two apart.
  if (result.version == 0.0 && !lines.isEmpty() &&
      label(lines.first()) == QLatin1String("RINEX VERSION / TYPE")) {
    error = QStringLiteral("%1: not a GPS or GLONASS navigation file").arg(path);
    return false;
  }
  return true;
}

double releaseTimeOf(const NavRecord& record, const ReleaseRule& rule) {
  if (record.isGlonass()) return record.refTime - rule.gloLead;
  // A lead of 0 counts as set and releases at TOC. Without a lead, a TOC of 06:00 sent at 04:00
  // goes out at 04:00; sent at 01:30, more than 4 h before, it goes out at TOC - 2 h, again 04:00.
  if (rule.gpsLead >= 0.0) return record.refTime - rule.gpsLead;
  const double tt = record.transmissionTime;
  if (tt >= 0.0 && tt >= record.refTime - kTransmitBefore &&
      tt <= record.refTime + kTransmitAfter) {
    return tt;
  }
  return record.refTime - kDefaultGpsLead;
}

void assignReleaseTimes(QVector<NavRecord>& records, const ReleaseRule& rule) {
  for (NavRecord& r : records) r.releaseTime = releaseTimeOf(r, rule);
  // Release times must all be set first, as the comparison reads them. Records from separately
  // parsed files can share an order number; the stable sort then leaves them as they stood in the
  // vector.
  std::stable_sort(records.begin(), records.end(), [](const NavRecord& a, const NavRecord& b) {
    if (a.releaseTime != b.releaseTime) return a.releaseTime < b.releaseTime;
    if (a.refTime != b.refTime) return a.refTime < b.refTime;
    return a.order < b.order;
  });
}

}  // namespace vrotools
