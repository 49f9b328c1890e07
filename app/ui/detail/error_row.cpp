/*
 * A row, hidden at first, that shows an error dot, a wrapped message and an optional retry button.
 * setError stores the callback, shows the button only when a callback is given, and shows the
 * whole row only when a message is present.
 */
#include "ui/detail/error_row.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/status_dot.h"
#include "theme/text_button.h"
#include "ui/detail/detail_style.h"

#include <QHBoxLayout>
#include <QLabel>

namespace node_detail {

ErrorRow::ErrorRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new StatusDot(6, rgb(AppColors::error), this), 0, Qt::AlignVCenter);
  m_message = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
  m_message->setObjectName(QStringLiteral("errorMessage"));
  m_message->setWordWrap(true);
  row->addWidget(m_message, 1);
  m_retry = new TextButton(QStringLiteral("重试"), this);
  m_retry->setObjectName(QStringLiteral("retry"));
  m_retry->setFont(AppTheme::fontOf(12, QFont::Medium));
  row->addWidget(m_retry);
  // The click reads the stored member, so it calls the callback from the latest setError.
  connect(m_retry, &QPushButton::clicked, this, [this] {
    if (m_onRetry) m_onRetry();
  });
  hide();
}

void ErrorRow::setError(const std::optional<QString>& message, std::function<void()> retry) {
  m_onRetry = std::move(retry);
  m_retry->setVisible(bool(m_onRetry));
  // With no message the old text stays in the label, and the row is only hidden.
  if (message) m_message->setText(*message);
  setVisible(message.has_value());
}

}  // namespace node_detail
