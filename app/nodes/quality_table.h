#pragma once

#include "nodes/node_snapshot.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

// The network quality of each node, as the panel's batch request last answered it, and when to ask
// again: at once when the set of nodes changes, `refreshInterval` after the last answer, `retryDelay`
// after a failure; never while a request is out.
class QualityTable {
 public:
  static constexpr std::chrono::seconds refreshInterval{300};
  static constexpr std::chrono::seconds retryDelay{30};

  const QHash<QString, NetworkQuality>& qualities() const { return m_quality; }
  // Counts the changes of the table: snapshots mapped with an older table need it attached again.
  quint64 version() const { return m_version; }
  bool isFetching() const { return m_fetching; }

  // Whether to ask now for the nodes of `latest` (their sids are distinct: members of one object).
  bool due(const QList<NodeSnapshot>& latest, qint64 nowMs) const;
  // A request is out.
  void fetching() { m_fetching = true; }
  // The answer for the nodes `ids`.
  void answered(QHash<QString, NetworkQuality> quality, const QList<QString>& ids, qint64 nowMs);
  // The request failed; it is asked again after the retry delay.
  void failed(qint64 nowMs);
  // The request was dropped (its connection went): nothing changes but that none is out.
  void dropped() { m_fetching = false; }

  // `nodes` with the table's quality attached: each its own, or none where the table has none. Nodes
  // may carry one already (a frame is mapped with the table of its time); the list is copied only
  // for a change.
  QList<NodeSnapshot> attach(const QList<NodeSnapshot>& nodes) const;

 private:
  QHash<QString, NetworkQuality> m_quality;
  quint64 m_version = 0;
  QSet<QString> m_sids;                // the nodes of the last answer
  QList<QString> m_order;              // the same, in the order they were asked for
  std::optional<qint64> m_answeredAt;  // epoch milliseconds; moved back after a failure
  bool m_fetching = false;
};
