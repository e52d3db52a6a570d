// Status document of the engine.
#include "vrostatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <cmath>
#include <vector>

#include "gnsssystems.h"
#include "vroleap.h"
#include "vrotime.h"

namespace {
// Collects what the engine's threads report into one set of fields under _mutex and renders them
// as a JSON document and a Prometheus text. The note methods store or add up figures; document()
// takes the lock once and builds the JSON through the entry helpers, which expect it to be held
// already. prometheusText() reads its figures back out of that JSON by key, so both files show the
// same moment and a renamed key must change in both places. write() ties this together and touches
// the disk only after the lock is released.
constexpr QFileDevice::Permissions kStatusMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The bytes go to a temporary file that commit() renames over the target, so a reader sees either
// the old content or the new, and a failure leaves the old file in place. The error text is set
// only when false is returned.
bool atomicWrite(const QString& path, const QByteArray& bytes, QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  // Set before the rename, so the file already has its mode when it appears under the final name.
  file.setPermissions(kStatusMode);
  // A short write, as on a full disk, counts as a failure; cancelWriting() then keeps the partial
  // text from replacing the good file.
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

constexpr double kMsPerSec = 1000.0;

// For example 12.34567 s becomes 12345.67, is rounded to 12346 and comes back as 12.346.
double roundedToMs(double seconds) { return std::round(seconds * kMsPerSec) / kMsPerSec; }

// System letter -> count, one entry per system by its name.
template <typename T>
QJsonObject perSystem(const QHash<char, T>& counts) {
  // Walks the table of systems and not the hash: a system without an entry appears with 0, so its
  // key and its metric do not come and go. A letter missing from the table is not shown.
  QJsonObject out;
  for (const t_gnssSystem& sys : kGnssSystems) {
    out.insert(QString::fromLatin1(sys.name), double(counts.value(sys.letter)));
  }
  return out;
}
}  // namespace

// Until setClock() is called, the times come from the system clock.
t_vroStatus::t_vroStatus(const QString& jsonPath, const QString& promPath, Reporter reporter)
    : _jsonPath(jsonPath),
      _promPath(promPath),
      _reporter(std::move(reporter)),
      _clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      _start(QDateTime::currentDateTimeUtc()) {}

// The number in the setup is the key for later reports. It should be unique: stream() returns the
// first match, so a second stream of the same number would keep its initial figures.
void t_vroStatus::addStream(const t_statusStreamSetup& setup) {
  QMutexLocker locker(&_mutex);
  t_streamFacts facts;
  facts.setup = setup;
  _streams.push_back(facts);
}

void t_vroStatus::setClock(Clock clock) {
  QMutexLocker locker(&_mutex);
  _clock = std::move(clock);
  // The start time is read again from the new clock, so that it and the times written later share
  // one time base.
  _start = QDateTime::fromMSecsSinceEpoch(_clock(), Qt::UTC);
}

// Call with _mutex held and drop the pointer before releasing it, as addStream() may move the
// elements. An unknown number gives nullptr, and the callers then ignore the report.
t_vroStatus::t_streamFacts* t_vroStatus::stream(int number) {
  for (t_streamFacts& facts : _streams) {
    if (facts.setup.number == number) {
      return &facts;
    }
  }
  return nullptr;
}

double t_vroStatus::gpsNowS() const {
  // The system clock runs in UTC; the epochs are in GPS time, ahead by the leap seconds.
  const t_gpsTime utcAsGps = gpsTimeFromDateTime(QDateTime::fromMSecsSinceEpoch(_clock(), Qt::UTC));
  // With 18 leap seconds, a clock reading of 12:00:00 UTC becomes 12:00:18 in GPS time. Without
  // this step the age of an epoch would come out too small by that amount.
  return utcAsGps.seconds() + gpsUtcLeapSecondsAtGps(utcAsGps);
}

QString t_vroStatus::utcNow() const {
  return QDateTime::fromMSecsSinceEpoch(_clock(), Qt::UTC).toString(Qt::ISODate);
}

void t_vroStatus::noteClient(bool connected) {
  QMutexLocker locker(&_mutex);
  // A connection reported after noteStopping() cannot turn the flag back on.
  _clientConnected = connected && !_stopped;
}

// Takes the bytes of one read, not a running total; the sum is kept here.
void t_vroStatus::noteInputBytes(qint64 bytes) {
  QMutexLocker locker(&_mutex);
  _inputBytes += bytes;
}

void t_vroStatus::noteInputProblem(const QByteArray& message) {
  QMutexLocker locker(&_mutex);
  // Replaces the previous message and stays in the document after the input recovers; only another
  // call changes it.
  _inputError = message;
}

void t_vroStatus::noteClientRefused(const QByteArray& address) {
  QMutexLocker locker(&_mutex);
  // Shares its two fields with noteRecordRefused(), so the document shows whichever refusal came
  // last, of a client or of a record.
  _lastRejected = "client " + address + " not allowed";
  _lastRejectedAt = utcNow();
}

void t_vroStatus::noteEphLink(const t_linkState& state) {
  QMutexLocker locker(&_mutex);
  if (_stopped) {
    return;  // the last document says disconnected
  }
  _ephLink = state;
  // The message is copied out because the next state overwrites _ephLink. The document can thus
  // show a reconnected server together with the reason of the last loss.
  if (state.phase == t_linkPhase::Waiting && !state.message.isEmpty()) {
    _ephError = state.message;
  }
}

void t_vroStatus::noteRecord(qint64 bytes, bool stored) {
  QMutexLocker locker(&_mutex);
  // Records and bytes count whether or not the record was stored, so recordsStored cannot exceed
  // records.
  ++_ephRecords;
  _ephBytes += bytes;
  if (stored) {
    ++_ephStored;
  }
}

void t_vroStatus::noteRecordRefused(const QByteArray& sat, const QByteArray& why) {
  QMutexLocker locker(&_mutex);
  // Satellite G05 with the reason "too old" gives "record of G05: too old"; an empty satellite
  // gives "line: too old".
  _lastRejected = (sat.isEmpty() ? QByteArray("line") : "record of " + sat) + ": " + why;
  _lastRejectedAt = utcNow();
}

void t_vroStatus::noteStore(const t_statusStore& store) {
  QMutexLocker locker(&_mutex);
  _store = store;
}

// Still accepted after noteStopping(): streamEntry() then prints "stopped" for an uploading stream
// whatever its link says, while the link's message stays visible as lastError.
void t_vroStatus::noteStreamLink(int number, const t_linkState& state) {
  QMutexLocker locker(&_mutex);
  if (t_streamFacts* facts = stream(number)) {
    facts->link = state;
  }
}

void t_vroStatus::noteStreamFigures(int number, const t_statusStreamFigures& figures) {
  QMutexLocker locker(&_mutex);
  if (t_streamFacts* facts = stream(number)) {
    // Assigned, not added: the caller passes running totals.
    facts->figures = figures;
  }
}

void t_vroStatus::noteEpoch(const t_statusEpoch& epoch) {
  QMutexLocker locker(&_mutex);
  ++_epochs;
  // The late lines arrive as a running total and are replaced, whereas the epochs are counted
  // here, one per call.
  _linesLate = epoch.linesLate;
  _lastEpochS = epoch.time.seconds();
  // A GPS clock reading, so no "Z": the time scale is given beside it.
  _lastEpoch = dateTimeFromGpsTime(epoch.time).toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
  // A stream that is not named in the epoch keeps the satellites and figures of its previous
  // report.
  for (const t_statusStreamEpoch& part : epoch.streams) {
    if (t_streamFacts* facts = stream(part.number)) {
      facts->satellites = part.satellites;
      facts->figures = part.figures;
    }
  }
}

void t_vroStatus::notePastValidity(char system, bool newRecord) {
  QMutexLocker locker(&_mutex);
  // One outdated record met in ten epochs gives ten satellite epochs but one record, provided the
  // caller sets newRecord only the first time.
  ++_pastValiditySats[system];
  if (newRecord) {
    ++_pastValidityRecords[system];
  }
}

void t_vroStatus::noteStopping() {
  QMutexLocker locker(&_mutex);
  // The flag is what makes the stop final: noteClient() and noteEphLink() check it, so late
  // reports from closing connections cannot undo the two resets below.
  _stopped = true;
  _clientConnected = false;
  _ephLink = t_linkState();
}

// Like the other entry helpers, runs inside document() with _mutex held. The mutex is not
// recursive, so taking it again here would deadlock.
QJsonObject t_vroStatus::clocksEntry() const {
  QJsonObject clocks;
  clocks.insert(QStringLiteral("connected"), _clientConnected);
  clocks.insert(QStringLiteral("lastEpoch"), _lastEpoch);
  clocks.insert(QStringLiteral("lastEpochTimeScale"), QStringLiteral("GPS"));
  // Null before the first epoch, which keeps "no epoch yet" apart from an age of 0. The age is
  // negative when the epoch lies ahead of the clock.
  clocks.insert(
      QStringLiteral("lastEpochAgeSeconds"),
      _lastEpochS >= 0.0 ? QJsonValue(roundedToMs(gpsNowS() - _lastEpochS)) : QJsonValue());
  clocks.insert(QStringLiteral("epochs"), double(_epochs));
  clocks.insert(QStringLiteral("bytes"), double(_inputBytes));
  clocks.insert(QStringLiteral("linesLate"), double(_linesLate));
  clocks.insert(QStringLiteral("lastError"), QString::fromLatin1(_inputError));
  return clocks;
}

QJsonObject t_vroStatus::ephemerisEntry() const {
  QJsonObject eph;
  eph.insert(QStringLiteral("connected"), _ephLink.phase == t_linkPhase::Open);
  eph.insert(QStringLiteral("records"), double(_ephRecords));
  eph.insert(QStringLiteral("recordsStored"), double(_ephStored));
  eph.insert(QStringLiteral("bytes"), double(_ephBytes));
  eph.insert(QStringLiteral("lastError"), QString::fromLatin1(_ephError));
  return eph;
}

QJsonObject t_vroStatus::pastValidityEntry() const {
  // Satellites whose record a receiver would refuse as too old (or too far ahead).
  QJsonObject past;
  past.insert(QStringLiteral("records"), perSystem(_pastValidityRecords));
  past.insert(QStringLiteral("satelliteEpochs"), perSystem(_pastValiditySats));
  return past;
}

QJsonObject t_vroStatus::streamEntry(const t_streamFacts& facts) const {
  QJsonObject s;
  s.insert(QStringLiteral("stream"), facts.setup.number);
  s.insert(QStringLiteral("mountpoint"), facts.setup.mountpoint);
  s.insert(QStringLiteral("messages"),
           facts.setup.ssr ? QStringLiteral("RTCM-SSR") : QStringLiteral("4056"));
  QString state = QStringLiteral("no upload");
  // A stream set up without an upload keeps "no upload" even after the stop. For the others the
  // stop takes precedence over the link.
  if (facts.setup.uploads) {
    state = _stopped ? QStringLiteral("stopped")
                     : QString::fromLatin1(linkStateText(facts.link, _clock()));
  }
  s.insert(QStringLiteral("state"), state);
  s.insert(QStringLiteral("bytes"), double(facts.figures.bytes));
  s.insert(QStringLiteral("epochsSent"), double(facts.figures.epochsSent));
  s.insert(QStringLiteral("epochsDropped"), double(facts.figures.epochsDropped));
  s.insert(QStringLiteral("lastError"), QString::fromLatin1(facts.link.message));
  s.insert(QStringLiteral("satellitesLastEpoch"), perSystem(facts.satellites));
  return s;
}

QJsonObject t_vroStatus::storeEntry() const {
  QJsonObject store;
  store.insert(QStringLiteral("satellites"), perSystem(_store.satellites));
  // Against the latest input epoch; before the first one, against the system clock.
  // Negative for a reference epoch ahead of it (GPS records are sent up to 2 h ahead).
  const double now = _lastEpochS >= 0.0 ? _lastEpochS : gpsNowS();
  // Null while the store is empty. With the latest epoch at 10000 s and the oldest reference at
  // 6400 s the age is 3600 s, whatever the system clock says.
  store.insert(QStringLiteral("oldestRecordAgeSeconds"),
               _store.any ? QJsonValue(now - _store.oldestReferenceS) : QJsonValue());
  return store;
}

QJsonObject t_vroStatus::document() {
  // Held until the document is complete, so its parts belong to the same moment.
  QMutexLocker locker(&_mutex);
  QJsonObject doc;
  doc.insert(QStringLiteral("version"), kVersion);
  doc.insert(QStringLiteral("written"), utcNow());
  doc.insert(QStringLiteral("start"), _start.toString(Qt::ISODate));
  QJsonObject inputs;
  inputs.insert(QStringLiteral("clocks"), clocksEntry());
  inputs.insert(QStringLiteral("ephemeris"), ephemerisEntry());
  doc.insert(QStringLiteral("inputs"), inputs);
  QJsonObject rejected;
  rejected.insert(QStringLiteral("what"), QString::fromLatin1(_lastRejected));
  rejected.insert(QStringLiteral("at"), _lastRejectedAt);
  doc.insert(QStringLiteral("lastRejected"), rejected);
  doc.insert(QStringLiteral("pastValidity"), pastValidityEntry());
  QJsonArray streams;
  for (const t_streamFacts& facts : _streams) {
    streams.append(streamEntry(facts));
  }
  doc.insert(QStringLiteral("streams"), streams);
  doc.insert(QStringLiteral("ephemerisStore"), storeEntry());
  return doc;
}

namespace {
// One metric family of the text format: its HELP and TYPE once, then every sample.
struct t_family {
  // The text format wants the samples of a metric in one block, but addStreams() delivers them
  // stream by stream. Samples therefore gather per family and are joined only in text().
  QByteArray name;
  QByteArray type;  // "gauge" or "counter" (name ends in "_total")
  QByteArray help;
  QByteArray samples;
};

class t_promText {
 public:
  // The labels are either empty or complete with braces and escaped values, as they are copied
  // unchanged. Type and help count only in the first call for a name.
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
      // Points into the vector, so it holds only until the next push_back; it is used at once
      // below.
      family = &_families.back();
    }
    family->samples += family->name + labels + ' ' + number(value) + '\n';
  }
  QByteArray text() const {
    QByteArray out;
    for (const t_family& f : _families) {
      // The help text is not escaped here, so it must not contain a backslash or a line feed.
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
    // Fifteen significant digits keep large counters readable to the unit: 1234567890 stays as it
    // is, where the default six digits would give 1.23457e+09.
    return QByteArray::number(value, 'g', 15);
  }
  std::vector<t_family> _families;  // in the order of their first sample
};

// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
  QByteArray out;
  // Going byte by byte is correct in UTF-8, since the bytes of a multi-byte character are above
  // 127 and cannot match one of the escaped characters.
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

// A key missing from the document reads as 0 or false and raises no error, so a misspelt key would
// show up only as a constant zero.
void addInputs(t_promText& prom, const QJsonObject& doc) {
  const QJsonObject inputs = doc.value(QStringLiteral("inputs")).toObject();
  const QJsonObject clocks = inputs.value(QStringLiteral("clocks")).toObject();
  prom.add("vro_input_connected", "gauge", "1 when an orbit and clock client is connected", "",
           clocks.value(QStringLiteral("connected")).toBool() ? 1 : 0);
  prom.add("vro_input_epochs_total", "counter", "input epochs processed", "",
           clocks.value(QStringLiteral("epochs")).toDouble());
  prom.add("vro_input_bytes_total", "counter", "bytes read from the orbit and clock client", "",
           clocks.value(QStringLiteral("bytes")).toDouble());
  prom.add("vro_input_lines_late_total", "counter",
           "satellite lines that came after their epoch had closed", "",
           clocks.value(QStringLiteral("linesLate")).toDouble());
  const QJsonValue inputAge = clocks.value(QStringLiteral("lastEpochAgeSeconds"));
  // A null age gives no sample at all, so a rule on the age does not see a false 0 before the
  // first epoch.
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
}

void addStreams(t_promText& prom, const QJsonObject& doc) {
  for (const QJsonValue& v : doc.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject s = v.toObject();
    // Kept without braces, because the satellite metric below appends a system label to the same
    // text.
    const QByteArray labels =
        "stream=\"" + QByteArray::number(s.value(QStringLiteral("stream")).toInt()) +
        "\",mountpoint=\"" + labelValue(s.value(QStringLiteral("mountpoint")).toString()) + '"';
    const QByteArray braced = '{' + labels + '}';
    // Depends on the exact state text "uploading" in the document. If that wording changed, the
    // gauge would stay at 0.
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
}

void addStore(t_promText& prom, const QJsonObject& doc) {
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
  // Only the satellite epochs are exported; the count of distinct records is in the JSON document
  // alone.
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
}
}  // namespace

// Needs no lock, as it works on the given document and not on the object's fields.
QByteArray t_vroStatus::prometheusText(const QJsonObject& doc) {
  t_promText prom;
  addInputs(prom, doc);
  addStreams(prom, doc);
  addStore(prom, doc);
  return prom.text();
}

void t_vroStatus::write() {
  if (_jsonPath.isEmpty() && _promPath.isEmpty()) {
    return;
  }
  // One document serves both files. The lock is free again when this returns, so slow disk access
  // does not hold up the reporting threads.
  const QJsonObject doc = document();
  QString error;
  bool ok = true;
  QString failedPath;
  if (!_jsonPath.isEmpty() &&
      !atomicWrite(_jsonPath, QJsonDocument(doc).toJson(QJsonDocument::Indented), error)) {
    ok = false;
    failedPath = _jsonPath;
  }
  // Tried even when the JSON file failed. If both fail, this path and its error are the ones
  // reported.
  if (!_promPath.isEmpty() && !atomicWrite(_promPath, prometheusText(doc), error)) {
    ok = false;
    failedPath = _promPath;
  }
  if (!ok && !_writeReported) {
    _writeReported = true;
    if (_reporter) {
      _reporter("Status file: Cannot write " + failedPath.toLocal8Bit() + ": " +
                error.toLocal8Bit());
    }
  } else if (ok) {
    // Re-arms the report once a round has succeeded for every configured path; until then further
    // failures stay silent.
    _writeReported = false;
  }
}
