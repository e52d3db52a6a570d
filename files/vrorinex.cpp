#include "vrorinex.h"

#include <cmath>

#include "vrotime.h"

namespace {
constexpr int kLabelColumn = 60;  // columns 1 to 60 contents, 61 onward the label
}

vroRinex::vroRinex(const QString& prefix, const QString& extension, const QString& path,
                   const QString& interval, int sampling)
    : vrooutf(prefix, extension, path, interval, sampling) {}

vroRinex::~vroRinex() = default;

void vroRinex::writeHeader(const QDateTime& datTim) {
  writeLine(QStringLiteral("     3.00           C").leftJustified(kLabelColumn) +
            QStringLiteral("RINEX VERSION / TYPE"));
  // The date is the first epoch of the file (a GPS clock reading), not the time of writing.
  writeLine(QStringLiteral("VRO").leftJustified(40) +
            datTim.toString(QStringLiteral("yyyyMMdd hhmmss")).leftJustified(20, u' ', true) +
            QStringLiteral("PGM / RUN BY / DATE"));
  writeLine(QStringLiteral("     1    AS").leftJustified(kLabelColumn) +
            QStringLiteral("# / TYPES OF DATA"));
  writeLine(QString(kLabelColumn, u' ') + QStringLiteral("END OF HEADER"));
}

int vroRinex::write(int GPSweek, double GPSweeks, const QString& prn,
                    const NEWMAT::ColumnVector& xx) {
  if (vrooutf::write(GPSweek, GPSweeks, prn, xx) != 0) {
    return -1;
  }
  const QDateTime datTim = dateAndTimeFromGPSweek(GPSweek, GPSweeks);
  const double secOfMin = std::fmod(GPSweeks, 60.0);  // [s]
  writeLine(QStringLiteral("AS ") + prn + datTim.toString(QStringLiteral("  yyyy MM dd hh mm")) +
            QString::asprintf("%10.6f", secOfMin) + QStringLiteral("  1   ") +
            QString::asprintf("%19.12e", xx(4)));
  return 0;
}

QByteArray vroRinex::messageSource() const { return QByteArrayLiteral("Clock RINEX"); }
