#include "vrosp3.h"

#include <QFile>
#include <cmath>
#include <cstring>

#include "vroformat.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
// Satellites listed per system in a header of other systems than GPS and GLONASS: the
// highest satellite numbers of the engine's system table (the files cannot see it).
struct t_sp3System {
  char letter;
  int maxSatellites;
};
constexpr t_sp3System kSp3Systems[] = {{'G', 32}, {'R', 24}, {'E', 36}, {'C', 63}};
constexpr int kSatsPerLine = 17;   // satellite identifiers per "+" line
constexpr int kMinSatLines = 5;    // "+" lines (and "++" lines) at least
constexpr int kFileTypeIndex = 3;  // [index] columns 4-5 of the first "%c" line
constexpr int kTimeSysIndex = 9;   // [index] columns 10-12 of the first "%c" line

// Header lines 3 to 12 of GPS and GPS+GLONASS files: satellite list (always G01 to G32) and
// accuracies. kRecordLines follow them as they are.
const char* const kLegacySatelliteLines[] = {
    "+   32   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17",
    "+        G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
};

// The unused character, float, integer and comment records after the satellite and accuracy
// lists; a header of other systems than GPS and GLONASS fills in the first "%c" line.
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
void appendEpoch(QByteArray& out, int GPSweek, double GPSweeks) {
  const QDateTime datTim = dateAndTimeFromGPSweek(GPSweek, GPSweeks);
  const QDate date = datTim.date();
  const QTime time = datTim.time();
  vrofmt::appendInt(out, date.year(), 4, '0');
  for (int field : {date.month(), date.day(), time.hour(), time.minute()}) {
    out.append(' ');
    vrofmt::appendInt(out, field, 2, '0');
  }
  vrofmt::appendFixed(out, std::fmod(GPSweeks, double(kSecPerMin)), 12, 8);
}
}  // namespace

vroSP3::vroSP3(const QString& prefix, const QString& extension, const QString& path,
               const QString& interval, int sampling)
    : vrooutf(prefix, extension, path, interval, sampling) {}

vroSP3::~vroSP3() {
  // The base destructor would only close; a completed file ends with "EOF".
  vroSP3::closeFile();
}

void vroSP3::writeHeader(const QDateTime& datTim) {
  int GPSweek = 0;
  double GPSweeks = 0.0;  // [s]
  GPSweekFromDateAndTime(datTim, GPSweek, GPSweeks);
  int mjd = 0;
  double dayFrac = 0.0;
  mjdFromDateAndTime(datTim, mjd, dayFrac);
  const bool legacy = legacySystems();

  // Number of epochs, data used, frame, orbit type and agency are fixed texts.
  QByteArray line(legacy ? "#aP" : "#dP");
  appendEpoch(line, GPSweek, GPSweeks);
  line.append("      96 ORBIT IGS05 HLM  IGS");
  writeLine(line);
  line = "## ";
  vrofmt::appendInt(line, GPSweek, 4);
  vrofmt::appendFixed(line, GPSweeks, 16, 8);
  vrofmt::appendFixed(line, double(sampling()), 15, 8);
  vrofmt::appendInt(line, mjd, 6);
  vrofmt::appendFixed(line, dayFrac, 16, 13);
  writeLine(line);
  if (legacy) {
    for (const char* fixed : kLegacySatelliteLines) {
      writeLine(QByteArray(fixed));
    }
  } else {
    // Every satellite of the configured systems, 17 to a line, "  0" filling the rest.
    QList<QByteArray> sats;
    for (const t_sp3System& sys : kSp3Systems) {
      if (systems().contains(sys.letter)) {
        for (int num = 1; num <= sys.maxSatellites; ++num) {
          QByteArray id(1, sys.letter);
          vrofmt::appendInt(id, num, 2, '0');
          sats.append(id);
        }
      }
    }
    const int satLines =
        qMax(kMinSatLines, int((sats.size() + kSatsPerLine - 1) / kSatsPerLine));
    for (int ll = 0; ll < satLines; ++ll) {
      if (ll == 0) {
        line = "+";
        vrofmt::appendInt(line, int(sats.size()), 5);
        line.append("   ");
      } else {
        line = "+        ";
      }
      for (int ii = ll * kSatsPerLine; ii < (ll + 1) * kSatsPerLine; ++ii) {
        line.append(ii < sats.size() ? sats.at(ii) : QByteArray("  0"));
      }
      writeLine(line);
    }
    for (int ll = 0; ll < satLines; ++ll) {
      line = "++       ";
      for (int ii = 0; ii < kSatsPerLine; ++ii) {
        line.append("  0");  // accuracy unknown
      }
      writeLine(line);
    }
  }
  // Only a header of other systems names its file type and time system.
  bool first = !legacy;
  for (const char* record : kRecordLines) {
    line = record;
    if (first) {
      const QByteArray fileType = systems().size() == 1 ? systems() + ' ' : QByteArray("M ");
      line.replace(kFileTypeIndex, 2, fileType);
      line.replace(kTimeSysIndex, 3, "GPS");
      first = false;
    }
    writeLine(line);
  }
}

int vroSP3::write(int GPSweek, double GPSweeks, const QString& prn,
                  const NEWMAT::ColumnVector& xx) {
  QByteArray id;
  appendLatin1(id, prn);
  const double xyz[3] = {xx(1), xx(2), xx(3)};
  return writeRecord(GPSweek, GPSweeks, id.constData(), id.size(), xyz, xx(4));
}

int vroSP3::write(int GPSweek, double GPSweeks, const char* prn, const double xyz[3], double clk) {
  return writeRecord(GPSweek, GPSweeks, prn, qsizetype(std::strlen(prn)), xyz, clk);
}

int vroSP3::writeRecord(int GPSweek, double GPSweeks, const char* prn, qsizetype prnLength,
                        const double xyz[3], double clk) {
  if (startEpoch(GPSweek, GPSweeks) != 0) {
    return -1;
  }
  if (GPSweek != _lastGPSweek || GPSweeks != _lastGPSweeks) {
    _lastGPSweek = GPSweek;
    _lastGPSweeks = GPSweeks;
    _line = "*  ";
    appendEpoch(_line, GPSweek, GPSweeks);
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
