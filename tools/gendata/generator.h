// Generator of a self-consistent set of inputs for the correction server: broadcast
// navigation records, precise orbits and clocks that differ from them by known errors, and the
// file of those errors as the server computes its corrections.
#ifndef VRO_TOOLS_GENDATA_GENERATOR_H
#define VRO_TOOLS_GENDATA_GENERATOR_H

#include <QDate>
#include <QString>
#include <QStringList>

struct GenOptions {
  QDate date = QDate(2009, 4, 1);  // GPS day of the first epoch
  double hours = 24.0;             // [h] span of the precise epochs
  double interval = 5.0;           // [s] between precise epochs
  QString outDir = QStringLiteral(".");
  quint64 seed = 1;
  QString systems = QStringLiteral("GR");  // letters of the systems written: G, R, E, C
  int gps = 31;                // GPS satellites G01 ... (when G is in systems)
  int glo = 24;                // GLONASS satellites R01 ... (when R is in systems)
  int gal = 24;                // Galileo satellites E01 ... (when E is in systems)
  int bds = 30;                // BeiDou satellites C01 ... (when C is in systems)
  // Precise clocks with the periodic relativistic term (the convention of the first
  // releases); by default they carry none, as IGS products.
  bool clocksWithRelativity = false;
  double truthMargin = 300.0;  // [s] rows also this long before and after a record's turn
  int truthEvery = 1;          // truth rows every n-th precise epoch
};

constexpr int kGenMaxGal = 36;  // E01-E36
constexpr int kGenMaxBds = 30;  // C01-C30: the generator's constellation layout

struct GenSummary {
  QString navFile;
  QString sp3File;
  QString truthFile;
  int gpsRecords = 0;
  int gloRecords = 0;
  int galRecords = 0;
  int bdsRecords = 0;
  int satellites = 0;
  int epochs = 0;
  qint64 truthRows = 0;
  // Of the current records, in the standard SSR convention (the legacy clock also holds
  // the relativistic term, metres of it).
  double maxOrbitErr = 0.0;  // [m] largest |radial|, |along| or |cross|
  double maxClockErr = 0.0;  // [m] largest |clock|
  double rmsOrbitErr = 0.0;  // [m] of all current components
  double rmsClockErr = 0.0;  // [m]
};

// Writes the three files; false with `error` set when a file cannot be written.
bool generateData(const GenOptions& options, GenSummary& summary, QString& error);

#endif
