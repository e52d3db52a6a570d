/*
 * Creates the buttons and picture labels that dialogs share, with button widths limited in units
 * of a 'w' so that they follow the font. The widgets are made without a parent, so the caller has
 * to put them into a dialog's layout, which takes them over.
 */
#include "vrodialogparts.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {
constexpr int kButtonChars = 10;  // ['w'] widest a dialog button gets
}  // namespace

int vroCharWidth(const QWidget* widget) {
  return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('w'));
}

QPushButton* vroDialogButton(const QString& text, const QString& objectName, int charWidth) {
  QPushButton* button = new QPushButton(text);
  button->setObjectName(objectName);
  button->setMaximumWidth(kButtonChars * charWidth);
  return button;
}

QPushButton* vroCloseButton(QDialog* dialog, int charWidth) {
  QPushButton* button =
      vroDialogButton(QStringLiteral("Close"), QStringLiteral("closeButton"), charWidth);
  // close() hides the dialog and deletes it only when WA_DeleteOnClose is set.
  QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::close);
  return button;
}

QLabel* vroPictureLabel(const QString& objectName, const QString& resource) {
  QLabel* label = new QLabel;
  label->setObjectName(objectName);
  label->setPixmap(QPixmap(resource));
  return label;
}
