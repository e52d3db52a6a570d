/*
 * Builds the help window around a vroHtml browser and ties the browser's history to two buttons. A
 * click moves the browser, and the browser's signals about available pages switch the buttons on
 * and off through the two slots.
 */
#include "vrohlpdlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "vrodialogparts.h"
#include "vrohtml.h"

vroHlpDlg::vroHlpDlg(QWidget* parent, const QUrl& url) : QDialog(parent) {
  const int ww = vroCharWidth(this);
  // An open help window must not keep the program alive once the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);

  _tb = new vroHtml();
  _tb->setObjectName(QStringLiteral("helpBrowser"));
  setWindowTitle(QStringLiteral("Help Contents"));
  _tb->setSource(url);
  _tb->setReadOnly(true);
  // Connected after setSource, so signals of the first load cannot reach the slots while
  // _backButton and _forwButton are still unset.
  connect(_tb, &QTextBrowser::backwardAvailable, this, &vroHlpDlg::backwardAvailable);
  connect(_tb, &QTextBrowser::forwardAvailable, this, &vroHlpDlg::forwardAvailable);

  QVBoxLayout* dlgLayout = new QVBoxLayout;
  dlgLayout->addWidget(_tb);

  QHBoxLayout* butLayout = new QHBoxLayout;

  _backButton = vroDialogButton(QStringLiteral("Backward"), QStringLiteral("backButton"), ww);
  _backButton->setEnabled(false);
  connect(_backButton, &QPushButton::clicked, _tb, &QTextBrowser::backward);
  butLayout->addWidget(_backButton);

  _forwButton = vroDialogButton(QStringLiteral("Forward"), QStringLiteral("forwardButton"), ww);
  _forwButton->setEnabled(false);
  connect(_forwButton, &QPushButton::clicked, _tb, &QTextBrowser::forward);
  butLayout->addWidget(_forwButton);

  _closeButton = vroCloseButton(this, ww);
  butLayout->addWidget(_closeButton);

  dlgLayout->addLayout(butLayout);
  // The dialog becomes the parent of the widgets in both layouts here, so they are deleted
  // together with it.
  setLayout(dlgLayout);
  resize(60 * ww, 60 * ww);
  show();
}

void vroHlpDlg::backwardAvailable(bool avail) { _backButton->setEnabled(avail); }

void vroHlpDlg::forwardAvailable(bool avail) { _forwButton->setEnabled(avail); }
