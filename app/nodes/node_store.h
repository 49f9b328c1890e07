#pragma once

#include "core/panel_clock.h"
#include "nodes/node_snapshot.h"
#include "nodes/node_sort_config.h"
#include "nodes/node_trend.h"
#include "nodes/realtime_source.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PanelSession;
class QSettings;

struct NodeStoreOptions {
  // Defaults to the system clock.
  PanelClock* clock = nullptr;
  // The preferences store; defaults to QSettings("Quorvik", "Quorvik").
  std::function<std::unique_ptr<QSettings>()> settings;
};

// The observable store of one connection's nodes: the latest snapshot and a rolling trend per node in
// display order, the group and search filter, the sort preference (kept in the preferences store
// under "quorvik.sort.type", ".asc" and ".realtime") and the link state and last error of its live
// source. `changed` is emitted on every change a view shows.
//
// Display order: sorted in full by the current sort at the first update, on every update while the
// link is not live, on every update while realtime sort is on, and when the user picks a sort or asks
// for a re-sort. Otherwise nodes keep their places and only a change of the online flag moves a node
// (online nodes always come first); new nodes join the end of their online or offline run.
//
// Lives on the UI thread, as its listeners do; the snapshots an update replaces are freed on a pool
// thread (RealtimeSource::discardLater).
class NodeStore : public QObject {
  Q_OBJECT

 public:
  // Creates the source; loads the sort preference at a later turn of the event loop.
  explicit NodeStore(PanelSession& session, NodeStoreOptions options = {}, QObject* parent = nullptr);
  ~NodeStore() override;

  void start();
  void stop();
  // Stops the source; no notification follows.
  void dispose();

  // Every node in display order; a new list each time.
  QList<NodeSnapshot> nodes() const;
  // `nodes` in the selected group whose name, a tag or the group contains the trimmed search text,
  // ignoring case.
  QList<NodeSnapshot> visibleNodes() const;
  // `nodes` whose health is alert, in display order.
  QList<NodeSnapshot> alertNodes() const;
  // Online nodes over all nodes (the filter does not apply).
  int onlineCount() const;
  // Each group name once, in the order of its first node under the default sort.
  QStringList groups() const;
  // Changes whenever the visible nodes or their order change, and only then: a view that shows them
  // in place needs no new layout while it stays the same.
  quint64 visibleRevision() const;
  // Changes whenever `nodes` changes its order or its set of nodes, or a node goes online or offline.
  quint64 listRevision() const { return m_listRevision; }
  std::optional<NodeSnapshot> node(const QString& sid) const;
  // The node's trend, kept up to date while the node stays; null for an unknown sid.
  std::shared_ptr<const NodeTrend> trend(const QString& sid) const;

  bool loaded() const { return m_loaded; }
  LinkState linkState() const { return m_linkState; }
  const std::optional<QString>& lastError() const { return m_lastError; }
  const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
  const QString& search() const { return m_search; }
  const std::optional<QString>& selectedGroup() const { return m_selectedGroup; }
  NodeSortConfig sort() const { return m_sort; }
  bool realtimeSort() const { return m_realtimeSort; }

  // The same type flips the direction; a new type starts ascending for name and expiration, descending
  // otherwise. Re-sorts and saves the preference.
  void selectSort(NodeSortType type);
  // On re-sorts at once and on every update; off keeps the present order. Saves the preference.
  void setRealtimeSort(bool on);
  // Re-sorts by the current sort.
  void refreshOrder();
  // None for all groups.
  void selectGroup(std::optional<QString> group);
  // Kept as typed.
  void setSearch(QString text);

 Q_SIGNALS:
  void changed();

 private:
  void onError(const std::optional<QString>& text);
  void onState(LinkState state);
  void applyNodes(const QList<NodeSnapshot>& nodes);
  // Takes an update that names other nodes, or the same ones in other places, than the last one.
  void placeNodes(const QList<NodeSnapshot>& nodes, QList<NodeSnapshot>& replaced);
  void reorder();
  // Sorts every node by the chosen key into the order.
  void sortAll();
  void setOrder(std::vector<int> order);
  void loadPreferences();
  void savePreferences();
  void notify();
  void invalidate();

  NodeStoreOptions m_options;
  PanelClock* m_clock;
  std::unique_ptr<RealtimeSource> m_source;
  // One node of the last applied update. Frames name the same nodes in the same places, one after
  // another, so a node's slot is found by its place; the sids are hashed only when that changes.
  struct Slot {
    NodeSnapshot snapshot;
    std::shared_ptr<NodeTrend> trend;
  };
  std::vector<Slot> m_slots;    // the last update's nodes, in its order
  QHash<QString, int> m_index;  // sid -> slot
  std::vector<int> m_order;     // display order, as slots
  quint64 m_placement = 0;      // changes when the slots stand for other nodes
  quint64 m_listRevision = 0;
  bool m_groupsStale = true;  // a node's group, top, online flag or the set of nodes changed
  bool m_loaded = false;
  LinkState m_linkState = LinkState::stopped;
  std::optional<QString> m_lastError;
  std::optional<QDateTime> m_lastUpdated;
  QString m_search;
  std::optional<QString> m_selectedGroup;
  NodeSortConfig m_sort;
  bool m_realtimeSort = false;
  bool m_disposed = false;

  // Derived lists, computed at most once per change.
  struct Derived;
  mutable std::unique_ptr<Derived> m_derived;
  mutable std::optional<QStringList> m_groups;
  // The visible nodes as slots, and what they were computed from, for visibleRevision.
  mutable std::vector<int> m_visibleSlots;
  mutable quint64 m_visiblePlacement = 0;
  mutable quint64 m_visibleRevision = 0;
};
