// Status document of the engine.
#include "vrostatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <cmath>
#include <vector>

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
    if (!msg.contains("Connection opened")) {
      _ephError = msg;
    }
  }
}

void t_vroStatus::noteEphConnection(bool open) {
  QMutexLocker locker(&_mutex);
  _ephConnected = open && !_stopped;  // the last document says disconnected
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
  _clientConnected = connected && !_stopped;
}

void t_vroStatus::noteInputBytes(qint64 bytes) {
  QMutexLocker locker(&_mutex);
  _inputBytes += bytes;
}

void t_vroStatus::noteEpoch(int GPSweek, double GPSweeks) {
  QMutexLocker locker(&_mutex);
  ++_epochs;
  _lastEpochS = double(GPSweek) * kSecPerWeek + GPSweeks;
  // A GPS clock reading, so no "Z": the time scale is given beside it.
  _lastEpoch = dateTimeFromGpsTime(t_gpsTime{GPSweek, GPSweeks})
                   .toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
}

void t_vroStatus::noteStopping() {
  {
    QMutexLocker locker(&_mutex);
    _stopped = true;
    _clientConnected = false;
    _ephConnected = false;
  }
  // The uploads are about to go: their figures stay in the last document.
  for (const std::unique_ptr<t_stream>& stream : _engine->_streams) {
    _finalStreams.insert(stream->number(), streamEntry(*stream));
  }
}

QJsonObject t_vroStatus::streamEntry(const t_stream& stream) const {
  QJsonObject s;
  s.insert(QStringLiteral("stream"), stream.number());
  s.insert(QStringLiteral("mountpoint"), stream.config().mountpoint);
  s.insert(QStringLiteral("messages"),
           stream.config().ssr ? QStringLiteral("RTCM-SSR") : QStringLiteral("4056"));
  const t_vrocaster* caster = stream.caster();
  s.insert(QStringLiteral("state"),
           caster ? QString::fromLatin1(caster->stateText()) : QStringLiteral("no upload"));
  s.insert(QStringLiteral("bytes"), caster ? double(caster->bytesSent()) : 0.0);
  s.insert(QStringLiteral("epochsSent"), caster ? double(caster->epochsSent()) : 0.0);
  s.insert(QStringLiteral("epochsDropped"), caster ? double(caster->epochsDropped()) : 0.0);
  s.insert(QStringLiteral("lastError"),
           caster ? QString::fromLatin1(caster->lastError()) : QString());
  QJsonObject counts;
  for (const t_gnssSystem& sys : kGnssSystems) {
    counts.insert(QString::fromLatin1(sys.name), stream.lastCounts().value(sys.letter));
  }
  s.insert(QStringLiteral("satellitesLastEpoch"), counts);
  return s;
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
    clocks.insert(QStringLiteral("lastEpochTimeScale"), QStringLiteral("GPS"));
    if (_lastEpochS >= 0.0) {
      clocks.insert(QStringLiteral("lastEpochAgeSeconds"),
                    std::round((currentGpsTime().seconds() - _lastEpochS) * 1000.0) / 1000.0);
    } else {
      clocks.insert(QStringLiteral("lastEpochAgeSeconds"), QJsonValue());
    }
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
    if (!stream->caster() && _finalStreams.contains(stream->number())) {
      QJsonObject s = _finalStreams.value(stream->number());
      if (!stream->config().mountpoint.isEmpty()) {
        s.insert(QStringLiteral("state"), QStringLiteral("stopped"));
      }
      streams.append(s);
    } else {
      streams.append(streamEntry(*stream));
    }
  }
  doc.insert(QStringLiteral("streams"), streams);

  QJsonObject store;
  {
    QMutexLocker locker(&_engine->_mutex);
    QHash<char, int> perSystem;
    // Against the latest input epoch; before the first one, against the system clock.
    double now = _engine->_latestEpochS.load();
    if (now < 0.0) {
      now = currentGpsTime().seconds();
    }
    bool any = false;
    double oldest = 0.0;
    for (const auto& [prn, pair] : _engine->_ephList) {
      if (!pair.eph) {
        continue;
      }
      perSystem[pair.eph->system()] += 1;
      // Negative for a reference epoch ahead of now (GPS records are sent up to 2 h ahead).
      const double age = now - (double(pair.eph->GPSweek()) * kSecPerWeek + pair.eph->GPSweeks());
      oldest = any ? std::max(oldest, age) : age;
      any = true;
    }
    QJsonObject counts;
    for (const t_gnssSystem& sys : kGnssSystems) {
      counts.insert(QString::fromLatin1(sys.name), perSystem.value(sys.letter));
    }
    store.insert(QStringLiteral("satellites"), counts);
    store.insert(QStringLiteral("oldestRecordAgeSeconds"), any ? QJsonValue(oldest) : QJsonValue());
  }
  doc.insert(QStringLiteral("ephemerisStore"), store);
  return doc;
}

namespace {
// One metric family of the text format: its HELP and TYPE once, then every sample.
struct t_family {
  QByteArray name;
  QByteArray type;  // "gauge" or "counter" (name ends in "_total")
  QByteArray help;
  QByteArray samples;
};

class t_promText {
 public:
  void add(const char* name, const char* type, const char* help, const QByteArray& labels,
           double value) {
    t_family* family = nullptr;
    for (t_family& f : _families) {
      if (f.name == name) {
        family = &f;
        break;
      }
    }
    if (!family) {
      _families.push_back(t_family{name, type, help, QByteArray()});
      family = &_families.back();
    }
    family->samples += family->name + labels + ' ' + number(value) + '\n';
  }
  QByteArray text() const {
    QByteArray out;
    for (const t_family& f : _families) {
      out += "# HELP " + f.name + ' ' + f.help + "\n# TYPE " + f.name + ' ' + f.type + '\n' +
             f.samples;
    }
    return out;
  }

 private:
  static QByteArray number(double value) {
    if (std::isnan(value)) {
      return "NaN";
    }
    return QByteArray::number(value, 'g', 15);
  }
  std::vector<t_family> _families;  // in the order of their first sample
};

// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
  QByteArray out;
  for (const char c : text.toUtf8()) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

QByteArray t_vroStatus::prometheusText(const QJsonObject& doc) {
  t_promText prom;
  const QJsonObject inputs = doc.value(QStringLiteral("inputs")).toObject();
  const QJsonObject clocks = inputs.value(QStringLiteral("clocks")).toObject();
  prom.add("vro_input_connected", "gauge", "1 when an orbit and clock client is connected", "",
           clocks.value(QStringLiteral("connected")).toBool() ? 1 : 0);
  prom.add("vro_input_epochs_total", "counter", "input epochs processed", "",
           clocks.value(QStringLiteral("epochs")).toDouble());
  prom.add("vro_input_bytes_total", "counter", "bytes read from the orbit and clock client", "",
           clocks.value(QStringLiteral("bytes")).toDouble());
  const QJsonValue inputAge = clocks.value(QStringLiteral("lastEpochAgeSeconds"));
  if (inputAge.isDouble()) {
    prom.add("vro_input_last_epoch_age_seconds", "gauge",
             "system clock (GPS time) minus the last input epoch", "", inputAge.toDouble());
  }
  const QJsonObject eph = inputs.value(QStringLiteral("ephemeris")).toObject();
  prom.add("vro_ephemeris_connected", "gauge", "1 while the ephemeris server connection is open",
           "", eph.value(QStringLiteral("connected")).toBool() ? 1 : 0);
  prom.add("vro_ephemeris_records_total", "counter", "navigation records received", "",
           eph.value(QStringLiteral("records")).toDouble());
  prom.add("vro_ephemeris_records_stored_total", "counter",
           "navigation records stored as a satellite's current record", "",
           eph.value(QStringLiteral("recordsStored")).toDouble());
  prom.add("vro_ephemeris_bytes_total", "counter", "bytes of the navigation records received", "",
           eph.value(QStringLiteral("bytes")).toDouble());

  for (const QJsonValue& v : doc.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject s = v.toObject();
    const QByteArray labels =
        "stream=\"" + QByteArray::number(s.value(QStringLiteral("stream")).toInt()) +
        "\",mountpoint=\"" + labelValue(s.value(QStringLiteral("mountpoint")).toString()) + '"';
    const QByteArray braced = '{' + labels + '}';
    prom.add("vro_stream_uploading", "gauge", "1 while the stream is logged in and uploading",
             braced,
             s.value(QStringLiteral("state")).toString() == QLatin1String("uploading") ? 1 : 0);
    prom.add("vro_stream_bytes_total", "counter", "frame bytes handed to the broadcaster", braced,
             s.value(QStringLiteral("bytes")).toDouble());
    prom.add("vro_stream_epochs_sent_total", "counter", "epochs handed to the broadcaster", braced,
             s.value(QStringLiteral("epochsSent")).toDouble());
    prom.add("vro_stream_epochs_dropped_total", "counter",
             "epochs dropped without a broadcaster to take them", braced,
             s.value(QStringLiteral("epochsDropped")).toDouble());
    const QJsonObject sats = s.value(QStringLiteral("satellitesLastEpoch")).toObject();
    for (auto it = sats.begin(); it != sats.end(); ++it) {
      prom.add("vro_stream_satellites", "gauge", "satellites in the stream's last epoch",
               '{' + labels + ",system=\"" + labelValue(it.key()) + "\"}", it.value().toDouble());
    }
  }

  const QJsonObject store = doc.value(QStringLiteral("ephemerisStore")).toObject();
  const QJsonObject sats = store.value(QStringLiteral("satellites")).toObject();
  for (auto it = sats.begin(); it != sats.end(); ++it) {
    prom.add("vro_ephemeris_satellites", "gauge", "satellites with a stored broadcast record",
             "{system=\"" + labelValue(it.key()) + "\"}", it.value().toDouble());
  }
  const QJsonObject past = doc.value(QStringLiteral("pastValidity"))
                               .toObject()
                               .value(QStringLiteral("satelliteEpochs"))
                               .toObject();
  for (auto it = past.begin(); it != past.end(); ++it) {
    prom.add("vro_past_validity_total", "counter",
             "satellite epochs left out: the current record is beyond its validity",
             "{system=\"" + labelValue(it.key()) + "\"}", it.value().toDouble());
  }
  const QJsonValue oldest = store.value(QStringLiteral("oldestRecordAgeSeconds"));
  if (oldest.isDouble()) {
    prom.add("vro_ephemeris_oldest_record_age_seconds", "gauge",
             "age of the oldest stored record's reference epoch; negative: in the future", "",
             oldest.toDouble());
  }
  return prom.text();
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
