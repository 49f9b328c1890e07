#pragma once

#include "nodes/node_snapshot.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class IpSection;
class IpTabController;
class NodeDetailState;
class NodeStore;
class PanelSession;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SegmentedControl;

// The page's own views (ui/detail/).
namespace node_detail {
class ElidedLabel;
class HeaderCard;
class NetworkSection;
class StatusSection;
}  // namespace node_detail

// The full-screen page of one server: an app bar (name, terminal and refresh actions), a header card
// with the node's state and facts, a picker of three sections (status, network quality, IP) and the
// chosen section. It follows the store: every notification updates the widgets in place from the
// newest snapshot, so scroll position and chart selections stay. History is loaded on demand and kept
// until the page closes. The store and the session are borrowed: when either goes away the page
// shows what is left of them (no node, not connected) and stays usable until it is popped.
class NodeDetailPage : public QWidget {
  Q_OBJECT

 public:
  enum class Section { status, network, ip };

  NodeDetailPage(QString sid, NodeStore& store, PanelSession& session, QWidget* parent = nullptr);
  ~NodeDetailPage() override;

  const QString& sid() const { return m_sid; }
  Section section() const { return m_section; }
  void selectSection(Section section);
  // The app bar's refresh action (also F5): reloads what the shown section displays, forced.
  void refresh();
  NodeDetailState& state() const { return *m_state; }
  // The app bar's title: the node's name, or "节点详情" without a node.
  QString titleText() const;

 private:
  void showLatest();
  void updateAppBar(const std::optional<NodeSnapshot>& node);
  void updateSection(const NodeSnapshot& node);
  void scheduleUpdate();

  const QString m_sid;
  QPointer<NodeStore> m_store;
  QPointer<PanelSession> m_session;
  NodeDetailState* m_state = nullptr;
  Section m_section = Section::status;
  bool m_updateQueued = false;

  node_detail::ElidedLabel* m_title = nullptr;
  QToolButton* m_terminal = nullptr;
  QToolButton* m_refresh = nullptr;
  QStackedWidget* m_body = nullptr;
  QLabel* m_missing = nullptr;
  QScrollArea* m_scroll = nullptr;
  node_detail::HeaderCard* m_header = nullptr;
  SegmentedControl* m_picker = nullptr;
  node_detail::StatusSection* m_status = nullptr;
  node_detail::NetworkSection* m_network = nullptr;
  IpTabController* m_ipTab = nullptr;  // the page's; disposed when the page closes
  IpSection* m_ip = nullptr;
};
