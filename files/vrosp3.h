// SP3 orbit writer: a 22-line header, per epoch an epoch line and one position line per
// satellite, "EOF" at the end of every completed file (also the last one, when the
// writer is destroyed).
//
// Header: of what the file holds (written again when it is closed): the satellites of its
// position lines (at least 5 "+" lines and as many "++" lines), the number of epochs, their
// spacing (the sampling interval with fewer than two epochs), file type "M" or the one
// system's letter and time system "GPS" in the first "%c" line. Version "c", or "d" when
// more than 85 satellites need longer lists.
#ifndef VRO_FILES_VROSP3_H
#define VRO_FILES_VROSP3_H

#include "vrooutf.h"

class vroSP3 : public vrooutf {
 public:
  vroSP3(const QString& prefix, const QString& extension, const QString& path,
         const QString& interval, int sampling, bool append);
  ~vroSP3() override;  // terminates the open file with "EOF"

  // Writes the position xx(1..3) [m] ECEF and clock xx(4) [s] of `prn`, preceded by an
  // epoch line when the epoch is new; -1 when the epoch is skipped by sampling.
  int write(const t_gpsTime& epoch, const QString& prn, const NEWMAT::ColumnVector& xx) override;
  // The same for a NUL-terminated `prn`, `xyz` [m] ECEF and `clk` [s]: no temporary per
  // record.
  int write(const t_gpsTime& epoch, const char* prn, const double xyz[3], double clk);

 protected:
  void writeHeader(const QDateTime& datTim) override;
  QByteArray contentsHeader(const t_contents& held) const override;
  qint64 scanExisting(const QByteArray& text, t_contents& held) const override;
  void closeFile() override;  // "EOF", then close
  // A continued file loses its trailing "EOF" line, so that it stays one valid SP3 file.
  void prepareAppend(const QString& fileName) override;
  QByteArray messageSource() const override;

 private:
  int writeRecord(const t_gpsTime& epoch, const char* prn, qsizetype prnLength, const double xyz[3],
                  double clk);

  t_gpsTime _lastEpoch;  // of the last epoch line written; survives a roll-over
  QByteArray _line;      // the epoch line being built
};

#endif
