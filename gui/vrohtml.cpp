#include "vrohtml.h"

vroHtml::vroHtml() : QTextBrowser(nullptr) {
  connect(this, &QTextBrowser::anchorClicked, this, &vroHtml::slotAnchorClicked);
}

void vroHtml::slotAnchorClicked(const QUrl& url) {
  // Links inside the embedded document arrive resolved against its resource URL
  // ("qrc:/vrohelp.html#anchor", or ":vrohelp.html#anchor" for a document opened by its
  // file name); the browser follows those by itself.
  if (url.toString().startsWith(QLatin1Char(':')) || url.scheme() == QLatin1String("qrc")) {
    return;
  }
  setSource(url);
}
