#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/connect_page.h"
#include "ui/main_shell.h"

class QStackedLayout;
class SessionController;
class StoredConnection;

// The root view: its page follows the session phase. Restoring shows the theme's black page; signed
// out, connecting and the two-factor step show one connect page; a connection shows the main shell,
// kept for as long as the connection's key stays the same.
class QuorvikApp : public QWidget {
  Q_OBJECT
 public:
  explicit QuorvikApp(SessionController* session, QWidget* parent = nullptr);

  // Base URL, kind name and device id ("null" when absent) joined with "|".
  static QString shellKey(const StoredConnection& connection);

  QWidget* currentPage() const;
  ConnectPage* connectPage() const { return m_connect; }
  MainShell* shell() const { return m_shell; }

 private:
  void follow();
  void prepareConnectPage();
  void dropConnectPage();
  void dropShell();

  QPointer<SessionController> m_session;
  QStackedLayout* m_stack = nullptr;
  QWidget* m_blank = nullptr;
  QPointer<ConnectPage> m_connect;
  QPointer<ConnectPage> m_prepared;  // built while restoring, not shown yet
  QPointer<MainShell> m_shell;
  QString m_shellKey;
};
