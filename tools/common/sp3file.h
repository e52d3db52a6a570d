// SP3 (versions a to d) orbit and clock files read epoch by epoch, and the epoch text that the
// correction server reads on its clocks-and-orbits port: a header such as
// "*  2008 11 15 23  9  40.00000000" and satellite lines such as
// "PG02   9913.526202 -14009.502013  20043.508402    172.954389" (km, km, km, microseconds).
#ifndef VRO_TOOLS_COMMON_SP3FILE_H
#define VRO_TOOLS_COMMON_SP3FILE_H

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include "toolstime.h"

namespace vrotools {

constexpr double kSp3BadClock = 999999.999999;  // [us] SP3 marker of a missing clock

struct Sp3Satellite {
  QString id;                // "G02", "R04"
  double x = 0.0;            // [km] Earth-fixed
  double y = 0.0;            // [km]
  double z = 0.0;            // [km]
  double clock = 0.0;        // [us] clock offset
  bool clockBad = false;     // clock missing or the 999999.999999 marker
  bool positionBad = false;  // position 0, 0, 0: missing
};

struct Sp3Epoch {
  Calendar calendar;  // the epoch line's reading, GPS time
  double time = 0.0;  // [s] GPS time
  QVector<Sp3Satellite> sats;
};

class Sp3Reader {
 public:
  bool open(const QString& path, QString& error);
  // Next epoch; false at the end of the file.
  bool readEpoch(Sp3Epoch& epoch);
  char version() const { return m_version; }  // 'a' ... 'd'; 0 without a header line
  QString timeSystem() const { return m_timeSystem; }
  const QStringList& warnings() const { return m_warnings; }

 private:
  bool nextLine(QString& line);
  bool parseEpochLine(const QString& line, Sp3Epoch& epoch);

  QFile m_file;
  QString m_pending;  // an epoch line read ahead
  char m_version = 0;
  QString m_timeSystem;
  int m_lineNo = 0;
  bool m_atEnd = false;
  QStringList m_warnings;
};

// Parses one "P" line; false when its position cannot be read.
bool parseSp3Position(const QString& line, Sp3Satellite& sat);

// Which satellites go to the server.
struct SatFilter {
  bool gps = true;
  bool glonass = true;
  bool others = false;  // systems other than GPS and GLONASS
  bool accepts(const QString& id) const;
};

struct InputEpoch {
  QByteArray text;   // header and satellite lines, each ending in "\n"
  int satLines = 0;  // satellite lines in text
  int gpsLines = 0;
  int gloLines = 0;
  int badSkipped = 0;  // satellites left out for a missing clock or position
};

QByteArray formatInputHeader(const Calendar& c);  // "*  2008 11 15 23  9  40.00000000\n"
QByteArray formatInputSatLine(const Sp3Satellite& s);
// The epoch as the server reads it. A satellite without clock or position is left out
// entirely: a line without its clock would be read by the server as a zero clock.
InputEpoch formatInputEpoch(const Sp3Epoch& epoch, const SatFilter& filter);

}  // namespace vrotools

#endif
