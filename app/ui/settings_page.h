#pragma once

#include "ui/widgets/modal_dialog.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class NodeStore;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SessionController;
class ToggleSwitch;

// The settings tab: the current connection with sign-out (or leaving demonstration mode), the note on
// system notifications, the realtime-sort switch and the client's version. Rebuilds in place whenever
// the session or the node store notifies.
class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  SettingsPage(SessionController* session, NodeStore* store, QWidget* parent = nullptr);

  // The sign-out confirmation while it is open.
  ModalDialog* confirmation() const {
    return m_confirmation && !m_confirmation->isFinished() ? m_confirmation.data() : nullptr;
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void signOutPressed();
  void confirmSignOut();

  QPointer<SessionController> m_session;
  QPointer<NodeStore> m_store;
  std::optional<QString> m_version;
  bool m_started = false;

  QWidget* m_connectionSection = nullptr;
  QLabel* m_panelValue = nullptr;
  QLabel* m_methodValue = nullptr;
  QLabel* m_whoTitle = nullptr;
  QLabel* m_whoValue = nullptr;
  QWidget* m_scopeRow = nullptr;
  QWidget* m_scopeDivider = nullptr;
  QLabel* m_scopeValue = nullptr;
  QPushButton* m_signOut = nullptr;
  ToggleSwitch* m_realtime = nullptr;
  QLabel* m_versionTitle = nullptr;
  QPointer<ModalDialog> m_confirmation;
};
