#include "quorvik_app.h"

#include "auth/models.h"
#include "auth/session_controller.h"
#include "ui/connect_page.h"
#include "ui/main_shell.h"

#include <QPicture>
#include <QStackedLayout>
#include <QTimer>

QuorvikApp::QuorvikApp(SessionController* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setObjectName(QStringLiteral("quorvikApp"));
  setWindowTitle(QStringLiteral("Quorvik"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_blank = new QWidget(this);
  m_blank->setObjectName(QStringLiteral("blankPage"));
  m_stack->addWidget(m_blank);
  if (m_session) connect(m_session, &SessionController::changed, this, &QuorvikApp::follow);
  follow();
  // After the black page is up: the saved entry takes a keyring round trip to read.
  if (m_session && m_session->phase() == SessionPhase::restoring)
    QTimer::singleShot(0, this, &QuorvikApp::prepareConnectPage);
}

QString QuorvikApp::shellKey(const StoredConnection& connection) { return connectionIdentity(connection); }

QWidget* QuorvikApp::currentPage() const { return m_stack->currentWidget(); }

void QuorvikApp::follow() {
  const SessionPhase phase = m_session ? m_session->phase() : SessionPhase::restoring;
  switch (phase) {
    case SessionPhase::restoring:
      dropConnectPage();
      dropShell();
      m_stack->setCurrentWidget(m_blank);
      return;
    case SessionPhase::signedOut:
    case SessionPhase::connecting:
    case SessionPhase::twoFactor:
      dropShell();
      if (!m_connect) {
        m_connect = m_prepared ? m_prepared.data() : new ConnectPage(m_session, this);
        m_prepared = nullptr;
        m_stack->addWidget(m_connect);
      }
      m_stack->setCurrentWidget(m_connect);
      return;
    case SessionPhase::connected: {
      const auto& connection = m_session->connection();
      if (!connection) {
        m_stack->setCurrentWidget(m_blank);
        return;
      }
      const QString key = shellKey(*connection);
      if (m_shell && key != m_shellKey) dropShell();
      if (!m_shell) {
        m_shell = new MainShell(m_session, this);
        m_shellKey = key;
        m_stack->addWidget(m_shell);
      }
      m_stack->setCurrentWidget(m_shell);
      dropConnectPage();
      if (m_prepared) m_prepared->deleteLater();
      m_prepared = nullptr;
      return;
    }
  }
}

// Most starts end at the connect screen. While the keyring is asked for the saved entry, the page is
// built and drawn once off screen (style sheet, layout, fonts, text shaping), so showing it costs
// little more than one paint.
void QuorvikApp::prepareConnectPage() {
  if (m_connect || m_prepared || !m_session || m_session->phase() != SessionPhase::restoring) return;
  m_prepared = new ConnectPage(m_session, this);
  m_prepared->hide();
  m_prepared->resize(isVisible() ? size() : window()->size());
  // Recorded, not rasterised: a window-sized image would raise the start's peak memory.
  QPicture scratch;
  m_prepared->render(&scratch);
}

// Pages go on the next turn of the event loop: this runs inside the session's notification.
void QuorvikApp::dropConnectPage() {
  if (!m_connect) return;
  m_stack->removeWidget(m_connect);
  m_connect->hide();
  m_connect->deleteLater();
  m_connect = nullptr;
}

void QuorvikApp::dropShell() {
  if (!m_shell) return;
  m_stack->removeWidget(m_shell);
  m_shell->hide();
  m_shell->deleteLater();
  m_shell = nullptr;
  m_shellKey.clear();
}
