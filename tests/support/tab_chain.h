#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QMouseEvent>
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

// Whether a stop's picture changes when the focus comes to it (for `reason`) from the next stop. A
// picture that changes by itself meanwhile (a live figure on a card) is measured again: the change
// counts once the picture is back as it was when the focus has left again.
inline bool pictureChangesWithFocus(const QList<QWidget*>& chain, qsizetype i, Qt::FocusReason reason) {
  QWidget* stop = chain[i];
  QWidget* next = chain[(i + 1) % chain.size()];
  bool changes = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    next->setFocus(reason);
    QCoreApplication::processEvents();
    const QImage without = stop->grab().toImage();
    stop->setFocus(reason);
    QCoreApplication::processEvents();
    changes = stop->grab().toImage() != without;
    next->setFocus(reason);
    QCoreApplication::processEvents();
    if (stop->grab().toImage() == without) break;
  }
  stop->setFocus(reason);
  QCoreApplication::processEvents();
  return changes;
}

// Tab stops whose picture does not change when the keyboard brings the focus to them: whoever follows
// the focus loses it there.
inline QStringList invisibleStops(const QList<QWidget*>& chain) {
  QStringList invisible;
  if (chain.size() < 2) return invisible;
  QTest::keyClick(chain.first(), Qt::Key_F24);  // the keyboard is in use: focus outlines show
  for (qsizetype i = 0; i < chain.size(); ++i) {
    if (!pictureChangesWithFocus(chain, i, Qt::TabFocusReason)) invisible.append(widgetName(chain[i]));
  }
  return invisible;
}

// A widget one types text into (an I-beam over it): it shows its caret however it got the focus.
inline bool takesText(const QWidget* w) {
  if (w->cursor().shape() == Qt::IBeamCursor) return true;
  const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
  return area && area->viewport()->cursor().shape() == Qt::IBeamCursor;
}

// Tab stops that still draw a focus outline when the focus came with the mouse: outlines are for the
// keyboard. Text fields and the terminal are left out: their caret shows however the focus came.
inline QStringList outlinedAfterMouse(const QList<QWidget*>& chain) {
  QStringList outlined;
  if (chain.size() < 2) return outlined;
  // A mouse press anywhere ends keyboard use, as a click does.
  QWidget elsewhere;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(), QPointF(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&elsewhere, &press);
  for (qsizetype i = 0; i < chain.size(); ++i) {
    if (!takesText(chain[i]) && pictureChangesWithFocus(chain, i, Qt::MouseFocusReason))
      outlined.append(widgetName(chain[i]));
  }
  return outlined;
}

// The checks of a chain in one list: stops out of reading order, stops that show no focus, and stops
// that show it after a click.
inline QStringList keyboardProblems(const QList<QWidget*>& chain, QWidget* root) {
  QStringList problems;
  for (const QString& step : readingOrderBreaks(chain, root)) problems.append(QStringLiteral("out of order: ") + step);
  for (const QString& stop : invisibleStops(chain)) problems.append(QStringLiteral("no visible focus: ") + stop);
  for (const QString& stop : outlinedAfterMouse(chain))
    problems.append(QStringLiteral("focus outline after a click: ") + stop);
  return problems;
}
