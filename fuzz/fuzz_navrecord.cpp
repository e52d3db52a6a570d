// Fuzz target: the navigation record reader. The input is taken as the lines an
// ephemeris server sends; they are framed by the record assembler as the ephemeris
// reader frames them, each complete record is read (GLONASS dates in both time scales),
// judged for plausibility and its orbit and clock evaluated near its own reference epoch
// and at a fixed present-day epoch, as the engine does when it forms corrections.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cmath>
#include <memory>

#include "ephemeris.h"
#include "fuzzinput.h"
#include "recordassembler.h"
#include "vrognsstime.h"

namespace {

// Epoch of the generated test day (2009-04-01 12:00 GPS time): where the engine would
// evaluate a record received today.
constexpr t_gpsTime kPresent{1525, 302400.0};

// Offsets from a record's reference epoch at which it is evaluated [s].
constexpr double kOffsetsS[] = {0.0, 5.0, 900.0, -900.0};

void evaluate(const t_eph& eph, const t_gpsTime& epoch) {
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  eph.position(epoch, xc, vv);
  VRO_FUZZ_CHECK(xc.Nrows() >= 4 && vv.Nrows() >= 3);
  t_ephState st;
  if (eph.evaluate(epoch, st) == t_evalStatus::Ok) {
    for (int ii = 0; ii < 3; ++ii) {
      VRO_FUZZ_CHECK(std::isfinite(st.xyz[ii]) && std::isfinite(st.vel[ii]));
    }
    VRO_FUZZ_CHECK(std::isfinite(st.clk));
  }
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

  t_recordAssembler assembler;
  std::unique_ptr<t_eph> previous;
  int round = 0;
  auto take = [&](const t_recordAssembler::t_result& result) {
    if (result.hasRejection) {
      VRO_FUZZ_CHECK(!result.rejection.reason.isEmpty());
    }
    if (!result.hasRecord) {
      return;
    }
    VRO_FUZZ_CHECK(result.record.lines.size() == navRecordLines(result.record.system));
    const t_gloTimeScale scale = (round++ % 2 == 0) ? t_gloTimeScale::Gps : t_gloTimeScale::Utc;
    std::unique_ptr<t_eph> eph(newEphFromLines(result.record.lines, scale, -1));
    VRO_FUZZ_CHECK(eph != nullptr);
    (void)eph->implausibility();
    (void)eph->IOD();
    (void)eph->ssrIOD(18);
    (void)eph->prn();
    for (double offset : kOffsetsS) {
      evaluate(*eph, t_gpsTime{eph->epoch().week, eph->epoch().sow + offset});
    }
    evaluate(*eph, kPresent);
    if (previous) {
      (void)eph->isNewerThan(previous.get());
      (void)previous->isNewerThan(eph.get());
    }
    previous = std::move(eph);
  };
  for (const QByteArray& line : lines) {
    take(assembler.addLine(line));
  }
  take(assembler.reset());
  return 0;
}
