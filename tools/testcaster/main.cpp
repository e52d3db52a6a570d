// vro-testcaster: Ntrip Version 1 and 2 test broadcaster for loopback use.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "testcaster.h"
#include "toolscli.h"

namespace {

constexpr int kStatsIntervalMs = 2000;  // the stats file is rewritten this often
constexpr int kSignalPollMs = 50;       // how often a termination request is looked for

// Flushed after each line, so that a program reading standard output through a pipe gets the port
// line at once and not when the buffer fills.
void printLine(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// Returns false when the file cannot be opened or committed. QSaveFile remembers a failed write()
// and then fails in commit(), which is why the result of write() is not looked at; the summary
// from the previous call stays in place in that case.
bool writeStats(const QString& path, const QByteArray& text) {
  QSaveFile file(path);  // readers never see a half-written summary
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(text);
  return file.commit();
}

constexpr int kUsageExitCode = 2;  // a bad command line, as opposed to 1 for a failed run

int usageError(const QString& text) { return vrotools::toolFail(text, kUsageExitCode); }

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-testcaster"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Ntrip Version 1 and 2 test broadcaster on the loopback address.\n"
      "Data sources log in with \"SOURCE <password> /<MOUNT>\" (Version 1) or with\n"
      "\"POST /<MOUNT> HTTP/1.1\" and Basic authorization, chunked body (Version 2;\n"
      "refusals: 401 bad credentials, 404 unknown mountpoint, 409 mountpoint taken).\n"
      "Clients read a mountpoint\n"
      "with \"GET /<MOUNT> HTTP/1.0\" and get \"ICY 200 OK\" and the source's bytes.\n"
      "The first line on standard output is \"listening on port N\"."));
  parser.addHelpOption();
  const QCommandLineOption portOpt = vrotools::listenPortOption();
  const QCommandLineOption mountOpt(
      QStringLiteral("mount"),
      QStringLiteral("A mountpoint and its source password (repeatable). Passwords are never "
                     "printed."),
      QStringLiteral("NAME:PASSWORD"));
  const QCommandLineOption replyOpt(
      QStringLiteral("reply"),
      QStringLiteral("Reply to an accepted source: icy (\"ICY 200 OK\") or ok (a bare \"OK\")."),
      QStringLiteral("icy|ok"), QStringLiteral("icy"));
  const QCommandLineOption recordOpt(
      QStringLiteral("record"),
      QStringLiteral("Write each mountpoint's received bytes to DIR/MOUNT.rtcm."),
      QStringLiteral("DIR"));
  const QCommandLineOption statsOpt(
      QStringLiteral("stats"),
      QStringLiteral("Write a summary (mountpoint, bytes, connections, refused) to FILE every "
                     "few seconds and on SIGTERM or SIGINT."),
      QStringLiteral("FILE"));
  const QCommandLineOption neverOpt(
      QStringLiteral("never-answer"),
      QStringLiteral("Accept connections and read SOURCE requests but never answer them."));
  const QCommandLineOption userOpt(
      QStringLiteral("user"),
      QStringLiteral("The Version 2 user name of a mountpoint (repeatable); without it any user "
                     "name is accepted."),
      QStringLiteral("NAME:USER"));
  const QCommandLineOption stopReadingOpt(
      QStringLiteral("stop-reading"),
      QStringLiteral("Answer a source's log-in, then never read from it again."));
  const QCommandLineOption dropOpt(
      QStringLiteral("drop-after"),
      QStringLiteral("Close a source connection after it has sent BYTES data bytes."),
      QStringLiteral("BYTES"));
  parser.addOptions({portOpt, mountOpt, userOpt, replyOpt, recordOpt, statsOpt, neverOpt,
                     stopReadingOpt, dropOpt});
  // Prints the help text or an unknown-option error and ends the process itself, so the code below
  // runs only with options the parser knows.
  parser.process(app);

  if (!parser.positionalArguments().isEmpty()) {
    return usageError(
        QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
  }

  quint16 port = 0;
  if (!vrotools::optionPort(parser, portOpt, port)) {
    return usageError(QStringLiteral("--port needs a number from 0 to 65535"));
  }

  vrotools::TestCasterConfig config;
  // A name given twice keeps its last password, because insert() replaces the entry. Without any
  // --mount the broadcaster still starts, but has no mountpoint on which to accept a source.
  for (const QString& mount : parser.values(mountOpt)) {
    // The first colon splits the value, so a password may hold colons: "M:a:b" gives mountpoint M
    // with password "a:b", and "M:" gives an empty password. Without a colon the index is -1 and
    // the test below refuses the value.
    const int colon = int(mount.indexOf(QLatin1Char(':')));
    const QString name = mount.left(colon);
    if (colon <= 0 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(' '))) {
      // The value holds a password: do not repeat it.
      return usageError(QStringLiteral("--mount needs NAME:PASSWORD, NAME without '/' or blanks"));
    }
    config.passwords.insert(name, mount.mid(colon + 1).toLatin1());
  }

  // The names are not checked against the --mount list: an entry for an unknown mountpoint has no
  // effect, as a log-in looks up the mountpoint first. "M:" demands an empty user name, which is
  // not the same as having no entry.
  for (const QString& user : parser.values(userOpt)) {
    const int colon = int(user.indexOf(QLatin1Char(':')));
    if (colon <= 0) {
      return usageError(QStringLiteral("--user needs NAME:USER"));
    }
    config.users.insert(user.left(colon), user.mid(colon + 1).toLatin1());
  }

  // Affects SOURCE log-ins only; an accepted POST gets a fixed HTTP reply.
  const QString reply = parser.value(replyOpt);
  if (reply == QLatin1String("icy")) {
    config.sourceReply = "ICY 200 OK\r\n";
  } else if (reply == QLatin1String("ok")) {
    config.sourceReply = "OK\r\n";
  } else {
    return usageError(QStringLiteral("--reply is icy or ok"));
  }

  if (parser.isSet(recordOpt)) {
    config.recordDir = parser.value(recordOpt);
    if (!QDir(config.recordDir).exists()) {
      return usageError(QStringLiteral("--record: no directory %1").arg(config.recordDir));
    }
  }
  config.neverAnswer = parser.isSet(neverOpt);
  config.stopReading = parser.isSet(stopReadingOpt);
  if (parser.isSet(dropOpt)) {
    // Without the option the limit keeps its default of -1, meaning no limit, so a negative number
    // typed by the user is refused instead of silently switching the limit off. 0 is valid: the
    // source is dropped at its first data bytes and none of them are kept.
    if (!vrotools::optionLongLong(parser, dropOpt, config.dropAfterBytes) ||
        config.dropAfterBytes < 0) {
      return usageError(QStringLiteral("--drop-after needs a byte count >= 0"));
    }
  }

  vrotools::TestCaster caster(config);
  if (!caster.listen(port)) {
    return vrotools::toolFail(
        QStringLiteral("cannot listen on port %1: %2").arg(port).arg(caster.errorString()));
  }
  // The port is asked from the server because port 0 lets the system choose one. Printing before
  // logLine is connected keeps this the first line of output.
  printLine(QStringLiteral("listening on port %1").arg(caster.serverPort()));
  QObject::connect(&caster, &vrotools::TestCaster::logLine, &caster, &printLine);

  const QString statsPath = parser.value(statsOpt);
  // Holds references to locals of main(), which outlive the event loop. Without --stats the path
  // is empty and the call does nothing; a failed write only warns and the run goes on.
  auto saveStats = [&caster, &statsPath] {
    if (!statsPath.isEmpty() && !writeStats(statsPath, caster.stats())) {
      vrotools::toolWarn(QStringLiteral("cannot write %1").arg(statsPath));
    }
  };
  // Writes the table with its zero counts now, so that a reader finds the file before the first
  // interval has passed.
  saveStats();
  QTimer statsTimer;
  QObject::connect(&statsTimer, &QTimer::timeout, &caster, saveStats);
  statsTimer.start(kStatsIntervalMs);

  // The handler only sets a flag; the event loop looks at it and ends cleanly.
  vrotools::watchStopSignals();
  QTimer signalTimer;
  QObject::connect(&signalTimer, &QTimer::timeout, &caster, [&saveStats] {
    if (vrotools::stopRequested()) {
      // One last save, or the counts since the previous timer tick would be lost.
      saveStats();
      QCoreApplication::quit();
    }
  });
  signalTimer.start(kSignalPollMs);

  return app.exec();
}
