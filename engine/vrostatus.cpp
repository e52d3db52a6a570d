// Status document of the engine.
#include "vrostatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <cmath>

#include "ephemeris.h"
#include "gnsssystems.h"
#include "vro.h"
#include "vrocaster.h"
#include "vrostream.h"
#include "vrotime.h"

namespace {
constexpr QFileDevice::Permissions kStatusMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool atomicWrite(const QString& path, const QByteArray& bytes, QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  file.setPermissions(kStatusMode);
  if (file.write(bytes) != bytes.size()) {
    error = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = file.errorString();
    return false;
  }
  QFile::setPermissions(path, kStatusMode);
  return true;
}

QString utcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }
}  // namespace

t_vroStatus::t_vroStatus(t_vro* engine, const QString& jsonPath, const QString& promPath)
    : _engine(engine),
      _jsonPath(jsonPath),
      _promPath(promPath),
      _start(QDateTime::currentDateTimeUtc()) {}

void t_vroStatus::noteMessage(const QByteArray& msg) {
  QMutexLocker locker(&_mutex);
  if (msg.startsWith("Clocks & orbits port:") && !msg.contains("Waiting for client") &&
      !msg.contains("Socket moved") && !msg.startsWith("Clocks & orbits port: Client ")) {
    _inputError = msg;
  } else if (msg.startsWith("Ephemeris server:")) {
    if (msg.contains("Connection opened")) {
      _ephConnected = true;
    } else {
      _ephError = msg;
      if (msg.contains("Cannot connect") || msg.contains("Connection lost")) {
        _ephConnected = false;
      }
    }
  }
}

void t_vroStatus::noteRejection(const QByteArray& what) {
  QMutexLocker locker(&_mutex);
  _lastRejected = what;
  _lastRejectedAt = utcNow();
}

void t_vroStatus::noteRecord(qint64 bytes, bool stored) {
  QMutexLocker locker(&_mutex);
  ++_ephRecords;
  _ephBytes += bytes;
  if (stored) {
    ++_ephStored;
  }
}

void t_vroStatus::noteClient(bool connected) {
  QMutexLocker locker(&_mutex);
  _clientConnected = connected;
}

void t_vroStatus::noteInputBytes(qint64 bytes) {
  QMutexLocker locker(&_mutex);
  _inputBytes += bytes;
}

void t_vroStatus::noteEpoch(int GPSweek, double GPSweeks) {
  QMutexLocker locker(&_mutex);
  ++_epochs;
  _lastEpoch = dateAndTimeFromGPSweek(GPSweek, GPSweeks).toString(Qt::ISODate);
}

void t_vroStatus::notePastValidity(char system, bool newRecord) {
  QMutexLocker locker(&_mutex);
  ++_pastValiditySats[system];
  if (newRecord) {
    ++_pastValidityRecords[system];
  }
}

QJsonObject t_vroStatus::document() {
  QJsonObject doc;
  doc.insert(QStringLiteral("version"), kVersion);
  doc.insert(QStringLiteral("written"), utcNow());
  doc.insert(QStringLiteral("start"), _start.toString(Qt::ISODate));
  {
    QMutexLocker locker(&_mutex);
    QJsonObject clocks;
    clocks.insert(QStringLiteral("connected"), _clientConnected);
    clocks.insert(QStringLiteral("lastEpoch"), _lastEpoch);
    clocks.insert(QStringLiteral("epochs"), double(_epochs));
    clocks.insert(QStringLiteral("bytes"), double(_inputBytes));
    clocks.insert(QStringLiteral("lastError"), QString::fromLatin1(_inputError));
    QJsonObject inputs;
    inputs.insert(QStringLiteral("clocks"), clocks);
    QJsonObject eph;
    eph.insert(QStringLiteral("connected"), _ephConnected);
    eph.insert(QStringLiteral("records"), double(_ephRecords));
    eph.insert(QStringLiteral("recordsStored"), double(_ephStored));
    eph.insert(QStringLiteral("bytes"), double(_ephBytes));
    eph.insert(QStringLiteral("lastError"), QString::fromLatin1(_ephError));
    inputs.insert(QStringLiteral("ephemeris"), eph);
    doc.insert(QStringLiteral("inputs"), inputs);
    QJsonObject rejected;
    rejected.insert(QStringLiteral("what"), QString::fromLatin1(_lastRejected));
    rejected.insert(QStringLiteral("at"), _lastRejectedAt);
    doc.insert(QStringLiteral("lastRejected"), rejected);
    // Satellites whose record a receiver would refuse as too old (or too far ahead).
    QJsonObject pastRecords;
    QJsonObject pastSats;
    for (const t_gnssSystem& sys : kGnssSystems) {
      pastRecords.insert(QString::fromLatin1(sys.name),
                         double(_pastValidityRecords.value(sys.letter)));
      pastSats.insert(QString::fromLatin1(sys.name), double(_pastValiditySats.value(sys.letter)));
    }
    QJsonObject past;
    past.insert(QStringLiteral("records"), pastRecords);
    past.insert(QStringLiteral("satelliteEpochs"), pastSats);
    doc.insert(QStringLiteral("pastValidity"), past);
  }

  QJsonArray streams;
  for (const std::unique_ptr<t_stream>& stream : _engine->_streams) {
    QJsonObject s;
    s.insert(QStringLiteral("stream"), stream->number());
    s.insert(QStringLiteral("mountpoint"), stream->config().mountpoint);
    s.insert(QStringLiteral("messages"),
             stream->config().ssr ? QStringLiteral("RTCM-SSR") : QStringLiteral("4056"));
    const t_vrocaster* caster = stream->caster();
    s.insert(QStringLiteral("state"),
             caster ? QString::fromLatin1(caster->stateText()) : QStringLiteral("no upload"));
    s.insert(QStringLiteral("bytes"), caster ? double(caster->bytesSent()) : 0.0);
    s.insert(QStringLiteral("epochsSent"), caster ? double(caster->epochsSent()) : 0.0);
    s.insert(QStringLiteral("epochsDropped"), caster ? double(caster->epochsDropped()) : 0.0);
    s.insert(QStringLiteral("lastError"),
             caster ? QString::fromLatin1(caster->lastError()) : QString());
    QJsonObject counts;
    for (const t_gnssSystem& sys : kGnssSystems) {
      counts.insert(QString::fromLatin1(sys.name), stream->lastCounts().value(sys.letter));
    }
    s.insert(QStringLiteral("satellitesLastEpoch"), counts);
    streams.append(s);
  }
  doc.insert(QStringLiteral("streams"), streams);

  QJsonObject store;
  {
    QMutexLocker locker(&_engine->_mutex);
    QHash<char, int> perSystem;
    double oldest = -1.0;
    const double latest = _engine->_latestEpochS.load();
    for (const auto& [prn, pair] : _engine->_ephList) {
      if (!pair.eph) {
        continue;
      }
      perSystem[pair.eph->system()] += 1;
      if (latest >= 0.0) {
        const double age =
            latest - (double(pair.eph->GPSweek()) * kSecPerWeek + pair.eph->GPSweeks());
        oldest = std::max(oldest, age);
      }
    }
    QJsonObject counts;
    for (const t_gnssSystem& sys : kGnssSystems) {
      counts.insert(QString::fromLatin1(sys.name), perSystem.value(sys.letter));
    }
    store.insert(QStringLiteral("satellites"), counts);
    store.insert(QStringLiteral("oldestRecordAgeSeconds"),
                 oldest >= 0.0 ? QJsonValue(oldest) : QJsonValue());
  }
  doc.insert(QStringLiteral("ephemerisStore"), store);
  return doc;
}

QByteArray t_vroStatus::prometheusText(const QJsonObject& doc) {
  QByteArray out;
  QByteArray previous;  // the text format allows one HELP and TYPE line per metric
  auto metric = [&out, &previous](const char* name, const char* help, const QByteArray& labels,
                                  double value) {
    if (previous != name) {
      out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n";
      previous = name;
    }
    out += QByteArray(name) + labels + ' ' + QByteArray::number(value, 'g', 15) + '\n';
  };
  const QJsonObject clocks =
      doc.value(QStringLiteral("inputs")).toObject().value(QStringLiteral("clocks")).toObject();
  metric("vro_input_connected", "1 when an orbit and clock client is connected", "",
         clocks.value(QStringLiteral("connected")).toBool() ? 1 : 0);
  metric("vro_input_epochs_total", "input epochs processed", "",
         clocks.value(QStringLiteral("epochs")).toDouble());
  metric("vro_input_bytes_total", "bytes read from the orbit and clock client", "",
         clocks.value(QStringLiteral("bytes")).toDouble());
  for (const QJsonValue& v : doc.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject s = v.toObject();
    const QByteArray labels =
        "{stream=\"" + QByteArray::number(s.value(QStringLiteral("stream")).toInt()) +
        "\",mountpoint=\"" + s.value(QStringLiteral("mountpoint")).toString().toLatin1() + "\"}";
    metric("vro_stream_uploading", "1 while the stream is logged in and uploading", labels,
           s.value(QStringLiteral("state")).toString() == QLatin1String("uploading") ? 1 : 0);
    metric("vro_stream_bytes_total", "frame bytes handed to the broadcaster", labels,
           s.value(QStringLiteral("bytes")).toDouble());
    metric("vro_stream_epochs_sent_total", "epochs handed to the broadcaster", labels,
           s.value(QStringLiteral("epochsSent")).toDouble());
    metric("vro_stream_epochs_dropped_total", "epochs dropped without a broadcaster to take them",
           labels, s.value(QStringLiteral("epochsDropped")).toDouble());
  }
  const QJsonObject sats = doc.value(QStringLiteral("ephemerisStore"))
                               .toObject()
                               .value(QStringLiteral("satellites"))
                               .toObject();
  for (auto it = sats.begin(); it != sats.end(); ++it) {
    metric("vro_ephemeris_satellites", "satellites with a broadcast record",
           "{system=\"" + it.key().toLatin1() + "\"}", it.value().toDouble());
  }
  const QJsonObject past = doc.value(QStringLiteral("pastValidity"))
                               .toObject()
                               .value(QStringLiteral("satelliteEpochs"))
                               .toObject();
  for (auto it = past.begin(); it != past.end(); ++it) {
    metric("vro_past_validity_total",
           "satellite epochs left out: the current record is beyond its validity",
           "{system=\"" + it.key().toLatin1() + "\"}", it.value().toDouble());
  }
  return out;
}

void t_vroStatus::write() {
  if (_jsonPath.isEmpty() && _promPath.isEmpty()) {
    return;
  }
  const QJsonObject doc = document();
  QString error;
  bool ok = true;
  QString failedPath;
  if (!_jsonPath.isEmpty() &&
      !atomicWrite(_jsonPath, QJsonDocument(doc).toJson(QJsonDocument::Indented), error)) {
    ok = false;
    failedPath = _jsonPath;
  }
  if (!_promPath.isEmpty() && !atomicWrite(_promPath, prometheusText(doc), error)) {
    ok = false;
    failedPath = _promPath;
  }
  if (!ok && !_writeReported) {
    _writeReported = true;
    _engine->slotMessage("Status file: Cannot write " + failedPath.toLocal8Bit() + ": " +
                         error.toLocal8Bit());
  } else if (ok) {
    _writeReported = false;
  }
}
