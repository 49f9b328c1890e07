/*
 * Watches its view's events so that a refresh requested while the view is hidden runs once, on the
 * next Show event. As the view's child, it is destroyed with the view.
 */
#include "ui/widgets/shown_refresh.h"

#include <QEvent>
#include <QWidget>

ShownRefresh::ShownRefresh(QWidget* view, std::function<void()> refresh)
    : QObject(view), m_view(view), m_refresh(std::move(refresh)) {
  view->installEventFilter(this);
}

void ShownRefresh::request() {
  if (!m_view->isVisible()) {
    m_pending = true;
    return;
  }
  m_pending = false;
  m_refresh();
}

bool ShownRefresh::eventFilter(QObject* watched, QEvent* event) {
  // Several requests while hidden still give a single refresh, since the flag is cleared here.
  if (watched == m_view && event->type() == QEvent::Show && m_pending) {
    m_pending = false;
    m_refresh();
  }
  return QObject::eventFilter(watched, event);
}
