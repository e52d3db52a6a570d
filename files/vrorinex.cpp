#include "vrorinex.h"

#include <cmath>
#include <cstring>

#include "vroformat.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
constexpr int kLabelColumn = 60;   // columns 1 to 60 contents, 61 onward the label
constexpr int kSystemColumn = 40;  // [index] column 41: satellite system of the file

QByteArray headerLine(QByteArray contents, const char* label) {
  if (contents.size() < kLabelColumn) {
    contents.append(kLabelColumn - contents.size(), ' ');
  }
  return contents + label;
}
}  // namespace

vroRinex::vroRinex(const QString& prefix, const QString& extension, const QString& path,
                   const QString& interval, int sampling)
    : vrooutf(prefix, extension, path, interval, sampling) {}

vroRinex::~vroRinex() = default;

void vroRinex::writeHeader(const QDateTime& datTim) {
  QByteArray version("     3.00           C");
  if (!legacySystems()) {
    version.append(kSystemColumn - version.size(), ' ');
    version.append(systems().size() == 1 ? systems().at(0) : 'M');
  }
  writeLine(headerLine(version, "RINEX VERSION / TYPE"));
  // The date is the first epoch of the file (a GPS clock reading), not the time of writing.
  writeLine(headerLine(QByteArray("VRO").leftJustified(40) +
                           datTim.toString(QStringLiteral("yyyyMMdd hhmmss")).toLatin1(),
                       "PGM / RUN BY / DATE"));
  if (!legacySystems()) {
    writeLine(headerLine("   GPS", "TIME SYSTEM ID"));
  }
  writeLine(headerLine("     1    AS", "# / TYPES OF DATA"));
  writeLine(headerLine(QByteArray(), "END OF HEADER"));
}

int vroRinex::write(int GPSweek, double GPSweeks, const QString& prn,
                    const NEWMAT::ColumnVector& xx) {
  QByteArray id;
  appendLatin1(id, prn);
  return writeRecord(GPSweek, GPSweeks, id.constData(), id.size(), xx(4));
}

int vroRinex::write(int GPSweek, double GPSweeks, const char* prn, const double* /*xyz*/,
                    double clk) {
  return writeRecord(GPSweek, GPSweeks, prn, qsizetype(std::strlen(prn)), clk);
}

int vroRinex::writeRecord(int GPSweek, double GPSweeks, const char* prn, qsizetype prnLength,
                          double clk) {
  if (startEpoch(GPSweek, GPSweeks) != 0) {
    return -1;
  }
  if (GPSweek != _epochGPSweek || GPSweeks != _epochGPSweeks || _epochText.isEmpty()) {
    _epochGPSweek = GPSweek;
    _epochGPSweeks = GPSweeks;
    const QDateTime datTim = dateAndTimeFromGPSweek(GPSweek, GPSweeks);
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
    vrofmt::appendFixed(_epochText, std::fmod(GPSweeks, double(kSecPerMin)), 10, 6);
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
