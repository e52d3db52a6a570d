// RTKLIB's rtkrcv as a correction client of the tests: a configuration in a temporary
// folder, input stream 1 from a local TCP port or an Ntrip mountpoint in RTCM 3, the
// process run under libfaketime (rtkrcv resolves GPS weeks and days from the system clock),
// and its telnet console read back into records.
#ifndef VRO_TESTS_RTKLIB_RTKRCVPEER_H
#define VRO_TESTS_RTKLIB_RTKRCVPEER_H

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

// Waits of the peer: generous, since the suite also runs under the sanitizers.
constexpr int kRtkStartTimeoutMs = 15000;    // [ms] process start until the console answers
constexpr int kRtkCommandTimeoutMs = 10000;  // [ms] one console command
constexpr int kRtkStopTimeoutMs = 5000;      // [ms] "shutdown" until the process has gone

// One row of the console's "ssr" table: the corrections rtkrcv holds for a satellite.
// rtkrcv keeps a correction only when its IOD matches an ephemeris it has received (GPS,
// GLONASS, Galileo; BeiDou unchecked). The console prints orbit values to 1 mm and rates
// to 1 um/s, so a comparison needs half of that on top of the message resolution.
struct RtkSsrRow {
  QString sat;              // "G05", "R04", "E01", "C06"
  int updateIntervalS = 0;  // [s] decoded update interval
  int iod = -1;             // issue of data the correction refers to
  int ura = -1;             // URA class/value code of the URA message; 0: none received
  QDateTime epoch;          // GPS time of the correction (printed as a calendar date)
  // Orbit as received; rtkrcv subtracts it from the broadcast position.
  double radial = 0.0;      // [m] radial
  double along = 0.0;       // [m] along-track
  double cross = 0.0;       // [m] cross-track
  double radialRate = 0.0;  // [m/s]
  double alongRate = 0.0;   // [m/s]
  double crossRate = 0.0;   // [m/s]
  double clock = 0.0;       // [m] C0
  double clockRate = 0.0;   // [m/s] C1
  double clockAccel = 0.0;  // [m/s^2] C2
  double hrClock = 0.0;     // [m] high-rate clock
};

// One row of the console's "navidata" table: a broadcast ephemeris rtkrcv holds.
struct RtkEphRow {
  QString sat;
  int iod = -1;   // GPS/Galileo IODE/IODnav, GLONASS tb index, BeiDou AODE
  int iodc = -1;  // GPS IODC (0 for GLONASS)
  QDateTime toe;  // GPS time of the reference epoch
};

class RtkrcvPeer {
 public:
  // Empty when rtkrcv and libfaketime are installed, otherwise what is missing (for QSKIP).
  static QString missingTools();

  // `clockUtc`: the UTC time rtkrcv's clock starts from (it then runs at the normal rate);
  // pick it within a few hours after the data's epochs.
  explicit RtkrcvPeer(const QDateTime& clockUtc);
  ~RtkrcvPeer();  // shuts the process down (kills it when it does not go)

  RtkrcvPeer(const RtkrcvPeer&) = delete;
  RtkrcvPeer& operator=(const RtkrcvPeer&) = delete;

  // Input stream 1: TCP client to 127.0.0.1:port, or Ntrip client to a mountpoint.
  void setTcpClientInput(quint16 port);
  void setNtripClientInput(quint16 port, const QString& mountpoint, const QString& user,
                           const QString& password);
  void setConsolePassword(const QString& password) { _password = password; }
  // Navigation systems, rtkrcv's mask (1 GPS, 4 GLONASS, 8 Galileo, 32 BeiDou).
  void setNavSystems(int mask) { _navSystems = mask; }

  // Writes the configuration, starts the process and logs in to its console.
  bool start();
  QString error() const { return _error; }
  // stdout and stderr of the process so far.
  QString processOutput();
  QString configuration() const { return _conf; }

  // Runs one console command; returns its output without the echo and the prompt, or an
  // empty string with error() set when the console did not answer.
  QString command(const QString& line);
  QList<RtkSsrRow> ssr() { return parseSsr(command(QStringLiteral("ssr"))); }
  QList<RtkEphRow> navidata() { return parseNavidata(command(QStringLiteral("navidata"))); }
  QMap<QString, QString> status() { return parseStatus(command(QStringLiteral("status"))); }
  // "shutdown", then waits for the process; false when it had to be killed.
  bool shutdown();

  // Parsers of the console tables (rtkrcv 2.4.3 b34).
  static QList<RtkSsrRow> parseSsr(const QString& text);
  static QList<RtkEphRow> parseNavidata(const QString& text);
  static QMap<QString, QString> parseStatus(const QString& text);
  // Console bytes as text: telnet negotiation, the echo's " \b" and the colour escapes
  // removed, line ends as "\n".
  static QString cleanConsoleText(const QByteArray& raw);

 private:
  bool readUntil(const QStringList& endings, int timeoutMs, QString* text);
  bool login();

  QDateTime _clockUtc;
  QTemporaryDir _dir;
  QString _inputType;
  QString _inputPath;
  QString _password;
  int _navSystems = 1 + 4 + 8 + 32;
  quint16 _consolePort = 0;
  QString _conf;
  QString _error;
  QProcess _proc;
  QTcpSocket _console;
  QByteArray _pending;  // console bytes after the last prompt
  QByteArray _output;
};

#endif
