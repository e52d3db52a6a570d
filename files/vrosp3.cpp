#include "vrosp3.h"

#include <QFile>
#include <cmath>
#include <cstring>

#include "vroformat.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
constexpr int kSatsPerLine = 17;   // satellite identifiers per "+" line
constexpr int kMinSatLines = 5;    // "+" lines (and "++" lines) at least; all SP3-c has
constexpr int kFileTypeIndex = 3;  // [index] columns 4-5 of the first "%c" line
constexpr int kTimeSysIndex = 9;   // [index] columns 10-12 of the first "%c" line
constexpr int kEpochLineMin = 31;  // [characters] epoch line up to the seconds

// The unused character, float, integer and comment records after the satellite and accuracy
// lists; the first "%c" line gets the file type and time system.
const char* const kRecordLines[] = {
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%i    0    0    0    0      0      0      0      0         0",
    "%i    0    0    0    0      0      0      0      0         0",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
};

const QByteArray kEofLine = QByteArrayLiteral("EOF");

// "yyyy MM dd hh mm ss.ssssssss" of an epoch, as the first header and the epoch lines
// carry it.
void appendEpoch(QByteArray& out, const t_gpsTime& epoch) {
  const QDateTime datTim = dateTimeFromGpsTime(epoch);
  const QDate date = datTim.date();
  const QTime time = datTim.time();
  vrofmt::appendInt(out, date.year(), 4, '0');
  for (int field : {date.month(), date.day(), time.hour(), time.minute()}) {
    out.append(' ');
    vrofmt::appendInt(out, field, 2, '0');
  }
  vrofmt::appendFixed(out, std::fmod(epoch.sow, double(kSecPerMin)), 12, 8);
}

// The satellite list in `satLines` "+" lines and as many "++" lines of accuracies.
void appendSatelliteLines(QByteArray& out, const QList<QByteArray>& sats, int satLines) {
  for (int ll = 0; ll < satLines; ++ll) {
    if (ll == 0) {
      out.append('+');
      vrofmt::appendInt(out, int(sats.size()), 5);
      out.append("   ");
    } else {
      out.append("+        ");
    }
    for (int ii = ll * kSatsPerLine; ii < (ll + 1) * kSatsPerLine; ++ii) {
      out.append(ii < sats.size() ? sats.at(ii) : QByteArray("  0"));
    }
    out.append('\n');
  }
  for (int ll = 0; ll < satLines; ++ll) {
    out.append("++       ");
    for (int ii = 0; ii < kSatsPerLine; ++ii) {
      out.append("  0");  // accuracy unknown
    }
    out.append('\n');
  }
}

// The record lines, with the file type of the systems `letters` and the time system.
void appendRecordLines(QByteArray& out, const QByteArray& letters) {
  bool first = true;
  for (const char* record : kRecordLines) {
    QByteArray line(record);
    if (first) {
      const QByteArray fileType = letters.size() == 1 ? letters + ' ' : QByteArray("M ");
      line.replace(kFileTypeIndex, 2, fileType);
      line.replace(kTimeSysIndex, 3, "GPS");
      first = false;
    }
    out.append(line).append('\n');
  }
}
}  // namespace

vroSP3::vroSP3(const QString& prefix, const QString& extension, const QString& path,
               const QString& interval, int sampling, bool append)
    : vrooutf(prefix, extension, path, interval, sampling, append) {}

vroSP3::~vroSP3() {
  // The base destructor would only close; a completed file ends with "EOF".
  vroSP3::closeFile();
}

void vroSP3::writeHeader(const QDateTime& datTim) {
  // Until the first epoch is in: no satellites yet.
  t_contents none;
  none.first = gpsTimeFromDateTime(datTim);
  const QByteArray text = contentsHeader(none);
  for (const QByteArray& line : text.split('\n')) {
    if (!line.isEmpty()) {
      writeLine(line);
    }
  }
}

QByteArray vroSP3::contentsHeader(const t_contents& held) const {
  const QDateTime datTim = dateTimeFromGpsTime(held.first);
  int mjd = 0;
  double dayFrac = 0.0;
  mjdFromDateAndTime(datTim, mjd, dayFrac);
  const QList<QByteArray> sats(held.satellites.begin(), held.satellites.end());
  const int satLines = qMax(kMinSatLines, int((sats.size() + kSatsPerLine - 1) / kSatsPerLine));
  QByteArray letters;
  for (const QByteArray& sat : sats) {
    if (!letters.contains(sat.at(0))) {
      letters.append(sat.at(0));
    }
  }
  if (letters.isEmpty()) {
    letters = systems();
  }

  // Version "c" holds up to 85 satellites; more need the longer lists of "d". Data used,
  // frame, orbit type and agency are fixed texts.
  QByteArray out(satLines > kMinSatLines ? "#dP" : "#cP");
  appendEpoch(out, held.first);
  out.append(' ');
  vrofmt::appendInt(out, held.epochs, 7);
  out.append(" ORBIT IGS05 HLM  IGS\n");
  out.append("## ");
  vrofmt::appendInt(out, held.first.week, 4);
  vrofmt::appendFixed(out, held.first.sow, 16, 8);
  // The spacing of the epochs held; with fewer than two, the sampling interval.
  vrofmt::appendFixed(out, held.spacing > 0.0 ? held.spacing : double(sampling()), 15, 8);
  vrofmt::appendInt(out, mjd, 6);
  vrofmt::appendFixed(out, dayFrac, 16, 13);
  out.append('\n');
  appendSatelliteLines(out, sats, satLines);
  appendRecordLines(out, letters);
  return out;
}

qint64 vroSP3::scanExisting(const QByteArray& text, t_contents& held) const {
  qint64 headerBytes = -1;
  qint64 pos = 0;
  while (pos < text.size()) {
    qint64 end = text.indexOf('\n', pos);
    if (end < 0) {
      end = text.size();
    }
    const QByteArray line = text.mid(pos, end - pos);
    if (line.startsWith('*') && line.size() >= kEpochLineMin) {
      if (headerBytes < 0) {
        headerBytes = pos;
      }
      const QList<QByteArray> f = line.mid(1).simplified().split(' ');
      if (f.size() >= 6) {
        held.addEpoch(gpsTimeFromCalendar(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt(),
                                          f[4].toInt(), f[5].toDouble()));
      }
    } else if (line.startsWith('P') && headerBytes >= 0 && line.size() >= 4) {
      held.satellites.insert(line.mid(1, 3));
    }
    pos = end + 1;
  }
  // A file of a header alone: all of it.
  return headerBytes < 0 && text.startsWith('#') ? text.size() : headerBytes;
}

int vroSP3::write(const t_gpsTime& epoch, const QString& prn, const NEWMAT::ColumnVector& xx) {
  QByteArray id;
  appendLatin1(id, prn);
  const double xyz[3] = {xx(1), xx(2), xx(3)};
  return writeRecord(epoch, id.constData(), id.size(), xyz, xx(4));
}

int vroSP3::write(const t_gpsTime& epoch, const char* prn, const double xyz[3], double clk) {
  return writeRecord(epoch, prn, qsizetype(std::strlen(prn)), xyz, clk);
}

int vroSP3::writeRecord(const t_gpsTime& epoch, const char* prn, qsizetype prnLength,
                        const double xyz[3], double clk) {
  if (startEpoch(epoch) != 0) {
    return -1;
  }
  noteSatellite(prn, prnLength);
  if (epoch != _lastEpoch) {
    _lastEpoch = epoch;
    _line = "*  ";
    appendEpoch(_line, epoch);
    writeLine(_line);
  }
  vrofmt::t_lineBuilder line;
  line.text('P');
  line.text(prn, int(prnLength));
  for (double value : {xyz[0] / kMPerKm, xyz[1] / kMPerKm, xyz[2] / kMPerKm, clk * kUsPerS}) {
    line.fixed(value, 14, 6);
  }
  writeLine(line.data(), line.size());
  return 0;
}

void vroSP3::closeFile() {
  endEpoch();  // the last epoch goes out whole, or not at all, before "EOF"
  if (isFileOpen()) {
    writeLine(kEofLine);
  }
  vrooutf::closeFile();
}
void vroSP3::prepareAppend(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadWrite)) {
    return;  // the opening for append fails as well and is reported there
  }
  // Look at the end only: "EOF" as the last line, with or without its line end.
  constexpr qint64 kTailBytes = 8;
  const qint64 size = file.size();
  const qint64 tailStart = qMax<qint64>(0, size - kTailBytes);
  if (!file.seek(tailStart)) {
    return;
  }
  QByteArray tail = file.read(size - tailStart);
  qint64 end = size;
  if (tail.endsWith('\n')) {
    tail.chop(1);
    --end;
    if (tail.endsWith('\r')) {
      tail.chop(1);
      --end;
    }
  }
  if (!tail.endsWith(kEofLine)) {
    return;
  }
  const qint64 eofStart = end - kEofLine.size();
  const qint64 posInTail = eofStart - tailStart;
  if (eofStart == 0 || (posInTail > 0 && tail.at(posInTail - 1) == '\n')) {
    file.resize(eofStart);
  }
}

QByteArray vroSP3::messageSource() const { return QByteArrayLiteral("SP3"); }
