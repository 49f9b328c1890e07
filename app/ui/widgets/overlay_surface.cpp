#include "ui/widgets/overlay_surface.h"

#include "core/panel_wait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

OverlaySurface::OverlaySurface(QWidget* owner) : QWidget(owner ? owner->window() : nullptr), m_host(parentWidget()) {
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  hide();
  // A layer outlives no page: it goes (unanswered) with the widget that opened it.
  if (owner && owner != m_host) connect(owner, &QObject::destroyed, this, [this] { reject(); });
}

OverlaySurface::~OverlaySurface() {
  if (qApp) qApp->removeEventFilter(this);
}

void OverlaySurface::open() {
  if (m_finished || !m_host) return;
  if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == m_host && !isAncestorOf(focused))
    m_previousFocus = focused;
  m_host->installEventFilter(this);
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
  place();
  show();
  raise();
  focusInside();
}

void OverlaySurface::done(int result) {
  if (m_finished) return;
  m_finished = true;
  m_result = result;
  qApp->removeEventFilter(this);
  if (m_host) m_host->removeEventFilter(this);
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
  hide();
  if (hadFocus && m_previousFocus && m_previousFocus->isVisible()) m_previousFocus->setFocus(Qt::OtherFocusReason);
  Q_EMIT finished(result);
  deleteLater();
}

bool OverlaySurface::isOnScreen() const {
  if (!isVisible() || !m_painted || !m_host || !m_host->isVisible()) return false;
  if (m_host->windowState() & Qt::WindowMinimized) return false;
  const QWindow* window = m_host->windowHandle();
  return window && window->isExposed();
}

void OverlaySurface::setBackdrop(QColor color) {
  m_backdrop = color;
  update();
}

OverlaySurface* OverlaySurface::topmost(const QWidget* window) {
  if (!window) return nullptr;
  const QList<OverlaySurface*> layers = window->findChildren<OverlaySurface*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    // Open, even while the window itself is hidden: its keys are still the layer's to refuse.
    if (!(*it)->isHidden() && !(*it)->m_finished) return *it;
  }
  return nullptr;
}

QCoro::Task<int> OverlaySurface::run(OverlaySurface* raw) {
  QPointer<OverlaySurface> surface = raw;
  int answer = rejected;
  PanelWait wait;
  connect(surface, &OverlaySurface::finished, wait.context(), [&answer, &wait](int result) {
    answer = result;
    wait.settle();
  });
  connect(surface, &QObject::destroyed, wait.context(), [&wait] { wait.settle(); });
  surface->open();
  co_await wait.settled();
  co_return answer;
}

bool OverlaySurface::event(QEvent* event) {
  // While open, the window's shortcuts (Esc of the page stack, F5 of a page) are held off: every key
  // that reaches the layer is its own.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

bool OverlaySurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Resize) place();
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != m_host || topmost(m_host) != this) return false;
  // Keys for the window go to this layer only, and only while the user can see it.
  if (target != this && !isAncestorOf(target)) {
    if (type == QEvent::ShortcutOverride) event->accept();
    if (type == QEvent::KeyPress)
      QMetaObject::invokeMethod(
          this, [this] { focusInside(); }, Qt::QueuedConnection);
    return true;
  }
  if (!isOnScreen()) {
    if (type == QEvent::ShortcutOverride) event->accept();
    return true;
  }
  return false;
}

void OverlaySurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_backdrop);
  if (!m_painted) {
    m_painted = true;
    // The first frame decides when keys count; let the focus widget know it may draw its focus now.
    if (QWidget* focused = focusWidget()) focused->update();
  }
}

void OverlaySurface::mousePressEvent(QMouseEvent* event) {
  if (m_dismissible && !panelRect().contains(event->position().toPoint())) reject();
}

void OverlaySurface::keyPressEvent(QKeyEvent* event) {
  if (!isOnScreen()) return;
  switch (event->key()) {
    case Qt::Key_Escape: reject(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) defaultAction();
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void OverlaySurface::resizeEvent(QResizeEvent*) { layoutPanel(); }

// Closed any other way (the window's close, a caller's close()): unanswered.
void OverlaySurface::closeEvent(QCloseEvent* event) {
  event->accept();
  reject();
}

bool OverlaySurface::focusNextPrevChild(bool next) {
  const QList<QWidget*> chain = focusables();
  if (chain.isEmpty()) return true;
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  const qsizetype count = chain.size();
  const qsizetype to = at < 0 ? (next ? 0 : count - 1) : ((at + (next ? 1 : -1)) % count + count) % count;
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void OverlaySurface::place() {
  if (!m_host) return;
  setGeometry(m_host->rect());
  layoutPanel();
}

void OverlaySurface::focusInside() {
  if (m_finished || !isVisible()) return;
  if (m_initialFocus && isAncestorOf(m_initialFocus) && m_initialFocus->isVisibleTo(this)) {
    m_initialFocus->setFocus(Qt::PopupFocusReason);
    return;
  }
  const QList<QWidget*> chain = focusables();
  if (chain.isEmpty()) {
    setFocus(Qt::PopupFocusReason);
  } else {
    chain.first()->setFocus(Qt::PopupFocusReason);
  }
}

void OverlaySurface::keepFocus(QWidget* now) {
  if (m_finished || !now || now->window() != m_host || now == this || isAncestorOf(now)) return;
  if (topmost(m_host) != this) return;
  // Later: moving the focus inside the notification of a focus change confuses the widgets involved.
  QMetaObject::invokeMethod(
      this, [this] { focusInside(); }, Qt::QueuedConnection);
}

QList<QWidget*> OverlaySurface::focusables() const {
  QList<QWidget*> chain;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this) &&
        !chain.contains(w))
      chain.append(w);
  }
  return chain;
}

OverlayPanel::OverlayPanel(QRgb fill, int radius, bool roundBottom, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius), m_roundBottom(roundBottom) {}

void OverlayPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Square lower corners: the rounded shape reaches below the panel and is cut at its edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, m_roundBottom ? 0 : m_radius), m_radius, m_radius);
  p.setClipRect(rect());
  p.fillPath(shape, QColor::fromRgba(m_fill));
}
