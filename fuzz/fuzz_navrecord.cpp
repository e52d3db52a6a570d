// Fuzz target: the navigation record reader. The input is taken as the lines an
// ephemeris server sends; they are grouped into records the way the ephemeris reader
// groups them (a first word containing "R" starts a 4-line GLONASS record, anything
// else an 8-line GPS record), each record is read and its orbit and clock evaluated
// near its own reference epoch and at a fixed present-day epoch, as the engine does
// when it forms corrections.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "ephemeris.h"
#include "fuzzinput.h"

namespace {

constexpr int kGpsLines = 8;
constexpr int kGloLines = 4;

// Epoch of the generated test day (2009-04-01 12:00 GPS time): where the engine would
// evaluate a record received today.
constexpr int kPresentWeek = 1525;
constexpr double kPresentSec = 302400.0;  // [s] of week

// Offsets from a record's reference epoch at which it is evaluated [s].
constexpr double kOffsetsS[] = {0.0, 5.0, 900.0, -900.0};

// First white-space-delimited word of a line.
QString firstWord(const QString& line) {
  int start = 0;
  while (start < line.size() && line.at(start).isSpace()) {
    ++start;
  }
  int end = start;
  while (end < line.size() && !line.at(end).isSpace()) {
    ++end;
  }
  return line.mid(start, end - start);
}

void evaluate(const t_eph& eph, int week, double sec) {
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  eph.position(week, sec, xc, vv);
  VRO_FUZZ_CHECK(xc.Nrows() >= 4 && vv.Nrows() >= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), int(size));
  QList<QByteArray> lines = input.split('\n');
  for (int ii = 0; ii + 1 < lines.size(); ++ii) {
    lines[ii] += '\n';  // the reader hands the lines on with their line end
  }
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }

  std::unique_ptr<t_eph> previous;
  int next = 0;
  while (next < lines.size()) {
    // As the reader converts them: Latin-1, up to the first NUL byte.
    const QString first = QString::fromLatin1(lines[next].constData());
    std::unique_ptr<t_eph> eph;
    int nLines = kGpsLines;
    if (firstWord(first).contains(QLatin1Char('R'))) {
      eph = std::make_unique<t_ephGlo>();
      nLines = kGloLines;
    } else {
      eph = std::make_unique<t_ephGPS>();
    }
    QStringList record;
    for (int ii = 0; ii < nLines && next < lines.size(); ++ii, ++next) {
      record.append(QString::fromLatin1(lines[next].constData()));
    }
    // A record cut short by the end of the input is read too: read() must cope with
    // missing lines.
    eph->read(record);

    (void)eph->IOD();
    (void)eph->prn();
    for (double offset : kOffsetsS) {
      evaluate(*eph, eph->GPSweek(), eph->GPSweeks() + offset);
    }
    evaluate(*eph, kPresentWeek, kPresentSec);
    if (previous) {
      (void)eph->isNewerThan(previous.get());
      (void)previous->isNewerThan(eph.get());
    }
    previous = std::move(eph);
  }
  return 0;
}
