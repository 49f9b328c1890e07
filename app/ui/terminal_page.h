#pragma once

#include "terminal/sticky_modifiers.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class PanelSession;
class QAbstractButton;
class QLabel;
class QWindow;
class TerminalSession;
class TerminalView;

namespace terminal_page {
class ElidedLabel;
}

// The full-window remote terminal of one node: its own terminal session (opened at once, closed with
// the page), the terminal view, the status pill and message bar, "重连" while disconnected or failed,
// and "文件" (the node's file browser) while connected. It pauses the session while the window is
// minimised or hidden and resumes it when the window is shown again; losing the focus changes nothing.
class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  TerminalPage(QString sid, QString name, PanelSession& session, QWidget* parent = nullptr);
  ~TerminalPage() override;

  const QString& sid() const { return m_sid; }
  TerminalSession& terminal() const { return *m_terminal; }
  TerminalView* view() const { return m_view; }
  // The sticky Ctrl and Alt applied to the next typed unit.
  StickyModifiers& modifiers() { return m_modifiers; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void followWindow();
  void openFiles();
  QString modify(const QString& text);

  QString m_sid;
  QString m_name;
  QPointer<PanelSession> m_session;
  std::unique_ptr<TerminalSession> m_terminal;
  StickyModifiers m_modifiers;
  TerminalView* m_view = nullptr;
  terminal_page::ElidedLabel* m_title = nullptr;
  QLabel* m_status = nullptr;
  QAbstractButton* m_reconnect = nullptr;
  QAbstractButton* m_files = nullptr;
  QLabel* m_message = nullptr;
  QPointer<QWindow> m_window;  // the top-level window whose visibility pauses the terminal
  bool m_hidden = false;
};
