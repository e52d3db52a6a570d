// The two message sets of an output stream.
#include "vrostream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gnsssystems.h"
#include "rtcm_corr.h"
#include "rtcm_ssr.h"
#include "vrocaster.h"
#include "vroconfig.h"
#include "vrognsstime.h"
#include "vrolinefile.h"
#include "vrosettings.h"
#include "vrotime.h"

namespace {
// Turns the evaluated satellites of an epoch into correction messages and text lines for one
// output stream. create() picks the message set; compose() then runs its build(), which fills the
// lines and frames and notes the corrected satellites, and puts any due ephemerides in front.
// Afterwards send() passes the frames to the broadcaster and writeRecord() the lines to the file,
// so compose() has to come first. The list of corrected satellites and the times of their last
// ephemerides are shared by the schedule in compose() and by sendEphemeridesNow().
constexpr int kFrameBufferBytes = 16384;  // every frame of one epoch of four systems

// [m] an orbit this far from its broadcast one is not a bad orbit: a GLONASS record read in
// the wrong time scale is off by the leap seconds, some 70 km along the track.
constexpr double kTimeScaleSuspectM = 1000.0;

// What to suspect when a correction does not fit: for GLONASS kilometres off, the time scale.
QByteArray rangeHint(const QByteArray& prn, const double rsw[3]) {
  const double offM = std::sqrt(rsw[0] * rsw[0] + rsw[1] * rsw[1] + rsw[2] * rsw[2]);
  // The comparison is written negated so that a NaN offset gives no hint either. A GLONASS offset
  // of 70000 m yields "orbit 70.0 km".
  if (!prn.startsWith('R') || !(offM > kTimeScaleSuspectM)) {
    return QByteArray();
  }
  return " (orbit " + QByteArray::number(offM / 1000.0, 'f', 1) +
         " km from the broadcast one: time scale? see ephGloTimeScale)";
}

// The text goes into the sentence of reportRange(); the default keeps that sentence readable for a
// code without a case here.
const char* ssrFieldName(int check) {
  switch (check) {
    case SsrBadSatId:
      return "satellite ID";
    case SsrBadIod:
      return "IOD";
    case SsrBadToeModulo:
      return "toe modulo";
    case SsrBadRadial:
      return "radial";
    case SsrBadAlongTrack:
      return "along-track";
    case SsrBadCrossTrack:
      return "cross-track";
    case SsrBadC0:
      return "clock";
    default:
      return "a correction";
  }
}

// Legacy message fields: 20 bits at 1 mm, values truncated toward zero.
bool legacyFits(double value) {
  constexpr double kLimit = 524288.0;  // 2^19 steps of 1 mm
  const double steps = value * 1000.0;
  // The limits differ because of the truncation: -524.2885 m is -524288.5 steps and is cut to
  // -524288, which fits, while 524.288 m is 524288 steps, one more than the field holds. NaN and
  // infinity are refused.
  return std::isfinite(steps) && steps > -kLimit - 1.0 && steps < kLimit;
}

// The first value of a satellite that does not fit its legacy message field; nullptr when
// they all fit.
const char* legacyUnfit(const t_satInput& sat, const t_satCorrection& c) {
  // The order decides the name reported when several values are out of range. An IOD of 256 or a
  // satellite number of 64 is already one too many.
  return !legacyFits(c.clk)                          ? "clock"
         : !legacyFits(c.rsw[0])                     ? "radial"
         : !legacyFits(c.rsw[1])                     ? "along-track"
         : !legacyFits(c.rsw[2])                     ? "cross-track"
         : (c.iod < 0 || c.iod > 255)                ? "IOD"
         : (sat.satNumber < 0 || sat.satNumber > 63) ? "satellite number"
                                                     : nullptr;
}
}  // namespace

t_streamConfig t_streamConfig::fromSettings(const t_streamSettings& settings) {
  t_streamConfig c;
  c.number = settings.number;
  c.mountpoint = settings.mountpoint;
  c.outFile = settings.outFile;
  // Needs the exact name; any other reference system leaves the coordinates untransformed.
  c.trafo = settings.refSys == QLatin1String("ETRF2000");
  // Any other value selects the legacy message set.
  c.ssr = settings.messages == QLatin1String(vrokeys::messagesSsr);
  c.sendEphemerides = settings.sendEphemerides;
  c.updateInterval = settings.updateIntervalS;
  c.iodSsr = settings.iodSsr;
  c.providerId = settings.providerId;
  c.solutionId = settings.solutionId;
  // At least 1, because scheduledEphemerides() divides by the interval.
  c.ephemerisInterval =
      settings.ephemerisIntervalS >= 1 ? settings.ephemerisIntervalS : kDefaultEphemerisInterval;
  // Converted once here; a code of 0 makes the SSR stream leave out its URA messages.
  c.uraCode = SsrUraCode(settings.uraM);
  c.settings = settings;
  return c;
}

// ---------------------------------------------------------------------------------------
// Common part
// ---------------------------------------------------------------------------------------

t_stream::t_stream(const t_streamConfig& config, bool append, Reporter reporter)
    : _config(config), _reporter(std::move(reporter)) {
  // Without a file name there is no record file and writeRecord() does nothing. The callback holds
  // this object's address and reads _reporter at the time of the call, so the object must stay
  // where it is while the file exists.
  if (!_config.outFile.isEmpty()) {
    _recordFile = std::make_unique<t_lineFile>(
        _config.outFile, append, "Correction file " + QByteArray::number(_config.number),
        [this](const QByteArray& msg) {
          if (_reporter) {
            _reporter(msg);
          }
        });
  }
}

t_stream::~t_stream() = default;

// Takes ownership and destroys the previous broadcaster; a null pointer ends the uploading.
void t_stream::setCaster(std::unique_ptr<t_vrocaster> caster) { _caster = std::move(caster); }

t_streamLink t_stream::link() const {
  t_streamLink link;
  // Frames are made whenever there is a broadcaster: while it logs in they wait in its
  // queue and go out right after the log-in.
  link.uploading = _caster != nullptr;
  // Stricter than uploading: the scheduled ephemerides wait for the log-in, the correction frames
  // do not.
  link.loggedIn = _caster && _caster->used();
  return link;
}

// The link is passed in, so that encoding and scheduling of one epoch rest on the same connection
// state even if the log-in completes meanwhile.
void t_stream::compose(const t_epochContext& ctx, const std::vector<t_satInput>& sats,
                       const t_streamLink& link, t_streamOutput& out) {
  ++_epochs;
  _corrected.clear();
  // What build() reports belongs to this epoch's output.
  Reporter reporter =
      std::exchange(_reporter, [&out](const QByteArray& msg) { out.messages.append(msg); });
  build(ctx, sats, out.lines, out.frames, link.uploading);
  _reporter = std::move(reporter);
  // The position in this list sets a satellite's turn in the ephemeris schedule. Sorting makes it
  // independent of the order of the input.
  std::sort(_corrected.begin(), _corrected.end());
  // Has to follow build(), which fills _corrected; only satellites corrected in this epoch are
  // considered.
  const QByteArray ephemerides = scheduledEphemerides(ctx, link);
  if (!ephemerides.isEmpty()) {
    // In front, so that a receiver gets the broadcast record before the corrections that refer to
    // it.
    out.frames.prepend(ephemerides);
  }
  _epochS = ctx.time.seconds();
}

void t_stream::send(const t_streamOutput& out) {
  if (_caster) {
    _caster->sendEpoch(out.frames);
  }
}

QByteArray t_stream::scheduledEphemerides(const t_epochContext& ctx, const t_streamLink& link) {
  if (!_config.sendEphemerides || !_ephemerisSource || !link.loggedIn || _corrected.isEmpty()) {
    return QByteArray();
  }
  const double t = ctx.time.seconds();
  // Derived from the nominal spacing, not from the last epoch really seen. A turn that falls into
  // a gap of the input is therefore missed here and caught by the overdue test.
  const double previous = t - ctx.spacing;
  const double interval = _config.ephemerisInterval;
  const int count = int(_corrected.size());
  QList<QByteArray> due;
  for (int k = 0; k < count; ++k) {
    const QByteArray& prn = _corrected.at(k);
    // Satellite k's turn comes at k / count of every interval: due when that moment lies
    // in (previous epoch, this epoch].
    const double slot = interval * k / count;
    // With an interval of 60 s and four satellites the slots are 0, 15, 30 and 45 s. At 5 s
    // spacing, satellite 1 is due at t = 75: the floor is 1 there and was 0 at 70. This spreads
    // the records over the interval.
    const bool turn = std::floor((t - slot) / interval) > std::floor((previous - slot) / interval);
    const auto sent = _ephSentS.constFind(prn);
    // A satellite new to the stream, one whose turn moved with the set of satellites, or
    // one last sent "later" than now (the input's time went back).
    const bool overdue = sent == _ephSentS.constEnd() || sent.value() > t ||
                         t - sent.value() >= interval - ctx.spacing / 2.0;
    // The half spacing absorbs small time differences: at 60 s interval and 5 s spacing a record
    // is overdue from 57.5 s on. In the first scheduled epoch no satellite has an entry, so the
    // whole set goes out at once.
    if (turn || overdue) {
      due.append(prn);
      _ephSentS.insert(prn, t);
    }
  }
  return due.isEmpty() ? QByteArray() : _ephemerisSource(due);
}

// An empty satellite name means all satellites corrected in the last epoch. A name that was not
// among them sends nothing.
void t_stream::sendEphemeridesNow(const QByteArray& prn) {
  if (!_config.sendEphemerides || !_ephemerisSource || !_caster || !_caster->used()) {
    return;  // all of them go out after the next log-in
  }
  QList<QByteArray> prns;
  if (prn.isEmpty()) {
    // Also drops the entries of satellites no longer corrected, which count as new if they return.
    _ephSentS.clear();
    prns = _corrected;
  } else if (_corrected.contains(prn)) {
    prns.append(prn);
  }
  if (prns.isEmpty()) {
    return;
  }
  for (const QByteArray& p : prns) {
    if (_epochS >= 0.0) {
      // Entered with the time of the last epoch, so the schedule does not take these satellites
      // for overdue right afterwards. Their regular turn still comes.
      _ephSentS.insert(p, _epochS);
    }
  }
  const QByteArray frames = _ephemerisSource(prns);
  if (!frames.isEmpty()) {
    _caster->sendEpoch(frames);
  }
}

void t_stream::writeRecord(const t_streamOutput& out) {
  // Independent of the broadcaster: the lines are made even when no frames are encoded.
  if (_recordFile && !out.lines.isEmpty()) {
    _recordFile->write(out.lines);
  }
}

void t_stream::reportRange(const t_epochContext& ctx, const QByteArray& prn, const char* what,
                           const double rsw[3]) {
  // Limits the report to one per satellite and hour of GPS time: 7199 s is hour 1 and 7200 s hour
  // 2, which reports again. Another field failing within the same hour stays silent.
  const qint64 hour = qint64(std::floor((ctx.time.seconds()) / kSecPerHour));
  auto it = _rangeReported.find(prn);
  if (it != _rangeReported.end() && it.value() == hour) {
    return;
  }
  _rangeReported.insert(prn, hour);
  if (_reporter) {
    _reporter("Stream " + QByteArray::number(_config.number) + ": " + prn + " left out: " + what +
              " does not fit its message field" + rangeHint(prn, rsw));
  }
}

// Works on a copy, so the input shared by the streams keeps its original coordinates. The precise
// orbit must be present; both callers pass only satellites with status Ok.
void t_stream::precisePosition(const t_epochContext& ctx, const t_satInput& sat, double xyz[3]) {
  for (int ii = 0; ii < 3; ++ii) {
    xyz[ii] = sat.precise->xyz[ii];
  }
  if (_config.trafo) {
    // The parameters are kept for a whole GPS week and computed anew only when the week changes,
    // not for each satellite.
    if (_helmert.GPSweek != ctx.time.week) {
      _helmert = helmertAt(ctx.time.week);
    }
    crdTrafo(_helmert, xyz);
  }
}

// ---------------------------------------------------------------------------------------
// Legacy message set: 4056 (GPS) and 4057 (GLONASS)
// ---------------------------------------------------------------------------------------

namespace {
// One message structure holds both systems: GPS entries start at index 0, GLONASS entries at
// MaxGpsSats, however few GPS satellites there are.
class t_legacyStream : public t_stream {
 public:
  using t_stream::t_stream;

  void build(const t_epochContext& ctx, const std::vector<t_satInput>& sats, QByteArray& lines,
             QByteArray& frames, bool encode) override {
    ClockOrbit co;
    startMessage(ctx, co);
    bool surplusReported = false;
    for (const t_satInput& sat : sats) {
      if (sat.status != t_evalStatus::Ok || (sat.system != 'G' && sat.system != 'R')) {
        continue;  // the legacy messages carry GPS and GLONASS only
      }
      // Only looks up the free entry; the counter moves after the range check. A refused satellite
      // thus leaves its entry to the next one.
      ClockOrbit::SatData* sd = nextEntry(co, sat.system);
      if (!sd) {
        // Once per epoch, however many satellites are left over.
        if (!surplusReported && _reporter) {
          surplusReported = true;
          _reporter(
              "Clocks & orbits port: More satellites of one system in an epoch than "
              "a correction message holds; surplus skipped");
        }
        continue;
      }

      double xyz[3];
      precisePosition(ctx, sat, xyz);
      const t_satCorrection c = legacyCorrection(sat, xyz, sat.precise->clk);
      if (const char* bad = legacyUnfit(sat, c)) {
        reportRange(ctx, sat.prn, bad, c.rsw);
        continue;
      }
      fill(*sd, sat, c);
      if (sat.system == 'G') {
        ++co.GpsSatCount;
      } else {
        ++co.GloSatCount;
      }
      // Reached only by satellites that are in the message, so the text lines and the ephemerides
      // cover the same set as the corrections.
      noteCorrected(sat.prn);
      appendCorrectionLine(lines, ctx.time, sat.prn.constData(), c.iod, c.clk, c.rsw[0], c.rsw[1],
                           c.rsw[2]);
    }
    _lastCounts.insert('G', co.GpsSatCount);  // the same keys every epoch: no clear()
    _lastCounts.insert('R', co.GloSatCount);

    // The lines and counts above are complete either way; without a broadcaster only the encoding
    // is skipped.
    if (encode && (co.GpsSatCount > 0 || co.GloSatCount > 0)) {
      char obuffer[2048];
      const int len = int(MakeClockOrbit(&co, 0, 0, obuffer, sizeof(obuffer)));
      if (len > 0) {
        frames.append(obuffer, len);
      }
    }
  }

 private:
  static void startMessage(const t_epochContext& ctx, ClockOrbit& co) {
    std::memset(&co, 0, sizeof(co));
    co.GpsSecondOfWeek = int(ctx.time.sow);
    // A second of week of 90000 gives 90000 for GPS and 3600 here; fractions of a second are cut
    // off.
    co.GloSecondOfDay = int(std::fmod(ctx.time.sow, double(kSecPerDay)));
    co.ClockPresent = 1;
    co.OrbitPresent = 1;
    co.OrbitIndicator1 = 1;
    co.OrbitIndicator2 = 0;
  }
  // The next free entry of the system ('G' or 'R'); nullptr when the message is full.
  static ClockOrbit::SatData* nextEntry(ClockOrbit& co, char system) {
    if (system == 'G') {
      return co.GpsSatCount < MaxGpsSats ? co.Sat + co.GpsSatCount : nullptr;
    }
    return co.GloSatCount < MaxGloSats ? co.Sat + MaxGpsSats + co.GloSatCount : nullptr;
  }
  static void fill(ClockOrbit::SatData& sd, const t_satInput& sat, const t_satCorrection& c) {
    sd.SatNumber = sat.satNumber;
    sd.Iod = c.iod;
    sd.ClockOffset = c.clk;
    sd.Radial = c.rsw[0];
    sd.AlongTrack = c.rsw[1];
    sd.CrossTrack = c.rsw[2];
  }
};

// ---------------------------------------------------------------------------------------
// Standard SSR message set: 1060 (GPS), 1066 (GLONASS), 1243 (Galileo), 1261 (BeiDou),
// each followed by its system's URA message 1061, 1067, 1244, 1262
// ---------------------------------------------------------------------------------------

class t_ssrStream : public t_stream {
 public:
  using t_stream::t_stream;

  void build(const t_epochContext& ctx, const std::vector<t_satInput>& sats, QByteArray& lines,
             QByteArray& frames, bool encode) override {
    // A configured index of 0 or more is looked up as an interval in seconds; a negative value
    // means that the interval follows the spacing of the epochs.
    const int intervalIndex = _config.updateInterval >= 0
                                  ? SsrUpdateIntervalIndex(double(_config.updateInterval))
                                  : SsrUpdateIntervalIndex(ctx.spacing);
    // One message per system, in the order of the table, so the list of satellites is searched
    // once for each of them.
    for (const t_gnssSystem& sys : kGnssSystems) {
      SsrOrbitClock rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.System = sys.ssrSystem;
      rec.EpochTime = ssrEpochTime(sys.letter, ctx);
      rec.UpdateIntervalIndex = intervalIndex;
      rec.SatRefDatum = _config.trafo ? 1 : 0;
      rec.IodSsr = _config.iodSsr;
      rec.ProviderId = _config.providerId;
      rec.SolutionId = _config.solutionId;

      for (const t_satInput& sat : sats) {
        if (sat.system != sys.letter || sat.status != t_evalStatus::Ok) {
          continue;
        }
        // The array is full; the remaining satellites of this system are left out without a
        // report.
        if (rec.SatCount >= SsrMaxSats) {
          break;
        }
        double xyz[3];
        precisePosition(ctx, sat, xyz);
        const t_satCorrection c = ssrCorrection(sat, xyz, sat.precise->clk);
        // The entry counts only once SatCount is raised below. After a failed check the next
        // satellite clears and reuses it, so the message has no gaps.
        SsrSatCorr& entry = rec.Sat[rec.SatCount];
        std::memset(&entry, 0, sizeof(entry));
        entry.SatId = sat.satNumber;
        // Filled for BeiDou only; the other systems send 0.
        entry.ToeModulo = sys.letter == 'C' ? sat.ssrToeModulo : 0;
        entry.Iod = c.iod;
        entry.Radial = c.rsw[0];
        entry.AlongTrack = c.rsw[1];
        entry.CrossTrack = c.rsw[2];
        entry.C0 = c.clk;
        const int check = SsrCheckSat(rec.System, &entry);
        if (check != SsrSatOk) {
          reportRange(ctx, sat.prn, ssrFieldName(check), c.rsw);
          continue;
        }
        ++rec.SatCount;
        noteCorrected(sat.prn);
        appendCorrectionLine(lines, ctx.time, sat.prn.constData(), c.iod, c.clk, c.rsw[0], c.rsw[1],
                             c.rsw[2]);
      }
      // Stored even when it is 0, so a system that drops out does not keep its old count.
      _lastCounts.insert(sys.letter, rec.SatCount);
      if (encode && rec.SatCount > 0) {
        char buffer[kFrameBufferBytes];
        const int len = MakeSsrOrbitClock(&rec, 0, buffer, int(sizeof(buffer)), nullptr);
        if (len > 0) {
          frames.append(buffer, len);
        }
        if (_config.uraCode > 0) {
          // Reuses the buffer, which is possible because append() has already copied the orbit and
          // clock frame.
          appendUra(rec, buffer, int(sizeof(buffer)), frames);
        }
      }
    }
  }

 private:
  // The URA message of the satellites of `rec`, with its header.
  void appendUra(const SsrOrbitClock& rec, char* buffer, int size, QByteArray& frames) const {
    // Repeats the header and the satellite order of the correction message, so that a receiver can
    // match the two. The same configured code goes to each satellite.
    SsrUra ura;
    std::memset(&ura, 0, sizeof(ura));
    ura.System = rec.System;
    ura.EpochTime = rec.EpochTime;
    ura.UpdateIntervalIndex = rec.UpdateIntervalIndex;
    ura.IodSsr = rec.IodSsr;
    ura.ProviderId = rec.ProviderId;
    ura.SolutionId = rec.SolutionId;
    ura.SatCount = rec.SatCount;
    for (int i = 0; i < rec.SatCount; ++i) {
      ura.Sat[i].SatId = rec.Sat[i].SatId;
      ura.Sat[i].Ura = _config.uraCode;
    }
    const int len = MakeSsrUra(&ura, 0, buffer, size, nullptr);
    if (len > 0) {
      frames.append(buffer, len);
    }
  }

  // Epoch time field in the system's time scale (util: ssrEpochTimeField).
  static int ssrEpochTime(char system, const t_epochContext& ctx) {
    return ssrEpochTimeField(system, ctx.time, ctx.leapSeconds);
  }
};
}  // namespace

std::unique_ptr<t_stream> t_stream::create(const t_streamConfig& config, bool append,
                                           Reporter reporter) {
  if (config.ssr) {
    return std::make_unique<t_ssrStream>(config, append, std::move(reporter));
  }
  return std::make_unique<t_legacyStream>(config, append, std::move(reporter));
}
