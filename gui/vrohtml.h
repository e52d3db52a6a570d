// Text browser of the help window: follows the links inside the embedded help
// document itself and takes any other link as its new source.
#ifndef VRO_GUI_VROHTML_H
#define VRO_GUI_VROHTML_H

#include <QTextBrowser>
#include <QUrl>

class vroHtml : public QTextBrowser {
  Q_OBJECT

 public:
  vroHtml();

 public slots:
  void slotAnchorClicked(const QUrl& url);
};

#endif
