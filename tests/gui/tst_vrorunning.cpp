// The window driving a real engine: Start, Stop, a broadcaster that goes away and comes
// back, Quit while running, the deferred start while a stopped engine finishes, the
// counters fed by the engine and the password kept out of the log pane. Loopback only;
// every port is chosen by the system.
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <memory>

#include "guitest.h"
#include "testpeers.h"
#include "vro.h"
#include "vrowindow.h"

namespace {

constexpr int kEngineTimeoutMs = 15000;  // start, stop and first messages of an engine
const QString kStartLine = QStringLiteral("============ Start VRO ============");

QString pane(const vroWindow& window) {
  return window.findChild<QTextBrowser*>(QStringLiteral("log"))->toPlainText();
}

QAction* action(const vroWindow& window, const char* name) {
  return window.findChild<QAction*>(QString::fromLatin1(name));
}

QLineEdit* edit(const vroWindow& window, const char* key) {
  return window.findChild<QLineEdit*>(QString::fromLatin1(key));
}

QString statusText(const vroWindow& window, int index) {
  return window.findChild<QLabel*>(QStringLiteral("statusLabel%1").arg(index))->text();
}

// Exactly one of Start and Stop is enabled.
bool idle(const vroWindow& window) {
  return action(window, "actStart")->isEnabled() && !action(window, "actStop")->isEnabled();
}
bool running(const vroWindow& window) {
  return !action(window, "actStart")->isEnabled() && action(window, "actStop")->isEnabled();
}

QString state(const vroWindow& window, int streamNumber) {
  return window.findChild<QLabel*>(QStringLiteral("streamState%1").arg(streamNumber))->text();
}

QString inputState(const vroWindow& window, const char* name) {
  return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

}  // namespace

class tst_vrorunning : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startRunsEngineAndStopEndsIt();
  void wrongSettingRefusesStartAndMarksField_data();
  void wrongSettingRefusesStartAndMarksField();
  void stopAnsweredNoKeepsRunning();
  void errorIsShownAndStopsNothing();
  void broadcasterRestartKeepsServingAndReconnects();
  void quitWhileRunningEndsFilesBeforeClosing();
  void startWhileStoppedEngineFinishesIsDeferred();
  void stopCancelsDeferredStart();
  void countersResetAtStart();
  void closeCancelledKeepsEngineRunning();
  void passwordGoesToBroadcasterNotToPane();
  void streamStateShownWhileRunningClearedAtStop();

 private:
  // Starts the engine of `window` and waits for its start message.
  void startEngine(vroWindow& window);

  std::unique_ptr<vroWindow> _window;
  ScriptedQuestions _questions;
};

void tst_vrorunning::init() {
  clearSettingsStore();
  _window = std::make_unique<vroWindow>();
  _questions = ScriptedQuestions();
  _questions.answer = QMessageBox::Yes;
  _questions.install(_window.get());
}

void tst_vrorunning::cleanup() {
  _window.reset();  // stops and destroys an engine that still runs
}

void tst_vrorunning::startEngine(vroWindow& window) {
  action(window, "actStart")->trigger();
  QVERIFY(window.engine());
  QTRY_VERIFY_WITH_TIMEOUT(pane(window).contains(kStartLine), kEngineTimeoutMs);
}

void tst_vrorunning::startRunsEngineAndStopEndsIt() {
  vroWindow& window = *_window;
  edit(window, "ephHost")->setText(QStringLiteral("127.0.0.1"));
  startEngine(window);
  QVERIFY(running(window));
  // Start saved the options first, so the engine read what the window shows.
  QCOMPARE(QSettings().value(QStringLiteral("ephHost")).toString(), QStringLiteral("127.0.0.1"));
  QPointer<t_vro> engine = window.engine();
  QVERIFY(engine->isRunning());
  // The start message carries the pane's time stamp.
  const QString text = pane(window);
  const int at = text.indexOf(kStartLine);
  QVERIFY(at >= 18);
  QCOMPARE(text.at(at - 1), QLatin1Char(' '));
  QCOMPARE(text.at(at - 19), QLatin1Char('\n'));

  action(window, "actStop")->trigger();
  QCOMPARE(_questions.asked.size(), 1);
  QCOMPARE(_questions.asked[0].title, QStringLiteral("Stop"));
  QCOMPARE(_questions.asked[0].text, QStringLiteral("Do you want to stop?"));
  QCOMPARE(_questions.asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
  // Idle at once; the engine is destroyed once its thread has ended.
  QVERIFY(idle(window));
  QCOMPARE(window.engine(), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), kEngineTimeoutMs);
  QVERIFY(!window.engineFinishing());
  QTRY_VERIFY_WITH_TIMEOUT(
      pane(window).contains(QStringLiteral("============ Stop VRO (window) ============")),
      kEngineTimeoutMs);
}

void tst_vrorunning::wrongSettingRefusesStartAndMarksField_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("says");
  QTest::newRow("clocks port not a number") << "clkPort"
                                            << "abc"
                                            << "Settings: clkPort=abc is not a port number";
  QTest::newRow("broadcaster port not a number") << "outPort1"
                                                 << "80x"
                                                 << "Settings: outPort1=80x is not a port number";
  QTest::newRow("listen address a name") << "clkListenAddress"
                                         << "localhost"
                                         << "Settings: clkListenAddress=localhost is not an IP";
}

// The same checks as a window-less start: the message in the pane, the field marked, no
// engine; corrected, the next Start runs and the mark is gone.
void tst_vrorunning::wrongSettingRefusesStartAndMarksField() {
  QFETCH(QString, key);
  QFETCH(QString, value);
  QFETCH(QString, says);
  vroWindow& window = *_window;
  QLineEdit* field = edit(window, key.toLatin1().constData());
  QVERIFY(field);
  field->setText(value);
  action(window, "actStart")->trigger();
  QCOMPARE(window.engine(), nullptr);
  QVERIFY(idle(window));
  QVERIFY2(pane(window).contains(says), qPrintable(pane(window)));
  QVERIFY(field->property("vroInvalid").toBool());
  QVERIFY(!field->styleSheet().isEmpty());
  field->clear();
  startEngine(window);
  QVERIFY(!field->property("vroInvalid").toBool());
  QVERIFY(field->styleSheet().isEmpty());
}

void tst_vrorunning::stopAnsweredNoKeepsRunning() {
  vroWindow& window = *_window;
  startEngine(window);
  QPointer<t_vro> engine = window.engine();
  _questions.answer = QMessageBox::No;
  action(window, "actStop")->trigger();
  QCOMPARE(_questions.asked.size(), 1);
  QCOMPARE(window.engine(), engine.data());
  QVERIFY(engine->isRunning());
  QVERIFY(running(window));
  QTest::qWait(50);  // queued work of the engine must not change that
  QVERIFY(engine && engine->isRunning());

  _window.reset();  // the window's end stops and destroys it
  QVERIFY(engine.isNull());
}

void tst_vrorunning::errorIsShownAndStopsNothing() {
  vroWindow& window = *_window;
  startEngine(window);
  QPointer<t_vro> engine = window.engine();
  QVERIFY(QMetaObject::invokeMethod(engine, "error", Qt::QueuedConnection,
                                    Q_ARG(QByteArray, "Broadcaster: Connect timeout")));
  QVERIFY(QMetaObject::invokeMethod(engine, "error", Qt::QueuedConnection,
                                    Q_ARG(QByteArray, "second error text")));
  QTRY_VERIFY_WITH_TIMEOUT(pane(window).contains(QStringLiteral("second error text")),
                           kEngineTimeoutMs);
  QVERIFY(pane(window).contains(QStringLiteral(" Broadcaster: Connect timeout\n")));
  // Still the same engine, running; stopping is the operator's decision.
  QVERIFY(running(window));
  QCOMPARE(window.engine(), engine.data());
  QVERIFY(engine->isRunning());
  QVERIFY(_questions.asked.isEmpty());
}

namespace {

// A broadcaster that can go away (its port then refuses) and come back on the same port.
class RestartingCaster : public QObject {
 public:
  RestartingCaster() {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* source = _server.nextPendingConnection()) {
        ++connections;
        _sources.append(source);
        auto request = std::make_shared<QByteArray>();
        connect(source, &QTcpSocket::readyRead, source, [source, request] {
          *request += source->readAll();
          if (request->contains("\r\n\r\n") && !request->startsWith("done")) {
            source->write("ICY 200 OK\r\n");
            *request = "done";
          }
        });
      }
    });
  }
  bool start(quint16 port = 0) { return _server.listen(QHostAddress::LocalHost, port); }
  quint16 port() const { return _server.serverPort(); }
  // Closes every connection and the port.
  void stop() {
    for (const QPointer<QTcpSocket>& source : _sources) {
      if (source) {
        source->abort();
        source->deleteLater();
      }
    }
    _sources.clear();
    _server.close();
  }
  int connections = 0;

 private:
  QTcpServer _server;
  QList<QPointer<QTcpSocket>> _sources;
};

// Epoch header and one satellite line of the example epoch, `seconds` later.
QByteArray exampleEpoch(int seconds) {
  return QStringLiteral("*  2008 11 15 23 %1 %2.00000000\n")
             .arg(9 + (40 + seconds) / 60, 2)
             .arg((40 + seconds) % 60, 2)
             .toLatin1() +
         "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n";
}

}  // namespace

void tst_vrorunning::broadcasterRestartKeepsServingAndReconnects() {
  RestartingCaster caster;
  QVERIFY(caster.start());
  const quint16 casterPort = caster.port();
  TestEphServer eph;
  vroWindow& window = *_window;
  edit(window, "ephHost")->setText(QStringLiteral("127.0.0.1"));
  edit(window, "ephPort")->setText(QString::number(eph.port()));
  edit(window, "outHost1")->setText(QStringLiteral("127.0.0.1"));
  edit(window, "outPort1")->setText(QString::number(casterPort));
  edit(window, "mountpoint_1")->setText(QStringLiteral("CLK10"));
  startEngine(window);
  QPointer<t_vro> engine = window.engine();
  QTRY_COMPARE_WITH_TIMEOUT(eph.connections(), 1, kEngineTimeoutMs);

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, engine->clocksPort());
  QVERIFY(client.waitForConnected(kEngineTimeoutMs));
  int seconds = 0;
  auto sendEpoch = [&client, &seconds] {
    client.write(exampleEpoch(seconds));
    seconds += 5;
  };
  sendEpoch();
  QTRY_COMPARE_WITH_TIMEOUT(state(window, 1), QStringLiteral("uploading"), kEngineTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(inputState(window, "inputStateEphemeris") == QLatin1String("connected"),
                           kEngineTimeoutMs);

  // The broadcaster restarts: the connection is lost and the next attempt is refused.
  caster.stop();
  QTRY_VERIFY_WITH_TIMEOUT(pane(window).contains(QStringLiteral("Broadcaster: Connection lost")),
                           kEngineTimeoutMs);
  // A later epoch, once the back-off of the short connection is over, finds the port shut.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        const bool refused =
            pane(window).contains(QStringLiteral("Broadcaster: Connection refused"));
        if (!refused) {
          sendEpoch();
        }
        return refused;
      }(),
      kEngineTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(
      state(window, 1).startsWith(QStringLiteral("connection refused, next attempt in ")),
      kEngineTimeoutMs);
  // Nothing stopped: the engine, its ephemeris reader and the clocks client go on.
  QVERIFY(running(window));
  QCOMPARE(window.engine(), engine.data());
  QVERIFY(engine->isRunning());
  QCOMPARE(eph.connections(), 1);
  QCOMPARE(inputState(window, "inputStateEphemeris"), QStringLiteral("connected"));
  // The reader still takes records.
  for (const QStringList& record : exampleRecords()) {
    eph.send(recordBytes(record));
  }
  QTRY_COMPARE_WITH_TIMEOUT(engine->ephStoreSize(), 2, kEngineTimeoutMs);
  QVERIFY(inputState(window, "inputStateClocks").startsWith(QStringLiteral("connected")));

  // Back on the same port: a later epoch, once the short back-off is over, logs in again.
  QVERIFY(caster.start(casterPort));
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        if (caster.connections < 2) {
          sendEpoch();
        }
        return caster.connections >= 2 && state(window, 1) == QLatin1String("uploading");
      }(),
      kEngineTimeoutMs);
  QCOMPARE(window.engine(), engine.data());
  QVERIFY(_questions.asked.isEmpty());
}

void tst_vrorunning::quitWhileRunningEndsFilesBeforeClosing() {
  QTemporaryDir dir;
  QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sp3"))));
  TestEphServer eph;
  vroWindow& window = *_window;
  edit(window, "ephHost")->setText(QStringLiteral("127.0.0.1"));
  edit(window, "ephPort")->setText(QString::number(eph.port()));
  edit(window, "sp3Path")->setText(dir.filePath(QStringLiteral("sp3")));
  // Products are written for a configured stream only.
  edit(window, "outFile_1")->setText(dir.filePath(QStringLiteral("corrections.txt")));
  edit(window, "statusFile")->setText(dir.filePath(QStringLiteral("status.json")));
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  startEngine(window);
  QPointer<t_vro> engine = window.engine();
  QTRY_COMPARE_WITH_TIMEOUT(eph.connections(), 1, kEngineTimeoutMs);

  // A first epoch sets the time the records are judged by; the second is written.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, engine->clocksPort());
  QVERIFY(client.waitForConnected(kEngineTimeoutMs));
  client.write(exampleEpoch(0));
  QTRY_VERIFY_WITH_TIMEOUT(
      inputState(window, "inputStateClocks").contains(QStringLiteral("last epoch")),
      kEngineTimeoutMs);
  for (const QStringList& record : exampleRecords()) {
    eph.send(recordBytes(record));
  }
  QTRY_COMPARE_WITH_TIMEOUT(engine->ephStoreSize(), 2, kEngineTimeoutMs);
  // An epoch that begins before the previous one paused drops it: one at a time.
  client.write(exampleEpoch(5));
  const QDir sp3Dir(dir.filePath(QStringLiteral("sp3")));
  QTRY_VERIFY_WITH_TIMEOUT(!sp3Dir.entryList(QDir::Files).isEmpty(), kEngineTimeoutMs);
  const QString sp3File = sp3Dir.filePath(sp3Dir.entryList(QDir::Files).first());

  // Quit: the question comes first; the window closes only once the engine has ended.
  _questions.answer = QMessageBox::No;
  const QDateTime quitAt = QDateTime::currentDateTimeUtc().addMSecs(-1000);
  action(window, "actQuit")->trigger();
  QCOMPARE(_questions.asked.size(), 1);
  QCOMPARE(_questions.asked[0].title, QStringLiteral("Close"));
  // Stopping, and nothing can be started while the window waits for the engine's end.
  QVERIFY(!action(window, "actStart")->isEnabled());
  QVERIFY(!action(window, "actStop")->isEnabled());
  QCOMPARE(window.engine(), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kEngineTimeoutMs);
  QVERIFY(engine.isNull());
  QCOMPARE(_questions.asked.size(), 1);  // not asked again when it closes
  QVERIFY(pane(window).contains(QStringLiteral("============ Stop VRO (quit) ============")));

  QFile sp3(sp3File);
  QVERIFY(sp3.open(QIODevice::ReadOnly));
  const QByteArray sp3Text = sp3.readAll();
  QVERIFY2(sp3Text.endsWith("EOF\n"), sp3Text.right(80).constData());
  QVERIFY(sp3Text.contains("PG02"));
  QFile status(dir.filePath(QStringLiteral("status.json")));
  QVERIFY(status.open(QIODevice::ReadOnly));
  const QJsonObject doc = QJsonDocument::fromJson(status.readAll()).object();
  // The final document, written after the last epoch was finished.
  QVERIFY(QDateTime::fromString(doc.value(QStringLiteral("written")).toString(), Qt::ISODate) >=
          quitAt);
  const QJsonObject clocks =
      doc.value(QStringLiteral("inputs")).toObject().value(QStringLiteral("clocks")).toObject();
  QCOMPARE(clocks.value(QStringLiteral("epochs")).toInt(), 2);
  QVERIFY(clocks.value(QStringLiteral("lastEpoch"))
              .toString()
              .startsWith(QStringLiteral("2008-11-15T23:09:45")));
}

void tst_vrorunning::startWhileStoppedEngineFinishesIsDeferred() {
  vroWindow& window = *_window;
  startEngine(window);
  QPointer<t_vro> first = window.engine();
  action(window, "actStop")->trigger();
  QVERIFY(window.engineFinishing());  // destroyed only from the event loop
  QVERIFY(!first.isNull());

  // Start now: accepted, but the new engine waits for the old one to be gone.
  action(window, "actStart")->trigger();
  QVERIFY(running(window));
  QCOMPARE(window.engine(), nullptr);
  QVERIFY(pane(window).endsWith(QStringLiteral(" Start: Waiting for the previous run to end")));

  // A late error of the stopped engine is shown and stops nothing.
  emit first->error("Broadcaster: Connect timeout");
  QVERIFY(pane(window).endsWith(QStringLiteral(" Broadcaster: Connect timeout")));
  QVERIFY(running(window));

  QTRY_VERIFY_WITH_TIMEOUT(window.engine() != nullptr, kEngineTimeoutMs);
  QVERIFY(first.isNull());  // the old engine was destroyed before the new one was built
  QVERIFY(!window.engineFinishing());
  QVERIFY(running(window));
  QTRY_COMPARE_WITH_TIMEOUT(int(pane(window).count(kStartLine)), 2, kEngineTimeoutMs);
  // The new engine got the port and answers on it.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, window.engine()->clocksPort());
  QVERIFY(client.waitForConnected(kEngineTimeoutMs));
}

void tst_vrorunning::stopCancelsDeferredStart() {
  vroWindow& window = *_window;
  startEngine(window);
  QPointer<t_vro> first = window.engine();
  action(window, "actStop")->trigger();
  action(window, "actStart")->trigger();
  QVERIFY(running(window));
  action(window, "actStop")->trigger();  // before the first engine has gone
  QVERIFY(idle(window));
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kEngineTimeoutMs);
  QTest::qWait(50);
  QCOMPARE(window.engine(), nullptr);
  QVERIFY(idle(window));
  QCOMPARE(int(pane(window).count(kStartLine)), 1);
}

void tst_vrorunning::countersResetAtStart() {
  vroWindow& window = *_window;
  const QByteArray line = "not an epoch header\n";  // read, echoed and counted
  for (int run = 1; run <= 2; ++run) {
    startEngine(window);
    // Every Start begins from zero.
    QCOMPARE(statusText(window, 1), QStringLiteral("0 B"));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, window.engine()->clocksPort());
    QVERIFY(client.waitForConnected(kEngineTimeoutMs));
    client.write(line);
    QVERIFY(client.waitForBytesWritten(kEngineTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window, 1), QStringLiteral("%1 B").arg(line.size()),
                              kEngineTimeoutMs);
    QPointer<t_vro> engine = window.engine();
    action(window, "actStop")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), kEngineTimeoutMs);
    // Kept after Stop, for the operator to read.
    QCOMPARE(statusText(window, 1), QStringLiteral("%1 B").arg(line.size()));
  }
  QCOMPARE(statusText(window, 0), QStringLiteral("0 B"));
}

void tst_vrorunning::closeCancelledKeepsEngineRunning() {
  vroWindow& window = *_window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  startEngine(window);
  QPointer<t_vro> engine = window.engine();

  _questions.answer = QMessageBox::Cancel;
  window.close();
  QVERIFY(window.isVisible());
  QCOMPARE(window.engine(), engine.data());
  QVERIFY(engine->isRunning());
  QVERIFY(running(window));
}

void tst_vrorunning::passwordGoesToBroadcasterNotToPane() {
  QTcpServer caster;
  QVERIFY(caster.listen(QHostAddress::LocalHost, 0));
  QByteArray request;
  connect(&caster, &QTcpServer::newConnection, this, [&]() {
    QTcpSocket* source = caster.nextPendingConnection();
    connect(source, &QTcpSocket::readyRead, source, [&request, source]() {
      request += source->readAll();
      if (request.endsWith("\r\n\r\n")) {
        source->write("ICY 200 OK\r\n");
      }
    });
  });

  vroWindow& window = *_window;
  const QString secret = QStringLiteral("s3cret-Pw");
  edit(window, "outHost1")->setText(QStringLiteral("127.0.0.1"));
  edit(window, "outPort1")->setText(QString::number(caster.serverPort()));
  edit(window, "mountpoint_1")->setText(QStringLiteral("CLK10"));
  edit(window, "password1")->setText(secret);
  edit(window, "password2")->setText(QStringLiteral("other-secret"));
  startEngine(window);

  // One epoch makes the stream connect and log in.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, window.engine()->clocksPort());
  QVERIFY(client.waitForConnected(kEngineTimeoutMs));
  client.write(
      "*  2008 11 15 23  9  40.00000000\n"
      "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n");
  QTRY_VERIFY_WITH_TIMEOUT(pane(window).contains(QStringLiteral("Broadcaster: Connection opened")),
                           kEngineTimeoutMs);
  QVERIFY(request.startsWith("SOURCE " + secret.toLatin1() + " /CLK10\r\n"));

  QPointer<t_vro> engine = window.engine();
  action(window, "actStop")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), kEngineTimeoutMs);
  QVERIFY(!pane(window).contains(secret));
  QVERIFY(!pane(window).contains(QStringLiteral("other-secret")));
  QCOMPARE(edit(window, "password1")->echoMode(), QLineEdit::Password);
}

void tst_vrorunning::streamStateShownWhileRunningClearedAtStop() {
  vroWindow& window = *_window;
  auto state = [&window](int streamNumber) {
    return window.findChild<QLabel*>(QStringLiteral("streamState%1").arg(streamNumber))->text();
  };
  startEngine(window);
  QPointer<t_vro> engine = window.engine();
  // Queued, as from the engine's thread.
  QVERIFY(QMetaObject::invokeMethod(engine, "streamState", Qt::QueuedConnection, Q_ARG(int, 2),
                                    Q_ARG(QByteArray, "waiting 4 s")));
  QTRY_COMPARE_WITH_TIMEOUT(state(2), QStringLiteral("waiting 4 s"), kEngineTimeoutMs);
  emit engine->streamState(1, "uploading");
  QCOMPARE(state(1), QStringLiteral("uploading"));

  // Still queued when Stop is hit: neither that nor a later state is shown.
  QVERIFY(QMetaObject::invokeMethod(engine, "streamState", Qt::QueuedConnection, Q_ARG(int, 1),
                                    Q_ARG(QByteArray, "connecting")));
  action(window, "actStop")->trigger();
  QVERIFY(state(1).isEmpty());
  QVERIFY(state(2).isEmpty());
  emit engine->streamState(2, "connecting");
  QVERIFY(state(2).isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), kEngineTimeoutMs);
  QVERIFY(state(1).isEmpty());

  // The next run shows its own states.
  startEngine(window);
  emit window.engine()->streamState(1, "connecting");
  QCOMPARE(state(1), QStringLiteral("connecting"));
}

VRO_GUI_TEST_MAIN(tst_vrorunning)
#include "tst_vrorunning.moc"
