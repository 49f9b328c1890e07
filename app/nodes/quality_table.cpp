/*
 * Decides when to ask the panel again for network quality, and attaches the answered qualities to
 * snapshots. due compares the latest nodes with the last answer's sids, first place by place and
 * then as a set. answered and failed set the answer time and clear the in-flight flag. attach
 * copies the list only from the first node whose quality differs.
 */
#include "nodes/quality_table.h"

#include <utility>

bool QualityTable::due(const QList<NodeSnapshot>& latest, qint64 nowMs) const {
  if (latest.isEmpty() || m_fetching) return false;
  // Ask when there is no answer yet, or the last one is at least 300 s old.
  if (!m_answeredAt || nowMs - *m_answeredAt >= qint64(refreshInterval.count()) * 1000) return true;
  // Distinct sids: equal sizes and containment mean equal sets.
  if (latest.size() != m_sids.size()) return true;
  // Frames name their nodes in the order of the one the request was made for: compared in place, the
  // usual case needs no lookup.
  if (latest.size() == m_order.size()) {
    qsizetype i = 0;
    while (i < latest.size() && latest[i].sid() == m_order[i]) ++i;
    // The same sids in the same places mean the same set, so no request is needed.
    if (i == latest.size()) return false;
  }
  for (const NodeSnapshot& snapshot : latest) {
    if (!m_sids.contains(snapshot.sid())) return true;
  }
  return false;
}

void QualityTable::answered(QHash<QString, NetworkQuality> quality, const QList<QString>& ids, qint64 nowMs) {
  m_quality = std::move(quality);
  ++m_version;
  m_sids = QSet<QString>(ids.cbegin(), ids.cend());
  m_order = ids;
  m_answeredAt = nowMs;
  m_fetching = false;
}

void QualityTable::failed(qint64 nowMs) {
  // Moves the answer time back by 270 s, so the 300 s interval runs out 30 s from now: a failure
  // at t makes due true again at t + 30 s.
  m_answeredAt = nowMs - qint64(refreshInterval.count() - retryDelay.count()) * 1000;
  m_fetching = false;
}

QList<NodeSnapshot> QualityTable::attach(const QList<NodeSnapshot>& nodes) const {
  const auto wanted = [this](const NodeSnapshot& snapshot) -> std::optional<NetworkQuality> {
    // With an empty table every node should carry no quality, and the lookups are skipped.
    if (m_quality.isEmpty()) return std::nullopt;
    const auto it = m_quality.constFind(snapshot.sid());
    return it == m_quality.cend() ? std::nullopt : std::optional<NetworkQuality>(*it);
  };
  // Leading nodes that already carry the wanted quality are shared into the result; when none
  // differs, the input list itself is returned.
  qsizetype first = 0;
  while (first < nodes.size() && nodes[first].quality() == wanted(nodes[first])) ++first;
  if (first == nodes.size()) return nodes;
  QList<NodeSnapshot> out;
  out.reserve(nodes.size());
  out.append(nodes.first(first));
  for (qsizetype i = first; i < nodes.size(); ++i) {
    std::optional<NetworkQuality> q = wanted(nodes[i]);
    out.append(nodes[i].quality() == q ? nodes[i] : nodes[i].withQuality(std::move(q)));
  }
  return out;
}
