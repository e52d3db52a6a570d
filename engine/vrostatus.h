// The status file for monitoring: a JSON document (and optionally the same figures in
// the Prometheus text format) rewritten by atomic rename every few seconds, after every
// epoch and on every change of a connection, mode 0644, without secrets. It knows only
// what it is told.
#ifndef VRO_ENGINE_VROSTATUS_H
#define VRO_ENGINE_VROSTATUS_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>
#include <vector>

#include "statusevents.h"
#include "vrolinkstate.h"

class t_vroStatus {
 public:
  static constexpr int kVersion = 1;  // of the document's layout

  // A write that fails is told once (until one succeeds again).
  using Reporter = std::function<void(const QByteArray&)>;
  // [ms] since 1970, UTC.
  using Clock = std::function<qint64()>;

  // Empty paths: nothing is written.
  t_vroStatus(const QString& jsonPath, const QString& promPath, Reporter reporter = {});

  // Set up before the first document.
  void addStream(const t_statusStreamSetup& setup);
  void setClock(Clock clock);

  // Any thread:
  void noteClient(bool connected);
  void noteInputBytes(qint64 bytes);
  void noteInputProblem(const QByteArray& message);  // of the clocks-and-orbits input
  void noteClientRefused(const QByteArray& address);
  void noteEphLink(const t_linkState& state);
  void noteRecord(qint64 bytes, bool stored);
  void noteRecordRefused(const QByteArray& sat, const QByteArray& why);  // sat "": a line
  void noteStore(const t_statusStore& store);
  void noteStreamLink(int stream, const t_linkState& state);
  void noteStreamFigures(int stream, const t_statusStreamFigures& figures);
  void noteEpoch(const t_statusEpoch& epoch);
  // A satellite of an epoch left out of every stream because its current record is past
  // its system's validity; `newRecord` the first time for that satellite and record.
  void notePastValidity(char system, bool newRecord);
  // Before the uploads are closed at stop: the last document keeps their figures and
  // shows the inputs as disconnected, the uploads as stopped.
  void noteStopping();
  void write();

  // The document as written (tests, and the Prometheus text).
  QJsonObject document();
  static QByteArray prometheusText(const QJsonObject& doc);

  // [ms] the documents are rewritten at least this often.
  static constexpr int kIntervalMs = 5000;

 private:
  struct t_streamFacts {
    t_statusStreamSetup setup;
    t_linkState link;
    t_statusStreamFigures figures;
    QHash<char, int> satellites;
  };
  // Under _mutex:
  t_streamFacts* stream(int number);
  double gpsNowS() const;  // [s] the clock read as GPS time since the GPS zero epoch
  QString utcNow() const;
  QJsonObject clocksEntry() const;
  QJsonObject ephemerisEntry() const;
  QJsonObject pastValidityEntry() const;
  QJsonObject streamEntry(const t_streamFacts& facts) const;
  QJsonObject storeEntry() const;

  QString _jsonPath;
  QString _promPath;
  Reporter _reporter;
  Clock _clock;
  QDateTime _start;
  QMutex _mutex;  // guards the fields below
  bool _clientConnected = false;
  QString _lastEpoch;         // GPS time, ISO 8601 without a zone
  double _lastEpochS = -1.0;  // [s] GPS time since the GPS zero epoch; < 0: none
  bool _stopped = false;
  qint64 _epochs = 0;
  qint64 _inputBytes = 0;
  qint64 _linesLate = 0;
  QByteArray _inputError;
  QByteArray _ephError;  // the message of the last failure or loss of the connection
  t_linkState _ephLink;
  qint64 _ephRecords = 0;  // records received
  qint64 _ephStored = 0;   // of those, stored as a satellite's current record
  qint64 _ephBytes = 0;
  t_statusStore _store;
  QHash<char, qint64> _pastValidityRecords;  // system letter -> records past their validity
  QHash<char, qint64> _pastValiditySats;     // system letter -> satellite epochs left out
  QByteArray _lastRejected;
  QString _lastRejectedAt;
  std::vector<t_streamFacts> _streams;  // in the order they were added
  bool _writeReported = false;
};

#endif
