// The example GPS record of the test data with its epoch moved, for tests of the store and
// of the epoch pass.
#ifndef VRO_TESTS_ENGINE_EXAMPLERECORD_H
#define VRO_TESTS_ENGINE_EXAMPLERECORD_H

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <memory>

#include "ephemeris.h"
#include "vrognsstime.h"

namespace examplerecord {
constexpr int kWeek = 1489;              // 2008-07-22 lies in it
constexpr double kRecordSow = 216000.0;  // [s] 2008-07-22 12:00 GPS, the example's epoch
constexpr double kHour = 3600.0;         // [s]

// The example GPS record for `prn`, its epoch moved by `hours` from 2008-07-22 12:00.
inline std::unique_ptr<t_eph> gpsRecord(const QString& prn, double hours, bool damaged = false) {
  QFile f(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!f.open(QIODevice::ReadOnly)) {
    return nullptr;
  }
  QStringList lines = QString::fromLatin1(f.readAll()).split('\n').mid(0, 8);
  const QDateTime epoch =
      QDateTime(QDate(2008, 7, 22), QTime(12, 0), Qt::UTC).addSecs(qint64(hours * kHour));
  lines[0] = prn + " " + epoch.toString(QStringLiteral("yyyy MM dd hh mm ss")) + lines[0].mid(23);
  if (damaged) {
    lines[2].replace(QStringLiteral("5.15381674568e+03"), QStringLiteral("1.00000000000e+02"));
  }
  auto eph = std::make_unique<t_ephGPS>();
  eph->read(lines);
  return eph;
}

inline double recordSeconds(double hours) {
  return t_gpsTime{kWeek, kRecordSow}.seconds() + hours * kHour;
}
}  // namespace examplerecord

#endif
