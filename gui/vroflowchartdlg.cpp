#include "vroflowchartdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

vroFlowchartDlg::vroFlowchartDlg(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_QuitOnClose, false);  // see vroHlpDlg
  setWindowTitle(QStringLiteral("Flow Chart"));
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  QPushButton* closeButton = new QPushButton(QStringLiteral("Close"));
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  QGridLayout* dlgLayout = new QGridLayout;
  QLabel* img = new QLabel;
  img->setObjectName(QStringLiteral("flowchart"));
  img->setPixmap(QPixmap(QStringLiteral(":vroflowchart.png")));
  dlgLayout->addWidget(img, 0, 0);
  dlgLayout->addWidget(closeButton, 1, 0, Qt::AlignLeft);

  setLayout(dlgLayout);
  show();
}
