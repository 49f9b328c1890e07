#pragma once

#include "nodes/node_snapshot.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

class NodeCard;

// Columns of the card grid for the width available to the cards: one under 700, otherwise
// floor((width + 12) / 352) limited to 2..4.
int nodeGridColumns(int width);

// The servers page's cards, laid out in display order in columns (one column 10 px apart; several
// 12 px apart both ways, rows wrapping, each card as tall as its own content). Only the nodes in or
// near the viewport have a card: cards are taken over by other nodes as the view scrolls, so a large
// fleet costs widgets only for what can be seen. The layout is redone only when the nodes shown,
// their order, the expanded set, an expanded node's tags or the width change; other updates give the
// cards their new snapshots, and of those inside the viewport only the ones whose face changed repaint.
class NodeGrid : public QWidget {
  Q_OBJECT
 public:
  explicit NodeGrid(QWidget* parent = nullptr);
  ~NodeGrid() override;

  // The scrolled viewport the grid sits in (the grid's parent is the widget it scrolls).
  void setViewport(QWidget* viewport);

  // The nodes shown, in order. `revision` is the store's visibleRevision: the same revision means the
  // same nodes in the same places, with new values.
  void setNodes(const QList<NodeSnapshot>& visible, quint64 revision, const QSet<QString>& expanded);

  // The card showing a node, when it is in or near the viewport.
  NodeCard* card(const QString& sid) const { return m_cards.value(sid); }
  // Cards that exist (those in or near the viewport).
  int cardCount() const { return int(m_cards.size()); }
  // The sids shown, in order.
  const QStringList& order() const;
  int columns() const { return nodeGridColumns(width()); }
  // How many times the cards were laid out (the layout is meant to be rare).
  int layoutCount() const { return m_layouts; }
  // Cards currently shown (those in or near the viewport).
  int shownCount() const { return int(m_window.size()); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 Q_SIGNALS:
  void toggleRequested(const QString& sid);
  void openRequested(const QString& sid);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Card rectangles for a width, in the order shown, and the total height.
  int place(int width, std::vector<QRect>* rects) const;
  void relayout();
  // Gives the nodes in or near the viewport their cards and takes them from the others.
  void updateWindow();
  // Repaints the cards inside the viewport whose face changed.
  void refreshShown();
  QRect viewportArea() const;
  NodeCard* takeCard();

  QList<NodeSnapshot> m_nodes;
  quint64 m_revision = 0;
  bool m_placed = false;
  QSet<QString> m_expanded;
  std::vector<int> m_open;                          // places of the expanded nodes shown
  std::vector<QStringList> m_tags;                  // their tags, which decide their height
  std::vector<QRect> m_rects;                       // where each node goes at the present width
  std::vector<std::pair<int, NodeCard*>> m_window;  // the places that have a card, in order
  QHash<QString, NodeCard*> m_cards;                // the same cards by sid
  QList<NodeCard*> m_spare;                         // hidden, to be taken over
  mutable QStringList m_order;
  mutable bool m_orderStale = true;
  QPointer<QWidget> m_viewport;
  int m_layouts = 0;
  mutable int m_hfwWidth = -1;
  mutable int m_hfwHeight = 0;
};
