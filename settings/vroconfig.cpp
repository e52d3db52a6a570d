/*
 * Keeps one table of settings keys with their rules, limits and defaults, and turns a settings
 * store into the typed configuration of the server. vroReadConfig walks that table: stored text is
 * trimmed, checked by vroCheckValue and put into a hash by key name, from which the global fields
 * and the streams are then filled. Rejected values are collected as problems instead of stopping
 * the read, and startable() tells whether one of them forbids a start. vroPrepareOutputFolders
 * works on the finished configuration and reports its own problems. vroUseSettingsFile changes
 * process-wide QSettings defaults, so it has to run before the QSettings() object that is meant to
 * use the chosen file is constructed.
 */
#include "vroconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>
#include <cmath>

#include "vrosettings.h"

namespace {

using R = t_keyRule;

// These texts are compared with the stored value itself, so respelling an entry here makes
// settings that hold the old spelling invalid.
const QStringList kRefSystems = {QStringLiteral("IGS05"), QStringLiteral("ETRF2000")};
const QStringList kFileIntervals = {QStringLiteral("1 min"),  QStringLiteral("2 min"),
                                    QStringLiteral("5 min"),  QStringLiteral("10 min"),
                                    QStringLiteral("15 min"), QStringLiteral("30 min"),
                                    QStringLiteral("1 hour"), QStringLiteral("1 day")};
const QStringList kMessageSets = {QString::fromLatin1(vrokeys::messagesLegacy),
                                  QString::fromLatin1(vrokeys::messagesSsr)};
const QStringList kNtripVersions = {QStringLiteral("1"), QStringLiteral("2")};
// [s] the update intervals an SSR message header can announce
const QStringList kUpdateIntervals = {
    QStringLiteral("1"),    QStringLiteral("2"),    QStringLiteral("5"),
    QStringLiteral("10"),   QStringLiteral("15"),   QStringLiteral("30"),
    QStringLiteral("60"),   QStringLiteral("120"),  QStringLiteral("240"),
    QStringLiteral("300"),  QStringLiteral("600"),  QStringLiteral("900"),
    QStringLiteral("1800"), QStringLiteral("3600"), QStringLiteral("7200"),
    QStringLiteral("10800")};
// The spelling here is the one the configuration ends up with: this key is matched without regard
// to case and canonical() maps the stored text back to the entry.
const QStringList kGloTimeScales = {QStringLiteral("GPS"), QStringLiteral("UTC"),
                                    QStringLiteral("auto")};
// [s] the longest sampling interval of a product file: one day
constexpr int kMaxSamplingS = 86400;

// `absent` is the text used when the key is empty or its value is rejected. vroReadConfig does not
// check it, so it has to be text that the later conversion of the key understands.
t_keyInfo key(const QByteArray& name, R rule, const char* absent = "") {
  t_keyInfo info;
  info.name = QString::fromLatin1(name);
  info.rule = rule;
  info.absent = QString::fromLatin1(absent);
  return info;
}

// Both bounds are inclusive. Leaving `absent` empty lets the reader tell an unset key from 0, as
// vroReadConfig does for the leap seconds.
t_keyInfo integer(const QByteArray& name, int minimum, int maximum, const char* absent = "") {
  t_keyInfo info = key(name, R::Integer, absent);
  info.minimum = minimum;
  info.maximum = maximum;
  return info;
}

// `absent` need not be one of the choices: "" stands for "not set", as with the file intervals.
t_keyInfo choice(const QByteArray& name, const QStringList& choices, const char* absent) {
  t_keyInfo info = key(name, R::Choice, absent);
  info.choices = choices;
  return info;
}

// `maximum` and `absent` are whole milliseconds, but a stored value may have a fraction, since
// checkReal parses it as a double. The lower limit is fixed there (above 0), so `minimum` is not
// set.
t_keyInfo pause(const QByteArray& name, int maximum, int absent) {
  t_keyInfo info = key(name, R::Pause);
  info.absent = QString::number(absent);
  info.maximum = maximum;
  return info;
}

// The keys of stream `nn`.
void addStreamKeys(std::vector<t_keyInfo>& table, int nn) {
  // streamFrom builds the names with the same patterns. A key read there but not entered here
  // would come out of the hash as an empty text, which converts to 0.
  auto per = [nn](const char* pattern) { return vrokeys::streamKey(pattern, nn); };
  table.push_back(key(vrokeys::outHost(nn), R::Host));
  table.push_back(key(vrokeys::outPort(nn), R::Port, "0"));
  table.push_back(key(vrokeys::password(nn), R::Text));
  table.push_back(key(per(vrokeys::mountpointPattern), R::Text));
  table.push_back(key(per(vrokeys::outFilePattern), R::File));
  table.push_back(choice(per(vrokeys::refSysPattern), kRefSystems, "IGS05"));
  table.push_back(choice(per(vrokeys::messagesPattern), kMessageSets, vrokeys::messagesLegacy));
  table.push_back(key(per(vrokeys::ephemerisPattern), R::Check, "0"));
  table.push_back(choice(per(vrokeys::ntripVersionPattern), kNtripVersions, "1"));
  table.push_back(key(per(vrokeys::userPattern), R::Text));
  // No default among the choices: an empty text becomes -1 in streamFrom, so "not set" stays
  // distinguishable from an interval.
  table.push_back(choice(per(vrokeys::updateIntervalPattern), kUpdateIntervals, ""));
  table.push_back(integer(per(vrokeys::iodSsrPattern), 0, 15, "0"));
  table.push_back(integer(per(vrokeys::providerIdPattern), 0, 65535, "0"));
  table.push_back(integer(per(vrokeys::solutionIdPattern), 0, 15, "0"));
  table.push_back(integer(per(vrokeys::ephemerisIntervalPattern), 1, 7200, "60"));
  table.push_back(key(per(vrokeys::ssrUraPattern), R::Metres, "0.05"));
  table.push_back(integer(per(vrokeys::stallTimeoutPattern), 1, 3600, "30"));
}

// The order of the entries is also the order in which vroReadConfig reports problems: the global
// keys first, then the streams by number.
std::vector<t_keyInfo> buildTable() {
  std::vector<t_keyInfo> table = {
      key(vrokeys::proxyHost, R::Host),
      key(vrokeys::proxyPort, R::Port, "0"),
      key(vrokeys::logFile, R::File),
      key(vrokeys::fileAppend, R::Check, "0"),
      key(vrokeys::inpEcho, R::File),
      key(vrokeys::ephHost, R::Host, "localhost"),
      key(vrokeys::ephPort, R::Port, "0"),
      key(vrokeys::ephEcho, R::File),
      key(vrokeys::clkPort, R::Port, "0"),
      key(vrokeys::clkListenAddress, R::Address),
      key(vrokeys::clkAllowedClients, R::AddressList),
      pause(vrokeys::clkEpochGraceMs, kEpochGraceMaxMs, kEpochGraceDefaultMs),
      key(vrokeys::rnxPath, R::Directory),
      choice(vrokeys::rnxIntr, kFileIntervals, ""),
      integer(vrokeys::rnxSampl, 0, kMaxSamplingS, "0"),
      key(vrokeys::sp3Path, R::Directory),
      choice(vrokeys::sp3Intr, kFileIntervals, ""),
      integer(vrokeys::sp3Sampl, 0, kMaxSamplingS, "0"),
      integer(vrokeys::leapSeconds, 0, 99),
      choice(vrokeys::ephGloTimeScale, kGloTimeScales, "GPS"),
      key(vrokeys::statusFile, R::File),
      key(vrokeys::statusPromFile, R::File),
      key(vrokeys::allowCoreDumps, R::Check, "0"),
      key(vrokeys::logStderr, R::Check, "0"),
      key(vrokeys::font, R::Font),
  };
  // Sets the properties that the helper functions above do not take as arguments. The keys are
  // found by name, and the stream keys are added only afterwards because none of them needs such
  // an exception.
  for (t_keyInfo& info : table) {
    if (info.name == QLatin1String(vrokeys::clkListenAddress)) {
      // Loopback unless told otherwise: the clocks port has no authentication and the
      // newest client takes the input over.
      info.newFile = QStringLiteral("127.0.0.1");
    } else if (info.name == QLatin1String(vrokeys::ephGloTimeScale)) {
      // Differs from the `absent` text "GPS" on purpose of effect: vroWriteNewFileDefaults stores
      // "auto" where the key is missing, while a file read without the key is still taken as
      // "GPS".
      info.newFile = QStringLiteral("auto");
      info.anyCase = true;  // read without regard to case since it was added
    } else if (info.name == QLatin1String(vrokeys::font)) {
      info.forStart = false;
    } else if (info.name == QLatin1String(vrokeys::clkEpochGraceMs)) {
      info.forStart = false;  // the default serves: said in the log, the server starts
    }
  }
  // Streams count from 1; vroReadConfig runs the same range when it fills the stream list.
  for (int nn = 1; nn <= vrokeys::kMaxStreams; ++nn) {
    addStreamKeys(table, nn);
  }
  return table;
}

// True when the text is a whole number within the inclusive bounds; *value is written only then.
// The pattern comes first because toLongLong alone would also take a leading plus sign or leading
// blanks.
bool decimal(const QString& text, int minimum, int maximum, int* value = nullptr) {
  static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
  if (!digits.match(text).hasMatch()) {
    return false;
  }
  bool ok = false;
  // Parsed in 64 bits so that a large number is compared, not wrapped: 4294967297 is refused as a
  // port instead of turning into 1. Text too long even for 64 bits clears `ok`.
  const qlonglong number = text.toLongLong(&ok);
  if (!ok || number < minimum || number > maximum) {
    return false;
  }
  if (value) {
    *value = int(number);
  }
  return true;
}

// Accepts an address literal or a dotted name whose labels begin and end with a letter or digit,
// with one optional final dot: "a-b.c." passes, "-a", "a..b" and "a_b" do not. The literal is
// tried first because an IPv6 address contains colons, which the pattern refuses. 253 characters
// is the length limit of a DNS name.
bool hostName(const QString& text) {
  static const QRegularExpression name(QStringLiteral(
      "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*\\.?$"));
  return !QHostAddress(text).isNull() || (text.size() <= 253 && name.match(text).hasMatch());
}

// The slash decides which parser is used. parseSubnet reports failure as a null address in the
// first half of its pair.
bool addressOrNetwork(const QString& text) {
  if (text.contains(QLatin1Char('/'))) {
    return !QHostAddress::parseSubnet(text).first.isNull();
  }
  return !QHostAddress(text).isNull();
}

// Metres (0 or more) and pauses (more than 0, at most the maximum).
QString checkReal(const t_keyInfo& info, const QString& value) {
  // An empty result means the value is fine, otherwise it is the reason, as in vroCheckValue.
  bool ok = false;
  const double number = value.toDouble(&ok);
  // NaN fails these comparisons and infinity fails the maximum, so pauses need no isfinite test.
  // Metres have no upper limit, and there infinity would pass without it.
  if (info.rule == R::Pause) {
    return ok && number > 0.0 && number <= double(info.maximum)
               ? QString()
               : QStringLiteral("is not a pause of more than 0 and at most %1 ms")
                     .arg(info.maximum);
  }
  return ok && std::isfinite(number) && number >= 0.0
             ? QString()
             : QStringLiteral("is not a number of metres, 0 or more");
}

// Stops at the first bad entry, so a list with several of them gives one problem naming the first.
QString checkAddressList(const QString& value) {
  for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    if (item.trimmed().isEmpty()) {
      continue;  // "a, , b" and a trailing comma: as the server reads the list
    }
    if (!addressOrNetwork(item.trimmed())) {
      return QStringLiteral("holds \"%1\", not an address or network").arg(item.trimmed());
    }
  }
  return QString();
}

// The folder a path names; "" when it holds "${...}", which only its writer expands.
QString folderToMake(const t_keyInfo& info, const QString& path) {
  if (path.contains(QLatin1String("${"))) {
    return QString();
  }
  // For a directory key the path is the folder itself, for a file key the folder around it:
  // "out/a.log" gives the absolute path of "out", taken from the current working directory.
  return info.rule == R::Directory ? path : QFileInfo(path).absolutePath();
}

// A valid value as the server compares it: a choice read without regard to case in the
// spelling of its set ("utc" is "UTC").
QString canonical(const t_keyInfo& info, const QString& text) {
  // Other rules return the text unchanged, and so does a rejected allow-list that vroReadConfig
  // keeps.
  if (info.rule == R::Choice && info.anyCase) {
    for (const QString& choice : info.choices) {
      if (choice.compare(text, Qt::CaseInsensitive) == 0) {
        return choice;
      }
    }
  }
  return text;
}

// Stream `nn` from the checked values of every key (absent and invalid ones hold defaults).
t_streamSettings streamFrom(const QHash<QString, QString>& values, int nn) {
  auto text = [&values](const QByteArray& name) { return values.value(QString::fromLatin1(name)); };
  auto per = [&text, nn](const char* pattern) { return text(vrokeys::streamKey(pattern, nn)); };
  t_streamSettings stream;
  stream.number = nn;
  stream.outHost = text(vrokeys::outHost(nn));
  // The cast loses nothing: the Port rule has limited the text to 0 .. 65535, and the default is
  // 0.
  stream.outPort = quint16(text(vrokeys::outPort(nn)).toInt());
  stream.password = text(vrokeys::password(nn));
  stream.mountpoint = per(vrokeys::mountpointPattern);
  stream.outFile = per(vrokeys::outFilePattern);
  stream.refSys = per(vrokeys::refSysPattern);
  stream.messages = per(vrokeys::messagesPattern);
  // A check key stores 0, 1 or 2, the values of Qt::CheckState. The partial state 1 passes
  // vroCheckValue but counts as not ticked here.
  stream.sendEphemerides = per(vrokeys::ephemerisPattern).toInt() == 2;
  stream.ntripVersion = per(vrokeys::ntripVersionPattern).toInt();
  stream.user = per(vrokeys::userPattern);
  const QString interval = per(vrokeys::updateIntervalPattern);
  stream.updateIntervalS = interval.isEmpty() ? -1 : interval.toInt();
  stream.iodSsr = per(vrokeys::iodSsrPattern).toInt();
  stream.providerId = per(vrokeys::providerIdPattern).toInt();
  stream.solutionId = per(vrokeys::solutionIdPattern).toInt();
  stream.ephemerisIntervalS = per(vrokeys::ephemerisIntervalPattern).toInt();
  stream.uraM = per(vrokeys::ssrUraPattern).toDouble();
  stream.stallTimeoutS = per(vrokeys::stallTimeoutPattern).toInt();
  return stream;
}

}  // namespace

// Built on the first call and constant afterwards, so pointers into it stay valid until the
// program ends. The build copies the string lists above, which are themselves set up at program
// start; a static initializer in another source file must therefore not call this.
const std::vector<t_keyInfo>& vroKeyTable() {
  static const std::vector<t_keyInfo> table = buildTable();
  return table;
}

// Names are compared exactly, including case. The result points into the table and is null for an
// unknown key, which callers have to test.
const t_keyInfo* vroKeyInfo(const QString& name) {
  for (const t_keyInfo& info : vroKeyTable()) {
    if (info.name == name) {
      return &info;
    }
  }
  return nullptr;
}

// Returns the reason a value is refused, worded to follow "key=value", or an empty string when it
// is acceptable. The value is expected to be trimmed already: a leading blank makes the number
// rules fail.
QString vroCheckValue(const t_keyInfo& info, const QString& value) {
  // Empty means "absent" under every rule, so a missing entry never becomes a problem here; the
  // default takes its place.
  if (value.isEmpty()) {
    return QString();
  }
  switch (info.rule) {
    case R::Text:
    case R::Font:
      return QString();
    case R::File:
    case R::Directory:
      return QString();  // their folders are checked by vroPrepareOutputFolders
    case R::Host:
      return hostName(value) ? QString() : QStringLiteral("is not a host name or address");
    case R::Port:
      return decimal(value, 0, 65535) ? QString()
                                      : QStringLiteral("is not a port number (0 to 65535)");
    case R::Integer:
      return decimal(value, info.minimum, info.maximum)
                 ? QString()
                 : QStringLiteral("is not a whole number from %1 to %2")
                       .arg(info.minimum)
                       .arg(info.maximum);
    case R::Metres:
    case R::Pause:
      return checkReal(info, value);
    case R::Check:
      // Allows 1 too, the partially ticked state, though the readers below treat only 2 as ticked.
      return decimal(value, 0, 2) ? QString()
                                  : QStringLiteral("is not a check state (0 unticked, 2 ticked)");
    case R::Choice: {
      const Qt::CaseSensitivity cs = info.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
      if (info.choices.contains(value, cs)) {
        return QString();
      }
      // Joining with quote, comma, quote completes the outer pair: for the choices 1 and 2 the
      // text reads: is not one of "1", "2".
      return QStringLiteral("is not one of \"%1\"").arg(info.choices.join(QLatin1String("\", \"")));
    }
    case R::Address:
      // Only a literal passes; QHostAddress does not resolve names, so a host name is refused here
      // although the Host rule takes it.
      return QHostAddress(value).isNull() ? QStringLiteral("is not an IP address") : QString();
    case R::AddressList:
      return checkAddressList(value);
  }
  return QString();
}

QString t_settingsProblem::text() const {
  // The three texts go into one arg() call, which replaces all markers at once. With chained calls
  // a "%2" inside a stored value would be taken for a marker.
  return QStringLiteral("Settings: %1=%2 %3").arg(key, value, why);
}

// Problems whose key has forStart off are reported but do not count; without any problem the
// answer is true.
bool t_vroConfig::startable() const {
  for (const t_settingsProblem& problem : problems) {
    if (problem.forStart) {
      return false;
    }
  }
  return true;
}

t_vroConfig vroReadConfig(const QSettings& settings) {
  t_vroConfig config;
  config.settingsFile = settings.fileName();
  QHash<QString, QString> values;
  for (const t_keyInfo& info : vroKeyTable()) {
    const QString text = vroStoredText(settings, info.name).trimmed();
    const QString why = vroCheckValue(info, text);
    if (!why.isEmpty()) {
      // Records the text as written, not the default that replaces it, so that the message shows
      // what stands in the file.
      config.problems.append({info.name, text, why, info.forStart});
    }
    // An invalid value is read as absent, so the struct holds only usable values; except
    // an allow-list, whose absence would let every client in: it stays as written, and its
    // reader refuses everyone when no entry is valid.
    const bool keep = why.isEmpty() || info.rule == R::AddressList;
    // After this pass the hash has an entry for each key of the table, and the conversions below
    // can do without error checks.
    values.insert(info.name, text.isEmpty() || !keep ? info.absent : canonical(info, text));
  }
  auto text = [&values](const QString& name) { return values.value(name); };
  auto latin = [&text](const char* name) { return text(QString::fromLatin1(name)); };
  auto number = [&latin](const char* name) { return latin(name).toInt(); };
  auto ticked = [&number](const char* name) { return number(name) == 2; };

  config.proxyHost = latin(vrokeys::proxyHost);
  config.proxyPort = quint16(number(vrokeys::proxyPort));
  config.logFile = latin(vrokeys::logFile);
  config.fileAppend = ticked(vrokeys::fileAppend);
  config.inpEcho = latin(vrokeys::inpEcho);
  config.ephHost = latin(vrokeys::ephHost);
  config.ephPort = quint16(number(vrokeys::ephPort));
  config.ephEcho = latin(vrokeys::ephEcho);
  config.ephGloTimeScale = latin(vrokeys::ephGloTimeScale);
  // 0 is a valid number of leap seconds, so "no override" has to be -1, and the empty text must be
  // tested before toInt would turn it into 0.
  config.leapSecondsOverride =
      latin(vrokeys::leapSeconds).isEmpty() ? -1 : number(vrokeys::leapSeconds);
  config.clkPort = quint16(number(vrokeys::clkPort));
  config.clkListenAddress = latin(vrokeys::clkListenAddress);
  config.clkAllowedClients = latin(vrokeys::clkAllowedClients);
  // Read as a double because the Pause rule admits fractions such as 0.5 ms.
  config.clkEpochGraceMs = latin(vrokeys::clkEpochGraceMs).toDouble();
  config.rnxPath = latin(vrokeys::rnxPath);
  config.rnxIntr = latin(vrokeys::rnxIntr);
  config.rnxSamplS = number(vrokeys::rnxSampl);
  config.sp3Path = latin(vrokeys::sp3Path);
  config.sp3Intr = latin(vrokeys::sp3Intr);
  config.sp3SamplS = number(vrokeys::sp3Sampl);
  config.statusFile = latin(vrokeys::statusFile);
  config.statusPromFile = latin(vrokeys::statusPromFile);
  config.allowCoreDumps = ticked(vrokeys::allowCoreDumps);
  config.logStderr = ticked(vrokeys::logStderr);
  for (int nn = 1; nn <= vrokeys::kMaxStreams; ++nn) {
    config.streams.push_back(streamFrom(values, nn));
  }
  return config;
}

// With no host the result is an explicit NoProxy, not a default-constructed proxy, so an
// application-wide proxy setting does not apply to a socket given it.
QNetworkProxy vroProxy(const t_vroConfig& config) {
  if (config.proxyHost.isEmpty()) {
    return QNetworkProxy(QNetworkProxy::NoProxy);
  }
  return QNetworkProxy(QNetworkProxy::Socks5Proxy, config.proxyHost, config.proxyPort);
}

// Creates the missing folders of the output paths. The configuration is const, so failures are
// only in the returned list and do not change what startable() says about it; the caller has to
// look at their forStart.
QList<t_settingsProblem> vroPrepareOutputFolders(const t_vroConfig& config) {
  QList<t_settingsProblem> problems;
  auto prepare = [&problems](const char* name, const QString& path) {
    const t_keyInfo* info = vroKeyInfo(QString::fromLatin1(name));
    if (!info || path.isEmpty()) {
      return;
    }
    const QString folder = folderToMake(*info, path);
    // Skips paths that only their writer can expand and folders that exist already. Whether an
    // existing folder can be written to is not tested.
    if (folder.isEmpty() || QFileInfo(folder).isDir()) {
      return;
    }
    // mkpath also creates the missing parent folders.
    if (!QDir().mkpath(folder)) {
      problems.append({info->name, path,
                       QStringLiteral("names the folder %1, which cannot be created").arg(folder),
                       info->forStart});
    }
  };
  prepare(vrokeys::logFile, config.logFile);
  prepare(vrokeys::inpEcho, config.inpEcho);
  prepare(vrokeys::ephEcho, config.ephEcho);
  prepare(vrokeys::rnxPath, config.rnxPath);
  prepare(vrokeys::sp3Path, config.sp3Path);
  prepare(vrokeys::statusFile, config.statusFile);
  prepare(vrokeys::statusPromFile, config.statusPromFile);
  for (const t_streamSettings& stream : config.streams) {
    // The pointer into the key name is needed only during the call: prepare looks the name up at
    // once and stores the table's own copy in a problem.
    prepare(vrokeys::streamKey(vrokeys::outFilePattern, stream.number).constData(), stream.outFile);
  }
  return problems;
}

void vroWriteNewFileDefaults(QSettings& settings) {
  for (const t_keyInfo& info : vroKeyTable()) {
    // contains() is also true for a key stored with an empty value, so a setting that was cleared
    // deliberately is not filled in again.
    if (!info.newFile.isEmpty() && !settings.contains(info.name)) {
      settings.setValue(info.name, info.newFile);
    }
  }
  // Runs after the writes, and also when no key had to be added.
  vroSecureSettingsFile(settings);
}

// On failure *why gets the reason and nothing global has been changed; `why` must not be null. On
// success it is left untouched.
bool vroUseSettingsFile(const QString& path, QString* why) {
  const QFileInfo file(path);
  QSettings::Format format = QSettings::NativeFormat;
  QString base;
  if (file.fileName().endsWith(QLatin1String(".conf"))) {
    base = file.fileName().chopped(5);
  } else if (file.fileName().endsWith(QLatin1String(".ini"))) {
    format = QSettings::IniFormat;
    base = file.fileName().chopped(4);
  }
  // Catches a wrong ending and also a file named just ".conf" or ".ini", which would leave no
  // application name.
  if (base.isEmpty()) {
    *why = QStringLiteral("settings file %1: the name must end in .conf or .ini").arg(path);
    return false;
  }
  // The store of QSettings() is <path>/<organization>/<application><extension>; its
  // fallback <path>/<organization><extension> is made to name a file that never exists
  // ("<folder>/..conf") by ending the organization in "/.". The system-wide fallbacks
  // are pointed at the same file.
  const QDir folder = file.absoluteDir();
  // For /data/run/a.conf the folder name "run" is cut off, leaving parent "/data/", organization
  // "run/." and application "a". QSettings then joins them to /data/run/./a.conf, which is the
  // given file.
  QString parent = folder.absolutePath();
  parent.chop(folder.dirName().size());
  const QString organization = folder.dirName() + QStringLiteral("/.");
  QCoreApplication::setOrganizationName(organization);
  QCoreApplication::setApplicationName(base);
  QSettings::setDefaultFormat(format);
  QSettings::setPath(format, QSettings::UserScope, parent);
  QSettings::setPath(format, QSettings::SystemScope, parent);
  return true;
}
