/*
 * Fills a bottom sheet for one notification: a coloured dot with the severity title, the date and
 * time or an unknown-time text, the wrapped title, the body when present, and a node button when a
 * node name is given. The button accepts the sheet and then runs openNode. layoutPanel elides the
 * button text again whenever the panel is laid out, so a long node name fits the panel's width.
 */
#include "ui/notification_sheet.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/push_button.h"
#include "ui/notifications_page.h"
#include "ui/widgets/plain_button_text.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/selectable_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace notifications_page {

NotificationSheet::NotificationSheet(QWidget* owner, const InboxItem& item, const std::optional<QString>& nodeName,
                                     std::function<void()> openNode)
    : BottomSheet(owner) {
  setObjectName(QStringLiteral("notificationSheet"));
  QVBoxLayout* layout = contentLayout();

  // One tone colours both the dot and the severity label.
  const QColor tone = NotificationsPage::severityColor(item.severity());
  auto* meta = new QHBoxLayout;
  meta->setSpacing(8);
  auto* dot = new QWidget(panel());
  dot->setFixedSize(8, 8);
  dot->setAttribute(Qt::WA_StyledBackground);
  dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;").arg(tone.name()));
  meta->addWidget(dot, 0, Qt::AlignVCenter);
  auto* severity =
      PlainLabel::make(NotificationsPage::severityTitle(item.severity()), 13, QFont::Medium, tone.rgba(), panel());
  severity->setObjectName(QStringLiteral("sheetSeverity"));
  meta->addWidget(severity);
  // Without a time of occurrence, a fixed unknown-time text takes its place.
  const QString time = item.occurredAt()
                           ? Format::date(*item.occurredAt()) + QLatin1Char(' ') + Format::time(*item.occurredAt())
                           : QStringLiteral("时间未知");
  auto* when = PlainLabel::make(time, 13, QFont::Normal, AppColors::secondaryText, panel());
  when->setObjectName(QStringLiteral("sheetTime"));
  meta->addWidget(when);
  meta->addStretch(1);
  layout->addLayout(meta);

  auto* title = PlainLabel::make(item.title(), 20, QFont::DemiBold, AppColors::onSurface, panel());
  title->setObjectName(QStringLiteral("sheetTitle"));
  title->setWordWrap(true);
  layout->addWidget(title);
  const QString body = item.displayBody();
  // An empty body adds no widget at all, so no blank gap appears.
  if (!body.isEmpty()) layout->addWidget(new SelectableBody(body, panel()));
  if (nodeName) {
    m_nodeText = QStringLiteral("查看节点 ") + *nodeName;
    m_node = new PushButton(plainButtonText(m_nodeText), panel());
    m_node->setObjectName(QStringLiteral("openNode"));
    m_node->setMinimumHeight(44);
    // An ignored horizontal policy stops a long node name from widening the panel. layoutPanel
    // shortens the text instead.
    m_node->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_node->setFont(AppTheme::fontOf(14, QFont::Medium));
    m_node->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 12px;"
                       " padding: 0px 14px; } QPushButton:hover { background-color: %3; }"
                       " QPushButton[focusRing=\"true\"] { border-color: %4; }")
            .arg(AppColors::css(AppColors::primary), AppColors::css(AppColors::outline),
                 AppColors::css(AppColors::hoverFill), AppColors::css(AppColors::secondaryText)));
    // The sheet is accepted before openNode runs, so it is closed when the node page is pushed. An
    // empty openNode only closes it.
    QObject::connect(m_node, &QPushButton::clicked, this, [this, openNode = std::move(openNode)] {
      accept();
      if (openNode) openNode();
    });
    layout->addSpacing(4);
    layout->addWidget(m_node);
  }
  layout->addStretch(1);
}

void NotificationSheet::layoutPanel() {
  BottomSheet::layoutPanel();
  if (m_node) {
    // The room is the panel width less 74 px: a 400 px panel leaves 326 px for the text, and a
    // narrower panel than 74 px gives 0 instead of a negative width.
    const int room = std::max(0, panel()->width() - 44 - 30);
    // Eliding always starts from the full m_nodeText, so a wider panel brings back text cut
    // earlier.
    m_node->setText(plainButtonText(m_node->fontMetrics().elidedText(m_nodeText, Qt::ElideRight, room)));
  }
}

}  // namespace notifications_page
