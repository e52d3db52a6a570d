// Every settings key in one table (its default, its parse rule, whether it matters for
// starting) and the struct the store is read into and checked with.
#ifndef VRO_SETTINGS_VROCONFIG_H
#define VRO_SETTINGS_VROCONFIG_H

#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <vector>

class QSettings;

// How the text of a key is checked. An absent or empty value is always accepted: it
// means the key's default.
enum class t_keyRule {
  Text,         // anything (passwords, mountpoints, user names)
  File,         // path of a file written by the server: its folder must exist or be made
  Directory,    // folder written by the server, "${NAME}" expanded by the writer
  Host,         // host name or IP address
  Port,         // decimal 0 .. 65535
  Integer,      // decimal within [minimum, maximum]
  Metres,       // a number of metres, 0 or more ("0.05")
  Pause,        // a number of milliseconds, more than 0 and at most `maximum` ("12.5")
  Choice,       // exactly one of `choices`
  Check,        // check state: 0 unticked, 2 ticked (1 is read as unticked)
  Address,      // one IP address
  AddressList,  // IP addresses or networks "a.b.c.d/n", comma-separated
  Font,         // the toolkit's font text, only the window reads it
};

struct t_keyInfo {
  QString name;     // full key name: "clkPort", "messages_3", "outHost2"
  QString absent;   // what an absent or empty key means, as text
  QString newFile;  // value written into a settings file that did not exist
  t_keyRule rule = t_keyRule::Text;
  int minimum = 0;       // Integer
  int maximum = 0;       // Integer, Pause
  QStringList choices;   // Choice
  bool anyCase = false;  // Choice compared without regard to case
  bool forStart = true;  // an invalid value stops a window-less start
};

// [ms] the pause that ends an epoch without its end mark: by default and at most (longer
// would hold every epoch back).
constexpr int kEpochGraceDefaultMs = 5;
constexpr int kEpochGraceMaxMs = 500;

// Every key the server reads, the per-stream ones expanded for streams 1 .. kMaxStreams.
const std::vector<t_keyInfo>& vroKeyTable();
// The table's row of `name`; nullptr for a key the server does not know.
const t_keyInfo* vroKeyInfo(const QString& name);

// Checks one value against its key's rule; "" when it is valid, else why it is not.
QString vroCheckValue(const t_keyInfo& info, const QString& value);

// A value that does not parse or is out of its set.
struct t_settingsProblem {
  QString key;
  QString value;
  QString why;
  bool forStart = true;  // the key matters for starting
  // "Settings: clkPort=abc is not a port number (0 to 65535)"
  QString text() const;
};

struct t_streamSettings {
  int number = 0;  // 1 .. kMaxStreams
  QString outHost;
  quint16 outPort = 0;
  QString password;
  QString mountpoint;  // empty: no upload
  QString outFile;     // empty: no record file
  QString refSys;      // "IGS05" or "ETRF2000"
  QString messages;    // "4056" or "RTCM-SSR"
  bool sendEphemerides = false;
  int ntripVersion = 1;      // 1 or 2
  QString user;              // Ntrip 2 user name
  int updateIntervalS = -1;  // [s] SSR update interval; -1: from the epochs
  int iodSsr = 0;
  int providerId = 0;
  int solutionId = 0;
  int ephemerisIntervalS = 60;  // [s] every record sent again within
  // [m] URA of the SSR URA messages, a bound on what broadcast plus corrections leave of
  // the range error; 0: no URA messages
  double uraM = 0.05;
  int stallTimeoutS = 30;  // [s] an upload the broadcaster takes nothing of is closed
  // A stream exists when it uploads or saves its records.
  bool exists() const { return !mountpoint.isEmpty() || !outFile.isEmpty(); }
};

// Every setting, read once. Absent keys hold their defaults.
struct t_vroConfig {
  QString settingsFile;  // where they were read from
  QString proxyHost;
  quint16 proxyPort = 0;
  QString logFile;
  bool fileAppend = false;  // log, echo, record and product files are continued
  QString inpEcho;
  QString ephHost;  // "localhost" when absent
  quint16 ephPort = 0;
  QString ephEcho;
  QString ephGloTimeScale;       // "GPS", "UTC" or "auto" (so spelt in whatever case written)
  int leapSecondsOverride = -1;  // [s] GPS - UTC; -1: the built-in table
  quint16 clkPort = 0;
  QString clkListenAddress;   // empty: every address
  QString clkAllowedClients;  // empty: any client
  double clkEpochGraceMs = kEpochGraceDefaultMs;  // [ms] see kEpochGraceDefaultMs
  QString rnxPath;
  QString rnxIntr;
  int rnxSamplS = 0;
  QString sp3Path;
  QString sp3Intr;
  int sp3SamplS = 0;
  QString statusFile;
  QString statusPromFile;
  bool allowCoreDumps = false;
  bool logStderr = false;  // log lines also on stderr (as under systemd without the window)
  std::vector<t_streamSettings> streams;  // streams 1 .. kMaxStreams, in order
  QList<t_settingsProblem> problems;      // in the order of the table

  // No problem that matters for starting.
  bool startable() const;
};

// Reads every key through vroStoredText (hand-written values as written) and checks each
// value against its rule: nothing here writes to the store or to the disk.
t_vroConfig vroReadConfig(const QSettings& settings);

// The proxy of every outgoing connection: SOCKS5 at proxyHost:proxyPort, or none.
QNetworkProxy vroProxy(const t_vroConfig& config);

// Folders of the output files and the product folders: a missing one is created; those
// that cannot be are returned as problems naming the key.
QList<t_settingsProblem> vroPrepareOutputFolders(const t_vroConfig& config);

// Values of a settings file that did not exist: the keys whose default for new files
// differs from the meaning of their absence. Written once, so the file says what it does.
void vroWriteNewFileDefaults(QSettings& settings);

// Makes `path` the store of every QSettings built without arguments, for the rest of the
// process; call after vroSetApplicationIdentity() and before the store is opened. The file
// name must end in ".conf" or ".ini" (the INI reader's two names); false and `why` if not.
bool vroUseSettingsFile(const QString& path, QString* why);

#endif
