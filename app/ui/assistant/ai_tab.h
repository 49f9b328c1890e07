#pragma once

#include "ai/ai_models.h"
#include "ai/global_ai_controller.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AiComposer;
class AiConversationEntries;
class AiMessageList;
class PanelSession;
class QLabel;
class QProgressBar;
class QStackedLayout;
class QToolButton;
class QWindow;
class TextButton;
class ToggleSwitch;

namespace ai_tab {
class ConversationButton;
class MessageColumn;
}  // namespace ai_tab

// The assistant's page of the shell. It offers the assistant only to a connection with full access
// outside demonstration mode (a notice otherwise), owns one controller per connection identity and
// access (rebuilt, with its requests and follow ended, whenever either changes) and shows its
// conversation: the header with the conversation button and the YOLO switch, status rows, the message
// list (the history and the current turn with their cards and approvals: AiConversationEntries in an
// AiMessageList) and the composer. The list stays at the newest content while the user is within 80 px
// of its end. The window minimised or hidden pauses the controller's follow and shown again resumes it;
// the tab hidden within the shell puts the mode back to "ask".
class AiTab : public QWidget {
  Q_OBJECT
 public:
  static constexpr int columnWidth = 760;  // the conversation column from `columnFrom` on
  static constexpr int columnFrom = 840;

  // Builds the controller for the session; `isAvailable` answers the access rule afresh.
  using ControllerFactory =
      std::function<std::unique_ptr<GlobalAiController>(PanelSession& session, std::function<bool()> isAvailable)>;

  explicit AiTab(PanelSession& session, ControllerFactory factory = {}, QWidget* parent = nullptr);
  ~AiTab() override;

  // The assistant may be used: connected, not read-only and with full access.
  bool allowed() const;
  GlobalAiController* controller() const { return m_controller; }
  bool followsLatest() const;
  // The keys of the message list's entries, top to bottom.
  QStringList entryKeys() const;
  QWidget* entry(const QString& key) const;

  // The conversation sheet over the window, for `controller`; done when it closes (and any dialog it led
  // to has been answered).
  QCoro::Task<> conversations(QPointer<GlobalAiController> controller);
  QCoro::Task<> rename(QPointer<GlobalAiController> controller, AiConversation conversation);
  QCoro::Task<> remove(QPointer<GlobalAiController> controller, AiConversation conversation);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sessionChanged();
  void dropController();
  void changed();
  void rebuild();
  void updateHeader();
  void updateStatus();
  void updateInput();
  void send();
  void followWindow();
  void showOlder();
  QString bindingKey() const;

  QPointer<PanelSession> m_session;
  ControllerFactory m_factory;
  QPointer<GlobalAiController> m_controller;
  std::optional<QString> m_bindingKey;
  std::optional<QString> m_seenConversationId;
  std::unique_ptr<AiConversationEntries> m_entries;  // the entries of the controller's conversation
  bool m_olderScheduled = false;

  QStackedLayout* m_pages = nullptr;
  QLabel* m_notice = nullptr;
  QWidget* m_unavailable = nullptr;
  ai_tab::MessageColumn* m_column = nullptr;
  ai_tab::ConversationButton* m_conversationButton = nullptr;
  QWidget* m_yolo = nullptr;
  ToggleSwitch* m_yoloSwitch = nullptr;
  QLabel* m_running = nullptr;
  QWidget* m_errorRow = nullptr;
  QLabel* m_errorText = nullptr;
  TextButton* m_errorAction = nullptr;
  QLabel* m_reconnecting = nullptr;
  QProgressBar* m_progress = nullptr;
  AiMessageList* m_list = nullptr;
  AiComposer* m_composer = nullptr;
  QToolButton* m_action = nullptr;
  std::optional<bool> m_actionStops;  // the button is the stop button (nothing before the first update)
  bool m_refocusComposer = false;     // the composer had the focus when it was disabled

  QPointer<QWindow> m_window;
  bool m_windowHidden = false;
};
