// Clock RINEX 3.00 writer: one "AS" record per satellite and epoch.
//
// Header: of what the file holds (written again when it is closed): its system in column
// 41 ("G", "R", "E", "C", or "M" for several), TIME SYSTEM ID "GPS" (the epochs are GPS
// time in every case), the analysis centre and the number and list of its satellites.
#ifndef VRO_FILES_VRORINEX_H
#define VRO_FILES_VRORINEX_H

#include "vrooutf.h"

class vroRinex : public vrooutf {
 public:
  vroRinex(const QString& prefix, const QString& extension, const QString& path,
           const QString& interval, int sampling, bool append);
  ~vroRinex() override;

  // Writes the clock xx(4) [s] of `prn` ("G05", "R04", "E11", "C07"); -1 when the epoch
  // is skipped by sampling.
  int write(const t_gpsTime& epoch, const QString& prn, const NEWMAT::ColumnVector& xx) override;
  // The same for a NUL-terminated `prn`, `xyz` [m] ECEF (not in the file) and `clk` [s]:
  // no temporary per record.
  int write(const t_gpsTime& epoch, const char* prn, const double xyz[3], double clk);

 protected:
  void writeHeader(const QDateTime& datTim) override;
  QByteArray contentsHeader(const t_contents& held) const override;
  qint64 scanExisting(const QByteArray& text, t_contents& held) const override;
  QByteArray messageSource() const override;

 private:
  int writeRecord(const t_gpsTime& epoch, const char* prn, qsizetype prnLength, double clk);

  t_gpsTime _textEpoch{-1, 0.0};  // epoch of _epochText
  QByteArray _epochText;          // "  yyyy MM dd hh mm ss.ssssss" of that epoch
};

#endif
