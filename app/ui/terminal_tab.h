#pragma once

#include "terminal/terminal_node_groups.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <utility>
#include <vector>

class NodeStore;
class PanelSession;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QAbstractButton;
class ShownRefresh;
class SshHintsCache;
class TextField;

namespace terminal_tab {
class NodeTile;
class TileList;
}  // namespace terminal_tab

// The terminal tab of the shell: every node of the store, narrowed by a name search, in the groups
// "可连接", "检测中", "未配置 SSH" and "离线" by the panel's SSH readiness check, laid out one tile per
// row below 700 px and in two to four columns above. A ready node opens its terminal page; an
// unconfigured one says what is missing; a failed check is retried by a click. The refresh action
// (and F5) checks every online node again. A read-only connection sees only a notice. It borrows the
// store and the session and starts, stops or disposes neither.
//
// Only the nodes in or near the viewport have a tile. While the tab is not shown it follows nothing
// but the set of online nodes (whose checks go on), and catches up when shown; answers of the checks
// are taken at most once per frame.
class TerminalTab : public QWidget {
  Q_OBJECT
 public:
  TerminalTab(NodeStore& store, PanelSession& session, QWidget* parent = nullptr);
  ~TerminalTab() override;

  static constexpr int gridSpacing = 12;
  // Tiles per row for the width available to a group.
  static int columnsFor(int width);

  SshHintsCache* cache() const { return m_cache; }
  int columns() const;
  // Checks every online node again; ends when all those checks have ended.
  QCoro::Task<> refresh();
  // The groups as shown now.
  QList<TerminalNodeSection> sections() const;

 private:
  void bindCache();
  void loadHints();
  void storeChanged();
  // What changed while the tab is shown: the groups anew when the nodes, their order, their online
  // flags, the answers of the checks or the connection changed, else only new names.
  void updateShown();
  void followNames();
  void takeAnswers();
  void rebuild();
  void activate(const QString& sid);
  QStringList onlineSids() const;

  QPointer<NodeStore> m_store;
  QPointer<PanelSession> m_session;
  QPointer<SshHintsCache> m_cache;
  QStackedWidget* m_stack = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_content = nullptr;
  TextField* m_search = nullptr;
  QAbstractButton* m_refresh = nullptr;
  QLabel* m_empty = nullptr;
  terminal_tab::TileList* m_list = nullptr;
  // The shown nodes of each group (in TerminalNodeGroup's order), in the store's order.
  std::array<QList<TerminalNodeEntry>, 4> m_groups;
  // Where each of the store's nodes stands (group, index in it), or -1 when the search hides it.
  std::vector<std::pair<int, int>> m_where;
  QHash<QString, int> m_placeOf;  // sid -> place in the store's list, for answers of the checks
  QSet<QString> m_answered;       // sids whose check changed since the tab last looked
  int m_answers = 0;
  int m_cacheChanges = 0;
  quint64 m_shownRevision = 0;  // the store's list revision m_shown was made from
  quint64 m_hintsRevision = 0;  // the one the checks were last asked for
  bool m_built = false;
  bool m_rebuildWanted = false;
  ShownRefresh* m_updates = nullptr;
  QTimer* m_hintsTimer = nullptr;   // gathers answers of the checks into one rebuild per frame
  QTimer* m_checksTimer = nullptr;  // asks for the checks of a changed node list, a little later
  bool m_refreshing = false;
};
