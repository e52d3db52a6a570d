// The GPS broadcast record the benchmarks run on: G32 of the worked example, TOC/TOE
// 2008-07-22 12:00:00 GPS time (week 1489, 216000 s).
#ifndef VRO_BENCH_BENCHRECORDS_H
#define VRO_BENCH_BENCHRECORDS_H

#include <QStringList>

namespace benchrecords {

constexpr int kGpsRecordLines = 8;
const char* const kGpsG32[kGpsRecordLines] = {
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00",
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01",
    "    -3.32643507840e-06  1.39143559157e-02  5.04780593054e-06  5.15381674568e+03",
    "     2.16000000000e+05 -5.28945540901e-08 -3.26838075340e-02 -1.43171681837e-07",
    "     9.68698045199e-01  2.30469909635e+02 -1.30607539470e+00 -6.51071937394e-09",
    "    -1.29639063108e-10  0.00000000000e+00  1.48900000000e+03  0.00000000000e+00",
    "     2.00000000000e+00  0.00000000000e+00 -1.07102096081e-08  1.10000000000e+01",
    "     0.00000000000e+00  4.00000000000e+00"};

// The record's lines as the ephemeris parser takes them, the first one with the satellite
// `prn` instead of G32 when given.
inline QStringList gpsRecord(const QString& prn = QString()) {
  QStringList out;
  for (const char* line : kGpsG32) {
    out << QString::fromLatin1(line);
  }
  if (!prn.isEmpty()) {
    out[0] = prn + out[0].mid(3);
  }
  return out;
}

}  // namespace benchrecords

#endif
