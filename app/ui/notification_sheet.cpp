#include "ui/notification_sheet.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/push_button.h"
#include "ui/notifications_page.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/selectable_body.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace notifications_page {

NotificationSheet::NotificationSheet(QWidget* window, const InboxItem& item, const std::optional<QString>& nodeName,
                                     std::function<void()> openNode)
    : QWidget(window), m_window(window) {
  setObjectName(QStringLiteral("notificationSheet"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  m_panel = new QWidget(this);
  m_panel->setObjectName(QStringLiteral("sheetPanel"));
  m_panel->setAttribute(Qt::WA_StyledBackground);
  m_panel->setStyleSheet(QStringLiteral(
      "#sheetPanel { background-color: #1C1C1E; border-top-left-radius: 18px; border-top-right-radius: 18px; }"));
  auto* outer = new QVBoxLayout(m_panel);
  outer->setContentsMargins(0, 10, 0, 0);
  outer->setSpacing(0);
  auto* handle = new QWidget(m_panel);
  handle->setFixedSize(36, 5);
  handle->setAttribute(Qt::WA_StyledBackground);
  handle->setStyleSheet(QStringLiteral("background-color: #48484A; border-radius: 2px;"));
  outer->addWidget(handle, 0, Qt::AlignHCenter);
  m_scroll = new QScrollArea(m_panel);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  outer->addWidget(m_scroll);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(22, 16, 22, 24);
  layout->setSpacing(14);

  const QColor tone = NotificationsPage::severityColor(item.severity());
  auto* meta = new QHBoxLayout;
  meta->setSpacing(8);
  auto* dot = new QWidget(content);
  dot->setFixedSize(8, 8);
  dot->setAttribute(Qt::WA_StyledBackground);
  dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;").arg(tone.name()));
  meta->addWidget(dot, 0, Qt::AlignVCenter);
  auto* severity =
      PlainLabel::make(NotificationsPage::severityTitle(item.severity()), 13, QFont::Medium, tone.rgba(), content);
  severity->setObjectName(QStringLiteral("sheetSeverity"));
  meta->addWidget(severity);
  const QString time = item.occurredAt()
                           ? Format::date(*item.occurredAt()) + QLatin1Char(' ') + Format::time(*item.occurredAt())
                           : QStringLiteral("时间未知");
  auto* when = PlainLabel::make(time, 13, QFont::Normal, AppColors::secondaryText, content);
  when->setObjectName(QStringLiteral("sheetTime"));
  meta->addWidget(when);
  meta->addStretch(1);
  layout->addLayout(meta);

  auto* title = PlainLabel::make(item.title(), 20, QFont::DemiBold, AppColors::onSurface, content);
  title->setObjectName(QStringLiteral("sheetTitle"));
  title->setWordWrap(true);
  layout->addWidget(title);
  const QString body = item.displayBody();
  if (!body.isEmpty()) layout->addWidget(new SelectableBody(body, content));
  if (nodeName) {
    m_nodeText = QStringLiteral("查看节点 ") + *nodeName;
    m_node = new PushButton(m_nodeText, content);
    m_node->setObjectName(QStringLiteral("openNode"));
    m_node->setMinimumHeight(44);
    m_node->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_node->setFont(AppTheme::fontOf(14, QFont::Medium));
    m_node->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #FFFFFF; border: 1px solid #48484A; border-radius: 12px;"
        " padding: 0px 14px; } QPushButton:hover { background-color: rgba(255,255,255,15); }"
        " QPushButton:focus { border-color: #8E8E93; }"));
    QObject::connect(m_node, &QPushButton::clicked, this, [this, openNode = std::move(openNode)] {
      close();
      if (openNode) openNode();
    });
    layout->addSpacing(4);
    layout->addWidget(m_node);
  }
  layout->addStretch(1);
  m_scroll->setWidget(content);

  window->installEventFilter(this);
  place();
  show();
  raise();
  setFocus(Qt::PopupFocusReason);
}

bool NotificationSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void NotificationSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 150));
}

void NotificationSheet::mousePressEvent(QMouseEvent* event) {
  if (!m_panel->geometry().contains(event->position().toPoint())) close();
}

bool NotificationSheet::event(QEvent* event) {
  // Esc is the sheet's own, before any page-stack shortcut of the window sees it.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void NotificationSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void NotificationSheet::place() {
  setGeometry(m_window->rect());
  layoutPanel();
}

void NotificationSheet::layoutPanel() {
  const int width = std::min(this->width(), 720);
  QLayout* content = m_scroll->widget()->layout();
  const int natural =
      content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
  const int chrome = 10 + 5;  // the handle and its margin
  const int height = std::min(natural + chrome + 2, int(this->height() * 0.8));
  m_panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
  if (m_node) {
    const int room = std::max(0, width - 44 - 30);
    m_node->setText(m_node->fontMetrics().elidedText(m_nodeText, Qt::ElideRight, room));
  }
}

}  // namespace notifications_page
