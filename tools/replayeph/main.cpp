// vro-replayeph: replay ephemeris server. Serves the GPS, GLONASS, Galileo and BeiDou
// records of RINEX
// navigation files on a TCP port, in the record form the correction server reads from its
// ephemeris server, each record when it would be on the air.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

#include "navrecord.h"
#include "replayserver.h"
#include "toolscli.h"
#include "toolstime.h"

namespace {

// Merges the records of the given navigation files, gives them release times, and then either
// dumps them or hands them to a ReplayServer driven by the Qt event loop. The records are numbered
// while they are merged, put in order by assignReleaseTimes and only then used, because both the
// dump and the server walk the vector from front to back. Options are checked on the way, and a
// bad one ends the program through toolFail before a port is opened. The dump and the listening
// line go to standard output while the progress reports printed here go to standard error, so a
// program reading the output does not get them mixed.
const char* const kDescription =
    "Replay ephemeris server: serves the GPS, GLONASS, Galileo and BeiDou records of RINEX\n"
    "navigation files (version 3, and version 2 GPS \"*.09n\" and GLONASS \"*.09g\" files) on a\n"
    "TCP port, as the ephemeris server of the correction server does.\n"
    "\n"
    "Records are sent in the form the correction server reads: no file header, GPS, Galileo\n"
    "and BeiDou records of 8 lines and GLONASS records of 4 (a fifth GLONASS line of RINEX 3.05\n"
    "is dropped), first line \"G05 2009 04 01 00 00 00\" with a 4-digit year, values in\n"
    "19-column fields with \"E\" exponents. BeiDou dates stay BDT, as in the files. Records of\n"
    "other systems are skipped. GLONASS epochs are moved from UTC to GPS time by the\n"
    "\"LEAP SECONDS\" of the file's header or, without one, by the GPS-UTC leap seconds of the\n"
    "date; files whose header has the comment \"GLONASS EPOCHS IN GPS TIME\" (as written by\n"
    "vro-gendata), and files without header (records only), are taken as GPS time.\n"
    "\n"
    "Release rule: a record goes on the air at its release time, in data time (GPS).\n"
    "  GPS, Galileo, BeiDou: the transmission time of the record (line 8) when it lies between\n"
    "  4 h before and 2 h after TOC, otherwise TOC - 2 h; with --gps-lead S, TOC - S for every\n"
    "  such record.\n"
    "  GLONASS: tb - 15 min (--glo-lead S: tb - S).\n"
    "Records are sent in order of release time, then reference epoch.\n"
    "\n"
    "Data clock: data time (GPS) reads --start at the wall instant --wall-start (default: the\n"
    "program's start) and runs --speed times faster than wall time. vro-replayclk has the same\n"
    "options, so both follow one data clock when given the same values. A client that connects\n"
    "first gets the backlog (--backlog) and then every record when data time reaches its\n"
    "release time. With --each-from-start every client gets a data clock of its own that reads\n"
    "--start at its connection. With --all every client gets every record at once.\n"
    "\n"
    "The first line on standard output is \"listening on port N\".";

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-replayeph"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("RINEX navigation files (any number, merged)."),
                               QStringLiteral("FILE..."));
  const QCommandLineOption portOpt = vrotools::listenPortOption();
  const vrotools::DataClockOptions clockOpts = vrotools::dataClockOptions(
      QStringLiteral("Data time (GPS) at the wall instant, YYYY-MM-DDThh:mm:ss. Default: the "
                     "earliest GPS reference epoch, or the earliest of all records without GPS."),
      QStringLiteral("Unix time [s] of the wall instant at which data time reads --start "
                     "(default: now). Give both replays the same value to share one clock."));
  const QCommandLineOption allOpt(QStringLiteral("all"),
                                  QStringLiteral("Send every record at once on connection."));
  const QCommandLineOption eachOpt(
      QStringLiteral("each-from-start"),
      QStringLiteral("Every client gets a data clock of its own, from --start at its connection."));
  const QCommandLineOption backlogOpt(
      QStringLiteral("backlog"),
      QStringLiteral("On connection send the records released so far: latest (the latest of "
                     "every satellite, default), all, or none."),
      QStringLiteral("MODE"), QStringLiteral("latest"));
  const QCommandLineOption gpsLeadOpt(
      QStringLiteral("gps-lead"),
      QStringLiteral("Release GPS records at TOC - S instead of their transmission time."),
      QStringLiteral("S"));
  // Unlike --gps-lead this option has a default, so value() gives a number even when it is not on
  // the command line: 900 s, the 15 min of the help text.
  const QCommandLineOption gloLeadOpt(
      QStringLiteral("glo-lead"),
      QStringLiteral("Release GLONASS records at tb - S (default 900)."), QStringLiteral("S"),
      QStringLiteral("900"));
  const QCommandLineOption gloTimeOpt(
      QStringLiteral("glo-time"),
      QStringLiteral("Time scale of the GLONASS epochs in the files: auto (default), utc or gps."),
      QStringLiteral("SCALE"), QStringLiteral("auto"));
  const QCommandLineOption dumpOpt(
      QStringLiteral("dump"),
      QStringLiteral("Write the records in release order to standard output and exit."));
  const QCommandLineOption verboseOpt(
      QStringLiteral("verbose"), QStringLiteral("Report every record sent on standard error."));
  parser.addOptions({portOpt, clockOpts.start, clockOpts.speed, clockOpts.wallStart, allOpt,
                     eachOpt, backlogOpt, gpsLeadOpt, gloLeadOpt, gloTimeOpt, dumpOpt, verboseOpt});
  // process() ends the program itself after --help or an unknown option, so the code below runs
  // only on a command line that could be parsed.
  parser.process(app);

  const QStringList files = parser.positionalArguments();
  if (files.isEmpty())
    return vrotools::toolFail(QStringLiteral("no navigation file given (see --help)"));

  vrotools::GloTimeScale gloTime = vrotools::GloTimeScale::Auto;
  // An option that is not given yields its default "auto" and passes the chain below without a
  // special case. The comparison is exact, so "UTC" in capitals is refused.
  const QString gloTimeText = parser.value(gloTimeOpt);
  if (gloTimeText == QLatin1String("utc")) {
    gloTime = vrotools::GloTimeScale::Utc;
  } else if (gloTimeText == QLatin1String("gps")) {
    gloTime = vrotools::GloTimeScale::Gps;
  } else if (gloTimeText != QLatin1String("auto")) {
    return vrotools::toolFail(QStringLiteral("--glo-time must be auto, utc or gps"));
  }

  vrotools::ReleaseRule rule;
  // isSet() is asked first because the option has no default: without it there is no text to
  // convert, and rule.gpsLead has to keep its initial value so that assignReleaseTimes can tell
  // that no lead was asked for.
  if (parser.isSet(gpsLeadOpt) && !vrotools::optionDouble(parser, gpsLeadOpt, rule.gpsLead)) {
    return vrotools::toolFail(QStringLiteral("--gps-lead needs a number of seconds"));
  }
  // Read without asking isSet(), since the default text "900" takes the same path as a typed
  // value.
  if (!vrotools::optionDouble(parser, gloLeadOpt, rule.gloLead)) {
    return vrotools::toolFail(QStringLiteral("--glo-lead needs a number of seconds"));
  }

  QVector<vrotools::NavRecord> records;
  for (const QString& file : files) {
    vrotools::NavReadResult result;
    QString error;
    // One unreadable file ends the run, even if others were read before it, so a replay never
    // starts on part of the files. Warnings, in contrast, are only reported and the records of
    // that file are kept.
    if (!vrotools::readNavFile(file, gloTime, result, error)) return vrotools::toolFail(error);
    for (const QString& w : std::as_const(result.warnings)) vrotools::toolWarn(w);
    std::fprintf(stderr, "%s: %lld records (%d of other systems and %d malformed skipped)\n",
                 qPrintable(file), qlonglong(result.records.size()), result.skippedOtherSystems,
                 result.skippedMalformed);
    for (vrotools::NavRecord& r : result.records) {
      // Running number over all files in command line order: if the first file gives 3 records
      // they get 0, 1 and 2, and the first record of the second file gets 3. It is set before the
      // append because the vector stores a copy of the record.
      r.order = records.size();
      records << r;
    }
  }
  // Has to come after the last file is merged, since the release order runs across files.
  // ReplayServer relies on this order: it stops at the first record that is not yet due and does
  // not look behind it.
  vrotools::assignReleaseTimes(records, rule);

  // The dump leaves before the backlog, clock and port options are read, so values given for those
  // have no effect on it and are not checked.
  if (parser.isSet(dumpOpt)) {
    for (const vrotools::NavRecord& r : std::as_const(records)) {
      std::fwrite(r.bytes().constData(), 1, size_t(r.bytes().size()), stdout);
    }
    return 0;
  }

  ReplayServer::Options options;
  // With sendAll the server takes neither the backlog nor the timer path, so --backlog and the
  // clock options do not change what a client gets.
  options.sendAll = parser.isSet(allOpt);
  options.eachFromStart = parser.isSet(eachOpt);
  options.verbose = parser.isSet(verboseOpt);
  const QString backlog = parser.value(backlogOpt);
  if (backlog == QLatin1String("latest")) {
    options.backlog = ReplayServer::Backlog::Latest;
  } else if (backlog == QLatin1String("all")) {
    options.backlog = ReplayServer::Backlog::All;
  } else if (backlog == QLatin1String("none")) {
    options.backlog = ReplayServer::Backlog::None;
  } else {
    return vrotools::toolFail(QStringLiteral("--backlog must be latest, all or none"));
  }
  vrotools::DataClockValues clockValues;
  QString error;
  // The clock options are converted together. haveStart keeps "not given" apart from a start of
  // 0.0, which could not be told from the number alone.
  if (!vrotools::readDataClockOptions(parser, clockOpts, clockValues, error)) {
    return vrotools::toolFail(error);
  }
  options.speed = clockValues.speed;
  options.wallStartMs = clockValues.wallStartMs;
  if (clockValues.haveStart) {
    options.start = clockValues.start;
  } else {
    // The earliest GPS reference epoch; the earliest of all without GPS records.
    double earliestGps = 0.0;
    double earliestAny = 0.0;
    bool haveGps = false;
    // All records are scanned because they are ordered by release time, not by reference epoch, so
    // the first one need not have the earliest epoch.
    for (int i = 0; i < records.size(); ++i) {
      const vrotools::NavRecord& r = records[i];
      // The first record seeds the minimum; comparing with the initial 0.0 instead would keep 0.0
      // for any later epoch.
      if (i == 0 || r.refTime < earliestAny) earliestAny = r.refTime;
      // haveGps plays the part of i == 0 for GPS, whose first record can stand anywhere in the
      // vector.
      if (r.satId.startsWith(QLatin1Char('G')) && (!haveGps || r.refTime < earliestGps)) {
        earliestGps = r.refTime;
        haveGps = true;
      }
    }
    // GPS wins even when another system starts earlier: with a GLONASS epoch at 900 s and GPS
    // epochs at 7200 s and 14400 s the clock starts at 7200 s. Records whose release time is at or
    // before this start are backlog for a client that connects at once.
    options.start = haveGps ? earliestGps : earliestAny;
  }
  quint16 port = 0;
  if (!vrotools::optionPort(parser, portOpt, port)) {
    return vrotools::toolFail(QStringLiteral("--port needs a number 0 to 65535"));
  }

  // The server lives on the stack after app, so it is destroyed before the application object that
  // its sockets and timers need.
  ReplayServer server(records, options);
  if (!server.listen(port)) {
    return vrotools::toolFail(
        QStringLiteral("cannot listen on port %1: %2").arg(port).arg(server.errorString()));
  }
  // The port is asked from the server, not taken from the option: with port 0 the system picks a
  // free one, and this line is how the caller learns which.
  std::printf("listening on port %u\n", unsigned(server.serverPort()));
  // Standard output into a pipe is buffered in blocks, so without the flush a script waiting for
  // this line would not see it while the event loop runs.
  std::fflush(stdout);
  std::fprintf(stderr, "%lld records, data clock from %s at speed %g\n", qlonglong(records.size()),
               qPrintable(vrotools::formatEpoch(options.start)), options.speed);
  // Connections made since listen() are accepted only from here on, as newConnection is delivered
  // by the event loop.
  return app.exec();
}
