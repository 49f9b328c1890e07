#pragma once

#include "nodes/node_snapshot.h"
#include "nodes/node_sort_config.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Orders nodes for the node list: online nodes before offline ones whatever the key, then the key in
// the chosen direction, then the higher "top", then the sid. The order is total (sids are unique), so
// it is a strict weak ordering that any sort can use, and the result does not depend on stability.
class NodeSorter {
 public:
  NodeSorter() = delete;

  // Negative when lhs comes first, positive when rhs does, 0 only for the same sid. Expiry day counts
  // are taken at nowMs (the present when not given); one sort must use one instant throughout.
  static int compare(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortConfig config);
  static int compare(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortConfig config, qint64 nowMs);

  // The ascending comparison of the type's key alone (negative, 0 or positive).
  static int primary(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortType type, qint64 nowMs);

  // The sids of the snapshots in sorted order; the input is left as it is.
  static QStringList orderedSids(const QList<NodeSnapshot>& snapshots, NodeSortConfig config);
  static QStringList orderedSids(const QList<NodeSnapshot>& snapshots, NodeSortConfig config, qint64 nowMs);
  // The snapshots themselves in that order.
  static QList<NodeSnapshot> ordered(const QList<NodeSnapshot>& snapshots, NodeSortConfig config, qint64 nowMs);

  // The given order with online nodes first and offline ones after, each in the given order; sids
  // without a snapshot are dropped.
  static QStringList offlineLast(const QStringList& order, const QHash<QString, NodeSnapshot>& snapshots);

  // a.toLower() against b.toLower() in code-unit order, without building either text.
  static int compareLowerCase(QStringView a, QStringView b);
};
