/*
 * Compares NodeSnapshots for the node list and builds sorted sid or snapshot lists from that
 * comparison. compare puts online nodes first, then applies primary's key, negated when
 * descending, then the higher top, then the sid. primary's keys treat a missing optional value as
 * 0. Sorting runs over pointers into the caller's list, so snapshots are not copied during the
 * sort, and that list must stay unchanged until the result is built. compareLowerCase streams
 * lower-cased UTF-16 units through LowerCaseUnits instead of building lowered strings.
 */
#include "nodes/node_sorter.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// NaN (which the mapper never produces) counts as the lowest value, so the order stays consistent.
int compareDoubles(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  // Worked: (NaN, 3) gives 0 - 1 = -1, so NaN sorts below; two NaNs compare equal.
  if (aNan || bNan) return int(bNan) - int(aNan);
  // The difference of two bools gives -1, 0 or 1 without subtracting the values, so no overflow or
  // rounding is involved.
  return int(a > b) - int(a < b);
}

template <typename T>
int compareValues(T a, T b) {
  return int(a > b) - int(a < b);
}

// A total of 0 or below counts as 0%. Worked: 40 used of 200 gives 20.
double diskPercent(const NodeSnapshot& s) { return s.diskTotal() > 0 ? s.diskUsed() / s.diskTotal() * 100.0 : 0.0; }

// The UTF-16 code units of text.toLower(), one at a time.
class LowerCaseUnits {
 public:
  explicit LowerCaseUnits(QStringView text) : m_text(text) {}

  // Returns false only when the text is exhausted and no pending unit remains; a character that
  // lowers to two units hands them out one per call.
  bool next(char16_t& unit) {
    if (m_pendingAt < m_pendingCount) {
      unit = m_pending[m_pendingAt++];
      return true;
    }
    if (m_at >= m_text.size()) return false;
    const char16_t c = m_text[m_at++].unicode();
    // ASCII fast path: only A..Z change, by adding 32.
    if (c < 0x80) {
      unit = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
      return true;
    }
    char32_t cp = c;
    // An unpaired surrogate is not combined and is lowered as the lone unit it is.
    if (QChar::isHighSurrogate(c) && m_at < m_text.size() && m_text[m_at].isLowSurrogate())
      cp = QChar::surrogateToUcs4(c, m_text[m_at++].unicode());
    m_pendingAt = 0;
    if (cp == 0x130) {
      // The one unconditional lower-case mapping to two characters: "İ" becomes "i" and a combining dot.
      m_pending[0] = u'i';
      m_pending[1] = u'\u0307';
      m_pendingCount = 2;
    } else {
      cp = QChar::toLower(cp);
      // A lower-case form outside the BMP is handed out as a surrogate pair.
      if (QChar::requiresSurrogates(cp)) {
        m_pending[0] = QChar::highSurrogate(cp);
        m_pending[1] = QChar::lowSurrogate(cp);
        m_pendingCount = 2;
      } else {
        m_pending[0] = char16_t(cp);
        m_pendingCount = 1;
      }
    }
    unit = m_pending[m_pendingAt++];
    return true;
  }

 private:
  QStringView m_text;
  // Index of the next unread unit of m_text.
  qsizetype m_at = 0;
  // The units of the character being handed out; m_pendingAt is the next one to return,
  // m_pendingCount how many there are.
  char16_t m_pending[2] = {};
  int m_pendingCount = 0;
  int m_pendingAt = 0;
};

}  // namespace

int NodeSorter::compareLowerCase(QStringView a, QStringView b) {
  LowerCaseUnits left(a);
  LowerCaseUnits right(b);
  for (;;) {
    char16_t l = 0;
    char16_t r = 0;
    const bool hasLeft = left.next(l);
    const bool hasRight = right.next(r);
    // The text that ends first sorts first: "ab" against "abc" gives 1 - 0... rather 0 - 1 = -1;
    // both ended gives 0.
    if (!hasLeft || !hasRight) return int(hasLeft) - int(hasRight);
    // Raw code units, not locale order: "é" (0xE9) sorts after "z" (0x7A).
    if (l != r) return l < r ? -1 : 1;
  }
}

int NodeSorter::primary(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortType type, qint64 nowMs) {
  switch (type) {
    case NodeSortType::byDefault: return compareValues(lhs.top(), rhs.top());
    case NodeSortType::name: return compareLowerCase(lhs.name(), rhs.name());
    case NodeSortType::totalTraffic:
      // A node without a traffic reading sorts as having used 0 bytes.
      return compareDoubles(lhs.trafficUsed().value_or(0), rhs.trafficUsed().value_or(0));
    // Both sides use the same nowMs, so expiry day counts are consistent within one comparison.
    case NodeSortType::expiration: return compareValues(lhs.sortDaysUntilExpiry(nowMs), rhs.sortDaysUntilExpiry(nowMs));
    case NodeSortType::uptime: return compareDoubles(lhs.uptimeSeconds().value_or(0), rhs.uptimeSeconds().value_or(0));
    case NodeSortType::cpu: return compareDoubles(lhs.cpuPercent(), rhs.cpuPercent());
    case NodeSortType::memory: return compareDoubles(lhs.memoryPercent(), rhs.memoryPercent());
    case NodeSortType::disk: return compareDoubles(diskPercent(lhs), diskPercent(rhs));
    case NodeSortType::download: return compareDoubles(lhs.netInRate(), rhs.netInRate());
    case NodeSortType::upload: return compareDoubles(lhs.netOutRate(), rhs.netOutRate());
  }
  // Reached only for a value outside the enum; it yields 0, leaving the order to the tie-breaks.
  return 0;
}

int NodeSorter::compare(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortConfig config) {
  return compare(lhs, rhs, config, QDateTime::currentMSecsSinceEpoch());
}

// The default order is also written out in NodeStore::sortAll (its packed keys, node_store.cpp): a change
// here is made there too; tests/nodes/test_node_store.cpp `defaultSortBreaksTiesAsTheSorter` holds the
// two equal.
int NodeSorter::compare(const NodeSnapshot& lhs, const NodeSnapshot& rhs, NodeSortConfig config, qint64 nowMs) {
  // Applied before the direction, so offline nodes stay last in both ascending and descending
  // order.
  if (lhs.online() != rhs.online()) return lhs.online() ? -1 : 1;
  // Worked: cpu descending, 30 against 80, primary gives -1 and this returns 1, so the 80% node
  // comes first.
  if (const int p = primary(lhs, rhs, config.type, nowMs); p != 0) return config.ascending ? p : -p;
  if (lhs.top() != rhs.top()) return lhs.top() > rhs.top() ? -1 : 1;
  // Final tie-break in case-sensitive code-unit order of the sids.
  return QString::compare(lhs.sid(), rhs.sid());
}

QStringList NodeSorter::orderedSids(const QList<NodeSnapshot>& snapshots, NodeSortConfig config) {
  // The present is read once, so every comparison in this sort shares one instant.
  return orderedSids(snapshots, config, QDateTime::currentMSecsSinceEpoch());
}

namespace {
std::vector<const NodeSnapshot*> sortedPointers(const QList<NodeSnapshot>& snapshots, NodeSortConfig config,
                                                qint64 nowMs) {
  std::vector<const NodeSnapshot*> order;
  order.reserve(size_t(snapshots.size()));
  for (const NodeSnapshot& s : snapshots) order.push_back(&s);
  // config and nowMs are captured once, so expiry keys cannot shift between comparisons of one
  // sort.
  std::sort(order.begin(), order.end(), [&](const NodeSnapshot* a, const NodeSnapshot* b) {
    return NodeSorter::compare(*a, *b, config, nowMs) < 0;
  });
  return order;
}
}  // namespace

QStringList NodeSorter::orderedSids(const QList<NodeSnapshot>& snapshots, NodeSortConfig config, qint64 nowMs) {
  QStringList sids;
  sids.reserve(snapshots.size());
  for (const NodeSnapshot* s : sortedPointers(snapshots, config, nowMs)) sids.append(s->sid());
  return sids;
}

QList<NodeSnapshot> NodeSorter::ordered(const QList<NodeSnapshot>& snapshots, NodeSortConfig config, qint64 nowMs) {
  QList<NodeSnapshot> list;
  list.reserve(snapshots.size());
  for (const NodeSnapshot* s : sortedPointers(snapshots, config, nowMs)) list.append(*s);
  return list;
}

QStringList NodeSorter::offlineLast(const QStringList& order, const QHash<QString, NodeSnapshot>& snapshots) {
  QStringList online;
  QStringList offline;
  for (const QString& sid : order) {
    const auto it = snapshots.constFind(sid);
    // Sids with no snapshot are dropped rather than placed in either list.
    if (it == snapshots.constEnd()) continue;
    (it->online() ? online : offline).append(sid);
  }
  // Online sids in their given order, followed by the offline ones in theirs.
  online.append(offline);
  return online;
}
