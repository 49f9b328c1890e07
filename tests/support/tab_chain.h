#pragma once

#include <QApplication>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Keyboard order as a user meets it: Tab is pressed on whatever has the focus, starting from `from`,
// and every widget inside `root` that takes the focus is listed until the focus leaves `root` or comes
// back round. The window must be active.
inline QList<QWidget*> tabChain(QWidget* root, QWidget* from, int limit = 200) {
  QList<QWidget*> chain;
  from->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < limit; ++i) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !root->isAncestorOf(focused) || chain.contains(focused)) break;
    chain.append(focused);
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  return chain;
}

// A readable name for a widget in a failure message.
inline QString widgetName(const QWidget* w) {
  const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
  const QString text = w->property("text").toString();
  return text.isEmpty() ? name : name + QLatin1Char('(') + text + QLatin1Char(')');
}

// Where reading meets the widget: top to bottom, and left to right within a line. A widget that
// overlaps the one before it vertically counts as on the same line; one inside the one before it (a
// list's row buttons after the list) comes after it.
inline QStringList readingOrderBreaks(const QList<QWidget*>& chain, QWidget* root) {
  QStringList breaks;
  for (qsizetype i = 1; i < chain.size(); ++i) {
    const QRect a(chain[i - 1]->mapTo(root, QPoint()), chain[i - 1]->size());
    const QRect b(chain[i]->mapTo(root, QPoint()), chain[i]->size());
    const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
    const bool after = a.contains(b) || (sameLine ? b.left() >= a.right() : b.top() >= a.top());
    if (!after) breaks.append(widgetName(chain[i - 1]) + QStringLiteral(" → ") + widgetName(chain[i]));
  }
  return breaks;
}

// Tab stops whose picture does not change when the keyboard brings the focus to them: whoever follows
// the focus loses it there. Each stop is drawn with the focus and again with the focus on the next stop.
inline QStringList invisibleStops(const QList<QWidget*>& chain) {
  QStringList invisible;
  if (chain.size() < 2) return invisible;
  QTest::keyClick(chain.first(), Qt::Key_F24);  // the keyboard is in use: focus outlines show
  for (qsizetype i = 0; i < chain.size(); ++i) {
    QWidget* stop = chain[i];
    QWidget* other = chain[(i + 1) % chain.size()];
    stop->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage focused = stop->grab().toImage();
    other->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    if (stop->grab().toImage() == focused) invisible.append(widgetName(stop));
  }
  return invisible;
}

// Both checks of a chain in one list: stops out of reading order, and stops that show no focus.
inline QStringList keyboardProblems(const QList<QWidget*>& chain, QWidget* root) {
  QStringList problems;
  for (const QString& step : readingOrderBreaks(chain, root)) problems.append(QStringLiteral("out of order: ") + step);
  for (const QString& stop : invisibleStops(chain)) problems.append(QStringLiteral("no visible focus: ") + stop);
  return problems;
}
