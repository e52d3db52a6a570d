// The window's fields and the settings table agree: every field is a known key, and
// every value a field can save passes the check a start makes.
#include <QtTest>

#include "vroconfig.h"
#include "vrooptions.h"

class tst_optionkeys : public QObject {
  Q_OBJECT

 private slots:
  void everyFieldIsAKnownKey();
  void everySavableValuePasses();
};

void tst_optionkeys::everyFieldIsAKnownKey() {
  for (const vrooptions::Option& option : vrooptions::table()) {
    QVERIFY2(vroKeyInfo(option.key) != nullptr, qPrintable(option.key));
  }
}

void tst_optionkeys::everySavableValuePasses() {
  using vrooptions::Kind;
  for (const vrooptions::Option& option : vrooptions::table()) {
    const t_keyInfo* info = vroKeyInfo(option.key);
    QVERIFY(info);
    QStringList values;
    switch (option.kind) {
      case Kind::Combo:
        for (int ii = 0; ii < option.choiceCount; ++ii) {
          values << QString::fromLatin1(option.choices[ii].value);
        }
        // ... and nothing the table accepts is missing from the list.
        if (info->rule == t_keyRule::Choice) {
          for (const QString& accepted : info->choices) {
            QVERIFY2(values.contains(accepted, Qt::CaseInsensitive),
                     qPrintable(option.key + QLatin1Char('=') + accepted));
          }
        }
        break;
      case Kind::Integer:
      case Kind::Spin:
        values << QString::number(option.minimum) << QString::number(option.maximum);
        break;
      case Kind::Check:
        values << QStringLiteral("0") << QStringLiteral("2");
        break;
      case Kind::Text:
      case Kind::Password:
        break;  // typed: checked at Start
    }
    for (const QString& value : values) {
      const QString why = vroCheckValue(*info, value);
      QVERIFY2(why.isEmpty(),
               qPrintable(option.key + QLatin1Char('=') + value + QLatin1Char(' ') + why));
    }
  }
}

QTEST_GUILESS_MAIN(tst_optionkeys)
#include "tst_optionkeys.moc"
