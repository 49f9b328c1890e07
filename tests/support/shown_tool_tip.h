#pragma once

#include <QString>
#include <QTextDocument>

// The text a tooltip puts on screen: Qt's tooltip label renders it as rich text whenever it looks like
// markup, and shows it unchanged otherwise.
inline QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}
