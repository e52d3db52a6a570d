// The fixed-width number fields of the product lines against the printf formats the
// files were written with before (QString::asprintf), character for character.
#include <QRandomGenerator>
#include <QtTest>
#include <cmath>
#include <limits>

#include "vroformat.h"

namespace {
enum class Kind { Fixed, Scientific };

QByteArray formatted(Kind kind, double value, int width, int precision) {
  QByteArray out("|");  // text already in the line stays in front
  if (kind == Kind::Fixed) {
    vrofmt::appendFixed(out, value, width, precision);
  } else {
    vrofmt::appendScientific(out, value, width, precision);
  }
  return out;
}

// The same field between two other characters of a line put together in a t_lineBuilder:
// its text must be that of the append functions, also when the line outgrows the
// builder's own buffer (a fixed-point DBL_MAX).
QByteArray built(Kind kind, double value, int width, int precision) {
  vrofmt::t_lineBuilder line;
  line.text('|');
  if (kind == Kind::Fixed) {
    line.fixed(value, width, precision);
  } else {
    line.scientific(value, width, precision);
  }
  line.text("|", 1);
  QByteArray out;
  line.appendTo(out);
  return out;
}

QByteArray printfReference(Kind kind, double value, int width, int precision) {
  const QByteArray format = '%' + QByteArray::number(width) + '.' + QByteArray::number(precision) +
                            (kind == Kind::Fixed ? 'f' : 'e');
  return '|' + QString::asprintf(format.constData(), value).toLatin1();
}

// The fields the writers use: Clock RINEX seconds and clock, SP3 seconds and positions,
// the SP3 header's seconds of week, interval and fraction of day, the correction lines'
// seconds of week, clock and orbit corrections.
struct Field {
  Kind kind;
  int width;
  int precision;
};
constexpr Field kFields[] = {
    {Kind::Fixed, 10, 6}, {Kind::Scientific, 19, 12}, {Kind::Fixed, 12, 8},  {Kind::Fixed, 14, 6},
    {Kind::Fixed, 16, 8}, {Kind::Fixed, 15, 8},       {Kind::Fixed, 16, 13}, {Kind::Fixed, 0, 1},
    {Kind::Fixed, 10, 3}, {Kind::Fixed, 8, 3}};
}  // namespace

class tst_vroformat : public QObject {
  Q_OBJECT

 private slots:
  void awkwardValues_data();
  void awkwardValues();
  void randomValuesMatchPrintf();
  void integers_data();
  void integers();
};

void tst_vroformat::awkwardValues_data() {
  QTest::addColumn<double>("value");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QTest::newRow("zero") << 0.0;
  QTest::newRow("negative zero prints unsigned") << -0.0;
  QTest::newRow("negative value rounding to zero keeps its sign") << -1.0e-7;
  QTest::newRow("tie at the 7th decimal, binary below") << 0.1234565;
  QTest::newRow("exact binary tie 0.5e-6 rounds to even") << 0.5e-6;
  QTest::newRow("exact binary tie 2.5 at no decimals") << 2.5;
  QTest::newRow("exact tie 1/128 at six decimals rounds away from zero") << 0.0078125;
  QTest::newRow("negative exact tie at six decimals") << -0.0078125;
  QTest::newRow("exact tie 1 + 2^-13 at twelve significant decimals") << 1.0001220703125;
  QTest::newRow("exact tie in a large value at six decimals") << -70032447061487.8828125;
  QTest::newRow("exact tie at eight decimals, retained digit odd") << 0.001953125 * 3;
  QTest::newRow("9999.999999") << 9999.999999;
  QTest::newRow("9999.9999995 carries into a new digit") << 9999.9999995;
  QTest::newRow("59.999999999 rounds to 60") << 59.999999999;
  QTest::newRow("example clock") << 3.087916245144e-04;
  QTest::newRow("negative clock") << -1.234567890123e-05;
  QTest::newRow("three-digit exponent") << 1.5e-100;
  QTest::newRow("smallest subnormal") << 5e-324;
  QTest::newRow("GPS orbit radius in km") << -24696.0897504;
  QTest::newRow("wider than every field") << 123456789012345.678;
  QTest::newRow("largest double") << std::numeric_limits<double>::max();
  QTest::newRow("negative largest double") << -std::numeric_limits<double>::max();
  QTest::newRow("NaN prints unsigned") << nan;
  QTest::newRow("negative NaN prints unsigned") << -nan;
  QTest::newRow("infinity") << inf;
  QTest::newRow("negative infinity") << -inf;
}

void tst_vroformat::awkwardValues() {
  QFETCH(double, value);
  for (const Field& f : kFields) {
    const QByteArray want = printfReference(f.kind, value, f.width, f.precision);
    QCOMPARE(formatted(f.kind, value, f.width, f.precision), want);
    QCOMPARE(built(f.kind, value, f.width, f.precision), want + '|');
  }
}

// Values over the whole range the files see, and well beyond, with a fixed seed.
void tst_vroformat::randomValuesMatchPrintf() {
  QRandomGenerator rng(20080722);
  for (int ii = 0; ii < 20000; ++ii) {
    const double mantissa = rng.generateDouble() * 2.0 - 1.0;
    const int exponent = int(rng.bounded(-20, 16));
    double value = mantissa * std::pow(10.0, exponent);
    if (ii % 4 == 0) {
      // Few decimals: near decimal ties, but not on them.
      value = std::round(value * 1e7) / 1e7;
    } else if (ii % 4 == 1) {
      // Few binary fraction digits: exact decimal ties are frequent.
      value = std::ldexp(std::round(mantissa * 1048576.0), int(rng.bounded(-30, 30)));
    }
    for (const Field& f : kFields) {
      const QByteArray got = formatted(f.kind, value, f.width, f.precision);
      const QByteArray want = printfReference(f.kind, value, f.width, f.precision);
      const QByteArray inLine = built(f.kind, value, f.width, f.precision);
      if (got != want || inLine != want + '|') {
        QFAIL(qPrintable(QStringLiteral("%1: got \"%2\", in a line \"%3\", printf \"%4\"")
                             .arg(value, 0, 'g', 17)
                             .arg(QString::fromLatin1(got), QString::fromLatin1(inLine),
                                  QString::fromLatin1(want))));
      }
    }
  }
}

void tst_vroformat::integers_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("width");
  QTest::addColumn<char>("fill");
  QTest::addColumn<QByteArray>("format");

  QTest::newRow("GPS week, %4d") << 1489 << 4 << ' ' << QByteArray("%4d");
  QTest::newRow("short week padded, %4d") << 7 << 4 << ' ' << QByteArray("%4d");
  QTest::newRow("MJD, %6d") << 54669 << 6 << ' ' << QByteArray("%6d");
  QTest::newRow("wider than the field, %2d") << 12345 << 2 << ' ' << QByteArray("%2d");
  QTest::newRow("month, %02d") << 7 << 2 << '0' << QByteArray("%02d");
  QTest::newRow("negative zero-padded, %05d") << -42 << 5 << '0' << QByteArray("%05d");
  QTest::newRow("negative blank-padded, %5d") << -42 << 5 << ' ' << QByteArray("%5d");
  QTest::newRow("wider than a builder's padding, %40d") << -7 << 40 << ' ' << QByteArray("%40d");
  QTest::newRow("most negative int, %12d") << std::numeric_limits<int>::min() << 12 << ' '
                                            << QByteArray("%12d");
}

void tst_vroformat::integers() {
  QFETCH(int, value);
  QFETCH(int, width);
  QFETCH(char, fill);
  QFETCH(QByteArray, format);
  const QByteArray want = QString::asprintf(format.constData(), value).toLatin1();
  QByteArray out;
  vrofmt::appendInt(out, value, width, fill);
  QCOMPARE(out, want);
  vrofmt::t_lineBuilder line;
  line.integer(value, width, fill);
  QCOMPARE(QByteArray(line.data(), line.size()), want);
}

QTEST_GUILESS_MAIN(tst_vroformat)
#include "tst_vroformat.moc"
