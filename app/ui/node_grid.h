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

#include <memory>

class NodeCard;

// Columns of the card grid for the width available to the cards: one under 700, otherwise
// floor((width + 12) / 352) limited to 2..4.
int nodeGridColumns(int width);

// The servers page's cards: one persistent NodeCard per node, laid out in display order in columns
// (one column 10 px apart; several 12 px apart both ways, rows wrapping, each card as tall as its own
// content). The layout is redone only when the order, the set shown, the width or a card's height
// changes; other updates repaint the cards inside the viewport. Cards more than a screen away from
// the viewport are parked outside the window (kept, with their latest snapshot), so a large fleet
// costs the window nothing per frame beyond what is near the viewport.
class NodeGrid : public QWidget {
  Q_OBJECT
 public:
  explicit NodeGrid(QWidget* parent = nullptr);
  ~NodeGrid() override;

  // The scrolled viewport the grid sits in (the grid's parent is the widget it scrolls). Only cards
  // near it are shown, and only those inside it are repainted on updates.
  void setViewport(QWidget* viewport);

  // `all` is every node (cards of other sids are dropped); `visible` the ones shown, in order.
  void setNodes(const QList<NodeSnapshot>& all, const QList<NodeSnapshot>& visible, const QSet<QString>& expanded);

  NodeCard* card(const QString& sid) const { return m_cards.value(sid); }
  int cardCount() const { return int(m_cards.size()); }
  const QStringList& order() const { return m_order; }
  int columns() const { return nodeGridColumns(width()); }
  // How many times the cards were laid out (the layout is meant to be rare).
  int layoutCount() const { return m_layouts; }
  // Cards currently shown (those in or near the viewport).
  int shownCount() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 Q_SIGNALS:
  void toggleRequested(const QString& sid);
  void openRequested(const QString& sid);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Card rectangles for a width, in m_order's order, and the total height.
  int place(int width, QList<QRect>* rects) const;
  void relayout();
  // Shows the cards in or near the viewport and hides the others.
  void updateWindow();
  QRect visibleArea() const;
  bool placed(const NodeCard* card) const;
  void park(NodeCard* card);
  void unpark(NodeCard* card, const QRect& rect);

  QHash<QString, NodeCard*> m_cards;
  QStringList m_order;
  QList<QRect> m_rects;  // where m_order's cards go at the present width
  QPointer<QWidget> m_viewport;
  std::unique_ptr<QWidget> m_parking;  // never shown: holds the cards away from the viewport
  int m_layouts = 0;
  mutable int m_hfwWidth = -1;
  mutable int m_hfwHeight = 0;
};
