/*
 * Shows a menu of QActions as a transparent layer inside the window. popup() builds a MenuSurface
 * next to the anchor, and its MenuPanel paints the visible items and handles mouse and keys.
 * Choosing an item records the action and accepts the surface. On finished, PopupMenu emits
 * closed() and then triggers the chosen action if it still exists.
 */
#include "ui/widgets/popup_menu.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/overlay_surface.h"

#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kItemHeight = 36;
constexpr int kSeparatorHeight = 9;
constexpr int kPadding = 6;       // above the first and below the last item
constexpr int kMargin = 8;        // the least room kept between the menu and the window's edges
constexpr int kCheckColumn = 30;  // the check mark's column, when any item can be checked

// The list of items, painted; it keeps the keyboard focus while the menu is open.
class MenuPanel : public QWidget {
 public:
  MenuPanel(QList<QAction*> actions, std::function<void(QAction*)> choose, QWidget* parent)
      : QWidget(parent), m_actions(std::move(actions)), m_choose(std::move(choose)) {
    setObjectName(QStringLiteral("menuPanel"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setFont(AppTheme::fontOf(AppTheme::bodyPx));
    // Computed once: when any action is checkable, the check column is reserved on every row.
    m_checks = std::any_of(m_actions.begin(), m_actions.end(), [](QAction* a) { return a->isCheckable(); });
  }

  QSize sizeHint() const override {
    int width = 0;
    // Hidden actions add nothing; e.g. two items and a separator give 12 + 36 + 36 + 9 = 93 px.
    int height = 2 * kPadding;
    for (QAction* a : m_actions) {
      if (!a->isVisible()) continue;
      height += a->isSeparator() ? kSeparatorHeight : kItemHeight;
      if (!a->isSeparator()) width = std::max(width, fontMetrics().horizontalAdvance(a->text()));
    }
    // 16 px on each side plus the check column less 6, at least 160; e.g. 100 px of text with
    // checks gives max(160, 156) = 160.
    return {std::max(160, width + 2 * 16 + (m_checks ? kCheckColumn - 6 : 0)), height};
  }

  int highlighted() const { return m_highlight; }
  // The item's rectangle, an empty one for a hidden item.
  QRect itemRect(int index) const {
    // Walks the visible items from the top padding in the same order and with the same heights as
    // sizeHint, so the rows fill its height exactly.
    int y = kPadding;
    for (int i = 0; i < m_actions.size(); ++i) {
      QAction* a = m_actions[i];
      if (!a->isVisible()) continue;
      const int h = a->isSeparator() ? kSeparatorHeight : kItemHeight;
      if (i == index) return {0, y, width(), h};
      y += h;
    }
    return {};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1 px outline inside the widget's rectangle.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, AppColors::color(AppColors::fill));
    p.setPen(QPen(AppColors::color(AppColors::raised), 1));
    p.drawPath(shape);
    for (int i = 0; i < m_actions.size(); ++i) {
      QAction* a = m_actions[i];
      const QRect r = itemRect(i);
      if (r.isEmpty()) continue;
      if (a->isSeparator()) {
        // A separator is a 1 px line through the middle of its 9 px slot, inset 12 px from each
        // side.
        p.fillRect(QRect(12, r.center().y(), width() - 24, 1), AppColors::color(AppColors::raised));
        continue;
      }
      // The enabled state is read again here, so a highlighted item that has since been disabled
      // gets no fill.
      if (i == m_highlight && a->isEnabled()) {
        QPainterPath row;
        row.addRoundedRect(QRectF(r.adjusted(4, 1, -4, -1)), 8, 8);
        p.fillPath(row, AppColors::color(AppColors::raised));
      }
      const QColor ink = AppColors::color(a->isEnabled() ? AppColors::onSurface : AppColors::disabledText);
      int x = 16;
      if (m_checks) {
        if (a->isChecked()) {
          p.setPen(ink);
          p.setFont(MaterialIcon::font(18));
          p.drawText(QRect(10, r.top(), 22, r.height()), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::check));
        }
        // When any item is checkable, text starts at 40 on every row, so the labels line up
        // whether checked or not.
        x = 10 + kCheckColumn;
      }
      p.setFont(font());
      p.setPen(ink);
      // Item texts are the client's own, drawn as plain text all the same.
      p.drawText(QRect(x, r.top(), width() - x - 16, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 fontMetrics().elidedText(a->text(), Qt::ElideRight, width() - x - 16));
    }
  }
  // Over padding, separators or disabled items itemAt gives -1, which clears the highlight.
  void mouseMoveEvent(QMouseEvent* event) override { setHighlight(itemAt(event->position().toPoint())); }
  void leaveEvent(QEvent*) override { setHighlight(-1); }
  // Only the choosable item under the pointer at release is chosen; releasing anywhere else
  // chooses nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    chooseAt(itemAt(event->position().toPoint()));
  }
  // The press is accepted, so it stops at the panel and the surface underneath never sees it.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Down: step(1); return;
      case Qt::Key_Up: step(-1); return;
      case Qt::Key_Home:
        // Clearing the highlight first makes step start from the first item (Home) or the last
        // item (End).
        m_highlight = -1;
        step(1);
        return;
      case Qt::Key_End:
        m_highlight = -1;
        step(-1);
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        // Auto-repeat is ignored, so holding Enter chooses only once; with no highlight (-1)
        // nothing is chosen.
        if (!event->isAutoRepeat()) chooseAt(m_highlight);
        return;
      default: event->ignore();  // Esc reaches the layer
    }
  }
  // Tab and Shift+Tab move the highlight, and the focus stays on the panel.
  bool focusNextPrevChild(bool next) override {
    step(next ? 1 : -1);
    return true;
  }

 private:
  bool choosable(int i) const {
    return i >= 0 && i < m_actions.size() && !m_actions[i]->isSeparator() && m_actions[i]->isVisible() &&
           m_actions[i]->isEnabled();
  }
  int itemAt(QPoint point) const {
    for (int i = 0; i < m_actions.size(); ++i) {
      if (itemRect(i).contains(point) && choosable(i)) return i;
    }
    return -1;
  }
  void setHighlight(int index) {
    if (index == m_highlight) return;
    m_highlight = index;
    update();
  }
  // Moves the highlight to the next item that can be chosen, round the end; from none, to the first
  // (or, going up, the last).
  void step(int by) {
    const int n = int(m_actions.size());
    int i = m_highlight;
    // At most n tries, so a menu with no choosable item leaves the highlight as it was.
    for (int k = 0; k < n; ++k) {
      // Wraps both ways; e.g. with 4 actions, going up from 0 gives ((0 - 1) % 4 + 4) % 4 = 3.
      i = i < 0 ? (by > 0 ? 0 : n - 1) : ((i + by) % n + n) % n;
      if (choosable(i)) {
        setHighlight(i);
        return;
      }
    }
  }
  void chooseAt(int index) {
    // With no choose callback, choosing does nothing.
    if (choosable(index) && m_choose) m_choose(m_actions[index]);
  }

  QList<QAction*> m_actions;
  std::function<void(QAction*)> m_choose;
  bool m_checks = false;
  int m_highlight = -1;
};

// The layer that holds the panel next to its button.
class MenuSurface : public OverlaySurface {
 public:
  MenuSurface(QWidget* anchor, QList<QAction*> actions) : OverlaySurface(anchor), m_anchor(anchor) {
    setObjectName(QStringLiteral("popupMenu"));
    // The window is not dimmed behind a menu.
    setBackdrop(Qt::transparent);
    m_panel = new MenuPanel(
        std::move(actions),
        [this](QAction* action) {
          // Recorded before accept(), so chosen() is already set when finished fires.
          m_chosen = action;
          accept();
        },
        this);
    // The panel takes the focus at once, so its arrow and Enter handling works from the start.
    setInitialFocus(m_panel);
  }
  QPointer<QAction> chosen() const { return m_chosen; }

 protected:
  QRect panelRect() const override { return m_panel->geometry(); }
  void layoutPanel() override {
    // Bounded so the panel fits in the layer with 8 px kept free on each side.
    const QSize size = m_panel->sizeHint().boundedTo(this->size() - QSize(2 * kMargin, 2 * kMargin));
    // The anchor's rectangle in window coordinates, shifted into the layer's coordinates on the
    // next line; a destroyed anchor gives an empty rectangle.
    QRect button = m_anchor ? QRect(m_anchor->mapTo(window(), QPoint(0, 0)), m_anchor->size()) : QRect();
    button.translate(-pos());
    int x = button.left();
    int y = button.bottom() + 5;
    // The menu opens 5 px below the button and flips above it only when below overflows and above
    // fits. E.g. a 600 px layer, a button from 500 to 531 and a 93 px menu: 536 + 93 > 592, and
    // 500 - 5 - 93 = 402 ≥ 8, so y = 402.
    if (y + size.height() > height() - kMargin && button.top() - 5 - size.height() >= kMargin)
      y = button.top() - 5 - size.height();
    // std::max keeps the upper bound at 8 or more, so the clamp's bounds stay ordered when the
    // menu fills the layer's width.
    x = std::clamp(x, kMargin, std::max(kMargin, width() - kMargin - size.width()));
    y = std::clamp(y, kMargin, std::max(kMargin, height() - kMargin - size.height()));
    m_panel->setGeometry(x, y, size.width(), size.height());
  }

 private:
  QPointer<QWidget> m_anchor;
  MenuPanel* m_panel;
  QPointer<QAction> m_chosen;
};

}  // namespace

PopupMenu::PopupMenu(QObject* parent) : QObject(parent) {}

OverlaySurface* PopupMenu::surface() const { return m_surface.data(); }

QAction* PopupMenu::addAction(const QString& text) {
  auto* action = new QAction(text, this);
  m_actions.append(action);
  return action;
}

QAction* PopupMenu::addSeparator() {
  auto* action = new QAction(this);
  action->setSeparator(true);
  m_actions.append(action);
  return action;
}

void PopupMenu::popup(QWidget* anchor) {
  // Does nothing without an anchor, or while the surface of an earlier popup is still referenced.
  if (!anchor || m_surface) return;
  // Emitted before the surface takes the action list, so handlers can still add, hide or change
  // actions.
  Q_EMIT aboutToShow();
  // The anchor is the surface's owner, so the surface closes unanswered if the anchor is
  // destroyed.
  auto* surface = new MenuSurface(anchor, m_actions);
  m_surface = surface;
  // closed() is emitted before the chosen action triggers, so the action's handlers run after the
  // menu has reported itself closed.
  connect(surface, &OverlaySurface::finished, this, [this, surface] {
    const QPointer<QAction> chosen = surface->chosen();
    Q_EMIT closed();
    if (chosen) chosen->trigger();
  });
  surface->open();
}
