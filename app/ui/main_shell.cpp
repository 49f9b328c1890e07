#include "ui/main_shell.h"

#include "auth/models.h"
#include "auth/session_controller.h"
#include "core/panel_endpoint.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/filled_button.h"

#include <QLabel>
#include <QVBoxLayout>

MainShell::MainShell(SessionController* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setObjectName(QStringLiteral("mainShell"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* column = new QWidget(this);
  column->setMaximumWidth(440);
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(16);
  m_banner = new QLabel(QStringLiteral("体验模式：正在使用内置示例数据"), column);
  m_banner->setTextFormat(Qt::PlainText);
  m_banner->setStyleSheet(QStringLiteral("color: #ff9f0a;"));
  layout->addWidget(m_banner);
  m_connectionLabel = new QLabel(column);
  m_connectionLabel->setObjectName(QStringLiteral("connectionLabel"));
  m_connectionLabel->setTextFormat(Qt::PlainText);
  m_connectionLabel->setWordWrap(true);
  m_connectionLabel->setFont(AppTheme::fontOf(16, QFont::Medium));
  layout->addWidget(m_connectionLabel);
  auto* signOut = new FilledButton(QStringLiteral("退出登录"), column);
  signOut->setObjectName(QStringLiteral("signOut"));
  connect(signOut, &QPushButton::clicked, this, [this] {
    if (m_session) m_session->signOut();
  });
  layout->addWidget(signOut);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  if (m_session) connect(m_session, &SessionController::changed, this, &MainShell::refresh);
  refresh();
}

void MainShell::refresh() {
  if (!m_session) return;
  const auto& connection = m_session->connection();
  const bool demo = m_session->demoPanel() != nullptr;
  m_banner->setVisible(demo);
  if (!connection) {
    m_connectionLabel->clear();
    return;
  }
  const QString who = connection->kind() == ConnectionKind::account
                          ? connection->displayName().value_or(connection->username().value_or(QStringLiteral("admin")))
                          : connection->deviceName().value_or(QStringLiteral("设备"));
  m_connectionLabel->setText(QStringLiteral("已连接 %1\n%2").arg(PanelEndpoint::display(connection->baseUrl()), who));
}
