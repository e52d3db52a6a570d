// The store of broadcast records: the current record of every satellite, the one it
// replaced and, for Galileo, the F/NAV record kept apart. It decides which record a
// satellite gets: plausible, within its time bounds, newer than the one it holds.
// Used by one thread only (the engine thread), so it has no lock; it is looked up once
// per satellite and epoch, indexed by system letter and satellite number.
#ifndef VRO_ENGINE_EPHSTORE_H
#define VRO_ENGINE_EPHSTORE_H

#include <QByteArray>
#include <QSet>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "ephemeris.h"
#include "vrognsstime.h"

// Per-satellite entry of the store.
struct t_ephPair {
  std::shared_ptr<const t_eph> eph;     // current record (Galileo: I/NAV)
  std::shared_ptr<const t_eph> oldEph;  // the one it replaced; only kept until the next one
  // Galileo: the current F/NAV record, kept apart. Corrections and ephemeris messages refer
  // to I/NAV records only, as the standard Galileo messages do.
  std::shared_ptr<const t_eph> fnavEph;
  // The record last announced to the streams as in service (its ephemeris frames sent).
  std::shared_ptr<const t_eph> announced;
  // The ephemeris frame of `announced`, encoded once for every stream and repetition.
  QByteArray announcedFrame;
  bool announcedFramed = false;
};

class t_ephStore {
 public:
  using Clock = std::function<t_gpsTime()>;  // the system clock in GPS time

  // Bounds of a record's reference epoch around the latest input epoch (before the
  // first epoch: the system clock, later only). A GPS record is broadcast from about
  // 2 h before its reference epoch, a GLONASS record 15 min before, so a record more
  // than kMaxLeadS ahead is damaged and would win the newer-than rule for good;
  // one older than kMaxAgeS is of no use to a correction.
  static constexpr double kMaxLeadS = 4.0 * kSecPerHour;  // [s]
  static constexpr double kMaxAgeS = double(kSecPerDay);  // [s]

  // What became of a record offered to the store.
  enum class t_verdict {
    Stored,    // now the satellite's current record (or its F/NAV record)
    NotNewer,  // not newer than the one held; dropped
    Refused,   // implausible or outside the time bounds; dropped
  };
  struct t_result {
    t_verdict verdict = t_verdict::NotNewer;
    QByteArray prn;             // "G05"
    QByteArray why;             // Refused: the reason
    bool fnav = false;          // a Galileo F/NAV record
    bool firstRefusal = false;  // Refused: first time for this satellite and reason
  };

  explicit t_ephStore(Clock clock = {});

  // Offers a record; the store keeps it or drops it.
  t_result add(std::shared_ptr<const t_eph> record);

  // [s] GPS time of the latest input epoch (the time bounds follow it); < 0: none yet.
  void setLatestEpoch(double gpsSeconds) { _latestEpochS = gpsSeconds; }
  double latestEpoch() const { return _latestEpochS; }

  // The entry of a satellite; nullptr when the store never held a record of it.
  const t_ephPair* find(char system, int number) const;
  // The same by identifier ("G05"); nullptr also for an identifier of another form.
  const t_ephPair* find(const char* prn) const;
  const t_ephPair* find(const QByteArray& prn) const { return find(prn.constData()); }

  // The record in service for an epoch: the current one, except that a record which
  // arrived before its validity begins (a GPS record is broadcast from about 2 h before
  // its TOE, a few a little earlier) leaves the one it replaced in service while that
  // one is still valid. nullptr when the entry holds no current record.
  static const t_eph* inService(const t_ephPair& pair, const t_gpsTime& epoch);

  // The record of `prn` in service at `at` when it is not the one announced last, which
  // it then becomes; nullptr when there is nothing new to announce. A receiver must get
  // the record the corrections refer to when they start referring to it: an early
  // record is announced once it comes into service, not when it arrives.
  const t_eph* announce(const QByteArray& prn, const t_gpsTime& at);

  // The ephemeris frame of the record announced for `prn` (the current record when none
  // was announced), made by `encode` once per record; empty when the store holds none.
  using t_encoder = std::function<QByteArray(const t_eph&)>;
  QByteArray announcedFrame(const QByteArray& prn, const t_encoder& encode);

  // Entries that hold a record of any kind.
  int size() const { return _size; }
  // Every current record, by system letter and number.
  void forEachCurrent(const std::function<void(const t_eph&)>& visit) const;

 private:
  static constexpr int kLetters = 26;
  static constexpr int kNumbers = 100;       // two digits
  t_ephPair* slot(char system, int number);  // nullptr outside the index
  // Empty when the reference epoch is within the bounds, else why not.
  QByteArray timeBoundProblem(const t_eph& eph) const;

  Clock _clock;
  double _latestEpochS = -1.0;
  std::array<std::vector<t_ephPair>, kLetters> _pairs;  // by letter, then by number
  int _size = 0;
  QSet<QByteArray> _refusalsReported;  // satellite + reason
};

#endif
