#include "vroaboutdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

vroAboutDlg::vroAboutDlg(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_QuitOnClose, false);  // see vroHlpDlg
  setWindowTitle(QStringLiteral("About VRO"));

  QTextBrowser* tb = new QTextBrowser;
  tb->setObjectName(QStringLiteral("aboutBrowser"));
  tb->setSource(QUrl(QStringLiteral("qrc:/vroabout.html")));  // ":vroabout.html"
  tb->setReadOnly(true);
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  QPushButton* closeButton = new QPushButton(QStringLiteral("Close"));
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  QGridLayout* dlgLayout = new QGridLayout;
  QLabel* img = new QLabel;
  img->setObjectName(QStringLiteral("logo"));
  img->setPixmap(QPixmap(QStringLiteral(":ntrip-logo.png")));
  dlgLayout->addWidget(img, 0, 0);
  dlgLayout->addWidget(new QLabel(QStringLiteral("Zelkor Stelvan (VRO) Version 1.0")), 0, 1);
  dlgLayout->addWidget(tb, 1, 0, 1, 2);
  dlgLayout->addWidget(closeButton, 2, 1, Qt::AlignRight);

  setLayout(dlgLayout);
  resize(60 * ww, 60 * ww);
  show();
}
