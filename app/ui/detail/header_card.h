#pragma once

#include "nodes/node_snapshot.h"
#include "ui/detail/detail_card.h"
#include "ui/detail/node_detail_figures.h"

#include <QDateTime>
#include <QList>

class FlowLayout;
class QLabel;
class StatusDot;

namespace node_detail {

class ChipView;
class ElidedLabel;

// The page's header: the node's health dot, its flag and name, and chips with its facts, wrapped onto
// as many lines as the width needs.
class HeaderCard : public Card {
 public:
  explicit HeaderCard(QWidget* parent);
  void set(const NodeSnapshot& node, const QDateTime& now);
  QList<detail_figures::Chip> chips() const;

 private:
  StatusDot* m_dot;
  QLabel* m_flag;
  ElidedLabel* m_name;
  FlowLayout* m_flow;
  QList<ChipView*> m_chips;
};

}  // namespace node_detail
