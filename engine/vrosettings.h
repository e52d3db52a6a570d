// Names of the settings-store keys and the helpers every reader and writer uses.
// Every use opens its own short-lived QSettings (QSettings is safe to use from
// several threads when each has its own object).
#ifndef VRO_ENGINE_VROSETTINGS_H
#define VRO_ENGINE_VROSETTINGS_H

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

// Patterns of the per-stream keys built by the engine ("%1" is 1 or 2).
inline constexpr const char* mountpointPattern = "mountpoint_%1";
inline constexpr const char* outFilePattern = "outFile_%1";
inline constexpr const char* refSysPattern = "refSys_%1";

// Broadcaster keys of stream 1 or 2.
inline const char* outHost(int streamNumber) { return streamNumber == 1 ? outHost1 : outHost2; }
inline const char* outPort(int streamNumber) { return streamNumber == 1 ? outPort1 : outPort2; }
inline const char* password(int streamNumber) { return streamNumber == 1 ? password1 : password2; }
}  // namespace vrokeys

// Reads a key as text from a store object of its own; absent gives "".
inline QString vroSettingString(const char* key) {
  QSettings settings;
  return settings.value(QString::fromLatin1(key)).toString();
}

// Reads a key as a decimal integer; absent or not a number gives 0.
inline int vroSettingInt(const char* key) {
  QSettings settings;
  return settings.value(QString::fromLatin1(key)).toString().toInt();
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
