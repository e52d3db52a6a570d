#include "vrosp3.h"

#include <cmath>

#include "vrotime.h"

namespace {
constexpr double kMPerKm = 1000.0;     // position lines are in [km]
constexpr double kUsPerS = 1000000.0;  // clocks are in [us]

// Header lines 3 to 22: satellite list (always G01 to G32), accuracies and the
// unused character, float, integer and comment records.
const char* const kFixedHeaderLines[] = {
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

  // Number of epochs, data used, frame, orbit type and agency are fixed texts.
  writeLine(QStringLiteral("#aP") + datTim.toString(QStringLiteral("yyyy MM dd hh mm")) +
            QString::asprintf("%12.8f", std::fmod(GPSweeks, 60.0)) +
            QStringLiteral("      96 ORBIT IGS05 HLM  IGS"));
  writeLine(QString::asprintf("## %4d%16.8f%15.8f%6d%16.13f", GPSweek, GPSweeks, double(sampling()),
                              mjd, dayFrac));
  for (const char* line : kFixedHeaderLines) {
    writeLine(QLatin1String(line));
  }
}

int vroSP3::write(int GPSweek, double GPSweeks, const QString& prn,
                  const NEWMAT::ColumnVector& xx) {
  if (vrooutf::write(GPSweek, GPSweeks, prn, xx) != 0) {
    return -1;
  }
  if (GPSweek != _lastGPSweek || GPSweeks != _lastGPSweeks) {
    _lastGPSweek = GPSweek;
    _lastGPSweeks = GPSweeks;
    const QDateTime datTim = dateAndTimeFromGPSweek(GPSweek, GPSweeks);
    writeLine(datTim.toString(QStringLiteral("*  yyyy MM dd hh mm")) +
              QString::asprintf("%12.8f", std::fmod(GPSweeks, 60.0)));
  }
  writeLine(QStringLiteral("P") + prn +
            QString::asprintf("%14.6f%14.6f%14.6f%14.6f", xx(1) / kMPerKm, xx(2) / kMPerKm,
                              xx(3) / kMPerKm, xx(4) * kUsPerS));
  return 0;
}

void vroSP3::closeFile() {
  if (isFileOpen()) {
    writeLine(QLatin1String(kEofLine));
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
