/*
 * Lays out node cards in columns and gives widgets only to the nodes whose rectangles lie in or
 * near the scrolled viewport. setNodes decides whether the layout must be redone. relayout records
 * the expanded places and their tags, asks place for every rectangle at the current width, then
 * calls updateWindow, which reuses cards by sid, hides leftover cards as spares and sets the Tab
 * order. heightForWidth runs place without rectangles and caches the height for one width. Parent
 * moves, viewport resizes and the grid's own resize, move and show events rerun updateWindow, so
 * the cards follow scrolling.
 */
#include "ui/node_grid.h"

#include "ui/node_card.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kColumnGap = 12;
constexpr int kSingleGap = 10;
// Hidden cards kept for nodes that scroll into view; beyond these a card is not worth its memory.
constexpr qsizetype kSpareCards = 24;
}  // namespace

// Width 1000 gives 1012 / 352 = 2 columns and 1400 gives 1412 / 352 = 4; from 1748 the quotient
// reaches 5 and the clamp holds it at 4, the size of the arrays in place.
int nodeGridColumns(int width) {
  if (width < 700) return 1;
  return std::clamp((width + kColumnGap) / 352, 2, 4);
}

NodeGrid::NodeGrid(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The grid's height depends on its columns and expanded cards, so the scroll area's layout must
  // ask heightForWidth rather than use a fixed hint.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

NodeGrid::~NodeGrid() = default;

void NodeGrid::setViewport(QWidget* viewport) {
  // Old filters are removed before new ones are installed, so repeated calls never install a
  // filter twice. The parent is watched because it is the scrolled widget that moves.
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
  // Returning the base result lets the watched events still reach their targets.
  return QWidget::eventFilter(watched, event);
}

const QStringList& NodeGrid::order() const {
  // m_order is rebuilt from m_nodes only after setNodes marked it stale. Reads between changes
  // return the cached list.
  if (m_orderStale) {
    m_order.clear();
    m_order.reserve(m_nodes.size());
    for (const NodeSnapshot& s : m_nodes) m_order.append(s.sid());
    m_orderStale = false;
  }
  return m_order;
}

void NodeGrid::setNodes(const QList<NodeSnapshot>& visible, quint64 revision, const QSet<QString>& expanded) {
  // A first call, a new revision or a different count means the places may differ. The same
  // revision with the same count keeps each node at its index.
  const bool moved = !m_placed || revision != m_revision || visible.size() != m_nodes.size();
  const bool opened = expanded != m_expanded;
  m_nodes = visible;
  m_revision = revision;
  m_placed = true;
  if (opened) m_expanded = expanded;
  bool dirty = moved || opened;
  // In the same places only an expanded node's tags can change a height.
  for (size_t k = 0; !dirty && k < m_open.size(); ++k) dirty = m_nodes[m_open[k]].tags() != m_tags[k];
  if (dirty) {
    m_orderStale = true;
    // -1 drops the cached heightForWidth, so the next query reruns place. updateGeometry then
    // makes the layout ask again.
    m_hfwWidth = -1;
    relayout();
    updateGeometry();
    return;
  }
  // The places are unchanged, so the indices in m_window still name the same nodes and only need
  // their new snapshots.
  for (const auto& [at, card] : m_window) card->setSnapshot(m_nodes[at]);
  refreshShown();
}

int NodeGrid::place(int width, std::vector<QRect>* rects) const {
  if (rects) {
    rects->clear();
    rects->reserve(size_t(m_nodes.size()));
  }
  // Rects were already cleared, so an empty grid or a zero width leaves no rectangles and a height
  // of 0.
  if (m_nodes.isEmpty() || width <= 0) return 0;
  // Flags give constant-time lookup of expanded places. Collapsed cards share one fixed height and
  // need no measuring.
  std::vector<bool> open(size_t(m_nodes.size()), false);
  for (const int at : m_open) open[size_t(at)] = true;
  const auto heightOf = [&](int i, int w) {
    return open[size_t(i)] ? NodeCard::heightFor(m_nodes[i], true, w) : NodeCard::collapsedHeight;
  };
  const int n = nodeGridColumns(width);
  if (n == 1) {
    int y = 0;
    for (int i = 0; i < m_nodes.size(); ++i) {
      const int h = heightOf(i, width);
      if (rects) rects->push_back(QRect(0, y, width, h));
      y += h + kSingleGap;
    }
    // The last gap is removed: three collapsed cards give 3 × collapsedHeight + 2 × 10.
    return y - kSingleGap;
  }
  // Width 1001 with 2 columns gives cell 494.5. Lefts are 0 and 507, widths 495 and 494. Rounding
  // both edges keeps the 12 px gap exact and the last column ending at the full width.
  const double cell = (width - kColumnGap * (n - 1)) / double(n);
  int lefts[4];
  int widths[4];
  for (int i = 0; i < n; ++i) {
    lefts[i] = int(std::round(i * (cell + kColumnGap)));
    widths[i] = int(std::round(i * (cell + kColumnGap) + cell)) - lefts[i];
  }
  int y = 0;
  int rowHeight = 0;
  for (int i = 0; i < m_nodes.size(); ++i) {
    const int col = i % n;
    // A row starts at each multiple of n and is as tall as its tallest card, so shorter cards
    // leave space below them.
    if (col == 0 && i > 0) {
      y += rowHeight + kColumnGap;
      rowHeight = 0;
    }
    const int h = heightOf(i, widths[col]);
    rowHeight = std::max(rowHeight, h);
    if (rects) rects->push_back(QRect(lefts[col], y, widths[col], h));
  }
  // No trailing gap is added, because a gap is only added when the next row starts.
  return y + rowHeight;
}

int NodeGrid::heightForWidth(int width) const {
  // Only one width is cached. Asking for another width replaces it, and setNodes resets it to -1.
  if (width != m_hfwWidth) {
    m_hfwHeight = place(width, nullptr);
    m_hfwWidth = width;
  }
  return m_hfwHeight;
}

QSize NodeGrid::sizeHint() const {
  // Before the grid has a width, 700 is used, the narrowest width that gives two columns.
  const int w = width() > 0 ? width() : 700;
  return {w, heightForWidth(w)};
}

void NodeGrid::relayout() {
  m_open.clear();
  m_tags.clear();
  // m_open is filled in ascending place order, which updateWindow's binary_search needs, and
  // m_tags stays parallel to it for setNodes' comparison.
  if (!m_expanded.isEmpty()) {
    for (int i = 0; i < m_nodes.size(); ++i) {
      if (!m_expanded.contains(m_nodes[i].sid())) continue;
      m_open.push_back(i);
      m_tags.push_back(m_nodes[i].tags());
    }
  }
  // Rectangles follow the widget's present width. At width 0 there are none, so updateWindow shows
  // no cards until a resize.
  place(width(), &m_rects);
  ++m_layouts;
  updateWindow();
}

QRect NodeGrid::viewportArea() const {
  // A hidden grid gives an empty area, so updateWindow hands every card to the spares.
  if (!isVisible()) return {};
  if (!m_viewport) return rect();
  // The viewport's origin is mapped into grid coordinates and clipped to the grid: a grid scrolled
  // 500 px down gets an area starting at y 500.
  return QRect(mapFrom(m_viewport, QPoint(0, 0)), m_viewport->size()) & rect();
}

NodeCard* NodeGrid::takeCard() {
  // Spares are reused from the end. A new card starts hidden, and its signals report the sid of
  // whatever snapshot it holds when clicked, so a reused card reports its present node.
  if (!m_spare.isEmpty()) return m_spare.takeLast();
  auto* card = new NodeCard(NodeSnapshot(), this);
  card->hide();
  connect(card, &NodeCard::toggleRequested, this, [this, card] { Q_EMIT toggleRequested(card->snapshot().sid()); });
  connect(card, &NodeCard::openRequested, this, [this, card] { Q_EMIT openRequested(card->snapshot().sid()); });
  return card;
}

void NodeGrid::updateWindow() {
  // A screen above and below the viewport has cards too, so that scrolling and Tab find them ready.
  QRect area = viewportArea();
  // Grows the area by one viewport height up and down, clipped to the grid.
  if (!area.isEmpty() && m_viewport) area = area.adjusted(0, -m_viewport->height(), 0, m_viewport->height()) & rect();
  std::vector<std::pair<int, NodeCard*>> window;
  if (!area.isEmpty()) {
    for (int i = 0; i < int(m_rects.size()); ++i) {
      if (m_rects[size_t(i)].top() > area.bottom()) break;  // rows go downwards
      if (m_rects[size_t(i)].intersects(area)) window.emplace_back(i, nullptr);
    }
  }
  // A node that keeps its card keeps its hover, focus and arrow; the others' cards are taken over.
  QHash<QString, NodeCard*> previous = std::exchange(m_cards, {});
  // take removes each matched card, so a sid claims at most one card. The cards left in previous
  // belonged to nodes now outside the window.
  for (auto& entry : window) entry.second = previous.take(m_nodes[entry.first].sid());
  for (NodeCard* card : std::as_const(previous)) {
    card->hide();
    m_spare.append(card);
  }
  NodeCard* before = nullptr;
  for (auto& [at, card] : window) {
    const NodeSnapshot& node = m_nodes[at];
    // This relies on relayout having filled m_open in ascending order.
    const bool open = std::binary_search(m_open.begin(), m_open.end(), at);
    if (card) {
      card->setSnapshot(node);
      if (card->isExpanded() != open) card->setExpanded(open, card->isVisible());
    } else {
      card = takeCard();
      card->showNode(node, open);
    }
    m_cards.insert(node.sid(), card);
    // Geometry is set only when it differs, which avoids needless move and resize events on each
    // scroll step.
    if (card->geometry() != m_rects[size_t(at)]) card->setGeometry(m_rects[size_t(at)]);
    if (card->isHidden()) card->show();
    // Tab goes through the cards in display order.
    if (before) setTabOrder(before, card);
    before = card;
  }
  m_window = std::move(window);
  while (m_spare.size() > kSpareCards) m_spare.takeLast()->deleteLater();
  // Once the window holds its cards, only the ones actually visible are asked to refresh.
  refreshShown();
}

void NodeGrid::refreshShown() {
  const QRect seen = viewportArea();
  // Only the real viewport counts here, not the extra screen above and below.
  if (seen.isEmpty()) return;
  for (const auto& [at, card] : m_window) {
    if (m_rects[size_t(at)].intersects(seen)) card->refresh();
  }
}

void NodeGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width moves every card; a new height (the page laid out around the grid) changes what is
  // in view, also on the first frame.
  if (event->size().width() != event->oldSize().width()) {
    relayout();
  } else {
    updateWindow();
  }
}

void NodeGrid::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moving the grid inside its parent changes which part of it the viewport shows.
  updateWindow();
}

void NodeGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // While hidden the area was empty and no cards existed, so showing must fill the window.
  updateWindow();
}
