#pragma once

// Everything a set of text views shows, as text, to compare two renderings of one reply: each view's
// wrapping, and in each document every block with all the properties of its block and character formats
// and every run of text with all the properties of its format. Two dumps are equal exactly when a reader
// could not tell the renderings apart.

#include <QDebug>
#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace rich_text_dump {

inline QString propertiesOf(const QTextFormat& format) {
  QString out;
  QDebug(&out).nospace() << format.properties();
  return out;
}

inline QString of(const QList<QTextEdit*>& views) {
  QString out;
  for (const QTextEdit* view : views) {
    out += QStringLiteral("[view wrap=%1]\n").arg(int(view->lineWrapMode()));
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
      out += QStringLiteral(" block %1 chars %2\n").arg(propertiesOf(b.blockFormat()), propertiesOf(b.charFormat()));
      for (auto it = b.begin(); !it.atEnd(); ++it)
        out += QStringLiteral("  '%1' %2\n").arg(it.fragment().text(), propertiesOf(it.fragment().charFormat()));
    }
  }
  return out;
}

}  // namespace rich_text_dump
