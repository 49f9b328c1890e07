/*
 * Keeps the root at index 0 of a stacked layout and pushed pages above it, with the top entry as
 * the current widget. depth() excludes the root, so pop() and popToRoot() never remove it. Removed
 * pages are hidden at once but deleted only later, so a page can pop itself from its own handler.
 */
#include "ui/navigator.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QStackedLayout>

Navigator::Navigator(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("navigator"));
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // With this context, Esc works while focus is anywhere inside the navigator's pages, not only on
  // the navigator itself.
  back->setContext(Qt::WidgetWithChildrenShortcut);
  connect(back, &QShortcut::activated, this, &Navigator::pop);
}

Navigator* Navigator::of(const QWidget* widget) {
  // The search starts at the parent, so a navigator passed in finds the one enclosing it rather
  // than itself.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
  }
  return nullptr;
}

void Navigator::setRoot(QWidget* root) {
  if (m_root == root) return;
  if (m_root) {
    m_stack->removeWidget(m_root);
    m_root->deleteLater();
  }
  m_root = root;
  if (root) {
    // The root goes beneath any pushed pages and becomes current only when nothing is pushed.
    m_stack->insertWidget(0, root);
    if (depth() == 0) m_stack->setCurrentWidget(root);
  }
}

void Navigator::push(QWidget* page) {
  if (!page) return;
  m_stack->addWidget(page);
  m_stack->setCurrentWidget(page);
  page->setFocus(Qt::OtherFocusReason);
  Q_EMIT changed();
}

void Navigator::pop() {
  if (depth() == 0) return;
  QWidget* page = m_stack->widget(m_stack->count() - 1);
  m_stack->removeWidget(page);
  page->hide();
  page->deleteLater();
  if (QWidget* now = top()) {
    m_stack->setCurrentWidget(now);
    now->setFocus(Qt::OtherFocusReason);
  }
  Q_EMIT changed();
}

void Navigator::popToRoot() {
  if (depth() == 0) return;
  while (depth() > 0) {
    QWidget* page = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(page);
    page->hide();
    page->deleteLater();
  }
  if (m_root) m_stack->setCurrentWidget(m_root);
  Q_EMIT changed();
}

QWidget* Navigator::top() const { return m_stack->count() ? m_stack->widget(m_stack->count() - 1) : nullptr; }

// For example, a root plus two pushed pages gives a count of 3 and a depth of 2.
int Navigator::depth() const { return m_stack->count() - (m_root ? 1 : 0); }
