// The pass over one epoch.
#include "epochpass.h"

#include <algorithm>
#include <iterator>

#include "ephstore.h"
#include "gnsssystems.h"
#include "vroleap.h"
#include "vrotime.h"

namespace {
const char* statusText(t_evalStatus status) {
  switch (status) {
    case t_evalStatus::Ok:
      return "usable";
    case t_evalStatus::NotFinite:
      return "not finite";
    case t_evalStatus::ZeroState:
      return "zero state";
    case t_evalStatus::NotConverged:
      return "not converged";
    case t_evalStatus::BeyondBound:
      return "beyond the integration bound";
    case t_evalStatus::BeyondValidity:
      return "beyond its validity";
  }
  return "unusable";
}

// The orbit model of a stream's message set: the standard messages are applied by
// receivers that integrate GLONASS records as the ICD says.
t_orbitModel orbitModel(const t_stream& stream) {
  return stream.config().ssr ? t_orbitModel::Icd : t_orbitModel::Legacy;
}

// The identifier of a satellite ("G05") as the lines and messages carry it: shared
// arrays, one per satellite and thread, instead of an allocation per satellite and epoch.
QByteArray prnBytes(const std::array<char, 4>& prn) {
  constexpr int kNumbers = 100;  // two digits
  const bool usual = prn[0] >= 'A' && prn[0] <= 'Z' && prn[1] >= '0' && prn[1] <= '9' &&
                     prn[2] >= '0' && prn[2] <= '9';
  if (!usual) {
    return QByteArray(prn.data(), 3);
  }
  thread_local std::vector<QByteArray> names(size_t(26 * kNumbers));
  QByteArray& name =
      names[size_t((prn[0] - 'A') * kNumbers + (prn[1] - '0') * 10 + (prn[2] - '0'))];
  if (name.isEmpty()) {
    name = QByteArray(prn.data(), 3);
  }
  return name;
}
}  // namespace

void t_epochPass::run(const t_epoch& epoch, t_ephStore& store,
                      const std::vector<t_stream*>& streams, const std::vector<t_streamLink>& links,
                      t_epochOutputs& out) {
  out.messages.clear();
  out.pastValidity.clear();
  out.products.clear();
  out.productSystemsChanged = false;
  out.streams.resize(streams.size());
  for (t_streamOutput& stream : out.streams) {
    stream.clear();
  }
  t_epochContext& ctx = out.ctx;
  ctx.time = epoch.time;
  ctx.leapSeconds = gpsUtcLeapSecondsAtGps(epoch.time, _leapOverride);
  const double epochS = epoch.time.seconds();
  ctx.spacing = _previousEpochS >= 0.0 && epochS > _previousEpochS ? epochS - _previousEpochS : 0.0;
  _previousEpochS = epochS;
  store.setLatestEpoch(epochS);

  evaluate(epoch, store, streams, out);
  for (size_t kk = 0; kk < streams.size(); ++kk) {
    streams[kk]->compose(ctx, _perStream[kk], links[kk], out.streams[kk]);
  }
  // Product files: the precise state in the input frame, of every satellite with a record.
  for (const t_satInput& sat : _perStream.front()) {
    out.products.push_back(sat.precise);
  }
  chooseProductSystems(out);
}

// GPS and GLONASS always; Galileo and BeiDou from their first satellite on.
void t_epochPass::chooseProductSystems(t_epochOutputs& out) {
  QByteArray systems = "GR";
  for (char letter : {'E', 'C'}) {
    if (_perSystem[letter - 'A'] > 0 || _productSystems.contains(letter)) {
      systems += letter;
    }
  }
  out.productSystemsChanged = systems != _productSystems;
  _productSystems = systems;
  out.productSystems = _productSystems;
}

// The broadcast state of every satellite, once per orbit model, shared by the streams of
// that model. A GLONASS state comes from an integration that continues from its previous
// call, one cache per model. The legacy lines have always been computed with one
// evaluation per stream, in stream order, and a later stream's state differs from the
// first one in the last bits (a residual step of about 1e-8 m that moves a millimetre
// digit now and then). So the legacy cache is evaluated once for every stream and a later
// legacy stream gets the state of its own turn; the cache ends where it always did.
// A satellite whose record is beyond its system's validity gets no state and is left out
// of every stream.
void t_epochPass::evaluate(const t_epoch& epoch, t_ephStore& store,
                           const std::vector<t_stream*>& streams, t_epochOutputs& out) {
  _perStream.resize(streams.size());
  for (std::vector<t_satInput>& list : _perStream) {
    list.clear();
    list.reserve(epoch.sats.size());
  }
  std::fill(std::begin(_perSystem), std::end(_perSystem), 0);
  _anyIcd = false;
  _anyLegacy = false;
  for (const t_stream* stream : streams) {
    (orbitModel(*stream) == t_orbitModel::Icd ? _anyIcd : _anyLegacy) = true;
  }
  const t_gpsTime& time = epoch.time;
  for (const t_preciseSat& precise : epoch.sats) {
    const t_ephPair* pair = store.find(precise.prn.data());
    const t_eph* eph = pair ? t_ephStore::inService(*pair, time) : nullptr;
    const t_gnssSystem* sys = eph ? gnssSystem(eph->system()) : nullptr;
    if (!sys || _perSystem[sys->letter - 'A'] >= sys->maxSatellites) {
      continue;
    }
    ++_perSystem[sys->letter - 'A'];
    t_satInput in;
    in.precise = &precise;
    in.system = sys->letter;
    in.satNumber = eph->satNumber();
    in.prn = prnBytes(precise.prn);
    in.legacyIod = eph->IOD();
    in.ssrIod = eph->ssrIOD(out.ctx.leapSeconds);
    in.ssrToeModulo = eph->ssrToeModulo();
    in.recordKey = quint64(eph->epoch().seconds());
    evaluateSatellite(*eph, in, streams, out);
  }
}

void t_epochPass::evaluateSatellite(const t_eph& eph, t_satInput in,
                                    const std::vector<t_stream*>& streams, t_epochOutputs& out) {
  const t_gpsTime& time = out.ctx.time;
  auto toStreams = [this, &streams](const t_satInput& sat, bool all, t_orbitModel model) {
    for (size_t kk = 0; kk < streams.size(); ++kk) {
      if (all || orbitModel(*streams[kk]) == model) {
        _perStream[kk].push_back(sat);
      }
    }
  };
  if (!eph.isValidAt(time)) {
    in.status = t_evalStatus::BeyondValidity;
    out.pastValidity.emplace_back(in.system, report(in, eph, out));
    toStreams(in, true, t_orbitModel::Legacy);
    return;
  }
  if (!eph.modelsDiffer() && !eph.evaluatesFromCache()) {
    in.status = eph.evaluate(time, in.broadcast);
    if (in.status != t_evalStatus::Ok) {
      report(in, eph, out);
    }
    toStreams(in, true, t_orbitModel::Legacy);
    return;
  }
  if (_anyIcd) {
    t_satInput icd = in;
    icd.status = eph.evaluateIn(t_orbitModel::Icd, time, icd.broadcast);
    if (icd.status != t_evalStatus::Ok) {
      report(icd, eph, out);
    }
    toStreams(icd, false, t_orbitModel::Icd);
  }
  if (!_anyLegacy) {
    return;
  }
  for (size_t kk = 0; kk < streams.size(); ++kk) {
    in.status = eph.evaluateIn(t_orbitModel::Legacy, time, in.broadcast);
    if (kk == 0 && in.status != t_evalStatus::Ok) {
      report(in, eph, out);
    }
    if (orbitModel(*streams[kk]) == t_orbitModel::Legacy) {
      _perStream[kk].push_back(in);
    }
  }
}

bool t_epochPass::report(const t_satInput& sat, const t_eph& eph, t_epochOutputs& out) {
  const QByteArray key =
      sat.prn + ' ' + QByteArray::number(sat.recordKey) + ' ' + QByteArray::number(int(sat.status));
  if (_reported.contains(key)) {
    return false;
  }
  _reported.insert(key);
  const QByteArray ref =
      dateTimeFromGpsTime(eph.epoch()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
  if (sat.status == t_evalStatus::BeyondValidity) {
    out.messages.append("Ephemeris: " + sat.prn + " record of " + ref +
                        " is beyond its validity of " +
                        QByteArray::number(recordValiditySeconds(sat.system) / 60.0) +
                        " min from its reference epoch; satellite left out of every stream "
                        "until a newer record arrives");
    return true;
  }
  out.messages.append("Ephemeris: " + sat.prn + " record of " + ref +
                      " gives no usable state: " + statusText(sat.status) + "; satellite left out");
  return true;
}
