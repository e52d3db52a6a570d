// The record assembler: framing by record starts and line counts, line ends, blank
// lines, rejections of short, damaged and stray lines, and resynchronisation.
#include <QFile>
#include <QTest>

#include "recordassembler.h"

namespace {

// The example records: 8 lines G32, then 4 lines R04, each with a line feed.
QList<QByteArray> exampleLines() {
  // A file that can't be opened gives an empty list. The count of 12 in initTestCase() then fails
  // before a test slot can index into missing lines.
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QList<QByteArray> lines = file.readAll().split('\n');
  // A file ending in a line feed splits into one extra empty piece. Kept, it would become a 13th
  // line holding only "\n".
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  // split() dropped the line feeds. They go back on because the assembler's byte counts include
  // the line ends.
  for (QByteArray& line : lines) {
    line += '\n';
  }
  return lines;
}
// Each call reads the file again, so a test case can alter its copy without touching another's.
QList<QByteArray> gps() { return exampleLines().mid(0, 8); }
QList<QByteArray> glo() { return exampleLines().mid(8, 4); }

// A record of `sat` with the layout of the GPS or GLONASS example.
QList<QByteArray> renamed(QList<QByteArray> lines, const char* sat) {
  // sat must have three characters, as the identifier it overwrites does. The line length then
  // stays the same, and the byte count of the unrenamed example still holds for the renamed
  // record.
  lines[0].replace(0, 3, sat);
  return lines;
}

QList<QByteArray> withCrLf(QList<QByteArray> lines) {
  // Each line grows by one byte, so the eight GPS lines count 8 bytes more than in the example.
  for (QByteArray& line : lines) {
    line.replace("\n", "\r\n");
  }
  return lines;
}

// Everything the lines produce, one entry per event: "G32 8 lines 640 bytes" or
// "rejected G32: <reason>".
QStringList feed(const QList<QByteArray>& lines, bool resetAtEnd) {
  // One assembler takes all the lines, so a record left open or damaged by one line affects how
  // the next ones are judged.
  t_recordAssembler assembler;
  QStringList events;
  // The two flags are tested independently: a result that sets both gives two events, the
  // rejection first. The expected lists depend on this order.
  auto take = [&events](const t_recordAssembler::t_result& r) {
    if (r.hasRejection) {
      events << QStringLiteral("rejected %1: %2").arg(r.rejection.sat, r.rejection.reason);
    }
    if (r.hasRecord) {
      events << QStringLiteral("%1 %2 lines %3 bytes")
                    .arg(r.record.sat)
                    .arg(r.record.lines.size())
                    .arg(r.record.nBytes);
    }
  };
  for (const QByteArray& line : lines) {
    take(assembler.addLine(line));
  }
  // Without the reset, a record still open at the end leaves no event, so a case that expects its
  // rejection must ask for the reset.
  if (resetAtEnd) {
    take(assembler.reset());
  }
  return events;
}

// The event of a complete record of `lines`.
QString recordEvent(const char* sat, const QList<QByteArray>& lines) {
  // Line ends count too. The text must match the record format in feed() exactly, since events are
  // compared as strings.
  int bytes = 0;
  for (const QByteArray& line : lines) {
    bytes += line.size();
  }
  return QStringLiteral("%1 %2 lines %3 bytes")
      .arg(QLatin1String(sat))
      .arg(lines.size())
      .arg(bytes);
}

}  // namespace

class tst_recordassembler : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void framing_data();
  void framing();
  void recordContents();
  void lineCounts_data();
  void lineCounts();
};

// Qt Test runs no other test slot once this one fails, so the fixed positions used by gps(), glo()
// and the altered lines can rely on 8 + 4 lines.
void tst_recordassembler::initTestCase() { QCOMPARE(exampleLines().size(), 12); }

void tst_recordassembler::framing_data() {
  QTest::addColumn<QList<QByteArray>>("lines");
  QTest::addColumn<bool>("resetAtEnd");
  QTest::addColumn<QStringList>("events");

  const QString g8 = recordEvent("G32", gps());
  const QString r4 = recordEvent("R04", glo());

  QTest::newRow("GPS then GLONASS") << gps() + glo() << false << QStringList{g8, r4};
  QTest::newRow("CR LF line ends: counted as received")
      << withCrLf(gps()) << false << QStringList{recordEvent("G32", withCrLf(gps()))};
  // Two line feeds fewer make the record 2 bytes shorter than g8, so the expected event is
  // computed from bare itself.
  QList<QByteArray> bare = gps();
  bare[0].chop(1);
  bare[1].chop(1);
  QTest::newRow("no line ends on the first two lines")
      << bare << false << QStringList{recordEvent("G32", bare)};
  // The expected events are the unchanged g8 and r4: skipped lines add neither to the line count
  // nor to the bytes.
  QTest::newRow("blank lines between and inside records are skipped")
      << QList<QByteArray>{"\n", "   \r\n"} + gps().mid(0, 3) + QList<QByteArray>{"\n"} +
             gps().mid(3) + QList<QByteArray>{"\t\n"} + glo()
      << false << QStringList{g8, r4};
  QTest::newRow("Galileo and BeiDou framed as 8 lines")
      << renamed(gps(), "E11") + renamed(gps(), "C07") << false
      << QStringList{recordEvent("E11", gps()), recordEvent("C07", gps())};
  // A wrong line count for one of these systems would show as a short record or a stray line. That
  // r4 is the only event shows that their 8, 4 and 8 lines were consumed in step.
  QTest::newRow("QZSS, SBAS and IRNSS framed and skipped quietly")
      << renamed(gps(), "J01") + renamed(glo(), "S20") + renamed(gps(), "I05") + glo() << false
      << QStringList{r4};
  QTest::newRow("record one line short: rejected at the next start, which is kept")
      << gps().mid(0, 7) + glo() << false
      << QStringList{QStringLiteral("rejected G32: 7 of 8 lines"), r4};
  // The surplus line is reported under R04, the satellite of the record before it, although that
  // record was already complete and delivered.
  QTest::newRow("surplus line after a complete record: rejected, next record kept")
      << glo() + QList<QByteArray>{"     1.0e+00  2.0e+00\n"} + gps() << false
      << QStringList{r4, QStringLiteral("rejected R04: line without a record start"), g8};
  QTest::newRow("RINEX 3.05 fifth GLONASS line: rejected as surplus")
      << glo() + QList<QByteArray>{"                         .999999999999e+09 1.5e+01\n"} << false
      << QStringList{r4, QStringLiteral("rejected R04: line without a record start")};
  // mid(5) leaves the last three GPS lines, and each is rejected on its own. The satellite is
  // blank because no record has started yet.
  QTest::newRow("continuation lines before any record: rejected without satellite")
      << gps().mid(5) + glo() << false
      << QStringList{QStringLiteral("rejected : line without a record start"),
                     QStringLiteral("rejected : line without a record start"),
                     QStringLiteral("rejected : line without a record start"), r4};
  QTest::newRow("value not a number: whole record rejected, framing kept")
      <<
      [] {
        QList<QByteArray> l = gps();
        l[2] = "    -3.32643507840e-06  1.3914x559157e-02  5.04780593054e-06  5.15381674568e+03\n";
        return l;
      }() +
          glo()
      << false
      << QStringList{
             QStringLiteral("rejected G32: value \"1.3914x559157e-02\" on line 3 is not a number"),
             r4};
  QTest::newRow("incomplete exponent is not a number")
      <<
      [] {
        QList<QByteArray> l = glo();
        l[1] = "    -1.76267827148e+04 -4.64202880859e-01  9.31322574615e \n";
        return l;
      }()
      << false
      << QStringList{
             QStringLiteral("rejected R04: value \"9.31322574615e\" on line 2 is not a number")};
  // The first two values touch, with only the minus sign of the second between them, and D, d and
  // E exponents are mixed in one line.
  QList<QByteArray> packed = glo();
  packed[1] = "    -1.76267827148D+04-4.64202880859d-01 9.31322574615E-10 0.0\n";
  QTest::newRow("values without blanks and D exponents are numbers")
      << packed << false << QStringList{recordEvent("R04", packed)};
  QList<QByteArray> shortYear = glo();
  shortYear[0].replace("R04 2008", "R04 08");
  QTest::newRow("two-digit year starts a record")
      << shortYear << false << QStringList{recordEvent("R04", shortYear)};
  // The satellite alone fixes the line count here: all four R04 lines are consumed despite the bad
  // date, which gives one rejection instead of four.
  QTest::newRow("unreadable date: rejected after its lines, no stray lines") << [] {
    QList<QByteArray> l = glo();
    l[0].replace("R04 2008 07 22", "R04 xxxx 07 22");
    return l;
  }() + gps() << false << QStringList{QStringLiteral("rejected R04: date unreadable"), g8};
  QTest::newRow("month 13: date unreadable") << [] {
    QList<QByteArray> l = glo();
    l[0].replace("R04 2008 07 22", "R04 2008 13 22");
    return l;
  }() << false << QStringList{QStringLiteral("rejected R04: date unreadable")};
  // The XR1 line yields just the rejection of the cut record, 4 of 8 lines. The four GPS lines
  // after it are strays, still reported under G32, until R04 starts a new record.
  QTest::newRow("unknown first word ends the open record and starts none")
      << gps().mid(0, 4) + QList<QByteArray>{"XR1 2008 07 22 12 00 00\n"} + gps().mid(4) + glo()
      << false
      << QStringList{QStringLiteral("rejected G32: 4 of 8 lines"),
                     QStringLiteral("rejected G32: line without a record start"),
                     QStringLiteral("rejected G32: line without a record start"),
                     QStringLiteral("rejected G32: line without a record start"),
                     QStringLiteral("rejected G32: line without a record start"),
                     r4};
  // Only the first line is fed, since the other three would add stray-line rejections of their
  // own.
  QTest::newRow("lower-case identifier starts no record")
      << renamed(glo(), "r04").mid(0, 1) << false
      << QStringList{QStringLiteral("rejected : line \"r04\" starts no record")};
  QList<QByteArray> nul = glo();
  // The explicit length of 31 is needed because a QByteArray built from a plain C string would
  // stop at the NUL: 22 bytes of text, the NUL, 7 letters and the line feed.
  nul[3] = QByteArray("    -4.20270556641e+03\0garbage\n", 31);
  QTest::newRow("NUL byte ends the line's text, the bytes still count")
      << nul << false << QStringList{recordEvent("R04", nul)};
  QTest::newRow("reset in the middle of a record: rejected")
      << gps().mid(0, 3) << true << QStringList{QStringLiteral("rejected G32: 3 of 8 lines")};
  QTest::newRow("reset after a complete record: nothing") << glo() << true << QStringList{r4};
}

void tst_recordassembler::framing() {
  QFETCH(QList<QByteArray>, lines);
  QFETCH(bool, resetAtEnd);
  QFETCH(QStringList, events);
  QCOMPARE(feed(lines, resetAtEnd), events);
}

void tst_recordassembler::recordContents() {
  // lines handed on without line ends, as received otherwise
  t_recordAssembler assembler;
  t_recordAssembler::t_result last;
  // The lines go in with CR LF and are compared with the example minus its line feed, so a
  // carriage return left on a line would fail the test.
  for (const QByteArray& line : withCrLf(glo())) {
    last = assembler.addLine(line);
  }
  QVERIFY(last.hasRecord);
  QCOMPARE(last.record.system, 'R');
  QCOMPARE(last.record.sat, QStringLiteral("R04"));
  QCOMPARE(last.record.lines.size(), 4);
  for (int ii = 0; ii < 4; ++ii) {
    QCOMPARE(last.record.lines[ii], QString::fromLatin1(glo()[ii].chopped(1)));
  }
}

void tst_recordassembler::lineCounts_data() {
  QTest::addColumn<char>("system");
  QTest::addColumn<int>("lines");
  QTest::addColumn<bool>("used");
  QTest::newRow("GPS") << 'G' << 8 << true;
  QTest::newRow("GLONASS") << 'R' << 4 << true;
  QTest::newRow("Galileo") << 'E' << 8 << true;
  QTest::newRow("BeiDou") << 'C' << 8 << true;
  // A system can have a line count and still be unused: the count lets its lines be framed and
  // passed over. An unknown letter has a count of 0.
  QTest::newRow("QZSS") << 'J' << 8 << false;
  QTest::newRow("SBAS") << 'S' << 4 << false;
  QTest::newRow("IRNSS") << 'I' << 8 << false;
  QTest::newRow("unknown X") << 'X' << 0 << false;
}

void tst_recordassembler::lineCounts() {
  QFETCH(char, system);
  QFETCH(int, lines);
  QFETCH(bool, used);
  QCOMPARE(navRecordLines(system), lines);
  QCOMPARE(navSystemUsed(system), used);
}

QTEST_GUILESS_MAIN(tst_recordassembler)
#include "tst_recordassembler.moc"
