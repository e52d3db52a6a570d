// Help window: the embedded help document in a browser with its own history, and the
// Backward, Forward and Close buttons. The window is independent and non-modal.
#ifndef VRO_GUI_VROHLPDLG_H
#define VRO_GUI_VROHLPDLG_H

#include <QDialog>
#include <QUrl>

class QPushButton;
class vroHtml;

class vroHlpDlg : public QDialog {
  Q_OBJECT

 public:
  // Shows itself; `url` is the document to open, e.g. "qrc:/vrohelp.html".
  vroHlpDlg(QWidget* parent, const QUrl& url);

 public slots:
  void backwardAvailable(bool avail);
  void forwardAvailable(bool avail);

 private:
  // Children of the dialog.
  vroHtml* _tb;
  QPushButton* _backButton;
  QPushButton* _forwButton;
  QPushButton* _closeButton;
};

#endif
