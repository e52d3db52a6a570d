// Base of the rolling product files (Clock RINEX, SP3): file naming after the GPS week,
// day and interval of an epoch, roll-over, sampling, append-or-restart on opening, and
// the lines of an epoch written in one piece.
//
// Write failures (full disk): reported once per file, the lines of the failed epochs are
// dropped and the file is continued with the next epoch that can be written; a file
// that cannot be created is skipped until the next roll-over. A file never ends in a
// partial line, and a new file gets its header before its first epoch even when the
// header could not be written at the start.
//
// Interval texts: "N min" (N minutes), "1 hour", anything else one day. A minute count
// that is 0, negative, above 60 or does not divide 60 (possible only by editing the
// settings) is replaced by the nearest of the offered counts 1, 2, 5, 10, 15, 30 (the
// shorter one on a tie), so every file has a name slot and a next roll-over epoch.
// Counts that divide 60 (3, 4, 6, 12, 20, 60) are used as they are.
//
// Headers describe what the file holds: the writer keeps its satellites, epoch count and
// spacing (read back from a continued file) and the header is written again when the file
// is closed (in place when its length is unchanged, otherwise by replacing the file). The
// first epoch's header stands in until then.
#ifndef VRO_FILES_VROOUTF_H
#define VRO_FILES_VROOUTF_H

#include <newmat/newmat.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <bitset>
#include <functional>
#include <memory>
#include <set>

#include "vrognsstime.h"

class t_lineFile;

class vrooutf {
 public:
  // Receives one message text per event, e.g. a file that cannot be created.
  using MessageHandler = std::function<void(const QByteArray&)>;

  // `path` is the directory; "${NAME}" in it is expanded and a trailing separator added
  // when missing (an empty path gives names relative to the working directory).
  // `sampling` [s]: 0 accepts every epoch. With `append` a file that exists is continued,
  // else it is started afresh. No file is opened here.
  vrooutf(const QString& prefix, const QString& extension, const QString& path,
          const QString& interval, int sampling, bool append);
  virtual ~vrooutf();

  vrooutf(const vrooutf&) = delete;
  vrooutf& operator=(const vrooutf&) = delete;

  // Epoch (GPS time) of satellite `prn` with `xx` = [m] X, Y, Z ECEF, [s] clock.
  // Returns -1 when the sampling rule skips the epoch, 0 when it is accepted (the file
  // for the epoch is then open, rolled over if the epoch reached the next roll-over).
  virtual int write(const t_gpsTime& epoch, const QString& prn, const NEWMAT::ColumnVector& xx);

  // Writes the lines of the current epoch in one piece. The engine calls it after each
  // epoch; the first record of a new epoch, a roll-over and destruction do it as well.
  void endEpoch();

  // Satellite systems the files are to hold, letters out of "GREC" (others ignored);
  // read when a file is started. GPS with or without GLONASS ("GR", the default) keeps
  // the headers of earlier versions; the writers say what changes otherwise.
  void setSystems(const QByteArray& systems);
  const QByteArray& systems() const { return _systems; }
  // True for the systems whose files keep the earlier headers: "G" or "GR".
  bool legacySystems() const;

  // Whether to continue the file that exists, asked each time a file is opened; without
  // a source the constructor's `append` holds. The engine reads the store here, so that
  // the option changed while the server runs reaches the next file.
  using AppendSource = std::function<bool()>;
  void setAppendSource(AppendSource source) { _appendSource = std::move(source); }

  // Where messages go; without a handler they are dropped. Called from the writer's
  // (the engine's) thread.
  void setMessageHandler(MessageHandler handler) { _messageHandler = std::move(handler); }

  // Interval part of the file name for epoch `datTim` (GPS time) and interval text
  // `intStr` ("_M07", "_M", or empty); the epoch at which that file ends is stored in
  // `*nextEpoch` when given. Depends on its arguments only.
  QString nextEpochStr(const QDateTime& datTim, const QString& intStr,
                       QDateTime* nextEpoch = nullptr) const;

  const QString& path() const { return _path; }              // expanded, with trailing '/'
  const QString& fileName() const { return _fileName; }      // current (or last) file
  const QDateTime& nextEpoch() const { return _nextEpoch; }  // invalid before the first file
  int sampling() const { return _sampling; }                 // [s]

 protected:
  // What the current file holds, for its header.
  struct t_contents {
    // Satellite identifiers ("G05", "R04") in the order of the headers: GPS, GLONASS,
    // Galileo, BeiDou, others, then by number.
    struct t_satOrder {
      using is_transparent = void;  // looked up by a view, without a copy
      bool operator()(QByteArrayView a, QByteArrayView b) const;
    };
    std::set<QByteArray, t_satOrder> satellites;
    int epochs = 0;
    t_gpsTime first;         // first epoch
    double lastEpoch = 0.0;  // [s] continuous GPS time of the last epoch
    double spacing = 0.0;    // [s] smallest spacing of consecutive epochs; 0 below two
    void addEpoch(const t_gpsTime& epoch);
  };

  // Writes the product's header into a newly started file; `datTim` is the epoch
  // (GPS time) that starts the file.
  virtual void writeHeader(const QDateTime& datTim) = 0;
  // The header of a file holding `held`; empty keeps the header written.
  virtual QByteArray contentsHeader(const t_contents& /*held*/) const { return {}; }
  // Reads a file that is about to be continued: fills `contents` and returns the length
  // of its header in bytes (-1 when the file does not look like one of ours).
  virtual qint64 scanExisting(const QByteArray& /*text*/, t_contents& /*contents*/) const {
    return -1;
  }
  // Notes a satellite of the current epoch (called for each record written); it counts
  // once the epoch's lines are in the file.
  void noteSatellite(const char* prn, qsizetype length);
  // Closes the current file; the SP3 writer terminates it first.
  virtual void closeFile();
  // Called just before an existing file is continued in append mode (file closed).
  virtual void prepareAppend(const QString& fileName);
  // Source named in messages ("Clock RINEX", "SP3").
  virtual QByteArray messageSource() const;

  // Sets the file name and the next roll-over epoch for epoch `datTim` of GPS week `gpsWeek`.
  void resolveFileName(int gpsWeek, const QDateTime& datTim);

  // The epoch part of write(): sampling, the epoch's lines, roll-over and opening.
  // Returns -1 when the sampling rule skips the epoch, 0 when it is accepted.
  int startEpoch(const t_gpsTime& epoch);

  // Adds `line` (Latin-1) and a line feed to the lines of the epoch; dropped when the
  // file of this interval could not be opened.
  void writeLine(const QString& line);
  void writeLine(const QByteArray& line);
  void writeLine(const char* line, qsizetype length);
  // Appends `text` as QString::toLatin1() gives it ('?' for what Latin-1 cannot hold),
  // without the temporary.
  static void appendLatin1(QByteArray& out, const QString& text);
  // A file is started for this interval and either holds its header or has lines to go.
  bool isFileOpen() const;
  void message(const QByteArray& msg) const;

 private:
  void openFile(const QDateTime& datTim);
  void flushLines();
  // What the file holds once _pending is in it.
  void addPending(t_contents& held) const;
  // Puts contentsHeader() in place of the header in the closed file.
  void rewriteHeader();

  std::unique_ptr<t_lineFile> _file;  // null between files
  QByteArray _header;                 // header of a new file until it is in the file
  QByteArray _pending;                // lines of the current epoch, not yet written
  t_gpsTime _pendingEpoch;            // epoch of _pending
  bool _epochFailed = false;          // lines of this epoch were lost: drop the rest of it
  QDateTime _datTim;                  // GPS time of the epoch last written
  t_gpsTime _datTimEpoch;             // that epoch
  bool _datTimValid = false;
  QByteArray _systems = QByteArrayLiteral("GR");
  QString _fileName;  // full path of the current file
  QString _path;      // directory, expanded, with trailing separator
  QString _prefix;
  QString _extension;
  QString _intr;             // file length as configured, e.g. "15 min"
  int _sampling;             // [s] 0: every epoch
  bool _append;              // an existing file is continued
  AppendSource _appendSource;
  QDateTime _nextEpoch;      // GPS time; the current file ends here
  bool _started = false;     // a file was started (even if it failed to open); until roll-over
  t_contents _contents;      // of the current file
  qint64 _headerBytes = -1;  // [bytes] header length in the current file; -1: none known
  // Satellites of the lines in _pending that the file does not name yet.
  std::set<QByteArray, t_contents::t_satOrder> _pendingSats;
  bool _pendingSatLines = false;  // _pending holds satellite lines of the epoch
  std::bitset<400> _knownSats;    // "G00" .. "C99" found in _contents.satellites
  MessageHandler _messageHandler;
};

#endif
