// Clock RINEX 3.00 writer: one "AS" record per satellite and epoch.
#ifndef VRO_FILES_VRORINEX_H
#define VRO_FILES_VRORINEX_H

#include "vrooutf.h"

class vroRinex : public vrooutf {
 public:
  vroRinex(const QString& prefix, const QString& extension, const QString& path,
           const QString& interval, int sampling);
  ~vroRinex() override;

  // Writes the clock xx(4) [s] of `prn`; -1 when the epoch is skipped by sampling.
  int write(int GPSweek, double GPSweeks, const QString& prn,
            const NEWMAT::ColumnVector& xx) override;

 protected:
  void writeHeader(const QDateTime& datTim) override;
  QByteArray messageSource() const override;
};

#endif
