/*
 * Turns satellite clocks into fixed-column "AS" lines and builds the header that describes them.
 * Both write() overloads end in writeRecord(), which lets the base class accept or skip the epoch,
 * notes the satellite and hands over one line. contentsHeader() serves twice: with empty contents
 * when a file is started, and with the satellites held when the header is written again.
 * scanExisting() reads back the columns that writeRecord() fills, so a change of the record layout
 * has to be made in both.
 */
#include "vrorinex.h"

#include <cmath>
#include <cstring>

#include "vroformat.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
constexpr int kLabelColumn = 60;    // columns 1 to 60 contents, 61 onward the label
constexpr int kSystemColumn = 40;   // [index] column 41: satellite system of the file
constexpr int kPrnsPerLine = 15;    // satellites per "PRN LIST" line
constexpr int kRecordPrnIndex = 3;  // [index] columns 4-6 of an "AS" record: the satellite
// Sum of the parts that writeRecord() puts before the clock: 3 + 3 for the satellite + 28 for the
// epoch text + 6.
constexpr int kRecordMin = 40;      // [characters] an "AS" record up to its value

// Contents longer than 60 characters are not cut and would push the label out of its column. The
// label brings its own line feed.
QByteArray headerLine(QByteArray contents, const char* label) {
  if (contents.size() < kLabelColumn) {
    contents.append(kLabelColumn - contents.size(), ' ');
  }
  return contents + label;
}
}  // namespace

vroRinex::vroRinex(const QString& prefix, const QString& extension, const QString& path,
                   const QString& interval, int sampling, bool append)
    : vrooutf(prefix, extension, path, interval, sampling, append) {}

vroRinex::~vroRinex() {
  // The base destructor would close without the header of what the file holds.
  vroRinex::closeFile();
}

void vroRinex::writeHeader(const QDateTime& datTim) {
  // Until the first epoch is in: no satellites yet.
  t_contents none;
  none.first = gpsTimeFromDateTime(datTim);
  // writeLine() adds the line feed itself, so the text is split; the empty piece after the last
  // feed would become a blank line.
  for (const QByteArray& line : contentsHeader(none).split('\n')) {
    if (!line.isEmpty()) {
      writeLine(line);
    }
  }
}

QByteArray vroRinex::contentsHeader(const t_contents& held) const {
  QByteArray letters;
  for (const QByteArray& sat : held.satellites) {
    if (!letters.contains(sat.at(0))) {
      letters.append(sat.at(0));
    }
  }
  // Without satellites the configured systems stand in, so the default "GR" gives 'M'.
  if (letters.isEmpty()) {
    letters = systems();
  }
  QByteArray out;
  QByteArray version("     3.00           C");
  version.append(kSystemColumn - version.size(), ' ');
  version.append(letters.size() == 1 ? letters.at(0) : 'M');
  out += headerLine(version, "RINEX VERSION / TYPE\n");
  // The date is the first epoch of the file (a GPS clock reading), not the time of writing.
  const QDateTime first = dateTimeFromGpsTime(held.first);
  out += headerLine(QByteArray("VRO").leftJustified(40) +
                        first.toString(QStringLiteral("yyyyMMdd hhmmss")).toLatin1(),
                    "PGM / RUN BY / DATE\n");
  out += headerLine("   GPS", "TIME SYSTEM ID\n");
  out += headerLine("     1    AS", "# / TYPES OF DATA\n");
  out += headerLine("VRO", "ANALYSIS CENTER\n");
  QByteArray count;
  vrofmt::appendInt(count, int(held.satellites.size()), 6);
  out += headerLine(count, "# OF SOLN SATS\n");
  QByteArray prns;
  int inLine = 0;
  // An identifier and its blank take 4 characters, so 15 of them fill the 60 contents columns
  // exactly; 16 satellites give lines of 15 and 1.
  for (const QByteArray& sat : held.satellites) {
    prns += sat + ' ';
    if (++inLine == kPrnsPerLine) {
      out += headerLine(prns, "PRN LIST\n");
      prns.clear();
      inLine = 0;
    }
  }
  if (inLine > 0) {
    out += headerLine(prns, "PRN LIST\n");
  }
  out += headerLine(QByteArray(), "END OF HEADER\n");
  return out;
}

qint64 vroRinex::scanExisting(const QByteArray& text, t_contents& held) const {
  const qint64 labelAt = text.indexOf("END OF HEADER");
  if (labelAt < 0) {
    return -1;
  }
  const qint64 headerEnd = text.indexOf('\n', labelAt);
  qint64 pos = headerEnd < 0 ? text.size() : headerEnd + 1;
  const qint64 headerBytes = pos;
  // Week -1 differs from the epoch of a regular record, so the first one is counted.
  t_gpsTime last{-1, 0.0};
  while (pos < text.size()) {
    qint64 end = text.indexOf('\n', pos);
    if (end < 0) {
      end = text.size();
    }
    const QByteArray line = text.mid(pos, end - pos);
    if (line.startsWith("AS ") && line.size() >= kRecordMin) {
      held.satellites.insert(line.mid(kRecordPrnIndex, 3));
      // Index 8 to 33 holds the date and time, which must split into six fields.
      const QList<QByteArray> f = line.mid(8, 26).simplified().split(' ');
      if (f.size() == 6) {
        const t_gpsTime epoch = gpsTimeFromCalendar(f[0].toInt(), f[1].toInt(), f[2].toInt(),
                                                    f[3].toInt(), f[4].toInt(), f[5].toDouble());
        // Compares with the previous record only: the satellites of one epoch stand together and
        // count as one epoch.
        if (epoch != last) {
          held.addEpoch(epoch);
          last = epoch;
        }
      }
    }
    pos = end + 1;
  }
  return headerBytes;
}

int vroRinex::write(const t_gpsTime& epoch, const QString& prn, const NEWMAT::ColumnVector& xx) {
  QByteArray id;
  appendLatin1(id, prn);
  return writeRecord(epoch, id.constData(), id.size(), xx(4));
}

int vroRinex::write(const t_gpsTime& epoch, const char* prn, const double* /*xyz*/, double clk) {
  return writeRecord(epoch, prn, qsizetype(std::strlen(prn)), clk);
}

int vroRinex::writeRecord(const t_gpsTime& epoch, const char* prn, qsizetype prnLength,
                          double clk) {
  // Has to come first: it may roll over to a new file, and the satellite must be noted for the
  // file that receives the line.
  if (startEpoch(epoch) != 0) {
    return -1;
  }
  noteSatellite(prn, prnLength);
  // The epoch text is built once and reused for the other satellites of the epoch.
  if (epoch != _textEpoch || _epochText.isEmpty()) {
    _textEpoch = epoch;
    const QDateTime datTim = dateTimeFromGpsTime(epoch);
    const QDate date = datTim.date();
    const QTime time = datTim.time();
    _epochText = "  ";
    vrofmt::appendInt(_epochText, date.year(), 4, '0');
    _epochText.append(' ');
    vrofmt::appendInt(_epochText, date.month(), 2, '0');
    _epochText.append(' ');
    vrofmt::appendInt(_epochText, date.day(), 2, '0');
    _epochText.append(' ');
    vrofmt::appendInt(_epochText, time.hour(), 2, '0');
    _epochText.append(' ');
    vrofmt::appendInt(_epochText, time.minute(), 2, '0');
    // Seconds come from the seconds of week to keep their fraction: 597630.5 gives 30.5, written "
    // 30.500000". The width of 10 also supplies the blank after the minute.
    vrofmt::appendFixed(_epochText, std::fmod(epoch.sow, double(kSecPerMin)), 10, 6);
  }
  vrofmt::t_lineBuilder line;
  line.text("AS ", 3);
  line.text(prn, int(prnLength));
  line.text(_epochText.constData(), int(_epochText.size()));
  line.text("  1   ", 6);
  line.scientific(clk, 19, 12);
  writeLine(line.data(), line.size());
  return 0;
}

QByteArray vroRinex::messageSource() const { return QByteArrayLiteral("Clock RINEX"); }
