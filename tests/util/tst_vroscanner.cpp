// Real-number fields read by the scanner against std::from_chars, bit for bit: the plain
// decimals it reads with one division and every other field must give the same value
// and the same verdict.
#include <QRandomGenerator>
#include <QtTest>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "vroscanner.h"

namespace {
std::uint64_t bitsOf(double value) {
  std::uint64_t out = 0;
  std::memcpy(&out, &value, sizeof(out));
  return out;
}

// What from_chars makes of the whole field (after an optional "+"), as the scanner had it.
bool reference(std::string_view field, double& value) {
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
  }
  if (field.empty()) {
    return false;
  }
  const auto res = std::from_chars(field.data(), field.data() + field.size(), value);
  return res.ec == std::errc() && res.ptr == field.data() + field.size();
}

// Empty when the scanner and from_chars agree on `field`, otherwise what differs.
QString disagreement(const std::string& field) {
  double want = 0.0;
  const bool wantOk = reference(field, want);
  double got = 0.0;
  t_fieldScanner in(field);
  const bool gotOk = in.readDouble(got);
  if (gotOk != wantOk ||
      (wantOk && bitsOf(got) != bitsOf(want) && !(std::isnan(got) && std::isnan(want)))) {
    return QStringLiteral("\"%1\": %2 %3, from_chars %4 %5")
        .arg(QString::fromStdString(field))
        .arg(gotOk)
        .arg(got, 0, 'g', 17)
        .arg(wantOk)
        .arg(want, 0, 'g', 17);
  }
  return {};
}
}  // namespace

class tst_vroscanner : public QObject {
  Q_OBJECT

 private slots:
  void fields_data();
  void fields();
  void randomDecimalsMatchFromChars();
};

void tst_vroscanner::fields_data() {
  QTest::addColumn<QByteArray>("field");
  QTest::newRow("input position [km]") << QByteArray("-24696.089750");
  QTest::newRow("input clock [us]") << QByteArray("123.456789");
  QTest::newRow("leading plus") << QByteArray("+0.5");
  QTest::newRow("negative zero keeps its sign") << QByteArray("-0.000000");
  QTest::newRow("integer") << QByteArray("26000");
  QTest::newRow("point without decimals") << QByteArray("7.");
  QTest::newRow("decimals without integer part") << QByteArray("-.25");
  QTest::newRow("point alone") << QByteArray(".");
  QTest::newRow("sign alone") << QByteArray("-");
  QTest::newRow("two points") << QByteArray("1.2.3");
  QTest::newRow("two signs") << QByteArray("--1");
  QTest::newRow("trailing letter") << QByteArray("1.5x");
  QTest::newRow("exponent") << QByteArray("1.5e3");
  QTest::newRow("digits up to 2^53 - 1") << QByteArray("9007199254740991");
  QTest::newRow("digits of 2^53") << QByteArray("9007199254740992");
  QTest::newRow("digits above 2^53, rounded") << QByteArray("9007199254740993");
  QTest::newRow("22 decimals") << QByteArray("0.1234567890123456789012");
  QTest::newRow("23 decimals") << QByteArray("0.12345678901234567890123");
  QTest::newRow("many leading zeros") << QByteArray("0000000000000000000000000012.5");
  QTest::newRow("nan") << QByteArray("nan");
  QTest::newRow("inf") << QByteArray("-inf");
}

void tst_vroscanner::fields() {
  QFETCH(QByteArray, field);
  const QString diff = disagreement(field.toStdString());
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Decimal texts of the input's shapes (6 decimals, up to 5 integer digits) and of any
// number of digits and decimals, with a fixed seed.
void tst_vroscanner::randomDecimalsMatchFromChars() {
  QRandomGenerator rng(20080722);
  for (int ii = 0; ii < 200000; ++ii) {
    std::string field;
    if (rng.bounded(2)) {
      field += '-';
    }
    const int intDigits = ii % 2 ? int(rng.bounded(1, 6)) : int(rng.bounded(0, 20));
    const int decimals = ii % 2 ? 6 : int(rng.bounded(0, 26));
    for (int dd = 0; dd < intDigits; ++dd) {
      field += char('0' + rng.bounded(10));
    }
    if (decimals > 0 || rng.bounded(2)) {
      field += '.';
    }
    for (int dd = 0; dd < decimals; ++dd) {
      field += char('0' + rng.bounded(10));
    }
    const QString diff = disagreement(field);
    if (!diff.isEmpty()) {
      QFAIL(qPrintable(diff));
    }
  }
}

QTEST_GUILESS_MAIN(tst_vroscanner)
#include "tst_vroscanner.moc"
