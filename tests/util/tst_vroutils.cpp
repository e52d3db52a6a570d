// The line splitter of the input readers, and expandEnvVar.
#include <QtTest>

#include "vrolinesplitter.h"
#include "vropath.h"

namespace {
// The bound counts the line feed, so the longest line accepted has 15 other bytes.
constexpr int kMaxLine = 16;  // [bytes] a small bound, so that the rows stay readable
}  // namespace

class tst_vroutils : public QObject {
  Q_OBJECT

 private slots:
  void lines_data();
  void lines();
  void expand_data();
  void expand();
};

// The splitter hands on each line with its ending, so the expected lines carry their line feeds,
// and a carriage return where there was one.
void tst_vroutils::lines_data() {
  QTest::addColumn<QList<QByteArray>>("chunks");  // as they arrive
  QTest::addColumn<QList<QByteArray>>("expected");
  QTest::addColumn<int>("overlong");  // lines dropped for their length
  QTest::addColumn<bool>("partial");  // bytes of an unfinished line held at the end

  using L = QList<QByteArray>;
  QTest::newRow("line with CR LF kept whole") << L{"G05 2008\r\n"} << L{"G05 2008\r\n"} << 0 << false;
  QTest::newRow("two lines in one chunk") << L{"first\nsecond\n"} << L{"first\n", "second\n"} << 0
                                          << false;
  // The bytes after the last line feed, "next", are not delivered but held, which is what the last
  // column records.
  QTest::newRow("line split over three chunks") << L{"fi", "rs", "t\nnext"} << L{"first\n"} << 0
                                                << true;
  QTest::newRow("empty lines are lines") << L{"\n\n"} << L{"\n", "\n"} << 0 << false;
  QTest::newRow("exactly the bound, line feed included")
      << L{QByteArray(kMaxLine - 1, 'a') + '\n'} << L{QByteArray(kMaxLine - 1, 'a') + '\n'} << 0
      << false;
  // 16 bytes and the line feed make 17, one too many, although the line arrives complete. The line
  // behind it in the same chunk must still come through.
  QTest::newRow("one byte over the bound, in one chunk")
      << L{QByteArray(kMaxLine, 'a') + "\nafter\n"} << L{"after\n"} << 1 << false;
  // 17 bytes exceed the bound before any line feed is seen. What follows up to the line feed
  // belongs to the same line: it must neither be delivered as a line of its own nor counted again.
  QTest::newRow("overlong without a line feed yet, dropped to its end")
      << L{QByteArray(kMaxLine + 1, 'x'), "yyyy", "zz\nafter\n"} << L{"after\n"} << 1 << false;
  // The loss is reported as soon as the bound is passed, yet the line is still open, so partial()
  // stays true.
  QTest::newRow("overlong, then still no line feed")
      << L{QByteArray(3 * kMaxLine, 'x'), "yyyy"} << L{} << 1 << true;
  QTest::newRow("two overlong lines counted apart")
      << L{QByteArray(kMaxLine + 3, 'x') + '\n' + QByteArray(kMaxLine + 3, 'y') + "\nok\n"}
      << L{"ok\n"} << 2 << false;
}

void tst_vroutils::lines() {
  QFETCH(QList<QByteArray>, chunks);
  QFETCH(QList<QByteArray>, expected);
  QFETCH(int, overlong);
  QFETCH(bool, partial);
  // One splitter takes all chunks of a row, as its state between the calls is what is tested.
  t_lineSplitter splitter(kMaxLine);
  QList<QByteArray> got;
  int dropped = 0;
  for (const QByteArray& chunk : chunks) {
    splitter.feed(
        chunk.constData(), chunk.size(), [&](const QByteArray& line) { got.append(line); },
        [&] { ++dropped; });
  }
  QCOMPARE(got, expected);
  QCOMPARE(dropped, overlong);
  QCOMPARE(splitter.partial(), partial);
  // Some rows end with held bytes or inside an overlong line. After reset() neither may leak into
  // the next line: "a" must not come out as "nexta" or be swallowed.
  splitter.reset();
  QVERIFY(!splitter.partial());
  splitter.feed("a\n", 2, [&](const QByteArray& line) { QCOMPARE(line, QByteArray("a\n")); },
                [] { QFAIL("nothing overlong after reset()"); });
}

void tst_vroutils::expand_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::newRow("${VRO_T_HOME}/clk") << "${VRO_T_HOME}/clk"
                                     << "/home/op/clk";
  QTest::newRow("unset variable removed") << "${VRO_T_NOPE}/clk"
                                          << "/clk";
  QTest::newRow("no braces left alone") << "$VRO_T_HOME/clk"
                                        << "$VRO_T_HOME/clk";
  QTest::newRow("empty braces left alone") << "${}"
                                           << "${}";
  // The match runs from the first "${" to the last "}", and no variable has that name, so
  // everything between them disappears, including the slash.
  QTest::newRow("greedy: one reference named 'A}/${B'") << "/data/${A}/${B}"
                                                        << "/data/";
  QTest::newRow("every occurrence of the match replaced") << "${VRO_T_HOME}"
                                                          << "/home/op";
}

void tst_vroutils::expand() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  // Both variables are set up here for each row, so the result does not depend on the host's
  // environment.
  qputenv("VRO_T_HOME", "/home/op");
  qunsetenv("VRO_T_NOPE");
  // expandEnvVar changes its argument in place, hence the copy of the fetched input.
  QString s = in;
  expandEnvVar(s);
  QCOMPARE(s, out);
}

QTEST_GUILESS_MAIN(tst_vroutils)
#include "tst_vroutils.moc"
