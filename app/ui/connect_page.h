#pragma once

#include <QPointer>
#include <QWidget>

class FilledButton;
class QLabel;
class QScrollArea;
class QToolButton;
class ProgressRing;
class SegmentedControl;
class SessionController;
class TextArea;
class TextButton;
class TextField;
class ToggleSwitch;

namespace connect_page {
class ErrorNote;
class ExperienceEntry;
class SecurityNotes;
}  // namespace connect_page

// The screen that connects the client to a panel: account sign-in (with the two-factor step), pairing
// as a device, or the demonstration mode. It validates nothing: the typed texts go to the session
// unchanged, and the page follows the session's phase and error text.
class ConnectPage : public QWidget {
  Q_OBJECT
 public:
  enum class ConnectMode { account, pairing };

  explicit ConnectPage(SessionController* session, QWidget* parent = nullptr);

  ConnectMode mode() const { return m_mode; }

 private:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void build();
  void refresh();
  void setMode(ConnectMode mode);
  void submitAccount();
  void submitPairing();
  void submit();
  void verify();
  void back();
  void paste();
  void enterExperience();
  void dropFocus();
  QString pairingTrimmed() const;

  QPointer<SessionController> m_session;
  ConnectMode m_mode = ConnectMode::account;
  bool m_allowInsecure = false;
  bool m_showPassword = false;

  void fitColumn();
  bool m_fitQueued = false;

  QScrollArea* m_scroll = nullptr;
  QWidget* m_column = nullptr;
  QLabel* m_subtitle = nullptr;
  SegmentedControl* m_modeSwitch = nullptr;
  QWidget* m_formBox = nullptr;
  QLabel* m_pairingNote = nullptr;
  QWidget* m_pairingRow = nullptr;
  TextArea* m_pairing = nullptr;
  QToolButton* m_pasteButton = nullptr;
  TextField* m_address = nullptr;
  TextField* m_username = nullptr;
  QWidget* m_passwordBox = nullptr;
  TextField* m_password = nullptr;
  QToolButton* m_eyeButton = nullptr;
  connect_page::SecurityNotes* m_notes = nullptr;
  FilledButton* m_connectButton = nullptr;
  ProgressRing* m_connectRing = nullptr;
  QWidget* m_twoFactorBox = nullptr;
  TextField* m_code = nullptr;
  FilledButton* m_verifyButton = nullptr;
  TextButton* m_backButton = nullptr;
  connect_page::ErrorNote* m_errorNote = nullptr;
  connect_page::ExperienceEntry* m_experience = nullptr;
  bool m_wasTwoFactor = false;
};
