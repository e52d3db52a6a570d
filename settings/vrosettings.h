// Names of the settings-store keys and the helpers every reader and writer uses.
// Every use opens its own short-lived QSettings (QSettings is safe to use from
// several threads when each has its own object).
#ifndef VRO_SETTINGS_VROSETTINGS_H
#define VRO_SETTINGS_VROSETTINGS_H

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace vrokeys {
// Key names are case-sensitive; the per-stream keys are not uniformly named.
inline constexpr const char* proxyHost = "proxyHost";
inline constexpr const char* proxyPort = "proxyPort";
inline constexpr const char* logFile = "logFile";
inline constexpr const char* fileAppend = "fileAppend";
inline constexpr const char* refSys_1 = "refSys_1";
inline constexpr const char* refSys_2 = "refSys_2";
inline constexpr const char* inpEcho = "inpEcho";
inline constexpr const char* ephHost = "ephHost";
inline constexpr const char* ephPort = "ephPort";
inline constexpr const char* ephEcho = "ephEcho";
inline constexpr const char* clkPort = "clkPort";
inline constexpr const char* outHost1 = "outHost1";
inline constexpr const char* outHost2 = "outHost2";
inline constexpr const char* outPort1 = "outPort1";
inline constexpr const char* outPort2 = "outPort2";
inline constexpr const char* mountpoint_1 = "mountpoint_1";
inline constexpr const char* mountpoint_2 = "mountpoint_2";
inline constexpr const char* outFile_1 = "outFile_1";
inline constexpr const char* outFile_2 = "outFile_2";
inline constexpr const char* password1 = "password1";
inline constexpr const char* password2 = "password2";
inline constexpr const char* rnxPath = "rnxPath";
inline constexpr const char* rnxIntr = "rnxIntr";
inline constexpr const char* rnxSampl = "rnxSampl";
inline constexpr const char* sp3Path = "sp3Path";
inline constexpr const char* sp3Intr = "sp3Intr";
inline constexpr const char* sp3Sampl = "sp3Sampl";
inline constexpr const char* font = "font";

// Keys added after the first release; every one is optional and its absence keeps the
// earlier behaviour.
// Per stream ("%1" is 1 or 2):
inline constexpr const char* messagesPattern = "messages_%1";        // "4056" (absent) or "RTCM-SSR"
inline constexpr const char* ephemerisPattern = "ephemeris_%1";      // 2: also send broadcast ephemerides
inline constexpr const char* ntripVersionPattern = "ntripVersion_%1";  // 1 (absent) or 2
inline constexpr const char* userPattern = "user_%1";                // Ntrip 2 user name
inline constexpr const char* updateIntervalPattern = "updateInterval_%1";  // [s] SSR update interval; absent: from the epochs
inline constexpr const char* iodSsrPattern = "iodSsr_%1";            // SSR IOD, 0..15
inline constexpr const char* providerIdPattern = "providerId_%1";    // SSR provider ID, 0..65535
inline constexpr const char* solutionIdPattern = "solutionId_%1";    // SSR solution ID, 0..15
inline constexpr const char* ssrUraPattern = "ssrUra_%1";            // [m] URA of the SSR URA messages; "0": none; absent: 0.05
inline constexpr const char* ephemerisIntervalPattern = "ephemerisInterval_%1";  // [s] each record again within; absent: 60
inline constexpr const char* stallTimeoutPattern = "stallTimeout_%1";  // [s] close an upload the broadcaster stopped taking; absent: 30
// Global:
inline constexpr const char* leapSeconds = "leapSeconds";          // GPS - UTC [s]; absent: built-in table
inline constexpr const char* ephGloTimeScale = "ephGloTimeScale";  // "GPS" (absent), "UTC" or "auto"
inline constexpr const char* clkListenAddress = "clkListenAddress";  // absent: all addresses, IPv4 and IPv6
inline constexpr const char* clkAllowedClients = "clkAllowedClients";  // addresses or networks, comma-separated; absent: any
inline constexpr const char* statusFile = "statusFile";            // JSON status, rewritten every 5 s and on changes
inline constexpr const char* statusPromFile = "statusPromFile";    // the same figures, Prometheus text format
inline constexpr const char* allowCoreDumps = "allowCoreDumps";    // 2: "-nw" may dump core (it holds the passwords)
inline constexpr const char* logStderr = "logStderr";              // 2: log lines also on stderr; absent: only under systemd in -nw
inline constexpr const char* clkEpochGraceMs = "clkEpochGraceMs";  // [ms] pause that ends an unmarked epoch; absent: 5

// Message-set values of messages_N.
inline constexpr const char* messagesLegacy = "4056";
inline constexpr const char* messagesSsr = "RTCM-SSR";

// Patterns of the per-stream keys built by the engine ("%1" is 1 or 2).
inline constexpr const char* mountpointPattern = "mountpoint_%1";
inline constexpr const char* outFilePattern = "outFile_%1";
inline constexpr const char* refSysPattern = "refSys_%1";

// A per-stream key name from its pattern.
inline QByteArray streamKey(const char* pattern, int streamNumber) {
  return QString::fromLatin1(pattern).arg(streamNumber).toLatin1();
}

// Streams are numbered 1 .. kMaxStreams; every per-stream key has the same form for each.
inline constexpr int kMaxStreams = 8;

// Broadcaster keys of stream N ("outHost1", "outPort2", "password3", ...).
inline QByteArray outHost(int streamNumber) { return "outHost" + QByteArray::number(streamNumber); }
inline QByteArray outPort(int streamNumber) { return "outPort" + QByteArray::number(streamNumber); }
inline QByteArray password(int streamNumber) { return "password" + QByteArray::number(streamNumber); }
}  // namespace vrokeys

// The text of a key as the user wrote it. The INI reader turns a hand-written value with
// a comma ("192.168.1.0/24, 10.0.0.7", "pa,ss word") into a string list whose text is
// empty; such a value is read again from its line in the file, exactly as it stands.
// A value written by the store itself comes back quoted and is read as one string.
inline QString vroStoredText(const QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  if (value.typeId() != QMetaType::QStringList) {
    return value.toString();
  }
  QFile file(settings.fileName());
  if (file.open(QIODevice::ReadOnly)) {
    // Top-level keys live in the [General] section (or before any section).
    bool general = true;
    while (!file.atEnd()) {
      const QByteArray line = file.readLine().trimmed();
      if (line.startsWith('[')) {
        general = (line == "[General]");
        continue;
      }
      const qsizetype eq = line.indexOf('=');
      if (general && eq > 0 && line.left(eq).trimmed() == key.toUtf8()) {
        return QString::fromUtf8(line.mid(eq + 1).trimmed());
      }
    }
  }
  return value.toStringList().join(QLatin1Char(','));  // the file is gone: the best we have
}

// Reads a key as text from a store object of its own; absent gives "".
inline QString vroSettingString(const char* key) {
  QSettings settings;
  return vroStoredText(settings, QString::fromLatin1(key));
}

// Reads a key as a decimal integer; absent or not a number gives 0.
inline int vroSettingInt(const char* key) {
  return vroSettingString(key).toInt();
}

// The store holds the upload passwords: keep its file readable and writable by its
// owner only. Call after every write, once the values have been synced.
inline void vroSecureSettingsFile(QSettings& settings) {
  settings.sync();
  const QString path = settings.fileName();
  if (QFile::exists(path)) {
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
}

#endif
