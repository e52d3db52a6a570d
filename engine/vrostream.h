// One output stream of the engine: its message set (the legacy 4056/4057 messages or the
// standard SSR messages), its reference frame, its correction record file and its
// broadcaster connection. The engine computes the broadcast states of an epoch once and
// hands them to every stream; a stream forms its corrections in its own convention,
// writes its record lines and queues its frames.
#ifndef VRO_ENGINE_VROSTREAM_H
#define VRO_ENGINE_VROSTREAM_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "correction.h"
#include "vroconfig.h"
#include "vrognsstime.h"

class t_lineFile;
class t_vrocaster;

// What every stream needs to know about the epoch beyond the satellites.
struct t_epochContext {
  t_gpsTime time;        // of the epoch
  int leapSeconds = 0;   // [s] GPS - UTC at the epoch
  double spacing = 0.0;  // [s] since the previous epoch; 0 for the first
};

// What an epoch's pass needs to know of a stream's broadcaster connection.
struct t_streamLink {
  bool uploading = false;  // the stream has a broadcaster: its frames are encoded
  bool loggedIn = false;   // the broadcaster has taken a log-in: ephemerides may go out
};

// What a stream gives for one epoch.
struct t_streamOutput {
  QByteArray frames;           // the ephemerides due, then the corrections
  QByteArray lines;            // record lines
  QList<QByteArray> messages;  // values that did not fit, for the log
  void clear() {               // keeps the capacity
    frames.resize(0);
    lines.resize(0);
    messages.clear();
  }
};

// Options of one stream.
struct t_streamConfig {
  int number = 1;                // 1 .. kMaxStreams
  QString mountpoint;            // empty: no upload
  QString outFile;               // empty: no correction record file
  bool trafo = false;            // refer the orbits to ETRF2000
  bool ssr = false;              // standard SSR messages instead of 4056/4057
  bool sendEphemerides = false;  // also send the broadcast ephemerides
  int updateInterval = -1;       // [s] SSR update interval; -1: from the epoch spacing
  int iodSsr = 0;
  int providerId = 0;
  int solutionId = 0;

  static constexpr int kDefaultEphemerisInterval = 60;  // [s]
  int ephemerisInterval = kDefaultEphemerisInterval;    // [s] every record again within
  int uraCode = 0;                                      // SSR URA code of the URA messages; 0: none
  t_streamSettings settings;  // as read; its broadcaster and log-in among them

  // The options of a stream as the settings hold them.
  static t_streamConfig fromSettings(const t_streamSettings& settings);
};

class t_stream {
 public:
  using Reporter = std::function<void(const QByteArray&)>;
  // The ephemeris frames of the current records of the satellites named ("G05"), from the
  // engine's store; satellites without a record or frame are left out.
  using EphemerisSource = std::function<QByteArray(const QList<QByteArray>& prns)>;

  t_stream(const t_streamConfig& config, bool append, Reporter reporter);
  virtual ~t_stream();
  t_stream(const t_stream&) = delete;
  t_stream& operator=(const t_stream&) = delete;

  static std::unique_ptr<t_stream> create(const t_streamConfig& config, bool append,
                                          Reporter reporter);

  // Forms this stream's corrections of the epoch: record lines into `lines`, frames into
  // `frames` (encoded only when `encode`). Satellites whose state is unusable or whose
  // values do not fit the messages are left out of both.
  virtual void build(const t_epochContext& ctx, const std::vector<t_satInput>& sats,
                     QByteArray& lines, QByteArray& frames, bool encode) = 0;

  // Forms the epoch's output of this stream: build() with the ephemerides due ahead of
  // the corrections; no socket, no file. Reports go into `out.messages`.
  void compose(const t_epochContext& ctx, const std::vector<t_satInput>& sats,
               const t_streamLink& link, t_streamOutput& out);
  // The state of the broadcaster connection, for compose().
  t_streamLink link() const;
  // Hands the frames to the broadcaster (also none: an epoch is what drives the next
  // connection attempt). Every stream's frames are on their way before any file is written.
  void send(const t_streamOutput& out);
  // Writes the record lines to the record file.
  void writeRecord(const t_streamOutput& out);

  // With sendEphemerides, every record of a satellite with corrections goes out after a
  // log-in (sendEphemeridesNow(""), the schedule starts afresh), when it is replaced
  // (sendEphemeridesNow(prn)) and once more within every ephemerisInterval: the records
  // of the stream's satellites take turns over the epochs of the interval, ahead of the
  // corrections of their epoch; a satellite new to the stream gets its record at once.
  // Nothing goes out while the broadcaster is not logged in.
  void setEphemerisSource(EphemerisSource source) { _ephemerisSource = std::move(source); }
  void sendEphemeridesNow(const QByteArray& prn);

  const t_streamConfig& config() const { return _config; }
  int number() const { return _config.number; }
  t_vrocaster* caster() const { return _caster.get(); }
  void setCaster(std::unique_ptr<t_vrocaster> caster);
  t_lineFile* recordFile() const { return _recordFile.get(); }

  // Satellites per system in the last epoch's message.
  const QHash<char, int>& lastCounts() const { return _lastCounts; }
  qint64 epochs() const { return _epochs; }

 protected:
  // Reports a satellite value out of its field once per satellite and hour.
  // `rsw`: [m] the orbit correction left out, radial, along-track, cross-track.
  void reportRange(const t_epochContext& ctx, const QByteArray& prn, const char* what,
                   const double rsw[3]);
  // The precise position of a satellite in the stream's frame.
  void precisePosition(const t_epochContext& ctx, const t_satInput& sat, double xyz[3]);
  // build() names every satellite it sends corrections of.
  void noteCorrected(const QByteArray& prn) { _corrected.append(prn); }

  t_streamConfig _config;
  Reporter _reporter;
  QHash<char, int> _lastCounts;

 private:
  std::unique_ptr<t_lineFile> _recordFile;
  std::unique_ptr<t_vrocaster> _caster;
  QHash<QByteArray, qint64> _rangeReported;  // satellite -> hour (GPS) last reported
  t_helmertAt _helmert;                      // of the last epoch's week, for a stream in ETRF2000
  qint64 _epochs = 0;
  // The records due in this epoch by the schedule, ahead of the corrections.
  QByteArray scheduledEphemerides(const t_epochContext& ctx, const t_streamLink& link);

  EphemerisSource _ephemerisSource;
  QList<QByteArray> _corrected;         // sorted
  QHash<QByteArray, double> _ephSentS;  // satellite -> [s] GPS time its record last went out
  double _epochS = -1.0;                // [s] GPS time of the last epoch; -1: none yet
};

#endif
