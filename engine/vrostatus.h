// The status file for monitoring: a JSON document (and optionally the same figures in
// the Prometheus text format) rewritten by atomic rename every few seconds, after every
// epoch and on every change of a connection, mode 0644, without secrets.
#ifndef VRO_ENGINE_VROSTATUS_H
#define VRO_ENGINE_VROSTATUS_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>

class t_stream;
class t_vro;

class t_vroStatus {
 public:
  static constexpr int kVersion = 1;  // of the document's layout

  // Empty paths: nothing is written.
  t_vroStatus(t_vro* engine, const QString& jsonPath, const QString& promPath);

  // Any thread:
  void noteMessage(const QByteArray& msg);
  void noteRejection(const QByteArray& what);
  void noteClient(bool connected);
  void noteEphConnection(bool open);
  void noteInputBytes(qint64 bytes);
  void noteRecord(qint64 bytes, bool stored);
  // Engine thread:
  void noteEpoch(int GPSweek, double GPSweeks);
  // A satellite of an epoch left out of every stream because its current record is past
  // its system's validity; `newRecord` the first time for that satellite and record.
  void notePastValidity(char system, bool newRecord);
  // Before the uploads are closed at stop: the last document keeps their figures and
  // shows the inputs as disconnected.
  void noteStopping();
  void write();

  // The document as written (tests, and the Prometheus text).
  QJsonObject document();
  static QByteArray prometheusText(const QJsonObject& doc);

  // [ms] the documents are rewritten at least this often.
  static constexpr int kIntervalMs = 5000;

 private:
  QJsonObject streamEntry(const t_stream& stream) const;

  t_vro* _engine;
  QString _jsonPath;
  QString _promPath;
  QDateTime _start;
  QMutex _mutex;  // guards the fields below
  bool _clientConnected = false;
  QString _lastEpoch;         // GPS time, ISO 8601 without a zone
  double _lastEpochS = -1.0;  // [s] GPS time since the GPS zero epoch; < 0: none
  bool _stopped = false;
  qint64 _epochs = 0;
  qint64 _inputBytes = 0;
  QByteArray _inputError;
  QByteArray _ephError;
  bool _ephConnected = false;
  qint64 _ephRecords = 0;  // records received
  qint64 _ephStored = 0;   // of those, stored as a satellite's current record
  qint64 _ephBytes = 0;
  QHash<char, qint64> _pastValidityRecords;  // system letter -> records past their validity
  QHash<char, qint64> _pastValiditySats;     // system letter -> satellite epochs left out
  QByteArray _lastRejected;
  QString _lastRejectedAt;
  bool _writeReported = false;
  QHash<int, QJsonObject> _finalStreams;  // engine thread: stream figures kept at stop
};

#endif
