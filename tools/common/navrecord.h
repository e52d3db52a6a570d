// Broadcast navigation records of RINEX 2 and 3 navigation files, turned into the record form
// the correction server reads from its ephemeris server: a first line such as
// "G05 2009 04 01 00 00 00" (4-digit year; GPS time for GPS, Galileo and GLONASS, BDT for
// BeiDou as in the files) followed by values in 19-column fields with "E" exponents; GPS,
// Galileo and BeiDou records of 8 lines, GLONASS records of 4.
#ifndef VRO_TOOLS_COMMON_NAVRECORD_H
#define VRO_TOOLS_COMMON_NAVRECORD_H

#include <QString>
#include <QStringList>
#include <QVector>

#include "toolstime.h"

namespace vrotools {

constexpr int kGpsRecordLines = 8;
constexpr int kGloRecordLines = 4;
constexpr double kDefaultGpsLead = 7200.0;  // [s] GPS lead when the transmission time is unusable
constexpr double kDefaultGloLead = 900.0;   // [s] GLONASS records go on the air at tb - 15 min
// Comment written into the header of files whose GLONASS epochs are already GPS time.
inline const char* const kGloGpsTimeComment = "GLONASS EPOCHS IN GPS TIME";

struct NavRecord {
  QString satId;                   // "G05", "R21"
  double refTime = 0.0;            // [s] GPS time of the record epoch (TOC; GLONASS tb)
  double transmissionTime = -1.0;  // [s] GPS time of transmission (not GLONASS); < 0 when unknown
  double releaseTime = 0.0;        // [s] GPS time at which the replay puts the record on the air
  QStringList lines;               // the record as the server reads it, each line ending in "\n"
  int order = 0;                   // position in the input, keeps sorting stable

  bool isGlonass() const { return satId.startsWith(QLatin1Char('R')); }
  QByteArray bytes() const;  // the lines joined
};

enum class GloTimeScale {
  Auto,  // UTC in RINEX files unless their header carries kGloGpsTimeComment; GPS without header
  Utc,   // GLONASS epochs are UTC: moved to GPS time by the leap seconds
  Gps    // GLONASS epochs are already GPS time
};

struct NavReadResult {
  QVector<NavRecord> records;
  QStringList warnings;
  double version = 0.0;         // RINEX version; 0 for a header-less stream of records
  int headerLeapSeconds = -1;   // [s] "LEAP SECONDS" of the header; -1 when absent
  int skippedOtherSystems = 0;  // records of systems other than GPS, GLONASS, Galileo, BeiDou
  int skippedMalformed = 0;     // records too short or with unreadable values
};

// Parses the lines (without line ends) of one navigation file. A file without a
// "RINEX VERSION / TYPE" first line is read as records in the server's form.
void parseNav(const QStringList& lines, GloTimeScale gloTime, NavReadResult& result);
// Reads and parses a file; false with `error` set when it cannot be read or is of a kind
// that holds no GPS or GLONASS records.
bool readNavFile(const QString& path, GloTimeScale gloTime, NavReadResult& result, QString& error);

// One value as a 19-column field, "%19.12E".
QString formatNavValue(double v);
// "G05 2009 04 01 00 00 00" + 3 values + "\n"; the epoch is whole seconds of GPS time.
QString formatNavFirstLine(const QString& satId, double gpsTime, const double values[3]);
// Four blanks + n values + "\n".
QString formatNavLine(const double* values, int n);

// When records go on the air.
struct ReleaseRule {
  double gpsLead = -1.0;             // [s] GPS records at TOC - gpsLead; < 0: transmission time
  double gloLead = kDefaultGloLead;  // [s] GLONASS records at tb - gloLead
};

// GPS, Galileo, BeiDou: the transmission time when it lies between 4 h before and 2 h after
// TOC, otherwise TOC - kDefaultGpsLead (unless a lead is set); GLONASS: tb - gloLead.
double releaseTimeOf(const NavRecord& record, const ReleaseRule& rule);
// Sets every release time and sorts by release time, then reference epoch, then input order.
void assignReleaseTimes(QVector<NavRecord>& records, const ReleaseRule& rule);

}  // namespace vrotools

#endif
