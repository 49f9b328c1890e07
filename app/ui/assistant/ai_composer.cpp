#include "ui/assistant/ai_composer.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace {
bool isEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }
}  // namespace

AiComposer::AiComposer(QWidget* parent) : TextArea(QString(), parent) {
  setObjectName(QStringLiteral("composer"));
  setPlaceholderText(QStringLiteral("问 AI"));
  setAccessibleName(QStringLiteral("问 AI"));
  setTabChangesFocus(true);
  setLineRange(1, 4);
  // A draft wraps anywhere, as the bubbles do: a word wider than the field needs no sideways scrolling.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void AiComposer::keyPressEvent(QKeyEvent* event) {
  if (!isEnter(event)) {
    TextArea::keyPressEvent(event);
    return;
  }
  if (m_composing) {
    // The composition is the input method's; Enter confirms it and adds no line.
    QGuiApplication::inputMethod()->commit();
    event->accept();
    return;
  }
  if (event->modifiers() & Qt::ShiftModifier) {
    // QPlainTextEdit would insert U+2028 here; the question wants a plain line feed.
    insertPlainText(QStringLiteral("\n"));
    ensureCursorVisible();  // the new line, past the fourth, scrolls into view
    event->accept();
    return;
  }
  event->accept();
  if (!event->isAutoRepeat()) Q_EMIT submitted();
}

void AiComposer::keyReleaseEvent(QKeyEvent* event) {
  if (isEnter(event)) {
    event->accept();
    return;
  }
  TextArea::keyReleaseEvent(event);
}

void AiComposer::inputMethodEvent(QInputMethodEvent* event) {
  m_composing = !event->preeditString().isEmpty();
  TextArea::inputMethodEvent(event);
}

void AiComposer::focusOutEvent(QFocusEvent* event) {
  TextArea::focusOutEvent(event);
  // Qt commits a composition when the field loses the focus.
  m_composing = false;
}
