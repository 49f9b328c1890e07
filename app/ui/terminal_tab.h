#pragma once

#include "terminal/terminal_node_groups.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>

class NodeStore;
class PanelSession;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SshHintsCache;
class TextField;

namespace terminal_tab_detail {
class NodeTile;
class Section;
}  // namespace terminal_tab_detail

// The terminal tab of the shell: every node of the store, narrowed by a name search, in the groups
// "可连接", "检测中", "未配置 SSH" and "离线" by the panel's SSH readiness check, laid out one tile per
// row below 700 px and in two to four columns above. A ready node opens its terminal page; an
// unconfigured one says what is missing; a failed check is retried by a click. The refresh action
// (and F5) checks every online node again. A read-only connection sees only a notice. It borrows the
// store and the session and starts, stops or disposes neither.
class TerminalTab : public QWidget {
  Q_OBJECT
 public:
  TerminalTab(NodeStore& store, PanelSession& session, QWidget* parent = nullptr);
  ~TerminalTab() override;

  static constexpr int gridSpacing = 12;
  // Tiles per row for the width available to a group.
  static int columnsFor(int width);

  SshHintsCache* cache() const { return m_cache; }
  int columns() const { return m_columns; }
  // Checks every online node again; ends when all those checks have ended.
  QCoro::Task<> refresh();
  // The groups as shown now.
  const QList<TerminalNodeSection>& sections() const { return m_shown; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bindCache();
  void loadHints();
  void rebuild();
  void layoutTiles();
  void activate(const QString& sid);
  QStringList onlineSids() const;

  QPointer<NodeStore> m_store;
  QPointer<PanelSession> m_session;
  QPointer<SshHintsCache> m_cache;
  QStackedWidget* m_stack = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_content = nullptr;
  TextField* m_search = nullptr;
  QToolButton* m_refresh = nullptr;
  QLabel* m_empty = nullptr;
  std::array<terminal_tab_detail::Section*, 4> m_sections{};
  QHash<QString, terminal_tab_detail::NodeTile*> m_tiles;
  QList<TerminalNodeSection> m_shown;
  int m_columns = 1;
  bool m_refreshing = false;
};
