#pragma once

#include "nodes/node_snapshot.h"
#include "ui/home/alert_carousel.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class NodeGrid;
class NodeStore;
class PanelSession;
class QAction;
class QLabel;
class PopupMenu;
class QScrollArea;
class ShownRefresh;
class TextField;
class TickSource;

// The page's own small views (ui/home/).
namespace home_page {
class GroupTabs;
class RoundButton;
class SkeletonList;
class SummaryLine;
}  // namespace home_page

struct HomePageOptions {
  // Ticks of the alert banner; real timers when null.
  TickSource* ticks = nullptr;
};

// The servers tab: the connection's nodes as cards, with a summary line, the alert banner, a search
// field, group tabs, expand-all, the sort menu and a re-sort button, and the billing entry for
// connections with full access. Borrows the session and the store, and follows the store's changes by
// updating its widgets in place: one card per node, laid out again only when the order, the set shown
// or the width changes, and a search field that keeps its focus and cursor while the store notifies.
class HomePage : public QWidget {
  Q_OBJECT
 public:
  HomePage(PanelSession& session, NodeStore& store, HomePageOptions options = {}, QWidget* parent = nullptr);
  ~HomePage() override;

  const QSet<QString>& expanded() const { return m_expanded; }
  NodeGrid* grid() const { return m_grid; }
  AlertCarousel* carousel() const { return m_carousel; }
  // The summary line as text (without its colours).
  QString summaryText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshSortMenu();
  // Holds the list the grid or the banner was given, and lets go of the one before (on a pool thread
  // when it held the last references).
  void hold(QList<NodeSnapshot>& held, const QList<NodeSnapshot>& shown);
  void relayoutContent();
  void toggle(const QString& sid);
  void toggleAll();
  void openNode(const QString& sid);
  void openBilling();

  QPointer<PanelSession> m_session;
  QPointer<NodeStore> m_store;
  TickSource* m_ticks;
  QSet<QString> m_expanded;
  // The lists the grid and the banner were last given, also held here, so that they are let go of off
  // the UI thread.
  QList<NodeSnapshot> m_shownNodes;
  QList<NodeSnapshot> m_shownAlerts;
  ShownRefresh* m_updates = nullptr;

  QScrollArea* m_scroll = nullptr;
  QWidget* m_content = nullptr;
  home_page::SummaryLine* m_summary = nullptr;
  QWidget* m_billing = nullptr;
  QLabel* m_readonlyHint = nullptr;
  TextField* m_search = nullptr;
  QAction* m_clearSearch = nullptr;
  AlertCarousel* m_carousel = nullptr;
  QWidget* m_groupRow = nullptr;
  home_page::GroupTabs* m_groups = nullptr;
  home_page::RoundButton* m_expandAll = nullptr;
  home_page::RoundButton* m_sortButton = nullptr;
  home_page::RoundButton* m_resort = nullptr;
  PopupMenu* m_sortMenu = nullptr;
  QList<QAction*> m_sortActions;
  QAction* m_realtimeAction = nullptr;
  home_page::SkeletonList* m_skeleton = nullptr;
  NodeGrid* m_grid = nullptr;
  QLabel* m_empty = nullptr;
};
