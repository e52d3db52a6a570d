// The store of broadcast records and the rules a record must pass to enter it.
#include "ephstore.h"

#include "vrotime.h"

namespace {
// A Galileo record flagged as both I/NAV and F/NAV counts as I/NAV here, so it competes for `eph`,
// not `fnavEph`.
bool isGalileoFnavOnly(const t_eph& eph) {
  const auto* gal = eph.system() == 'E' ? dynamic_cast<const t_ephGal*>(&eph) : nullptr;
  return gal && gal->isFNav() && !gal->isINav();
}
}  // namespace

// An empty `clock`, the default, is replaced by the system's GPS time, so `_clock` can be called
// without a check.
t_ephStore::t_ephStore(Clock clock) : _clock(clock ? std::move(clock) : Clock(currentGpsTime)) {}

// Grows the letter's vector on demand: "G05" uses vector 6, element 5, which then holds at least 6
// entries. Growth may move the entries, so a pointer from an earlier slot() or find() of the same
// letter must not be kept across it.
t_ephPair* t_ephStore::slot(char system, int number) {
  if (system < 'A' || system > 'Z' || number < 0 || number >= kNumbers) {
    return nullptr;
  }
  std::vector<t_ephPair>& pairs = _pairs[size_t(system - 'A')];
  if (pairs.size() <= size_t(number)) {
    pairs.resize(size_t(number) + 1);
  }
  return &pairs[size_t(number)];
}

const t_ephPair* t_ephStore::find(char system, int number) const {
  if (system < 'A' || system > 'Z' || number < 0 || number >= kNumbers) {
    return nullptr;
  }
  const std::vector<t_ephPair>& pairs = _pairs[size_t(system - 'A')];
  if (size_t(number) >= pairs.size()) {
    return nullptr;
  }
  const t_ephPair& pair = pairs[size_t(number)];
  // Growing for a higher number leaves blank entries below it; they read as never held.
  return pair.eph || pair.oldEph || pair.fnavEph ? &pair : nullptr;
}

const t_ephPair* t_ephStore::find(const char* prn) const {
  // Letter and exactly two digits, as the records and the input name satellites.
  const bool usual = prn[0] >= 'A' && prn[0] <= 'Z' && prn[1] >= '0' && prn[1] <= '9' &&
                     prn[2] >= '0' && prn[2] <= '9' && prn[3] == '\0';
  return usual ? find(prn[0], (prn[1] - '0') * 10 + (prn[2] - '0')) : nullptr;
}

const t_eph* t_ephStore::inService(const t_ephPair& pair, const t_gpsTime& epoch) {
  if (!pair.eph) {
    return nullptr;
  }
  // All conditions must hold for the older record to serve. An expired current record is still
  // returned when its reference epoch is not ahead or no valid predecessor exists.
  const bool early = !pair.eph->isValidAt(epoch) && pair.eph->epoch().seconds() > epoch.seconds() &&
                     pair.oldEph && pair.oldEph->isValidAt(epoch);
  return early ? pair.oldEph.get() : pair.eph.get();
}

const t_eph* t_ephStore::announce(const QByteArray& prn, const t_gpsTime& at) {
  const t_ephPair* found = find(prn);
  if (!found) {
    return nullptr;
  }
  // find() has already checked the form of `prn` and that the entry exists, so slot() neither
  // returns nullptr nor grows the vector here.
  t_ephPair& pair = *slot(prn[0], (prn[1] - '0') * 10 + (prn[2] - '0'));
  const t_eph* serving = inService(pair, at);
  if (!serving || serving == pair.announced.get()) {
    return nullptr;
  }
  // Sharing ownership keeps the announced record alive after add() replaces it, so the pointer
  // comparison above cannot match a new record at a reused address.
  pair.announced = serving == pair.eph.get() ? pair.eph : pair.oldEph;
  pair.announcedFramed = false;
  pair.announcedFrame.clear();
  return serving;
}

QByteArray t_ephStore::announcedFrame(const QByteArray& prn, const t_encoder& encode) {
  if (!find(prn)) {
    return QByteArray();
  }
  t_ephPair& pair = *slot(prn[0], (prn[1] - '0') * 10 + (prn[2] - '0'));
  if (!pair.announced) {
    // Not cached, because the current record may change before one is announced.
    return pair.eph ? encode(*pair.eph) : QByteArray();
  }
  // A flag of its own, since `encode` may return an empty frame; that result is kept too and not
  // tried again.
  if (!pair.announcedFramed) {
    pair.announcedFrame = encode(*pair.announced);
    pair.announcedFramed = true;
  }
  return pair.announcedFrame;
}

QByteArray t_ephStore::timeBoundProblem(const t_eph& eph) const {
  const double refS = eph.epoch().seconds();
  if (_latestEpochS >= 0.0) {
    if (refS - _latestEpochS > kMaxLeadS) {
      return "reference epoch more than " + QByteArray::number(kMaxLeadS / kSecPerHour) +
             " h after the latest input epoch";
    }
    if (_latestEpochS - refS > kMaxAgeS) {
      return "reference epoch more than " + QByteArray::number(kMaxAgeS / kSecPerHour) +
             " h before the latest input epoch";
    }
    return QByteArray();
  }
  // Before the first epoch only the system clock can tell a damaged date; replays of
  // old data must pass, so only a reference epoch ahead of it is refused.
  if (refS - _clock().seconds() > kMaxLeadS + kSecPerDay) {
    // The limit here is 4 h plus one day, 28 h ahead of the clock.
    return "reference epoch ahead of the system clock";
  }
  return QByteArray();
}

t_ephStore::t_result t_ephStore::add(std::shared_ptr<const t_eph> record) {
  t_result result;
  result.prn = record->prn().toLatin1();
  result.why = record->implausibility().toLatin1();
  if (result.why.isEmpty()) {
    result.why = timeBoundProblem(*record);
  }
  // The slot is requested only for a record that passed both checks, so a refused one never grows
  // the index.
  t_ephPair* pair = result.why.isEmpty() ? slot(record->system(), record->satNumber()) : nullptr;
  if (!pair) {
    if (result.why.isEmpty()) {
      result.why = "no satellite number";
    }
    result.verdict = t_verdict::Refused;
    const QByteArray key = result.prn + ' ' + result.why;
    result.firstRefusal = !_refusalsReported.contains(key);
    _refusalsReported.insert(key);
    return result;
  }
  // Taken before anything is stored, so an I/NAV record joining an F/NAV one does not count the
  // satellite twice in `_size`.
  const bool wasEmpty = !pair->eph && !pair->oldEph && !pair->fnavEph;
  result.fnav = isGalileoFnavOnly(*record);
  std::shared_ptr<const t_eph>& current = result.fnav ? pair->fnavEph : pair->eph;
  if (!current) {
    current = std::move(record);
    result.verdict = t_verdict::Stored;
  } else if (record->isNewerThan(current.get())) {
    if (!result.fnav) {
      // The old record must move out before `current` is overwritten; a replaced F/NAV record is
      // simply released.
      pair->oldEph = std::move(current);
    }
    current = std::move(record);
    result.verdict = t_verdict::Stored;
  }
  if (wasEmpty && result.verdict == t_verdict::Stored) {
    ++_size;
  }
  return result;
}

// `visit` must not add records: a growing vector would invalidate this iteration. Satellites with
// only an F/NAV record are skipped.
void t_ephStore::forEachCurrent(const std::function<void(const t_eph&)>& visit) const {
  for (const std::vector<t_ephPair>& pairs : _pairs) {
    for (const t_ephPair& pair : pairs) {
      if (pair.eph) {
        visit(*pair.eph);
      }
    }
  }
}
