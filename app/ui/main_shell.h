#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class InboxStore;
class Navigator;
class NodeStore;
class QLabel;
class QStackedWidget;
class QWindow;
class SessionController;

namespace main_shell {
class NavBar;
}

// The frame of the connected client: the five tabs (servers, terminal, assistant, notifications,
// settings) built at once and kept alive in a stack, a side rail from 840 px or a bottom bar below, the
// unread badge and the demonstration banner. It owns the connection's node and inbox stores: starts them
// when first shown, stops the node store while the window is minimised or hidden, and disposes both
// with itself. Pages pushed on its navigator go with it.
class MainShell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int railWidthFrom = 840;
  static constexpr int notificationsIndex = 3;

  explicit MainShell(SessionController* session, QWidget* parent = nullptr);
  ~MainShell() override;

  // The badge's label for an unread count: empty (hidden) at 0, the number below 100, "99+" from 100.
  static QString badgeText(int unread);

  int currentIndex() const { return m_index; }
  // Chooses a tab; entering the notifications tab from another one refreshes the inbox.
  void select(int index);
  QWidget* page(int index) const;
  bool usesRail() const { return m_rail; }
  Navigator* navigator() const { return m_navigator; }
  NodeStore* nodeStore() const { return m_nodes.get(); }
  InboxStore* inboxStore() const { return m_inbox.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void applyWidth(int width);
  void followWindow();

  QPointer<SessionController> m_session;
  std::unique_ptr<NodeStore> m_nodes;
  std::unique_ptr<InboxStore> m_inbox;
  Navigator* m_navigator = nullptr;
  QStackedWidget* m_stack = nullptr;
  QLabel* m_banner = nullptr;
  main_shell::NavBar* m_sideBar = nullptr;
  QWidget* m_sideDivider = nullptr;
  main_shell::NavBar* m_bottomBar = nullptr;
  QPointer<QWindow> m_window;  // the top-level window whose visibility pauses the node store
  int m_index = 0;
  bool m_rail = false;
  bool m_started = false;
  bool m_hidden = false;
};
