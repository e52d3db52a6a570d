// The table of every key and the struct the store is read into: a value that does not
// parse or is out of its set is a problem naming the key and the value; absent keys keep
// their defaults.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "settingsmain.h"
#include "vroconfig.h"
#include "vrosettings.h"

// Most tests write a settings file as raw text, read it back through vroReadConfig() and compare
// the struct or its list of problems. Qt Test runs the slots in the order declared here, so
// otherSettingsFile() has to stay at the end of the list.
class tst_vroconfig : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void invalidValueNamed_data();
  void invalidValueNamed();
  void validValueAccepted_data();
  void validValueAccepted();
  void absentKeysKeepDefaults();
  void valuesReachTheStruct();
  void appendRule_data();
  void appendRule();
  void everyStreamHasItsKeys();
  void missingFolderCreated();
  void uncreatableFolderReported();
  void newFileDefaults();
  void shippedExamplesValid_data();
  void shippedExamplesValid();
  void otherSettingsFile_data();
  void otherSettingsFile();
};

namespace {
// Writes the bytes directly instead of through QSettings::setValue(), which would quote or escape
// a value such as "pa,ss word" and so hide what a hand-written file does to the reader. A failing
// QVERIFY leaves this helper only; the calling test runs on, though it is already marked as
// failed.
void writeRawFile(const QByteArray& text) {
  // Used only to learn where the default store of this process lives.
  QSettings settings;
  const QString path = settings.fileName();
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Keys under [General] are the ones QSettings finds without a group prefix, so callers pass bare
  // key=value lines.
  file.write("[General]\n" + text + "\n");
}

t_vroConfig readBack() {
  QSettings settings;
  return vroReadConfig(settings);
}
}  // namespace

// Qt Test calls this before each test function and each data row, so no row sees keys left by the
// one before. newFileDefaults() counts the keys in the store and depends on it.
void tst_vroconfig::init() {
  QSettings settings;
  QFile::remove(settings.fileName());
}

// forStart tells whether the problem must keep the server from starting; false means it is
// reported and the default is used.
void tst_vroconfig::invalidValueNamed_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("forStart");
  QTest::newRow("port not a number") << QByteArray("clkPort=abc") << "clkPort"
                                     << "abc" << true;
  // One above the largest 16-bit port. Cut down to quint16 it would become 0, which is itself a
  // valid setting, so the range has to be checked before the conversion.
  QTest::newRow("port out of range") << QByteArray("clkPort=65536") << "clkPort"
                                     << "65536" << true;
  QTest::newRow("port negative") << QByteArray("ephPort=-1") << "ephPort"
                                 << "-1" << true;
  // The digits in front must not be taken as the number: the whole text has to parse, or the key
  // is refused.
  QTest::newRow("port with a unit") << QByteArray("proxyPort=1080/tcp") << "proxyPort"
                                    << "1080/tcp" << true;
  QTest::newRow("broadcaster port not a number") << QByteArray("outPort1=abc") << "outPort1"
                                                 << "abc" << true;
  QTest::newRow("broadcaster port of stream 8") << QByteArray("outPort8=80a") << "outPort8"
                                                << "80a" << true;
  QTest::newRow("message set misspelt") << QByteArray("messages_1=RTCM3-SSR") << "messages_1"
                                        << "RTCM3-SSR" << true;
  QTest::newRow("message set of stream 5 lower case")
      << QByteArray("messages_5=rtcm-ssr") << "messages_5"
      << "rtcm-ssr" << true;
  // The accepted spelling has a blank between number and unit, as in "1 hour" or "1 day".
  QTest::newRow("interval without blank") << QByteArray("sp3Intr=15min") << "sp3Intr"
                                          << "15min" << true;
  QTest::newRow("interval in words") << QByteArray("rnxIntr=2 hours") << "rnxIntr"
                                     << "2 hours" << true;
  QTest::newRow("reference system lower case") << QByteArray("refSys_2=etrf2000") << "refSys_2"
                                               << "etrf2000" << true;
  QTest::newRow("Ntrip version 3") << QByteArray("ntripVersion_1=3") << "ntripVersion_1"
                                   << "3" << true;
  QTest::newRow("append as a word") << QByteArray("fileAppend=yes") << "fileAppend"
                                    << "yes" << true;
  // Check states are stored as numbers from 0 to 2, so 3 is the first one outside the set.
  QTest::newRow("check state 3") << QByteArray("ephemeris_2=3") << "ephemeris_2"
                                 << "3" << true;
  // 15 is the largest value of four bits, so 16 is the first one refused.
  QTest::newRow("IOD SSR above 15") << QByteArray("iodSsr_1=16") << "iodSsr_1"
                                    << "16" << true;
  QTest::newRow("provider ID above 16 bits") << QByteArray("providerId_3=70000") << "providerId_3"
                                             << "70000" << true;
  QTest::newRow("update interval not announceable")
      << QByteArray("updateInterval_1=7") << "updateInterval_1"
      << "7" << true;
  QTest::newRow("ephemeris interval 0")
      << QByteArray("ephemerisInterval_2=0") << "ephemerisInterval_2"
      << "0" << true;
  QTest::newRow("URA negative") << QByteArray("ssrUra_1=-0.1") << "ssrUra_1"
                                << "-0.1" << true;
  QTest::newRow("URA with a unit") << QByteArray("ssrUra_4=5cm") << "ssrUra_4"
                                   << "5cm" << true;
  QTest::newRow("leap seconds not a number") << QByteArray("leapSeconds=18s") << "leapSeconds"
                                             << "18s" << true;
  QTest::newRow("sampling negative") << QByteArray("sp3Sampl=-60") << "sp3Sampl"
                                     << "-60" << true;
  QTest::newRow("GLONASS time scale unknown")
      << QByteArray("ephGloTimeScale=TAI") << "ephGloTimeScale"
      << "TAI" << true;
  QTest::newRow("listen address a name")
      << QByteArray("clkListenAddress=localhost") << "clkListenAddress"
      << "localhost" << true;
  QTest::newRow("allow-list with one bad entry")
      << QByteArray("clkAllowedClients=192.168.1.0/24, 10.0.0.300") << "clkAllowedClients"
      << "192.168.1.0/24, 10.0.0.300" << true;
  QTest::newRow("host with a blank") << QByteArray("outHost2=caster example.org") << "outHost2"
                                     << "caster example.org" << true;
  QTest::newRow("host with a scheme") << QByteArray("ephHost=http://eph.example") << "ephHost"
                                      << "http://eph.example" << true;
  // This row and the next are the two with forStart false: the problem is listed, yet startable()
  // stays true.
  QTest::newRow("epoch grace 0: the default serves, the server starts")
      << QByteArray("clkEpochGraceMs=0") << "clkEpochGraceMs"
      << "0" << false;
  QTest::newRow("epoch grace longer than an epoch may wait")
      << QByteArray("clkEpochGraceMs=501") << "clkEpochGraceMs"
      << "501" << false;
  QTest::newRow("stall timeout 0") << QByteArray("stallTimeout_2=0") << "stallTimeout_2"
                                   << "0" << true;
  QTest::newRow("core dumps as a word") << QByteArray("allowCoreDumps=true") << "allowCoreDumps"
                                        << "true" << true;
}

// Checks three things about a refused value: there is exactly one problem for its key, its text
// names key and value, and it blocks the start just when the row says so.
void tst_vroconfig::invalidValueNamed() {
  QFETCH(QByteArray, line);
  QFETCH(QString, key);
  QFETCH(QString, value);
  QFETCH(bool, forStart);
  // In the clkPort rows the key then stands in the file twice, first as 7000 and then as, say,
  // abc. The later line has to win, or no problem would be found.
  writeRawFile("clkPort=7000\n" + line);
  const t_vroConfig config = readBack();
  // Problems of other keys are left out, so a row fails only over the key it is about.
  QList<t_settingsProblem> mine;
  for (const t_settingsProblem& problem : config.problems) {
    if (problem.key == key) {
      mine.append(problem);
    }
  }
  QCOMPARE(mine.size(), 1);
  QCOMPARE(mine.first().value, value);
  // For the first row the text has to begin with "Settings: clkPort=abc ". The two-argument arg()
  // fills both places in one pass, so a percent sign inside a value could not be taken for a place
  // marker.
  QVERIFY2(mine.first().text().startsWith(QStringLiteral("Settings: %1=%2 ").arg(key, value)),
           qPrintable(mine.first().text()));
  QCOMPARE(config.startable(), !forStart);
}

// The counterpart of the refused values: several rows sit right at a limit, such as ports 0 and
// 65535, or use a spelling that must be tolerated.
void tst_vroconfig::validValueAccepted_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::newRow("port 0: the system chooses") << QByteArray("clkPort=0");
  QTest::newRow("port 65535") << QByteArray("outPort2=65535");
  QTest::newRow("blanks around a port") << QByteArray("ephPort = 2101 ");
  QTest::newRow("legacy messages") << QByteArray("messages_1=4056");
  QTest::newRow("standard SSR") << QByteArray("messages_8=RTCM-SSR");
  // Carries two settings in one row; the embedded line break makes them separate lines of the
  // file.
  QTest::newRow("every interval") << QByteArray("rnxIntr=1 hour\nsp3Intr=1 day");
  QTest::newRow("ETRF2000") << QByteArray("refSys_1=ETRF2000");
  QTest::newRow("append ticked") << QByteArray("fileAppend=2");
  // Accepted here means no problem is reported. That 1 still reads as false is checked by
  // appendRule().
  QTest::newRow("append 1, hand-edited: unticked") << QByteArray("fileAppend=1");
  QTest::newRow("sampling beyond the window's spin box") << QByteArray("sp3Sampl=1000");
  // Case does not matter for this key, unlike refSys and messages, where lower case is refused.
  // valuesReachTheStruct() checks that "utc" arrives as "UTC".
  QTest::newRow("time scale in any case") << QByteArray("ephGloTimeScale=utc");
  QTest::newRow("time scale auto") << QByteArray("ephGloTimeScale=auto");
  QTest::newRow("IPv6 listen address") << QByteArray("clkListenAddress=::1");
  QTest::newRow("allow-list of networks and addresses")
      << QByteArray("clkAllowedClients=192.168.1.0/24, 10.0.0.7, 2001:db8::/32");
  // Empty entries between or after commas are passed over and do not count as bad addresses.
  QTest::newRow("allow-list with a trailing comma")
      << QByteArray("clkAllowedClients=10.0.0.7, ,192.0.2.0/24,");
  QTest::newRow("host name") << QByteArray("outHost1=caster-1.example.org");
  QTest::newRow("host address") << QByteArray("proxyHost=192.0.2.1");
  QTest::newRow("password with comma and blank") << QByteArray("password1=pa,ss word");
  QTest::newRow("product folder with a variable") << QByteArray("rnxPath=${HOME}/clk");
  QTest::newRow("font text, not checked") << QByteArray("font=anything at all");
  QTest::newRow("update interval 5 s") << QByteArray("updateInterval_2=5");
  QTest::newRow("URA 0: no URA messages") << QByteArray("ssrUra_1=0");
  QTest::newRow("URA in metres") << QByteArray("ssrUra_8=0.05");
  QTest::newRow("epoch grace with a fraction") << QByteArray("clkEpochGraceMs=12.5");
  QTest::newRow("log lines on stderr") << QByteArray("logStderr=2");
  // A key that is not in the table causes no problem, so a file with extra keys still starts.
  QTest::newRow("unknown key left alone") << QByteArray("notAKey=abc");
}

void tst_vroconfig::validValueAccepted() {
  QFETCH(QByteArray, line);
  writeRawFile(line);
  const t_vroConfig config = readBack();
  for (const t_settingsProblem& problem : config.problems) {
    // Printed before the check fails, because QVERIFY on an empty list would not say which problem
    // was found.
    QWARN(qPrintable(problem.text()));
  }
  QVERIFY(config.problems.isEmpty());
  QVERIFY(config.startable());
}

// Fixes the defaults that an existing file relies on when it lacks a key. They differ on purpose
// from what newFileDefaults() expects for a freshly written file, so a change here alters how such
// files behave.
void tst_vroconfig::absentKeysKeepDefaults() {
  // A key with an empty value is no problem either, so the file exists but sets nothing.
  writeRawFile("logFile=");
  const t_vroConfig config = readBack();
  QVERIFY(config.problems.isEmpty());
  QCOMPARE(config.ephHost, QStringLiteral("localhost"));
  QCOMPARE(config.ephGloTimeScale, QStringLiteral("GPS"));
  QCOMPARE(config.clkListenAddress, QString());  // every address
  QCOMPARE(config.clkPort, quint16(0));
  // Minus one stands for "not set"; updateIntervalS below uses the same mark.
  QCOMPARE(config.leapSecondsOverride, -1);
  QCOMPARE(config.fileAppend, false);
  QCOMPARE(config.allowCoreDumps, false);
  QCOMPARE(config.logStderr, false);
  QCOMPARE(config.clkEpochGraceMs, double(kEpochGraceDefaultMs));
  // Without a proxyHost no proxy is used, whatever the port.
  QCOMPARE(vroProxy(config).type(), QNetworkProxy::NoProxy);
  // The list has its full length even when no stream is configured, so at() with an index below
  // kMaxStreams is valid for any file. The cast gives both sides the same type, which QCOMPARE
  // requires.
  QCOMPARE(int(config.streams.size()), vrokeys::kMaxStreams);
  for (const t_streamSettings& stream : config.streams) {
    QCOMPARE(stream.messages, QString::fromLatin1(vrokeys::messagesLegacy));
    QCOMPARE(stream.ntripVersion, 1);
    QCOMPARE(stream.refSys, QStringLiteral("IGS05"));
    QCOMPARE(stream.updateIntervalS, -1);
    QCOMPARE(stream.ephemerisIntervalS, 60);
    QCOMPARE(stream.uraM, 0.05);
    QCOMPARE(stream.stallTimeoutS, 30);
    // An unconfigured stream is still an entry with defaults; exists() is what tells it apart from
    // a configured one.
    QVERIFY(!stream.exists());
  }
}

// Sets many keys at once, most of them for stream 3, to show that each lands in its own field.
// Stream 4 gets one bad port, to show that it neither spoils its neighbours nor goes unreported.
void tst_vroconfig::valuesReachTheStruct() {
  writeRawFile(
      "clkPort=7000\nfileAppend=2\nephGloTimeScale=utc\nleapSeconds=18\n"
      "clkEpochGraceMs=12.5\nlogStderr=2\nproxyHost=192.0.2.1\nproxyPort=1080\n"
      "stallTimeout_3=5\nuser_3=alice\noutHost3=caster.example\n"
      "clkAllowedClients=192.168.1.0/24, 10.0.0.7\nmountpoint_3=CLK3\nmessages_3=RTCM-SSR\n"
      "ntripVersion_3=2\noutPort3=2101\npassword3=pa,ss word\nupdateInterval_3=10\n"
      "iodSsr_3=7\nephemeris_3=2\noutPort4=abc\nsp3Sampl=900");
  const t_vroConfig config = readBack();
  QCOMPARE(config.clkPort, quint16(7000));
  QCOMPARE(config.fileAppend, true);
  QCOMPARE(config.ephGloTimeScale, QStringLiteral("UTC"));  // in the spelling of its set
  QCOMPARE(config.leapSecondsOverride, 18);
  QCOMPARE(config.clkEpochGraceMs, 12.5);
  QCOMPARE(config.logStderr, true);
  // A proxyHost is enough to switch from NoProxy to a SOCKS5 proxy with that host and port.
  const QNetworkProxy proxy = vroProxy(config);
  QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
  QCOMPARE(proxy.hostName(), QStringLiteral("192.0.2.1"));
  QCOMPARE(proxy.port(), quint16(1080));
  QCOMPARE(config.clkAllowedClients, QStringLiteral("192.168.1.0/24, 10.0.0.7"));
  QCOMPARE(config.sp3SamplS, 900);
  // Streams are numbered from 1 in the keys but stored from index 0, so the keys ending in 3 are
  // found at index 2.
  const t_streamSettings& third = config.streams.at(2);
  QCOMPARE(third.number, 3);
  QVERIFY(third.exists());
  QCOMPARE(third.mountpoint, QStringLiteral("CLK3"));
  QCOMPARE(third.messages, QStringLiteral("RTCM-SSR"));
  QCOMPARE(third.ntripVersion, 2);
  QCOMPARE(third.outPort, quint16(2101));
  QCOMPARE(third.password, QStringLiteral("pa,ss word"));
  QCOMPARE(third.updateIntervalS, 10);
  QCOMPARE(third.iodSsr, 7);
  // The key holds the check state 2, ticked, and the struct holds the boolean made from it.
  QVERIFY(third.sendEphemerides);
  QCOMPARE(third.stallTimeoutS, 5);
  QCOMPARE(third.user, QStringLiteral("alice"));
  QCOMPARE(third.outHost, QStringLiteral("caster.example"));
  // An invalid value is reported and read as absent.
  QCOMPARE(config.streams.at(3).outPort, quint16(0));
  // The single problem is outPort4=abc. The total is checked, so a refusal of any other value in
  // the file would show here.
  QCOMPARE(config.problems.size(), 1);
}

// Only 2 turns appending on. Reading the key as "not zero" would make the hand-edited 1 continue
// old files.
void tst_vroconfig::appendRule_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<bool>("append");
  QTest::newRow("absent: files started afresh") << QByteArray() << false;
  QTest::newRow("0: unticked") << QByteArray("fileAppend=0") << false;
  QTest::newRow("1, hand-edited: unticked") << QByteArray("fileAppend=1") << false;
  QTest::newRow("2: ticked, files continued") << QByteArray("fileAppend=2") << true;
  QTest::newRow("a word: refused, read as absent") << QByteArray("fileAppend=yes") << false;
}

// Every writer (log, echoes, records, products) is given this one reading of the key.
void tst_vroconfig::appendRule() {
  QFETCH(QByteArray, line);
  QFETCH(bool, append);
  writeRawFile("clkPort=7000\n" + line);
  QCOMPARE(readBack().fileAppend, append);
}

// Builds each name from a pattern and looks it up, so a key left out of the table for just one
// stream is found and named. The patterns are not uniform: outHost, outPort and password take the
// number directly, the others after an underscore.
void tst_vroconfig::everyStreamHasItsKeys() {
  const char* const patterns[] = {"outHost%1",     "outPort%1",         "password%1",
                                  "mountpoint_%1", "outFile_%1",        "refSys_%1",
                                  "messages_%1",   "ephemeris_%1",      "ntripVersion_%1",
                                  "user_%1",       "updateInterval_%1", "iodSsr_%1",
                                  "providerId_%1", "solutionId_%1",     "ephemerisInterval_%1",
                                  "ssrUra_%1",     "stallTimeout_%1"};
  for (int nn = 1; nn <= vrokeys::kMaxStreams; ++nn) {
    for (const char* pattern : patterns) {
      const QString name = QString::fromLatin1(pattern).arg(nn);
      QVERIFY2(vroKeyInfo(name) != nullptr, qPrintable(name));
    }
  }
  // The number after the last stream must be unknown. Allowing more than eight streams means
  // changing this line too.
  QVERIFY(vroKeyInfo(QStringLiteral("outPort9")) == nullptr);
  // Names are unique.
  QSet<QString> names;
  for (const t_keyInfo& info : vroKeyTable()) {
    QVERIFY2(!names.contains(info.name), qPrintable(info.name));
    names.insert(info.name);
  }
}

// A configured folder may be missing at several levels. For logFile and outFile_7 the folder is
// the part before the file name, for sp3Path it is the value itself.
void tst_vroconfig::missingFolderCreated() {
  QTemporaryDir dir;
  const QString log = dir.filePath("logs/deep/vro.log");
  const QString sp3 = dir.filePath("sp3/out");
  const QString records = dir.filePath("rec/c7.txt");
  writeRawFile("logFile=" + log.toUtf8() + "\nsp3Path=" + sp3.toUtf8() +
               "\noutFile_7=" + records.toUtf8());
  const t_vroConfig config = readBack();
  // An empty list means that nothing failed; the folders are then checked on disk.
  QVERIFY(vroPrepareOutputFolders(config).isEmpty());
  QVERIFY(QFileInfo(dir.filePath("logs/deep")).isDir());
  QVERIFY(QFileInfo(sp3).isDir());
  QVERIFY(QFileInfo(dir.filePath("rec")).isDir());
  QVERIFY(!QFileInfo::exists(log));  // the folder only: the file is its writer's
}

// Puts an ordinary file where a folder would have to be. This fails for any user, whereas a folder
// without write permission would not stop root.
void tst_vroconfig::uncreatableFolderReported() {
  QTemporaryDir dir;
  QFile blocker(dir.filePath("plain"));
  // Opening for writing is what creates the file; its content does not matter.
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString log = dir.filePath("plain/sub/vro.log");
  writeRawFile("logFile=" + log.toUtf8());
  const QList<t_settingsProblem> problems = vroPrepareOutputFolders(readBack());
  QCOMPARE(problems.size(), 1);
  QCOMPARE(problems.first().key, QStringLiteral("logFile"));
  QVERIFY2(problems.first().text().contains(log) &&
               problems.first().text().contains(QStringLiteral("cannot be created")),
           qPrintable(problems.first().text()));
  // A folder that cannot be made has to block the start, just as a refused value does.
  QVERIFY(problems.first().forStart);
}

void tst_vroconfig::newFileDefaults() {
  {
    // The inner block ends the life of this QSettings, which writes pending changes to disk before
    // the file is read back.
    QSettings settings;
    vroWriteNewFileDefaults(settings);
  }
  const t_vroConfig config = readBack();
  QCOMPARE(config.clkListenAddress, QStringLiteral("127.0.0.1"));
  QCOMPARE(config.ephGloTimeScale, QStringLiteral("auto"));
  // Only the keys whose new default differs from their absence are written.
  QSettings settings;
  QCOMPARE(settings.allKeys().size(), 2);
  // The mask keeps two bits, reading by the group and by others, and both have to be off because
  // the file can hold passwords.
  QCOMPARE(
      QFile::permissions(settings.fileName()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
      QFileDevice::Permissions());
}

// The texts are read from the source tree, so editing the README or the example file can make this
// test fail.
void tst_vroconfig::shippedExamplesValid_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("streamOneMessages");
  QTest::newRow("README's minimal file") << "README.md"
                                         << "RTCM-SSR";
  QTest::newRow("contrib/vro.conf.example") << "contrib/vro.conf.example"
                                            << "RTCM-SSR";
}

// What the documentation tells an operator to write starts, in the messages receivers read.
void tst_vroconfig::shippedExamplesValid() {
  // Runs the shipped text through the same reader as a user's file and expects no problem and a
  // configured first stream. Its message set is compared too, because the default for an absent
  // key is the legacy one.
  QFETCH(QString, file);
  QFETCH(QString, streamOneMessages);
  // VRO_SOURCE_DIR has to be a string literal, since it is joined with "/" at compile time.
  QFile source(QStringLiteral(VRO_SOURCE_DIR "/") + file);
  QVERIFY(source.open(QIODevice::ReadOnly));
  QByteArray text = source.readAll();
  if (file.endsWith(QLatin1String(".md"))) {
    // The first code block that is a settings file.
    const qsizetype begin = text.indexOf("```\n[General]\n");
    QVERIFY(begin >= 0);
    // The search starts behind the opening fence; from begin it would find that same fence again.
    // The 4 covers three backticks and the line break, so the text taken starts at [General] and
    // stops before the closing fence.
    const qsizetype end = text.indexOf("```", begin + 4);
    text = text.mid(begin + 4, end - begin - 4);
  }
  writeRawFile(text);
  const t_vroConfig config = readBack();
  for (const t_settingsProblem& problem : config.problems) {
    QWARN(qPrintable(problem.text()));
  }
  QVERIFY(config.problems.isEmpty());
  QCOMPARE(config.streams.at(0).messages, streamOneMessages);
  QVERIFY(config.streams.at(0).exists());
}

// The extension decides: .conf and .ini are accepted, a name with another extension or none is
// refused. The first row also lies in a subfolder.
void tst_vroconfig::otherSettingsFile_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("usable");
  QTest::newRow(".conf") << "etc/vro/vro.conf" << true;
  QTest::newRow(".ini") << "vro-test.ini" << true;
  QTest::newRow("no extension") << "vro" << false;
  QTest::newRow("other extension") << "vro.txt" << false;
}

// Runs last: it changes the store of every QSettings() of the process.
void tst_vroconfig::otherSettingsFile() {
  QFETCH(QString, name);
  QFETCH(bool, usable);
  QTemporaryDir dir;
  const QString path = dir.filePath(name);
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  {
    // The block closes the file, so its content is on disk before the store is switched to it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nclkAllowedClients=192.168.1.0/24, 10.0.0.7\nclkPort=7100\n");
  }
  QString why;
  QCOMPARE(vroUseSettingsFile(path, &why), usable);
  if (!usable) {
    // The reason handed back has to name the path, so that the user can see which file was
    // refused.
    QVERIFY(why.contains(path));
    return;
  }
  {
    QSettings settings;
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, giving two spellings of one file.
    QCOMPARE(QFileInfo(settings.fileName()).canonicalFilePath(),
             QFileInfo(path).canonicalFilePath());
    // Writing one key makes QSettings write the file anew, including the hand-written allow-list,
    // which its INI reader takes for a list because of the comma.
    settings.setValue(QStringLiteral("ephPort"), QStringLiteral("2101"));
    vroSecureSettingsFile(settings);
  }
  const t_vroConfig config = readBack();
  QCOMPARE(config.clkPort, quint16(7100));
  QCOMPARE(config.ephPort, quint16(2101));
  // After that rewrite the value must still come back as one string with its comma and blank.
  QCOMPARE(vroSettingString(vrokeys::clkAllowedClients),
           QStringLiteral("192.168.1.0/24, 10.0.0.7"));
  // Nothing else was written next to it.
  QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
           QStringList{QFileInfo(path).fileName()});
}

VRO_SETTINGS_TEST_MAIN(tst_vroconfig)
#include "tst_vroconfig.moc"
