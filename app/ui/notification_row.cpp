/*
 * Shows one inbox item as a clickable card: an icon tile, the title with a relative time, a
 * preview, and a category line with an unread marker. The constructor builds the widgets once.
 * refresh fills them from the current item and a given time, and stores the severity colour that
 * paintEvent uses for the unread stripe. Left-button presses released inside the card, and Enter,
 * Return or Space, call the onTap callback set by the owner.
 */
#include "ui/notification_row.h"

#include "theme/app_colors.h"
#include "theme/focus_ring.h"
#include "ui/notifications_page.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace notifications_page {
namespace {

// Material icon code points.
constexpr char16_t kWarningAmber = 0xf083;
constexpr char16_t kSwapVert = 0xe8d5;
constexpr char16_t kEvent = 0xe878;
constexpr char16_t kBellNone = 0xe7f5;

// Keeps the alpha of the ARGB value, which QColor(QRgb) would drop.
QColor color(QRgb argb) { return QColor::fromRgba(argb); }

// Any category outside these five strings falls back to kBellNone, the glyph the constructor shows
// before the first refresh.
char16_t categoryIcon(const QString& category) {
  if (category == QLatin1String("alert")) return kWarningAmber;
  if (category == QLatin1String("availability")) return MaterialIcon::dns;
  if (category == QLatin1String("traffic")) return kSwapVert;
  if (category == QLatin1String("billing")) return kEvent;
  if (category == QLatin1String("security")) return MaterialIcon::shield;
  return kBellNone;
}

}  // namespace

NotificationRow::NotificationRow(InboxItemPtr item, QWidget* parent) : QWidget(parent), m_item(std::move(item)) {
  setObjectName(QStringLiteral("notificationRow"));
  // Strong focus lets Tab and clicks focus the row, which keyPressEvent and the focus ring need.
  // WA_Hover makes hover changes repaint, since paintEvent reads underMouse.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 14, 12);
  layout->setSpacing(12);
  // A fixed 36 px tile with a rounded fill behind the glyph, aligned to the top so it stays put
  // when the text wraps.
  m_icon = PlainLabel::icon(kBellNone, 20, AppColors::secondaryText, this);
  m_icon->setFixedSize(36, 36);
  m_icon->setObjectName(QStringLiteral("icon"));
  m_icon->setStyleSheet(
      QStringLiteral("background-color: %1; border-radius: 10px;").arg(AppColors::css(AppColors::fill)));
  layout->addWidget(m_icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  m_title = new ClampedText(1, 15, QFont::DemiBold, this);
  m_title->setObjectName(QStringLiteral("title"));
  first->addWidget(m_title, 1);
  m_time = PlainLabel::make({}, 12, QFont::Normal, AppColors::secondaryText, this);
  m_time->setObjectName(QStringLiteral("time"));
  first->addWidget(m_time, 0, Qt::AlignTop);
  column->addLayout(first);
  m_preview = new ClampedText(2, 13, QFont::Normal, this);
  m_preview->setObjectName(QStringLiteral("preview"));
  m_preview->setColor(color(AppColors::secondaryText));
  column->addWidget(m_preview);
  auto* last = new QHBoxLayout;
  last->setSpacing(4);
  m_category = PlainLabel::make({}, 12, QFont::Normal, AppColors::missingText, this);
  m_category->setObjectName(QStringLiteral("category"));
  last->addWidget(m_category);
  m_unread = PlainLabel::make(QStringLiteral("· 未读"), 12, QFont::Medium, AppColors::error, this);
  m_unread->setObjectName(QStringLiteral("unread"));
  last->addWidget(m_unread);
  last->addStretch(1);
  column->addLayout(last);
  layout->addLayout(column, 1);
}

// Read state decides the icon colour, the title's weight and colour, and the unread marker. The
// severity colour is kept for the stripe drawn in paintEvent.
void NotificationRow::refresh(const QDateTime& now) {
  const InboxItem& item = *m_item;
  const bool unread = !item.isRead();
  m_color = NotificationsPage::severityColor(item.severity());
  m_icon->setText(MaterialIcon::glyph(categoryIcon(item.category())));
  PlainLabel::setColor(m_icon, unread ? m_color.rgba() : AppColors::secondaryText);
  m_title->setText(item.title());
  m_title->setWeight(unread ? QFont::DemiBold : QFont::Normal);
  m_title->setColor(color(unread ? AppColors::primary : AppColors::secondaryText));
  m_time->setText(NotificationsPage::relativeTime(item.occurredAt(), now));
  const QString preview = item.preview();
  m_preview->setText(preview);
  // An empty preview is hidden so it takes no vertical space.
  m_preview->setVisible(!preview.isEmpty());
  m_category->setText(NotificationsPage::categoryLabel(item.category()));
  m_unread->setVisible(unread);
  PlainLabel::setColor(m_unread, m_color.rgba());
  setAccessibleName(item.title());
  // The background stripe depends on read state, so the card itself must repaint too.
  update();
}

void NotificationRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 14, 14);
  // The pressed shade shows only while the pointer is still over the card; dragging away shows the
  // hover or plain colour.
  const bool pressed = m_pressed && underMouse();
  p.fillPath(card, color(pressed ? AppColors::fill : (underMouse() ? AppColors::cardHover : AppColors::card)));
  if (!m_item->isRead()) {
    p.save();
    p.setClipPath(card);
    // The 4 px stripe is clipped to the rounded path, so it follows the left corners.
    p.fillRect(QRect(0, 0, 4, height()), m_color);
    p.restore();
  }
  if (FocusRing::visible(this)) {
    p.setPen(QPen(color(AppColors::secondaryText), 1.5));
    p.drawPath(card);
  }
}

void NotificationRow::mousePressEvent(QMouseEvent* event) {
  // Only the left button arms a tap; other buttons neither shade nor open the card.
  if (event->button() == Qt::LeftButton) {
    m_pressed = true;
    update();
  }
}

void NotificationRow::mouseReleaseEvent(QMouseEvent* event) {
  // A tap needs a left press that began on this card and a release inside it; releasing outside
  // cancels.
  const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  m_pressed = false;
  update();
  // The press state is cleared and repainted before onTap runs, since the callback may open a
  // sheet over the card.
  if (tap && onTap) onTap();
}

void NotificationRow::keyPressEvent(QKeyEvent* event) {
  // Auto-repeat is ignored, so a held key opens the item once. Other keys go to QWidget so Tab
  // still moves focus.
  if (!event->isAutoRepeat() &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    if (onTap) onTap();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace notifications_page
