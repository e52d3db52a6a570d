// Secrets and the proxy of the real "vro -nw" program: the settings store stays
// readable by its owner only, the upload passwords appear in nothing the program
// writes, and with a SOCKS5 proxy set every outgoing connection goes through it.
#include <sys/stat.h>

#include <QFileInfo>
#include <QtTest>

#include "rtcmcheck.h"
#include "vrorig.h"

using navdata::firstEpoch;

namespace {
const QByteArray kPassword1 = "Pw1-c0rrect-h0rse";
const QByteArray kPassword2 = "Pw2-b4ttery-st4ple";
constexpr int kOwnerOnly = 0600;

// Permission bits of a file, -1 when it cannot be looked at.
int fileMode(const QByteArray& path) {
  struct stat st;
  return ::stat(path.constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
}  // namespace

class tst_vro_secrets : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void settingsStayOwnerOnly_data();
  void settingsStayOwnerOnly();
  void passwordsWrittenNowhere();
  void socksProxyCarriesEveryConnection();

 private:
  std::unique_ptr<VroRig> _rig;
};

void tst_vro_secrets::init() { _rig = std::make_unique<VroRig>(); }

void tst_vro_secrets::cleanup() {
  if (_rig && QTest::currentTestFailed()) {
    qWarning().noquote() << "log of the failed test:\n"
                         << _rig->log() << "\noutput:\n"
                         << _rig->vro.output();
  }
  _rig.reset();
}

void tst_vro_secrets::settingsStayOwnerOnly_data() {
  QTest::addColumn<int>("before");
  QTest::newRow("0644 before the start") << 0644;
  QTest::newRow("0666 before the start") << 0666;
  QTest::newRow("0600 before the start") << 0600;
}

void tst_vro_secrets::settingsStayOwnerOnly() {
  QFETCH(int, before);
  VroRig& r = *_rig;
  r.caster.addMount("M1", kPassword1);
  QMap<QString, QVariant> s = r.baseSettings();
  s.insert(r.streamSettings(1, QString::fromLatin1(kPassword1)));
  r.vro.writeSettings(s);
  const QByteArray conf = QFile::encodeName(r.vro.settingsFile());
  const QByteArray content = fileText(r.vro.settingsFile()).toLatin1();
  QCOMPARE(::chmod(conf.constData(), mode_t(before)), 0);

  QVERIFY(r.start());
  QVERIFY(r.connectClocks());
  const QDateTime t = firstEpoch();
  r.sendEpoch(t);
  QVERIFY(r.waitForCorrection("R04", t));
  QVERIFY(waitUntil([&] { return fileMode(conf) == kOwnerOnly; }));
  // Made private, not rewritten: the passwords are still there for the next start.
  QCOMPARE(fileText(r.vro.settingsFile()).toLatin1(), content);
  // The operator learns that they were exposed, once.
  QCOMPARE(r.log().count("Settings file was readable by others; mode set to 0600"),
           before == kOwnerOnly ? 0 : 1);
  QVERIFY(r.vro.terminate(kStopWaitMs));
  QCOMPARE(fileMode(conf), kOwnerOnly);
}

void tst_vro_secrets::passwordsWrittenNowhere() {
  VroRig& r = *_rig;
  // Stream 1 logs in; stream 2's password is refused by a broadcaster that repeats
  // the request line, password included, in its refusal.
  r.caster.addMount("M1", kPassword1);
  r.caster.addMount("M2", "something else");
  r.caster.setEchoRequestInRefusal(true);
  QMap<QString, QVariant> s = r.streamSettings(1, QString::fromLatin1(kPassword1));
  s.insert(r.streamSettings(2, QString::fromLatin1(kPassword2)));
  s.insert("outFile_2", r.path("c2.txt"));
  s.insert("rnxPath", r.path("products"));
  s.insert("sp3Path", r.path("products"));
  QVERIFY(QDir().mkpath(r.path("products")));
  QVERIFY(r.start(s));
  QVERIFY(r.waitForRecords());  // an epoch before the records would have no correction
  QVERIFY(r.connectClocks());
  QDateTime t = firstEpoch();
  for (int i = 0; i < 3; ++i, t = t.addSecs(3)) {
    r.sendEpoch(t);
    QVERIFY(r.waitForCorrection("R04", t, 2));
  }
  QVERIFY(waitUntil([&] { return r.log().contains("Broadcaster: Connection broken"); }));
  QVERIFY(waitUntil([&] { return checkFrames(r.caster.dataFor("M1")).epochs.size() == 3; }));
  QVERIFY(r.caster.connections.last().reply.contains(kPassword2));  // the refusal held it
  QVERIFY(r.vro.terminate(kStopWaitMs));

  int files = 0;
  for (const QString& file : filesUnder(r.path("."))) {
    if (QFileInfo(file).canonicalFilePath() ==
        QFileInfo(r.vro.settingsFile()).canonicalFilePath()) {
      continue;  // the store itself holds them, owner-only
    }
    ++files;
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY2(!bytes.contains(kPassword1), qPrintable(file));
    QVERIFY2(!bytes.contains(kPassword2), qPrintable(file));
  }
  QVERIFY(files >= 6);  // log, two echoes, two correction files, product files
  const QByteArray output = r.vro.output();
  QVERIFY2(!output.contains(kPassword1) && !output.contains(kPassword2), output.constData());
  // Frames carry no password either (only the log-in request does).
  QVERIFY(!r.caster.dataFor("M1").contains(kPassword1));
}

void tst_vro_secrets::socksProxyCarriesEveryConnection() {
  VroRig& r = *_rig;
  // The peers are named by names only the proxy resolves.
  const QString ephName = QStringLiteral("ephemeris.vro.test");
  const QString casterName = QStringLiteral("caster.vro.test");
  Socks5Proxy proxy;
  QVERIFY(proxy.listen());
  proxy.addHost(ephName, QStringLiteral("127.0.0.1"));
  proxy.addHost(casterName, QStringLiteral("127.0.0.1"));
  r.caster.addMount("M1", kPassword1);
  QMap<QString, QVariant> s = r.streamSettings(1, QString::fromLatin1(kPassword1));
  s.insert("proxyHost", "127.0.0.1");
  s.insert("proxyPort", QString::number(proxy.port()));
  s.insert("ephHost", ephName);
  s.insert("outHost1", casterName);
  QVERIFY(r.start(s));

  // The ephemeris server is reached through the proxy and its records come through.
  const auto tunnels = [&] {
    QString text;
    for (const Socks5Proxy::Tunnel& t : proxy.tunnels) {
      text += QStringLiteral("%1 %2:%3 %4 up %5 down %6\n")
                  .arg(QString::fromLatin1(t.command), t.host)
                  .arg(t.port)
                  .arg(t.established ? "established" : "not established")
                  .arg(t.upBytes)
                  .arg(t.downBytes);
    }
    return text;
  };
  QVERIFY2(waitUntil([&] { return proxy.tunnelsTo(ephName, r.eph.port()) >= 1; }),
           qPrintable(tunnels()));
  QVERIFY(waitUntil(
      [&] { return fileText(r.path("eph-echo.txt")).toLatin1() == navdata::standardRecords(); }));
  QCOMPARE(r.eph.connections(), 1);

  // The clocks-and-orbits port serves the local client: it listens here, not at the proxy.
  QVERIFY2(!r.log().contains("Clocks & orbits port: Cannot listen"), qPrintable(tunnels()));
  QVERIFY2(r.connectClocks(), qPrintable(r.log()));
  const QDateTime t = firstEpoch();
  r.sendEpoch(t);
  QVERIFY(r.waitForCorrection("R04", t));
  QVERIFY(r.saneCorrection("G02", t, 11));

  // The broadcaster is reached through the proxy and the frames arrive whole.
  QVERIFY(waitUntil([&] { return proxy.tunnelsTo(casterName, r.caster.port()) == 1; }));
  QVERIFY(waitUntil([&] { return checkFrames(r.caster.dataFor("M1")).epochs.size() == 1; }));
  QVERIFY(checkFrames(r.caster.dataFor("M1")).complete());
  QCOMPARE(r.caster.connections.size(), 1);
  for (const Socks5Proxy::Tunnel& tunnel : proxy.tunnels) {
    QVERIFY2(tunnel.command == "CONNECT",
             qPrintable("proxy asked to " + tunnel.command + " " + tunnel.host));
    QVERIFY(tunnel.established);
  }
  const qint64 down = [&] {
    for (const Socks5Proxy::Tunnel& tunnel : proxy.tunnels) {
      if (tunnel.port == r.eph.port()) {
        return tunnel.downBytes;
      }
    }
    return qint64(0);
  }();
  QCOMPARE(down, qint64(navdata::standardRecords().size()));
  QVERIFY(r.vro.running());
}

QTEST_GUILESS_MAIN(tst_vro_secrets)
#include "tst_vro_secrets.moc"
