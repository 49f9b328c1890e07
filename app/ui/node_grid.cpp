#include "ui/node_grid.h"

#include "ui/node_card.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kColumnGap = 12;
constexpr int kSingleGap = 10;
}  // namespace

int nodeGridColumns(int width) {
  if (width < 700) return 1;
  return std::clamp((width + kColumnGap) / 352, 2, 4);
}

NodeGrid::NodeGrid(QWidget* parent) : QWidget(parent), m_parking(std::make_unique<QWidget>()) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

NodeGrid::~NodeGrid() = default;

bool NodeGrid::placed(const NodeCard* card) const { return card->parentWidget() == this; }

void NodeGrid::park(NodeCard* card) {
  if (!placed(card)) return;
  card->setParent(m_parking.get());
}

void NodeGrid::unpark(NodeCard* card, const QRect& rect) {
  if (!placed(card)) card->setParent(this);
  if (card->geometry() != rect) card->setGeometry(rect);
  if (card->isHidden()) card->show();
}

void NodeGrid::setViewport(QWidget* viewport) {
  if (m_viewport) m_viewport->removeEventFilter(this);
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  m_viewport = viewport;
  if (viewport) viewport->installEventFilter(this);
  if (parentWidget()) parentWidget()->installEventFilter(this);
}

bool NodeGrid::eventFilter(QObject* watched, QEvent* event) {
  // The scrolled widget moves when the view scrolls; the viewport resizes with the window.
  if ((watched == parentWidget() && event->type() == QEvent::Move) ||
      (watched == m_viewport && event->type() == QEvent::Resize)) {
    updateWindow();
  }
  return QWidget::eventFilter(watched, event);
}

int NodeGrid::shownCount() const {
  int shown = 0;
  for (const QString& sid : m_order) shown += placed(m_cards.value(sid)) ? 1 : 0;
  return shown;
}

void NodeGrid::setNodes(const QList<NodeSnapshot>& all, const QList<NodeSnapshot>& visible,
                        const QSet<QString>& expanded) {
  bool layoutDirty = false;
  QSet<QString> present;
  present.reserve(all.size());
  for (const NodeSnapshot& s : all) {
    present.insert(s.sid());
    auto it = m_cards.find(s.sid());
    if (it == m_cards.end()) {
      auto* card = new NodeCard(s, m_parking.get());
      const QString sid = s.sid();
      connect(card, &NodeCard::toggleRequested, this, [this, sid] { Q_EMIT toggleRequested(sid); });
      connect(card, &NodeCard::openRequested, this, [this, sid] { Q_EMIT openRequested(sid); });
      m_cards.insert(sid, card);
    } else if (it.value()->setSnapshot(s)) {
      layoutDirty = true;
    }
  }
  if (m_cards.size() != present.size()) {
    for (auto it = m_cards.begin(); it != m_cards.end();) {
      if (present.contains(it.key())) {
        ++it;
        continue;
      }
      park(it.value());
      it.value()->deleteLater();
      it = m_cards.erase(it);
    }
  }

  QStringList order;
  order.reserve(visible.size());
  for (const NodeSnapshot& s : visible) {
    NodeCard* card = m_cards.value(s.sid());
    if (!card) continue;  // a visible node is always among all nodes; be safe if not
    order.append(s.sid());
    const bool open = expanded.contains(s.sid());
    if (card->isExpanded() != open) {
      card->setExpanded(open, placed(card));
      layoutDirty = true;
    }
  }

  if (order != m_order) {
    const QSet<QString> shown(order.cbegin(), order.cend());
    for (const QString& sid : std::as_const(m_order)) {
      if (shown.contains(sid)) continue;
      if (NodeCard* card = m_cards.value(sid)) park(card);
    }
    m_order = std::move(order);
    layoutDirty = true;
  }

  if (layoutDirty) {
    m_hfwWidth = -1;
    relayout();
    updateGeometry();
  }

  // Repaint what can be seen; the rest paints from its new snapshot when it comes into view.
  const QRect area = visibleArea();
  if (area.isEmpty()) return;
  for (int i = 0; i < m_order.size() && i < m_rects.size(); ++i) {
    if (m_rects[i].intersects(area)) {
      NodeCard* card = m_cards.value(m_order[i]);
      if (placed(card)) card->update();
    }
  }
}

QRect NodeGrid::visibleArea() const {
  if (!isVisible()) return {};
  if (!m_viewport) return rect();
  return QRect(mapFrom(m_viewport, QPoint(0, 0)), m_viewport->size()) & rect();
}

int NodeGrid::place(int width, QList<QRect>* rects) const {
  if (rects) {
    rects->clear();
    rects->reserve(m_order.size());
  }
  if (m_order.isEmpty() || width <= 0) return 0;
  const int n = nodeGridColumns(width);
  if (n == 1) {
    int y = 0;
    for (const QString& sid : m_order) {
      const int h = m_cards.value(sid)->heightForWidth(width);
      if (rects) rects->append(QRect(0, y, width, h));
      y += h + kSingleGap;
    }
    return y - kSingleGap;
  }
  const double cell = (width - kColumnGap * (n - 1)) / double(n);
  int lefts[4];
  int widths[4];
  for (int i = 0; i < n; ++i) {
    lefts[i] = int(std::round(i * (cell + kColumnGap)));
    widths[i] = int(std::round(i * (cell + kColumnGap) + cell)) - lefts[i];
  }
  int y = 0;
  int rowHeight = 0;
  for (int i = 0; i < m_order.size(); ++i) {
    const int col = i % n;
    if (col == 0 && i > 0) {
      y += rowHeight + kColumnGap;
      rowHeight = 0;
    }
    const int h = m_cards.value(m_order[i])->heightForWidth(widths[col]);
    rowHeight = std::max(rowHeight, h);
    if (rects) rects->append(QRect(lefts[col], y, widths[col], h));
  }
  return y + rowHeight;
}

int NodeGrid::heightForWidth(int width) const {
  if (width != m_hfwWidth) {
    m_hfwHeight = place(width, nullptr);
    m_hfwWidth = width;
  }
  return m_hfwHeight;
}

QSize NodeGrid::sizeHint() const {
  const int w = width() > 0 ? width() : 700;
  return {w, heightForWidth(w)};
}

void NodeGrid::relayout() {
  place(width(), &m_rects);
  ++m_layouts;
  updateWindow();
}

void NodeGrid::updateWindow() {
  QRect area = rect();
  if (m_viewport) {
    const QRect seen(mapFrom(m_viewport, QPoint(0, 0)), m_viewport->size());
    const int margin = m_viewport->height();
    area &= seen.adjusted(0, -margin, 0, margin);
  }
  NodeCard* previous = nullptr;
  for (int i = 0; i < m_rects.size(); ++i) {
    NodeCard* card = m_cards.value(m_order[i]);
    if (!area.isEmpty() && m_rects[i].intersects(area)) {
      unpark(card, m_rects[i]);
      // Tab goes through the shown cards in display order.
      if (previous) setTabOrder(previous, card);
      previous = card;
    } else {
      park(card);
    }
  }
}

void NodeGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) relayout();
}
