#include "vrohlpdlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "vrohtml.h"

vroHlpDlg::vroHlpDlg(QWidget* parent, const QUrl& url) : QDialog(parent) {
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
  // An open help window must not keep the program alive once the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);

  _tb = new vroHtml();
  _tb->setObjectName(QStringLiteral("helpBrowser"));
  setWindowTitle(QStringLiteral("Help Contents"));
  _tb->setSource(url);
  _tb->setReadOnly(true);
  connect(_tb, &QTextBrowser::backwardAvailable, this, &vroHlpDlg::backwardAvailable);
  connect(_tb, &QTextBrowser::forwardAvailable, this, &vroHlpDlg::forwardAvailable);

  QVBoxLayout* dlgLayout = new QVBoxLayout;
  dlgLayout->addWidget(_tb);

  QHBoxLayout* butLayout = new QHBoxLayout;

  _backButton = new QPushButton(QStringLiteral("Backward"));
  _backButton->setObjectName(QStringLiteral("backButton"));
  _backButton->setMaximumWidth(10 * ww);
  _backButton->setEnabled(false);
  connect(_backButton, &QPushButton::clicked, _tb, &QTextBrowser::backward);
  butLayout->addWidget(_backButton);

  _forwButton = new QPushButton(QStringLiteral("Forward"));
  _forwButton->setObjectName(QStringLiteral("forwardButton"));
  _forwButton->setMaximumWidth(10 * ww);
  _forwButton->setEnabled(false);
  connect(_forwButton, &QPushButton::clicked, _tb, &QTextBrowser::forward);
  butLayout->addWidget(_forwButton);

  _closeButton = new QPushButton(QStringLiteral("Close"));
  _closeButton->setObjectName(QStringLiteral("closeButton"));
  _closeButton->setMaximumWidth(10 * ww);
  connect(_closeButton, &QPushButton::clicked, this, &QDialog::close);
  butLayout->addWidget(_closeButton);

  dlgLayout->addLayout(butLayout);
  setLayout(dlgLayout);
  resize(60 * ww, 60 * ww);
  show();
}

vroHlpDlg::~vroHlpDlg() {
  delete _tb;
  delete _backButton;
  delete _forwButton;
  delete _closeButton;
}

void vroHlpDlg::backwardAvailable(bool avail) { _backButton->setEnabled(avail); }

void vroHlpDlg::forwardAvailable(bool avail) { _forwButton->setEnabled(avail); }
