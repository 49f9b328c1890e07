#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class SessionController;

// The signed-in frame of one connection. For now it names the connection and offers signing out;
// the tabs arrive with the screens they hold.
class MainShell : public QWidget {
  Q_OBJECT
 public:
  explicit MainShell(SessionController* session, QWidget* parent = nullptr);

 private:
  void refresh();

  QPointer<SessionController> m_session;
  QLabel* m_connectionLabel = nullptr;
  QLabel* m_banner = nullptr;
};
