// Test inputs built from the completed example records: navigation records of any
// satellite at any reference epoch, and clocks-and-orbits epochs whose precise
// positions are the broadcast ones moved by a known offset.
#ifndef VRO_TESTS_RELIABILITY_NAVDATA_H
#define VRO_TESTS_RELIABILITY_NAVDATA_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

#include "ephemeris.h"

namespace navdata {

// First epoch of the tests: the example epoch 2008-11-15 23:09:40 GPS time (week 1505).
QDateTime firstEpoch();

// A GPS record of `prn` with TOC = TOE = `toc` and issue of data `iode` (8 lines).
QByteArray gpsRecord(const QString& prn, const QDateTime& toc, int iode);
// A GLONASS record of `prn` with reference epoch `ref` (4 lines).
QByteArray gloRecord(const QString& prn, const QDateTime& ref);

// The satellites the tests use, with records valid around firstEpoch().
QByteArray standardRecords();  // G02 (IODE 11) and R04
QStringList standardPrns();

// Offsets of the precise position from the broadcast one [m] and of the clock [ns]
// used by epoch(); the corrections of a correct engine are of this size.
constexpr double kOffsetM = 1.5;
constexpr double kClockOffsetNs = 3.0;
// Any correction component of a correctly grouped record is smaller than this [m].
constexpr double kSaneCorrectionM = 10.0;

// Holds parsed records so that epochs can be written against them.
class Sky {
 public:
  // `records`: navigation lines as sent by an ephemeris server.
  void add(const QByteArray& records);
  // Header and one "P" line per satellite, precise = broadcast + offsets.
  QByteArray epoch(const QDateTime& t, const QStringList& prns) const;
  // GPS week and seconds of week of a GPS time.
  static void gpsTime(const QDateTime& t, int& week, double& sec);

 private:
  QMap<QString, std::shared_ptr<t_eph>> _ephs;
};

// One correction line of a correction record file.
struct CorrectionLine {
  int week = 0;
  double sec = 0.0;
  QString prn;
  int iod = 0;
  double clk = 0.0, radial = 0.0, along = 0.0, cross = 0.0;  // [m]
};
// Parses "  <week> <sec> <prn>  <iod>  <clk>  <radial> <along> <cross>"; false when
// the line has another form.
bool parseCorrectionLine(const QString& line, CorrectionLine* out);
// The lines of `text` for `prn` at `sec` (seconds of week).
QList<CorrectionLine> correctionsAt(const QString& text, const QString& prn, double sec);

}  // namespace navdata

#endif
