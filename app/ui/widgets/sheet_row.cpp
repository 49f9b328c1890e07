/*
 * A clickable row whose layout holds an icon label and a clamped title. Both are transparent for
 * mouse events, so every press lands on the row itself, which paints its own hover, press and
 * focus shapes beneath them. addMenuButton appends an IconButton to the same layout and narrows
 * the right margin. changeEvent recolours the icon and the title when the row is enabled or
 * disabled, and keys go to clickOnEnter before the base button sees them.
 */
#include "ui/widgets/sheet_row.h"

#include "theme/app_colors.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr char16_t kMoreVert = 0xe5d4;
// The row never gets shorter than this, even with a single-line title.
constexpr int kMinHeight = 52;
constexpr int kSide = 14;     // from the sheet's edge to the icon and from the title to the edge
constexpr int kMenuSide = 6;  // from the menu button to the edge
constexpr int kRadius = 12;

}  // namespace

SheetRow::SheetRow(char16_t glyph, const QString& title, int lines, QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(title);
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  // kSide on both sides until a menu button is added.
  row->setContentsMargins(kSide, 8, kSide, 8);
  row->setSpacing(14);
  m_icon = PlainLabel::icon(glyph, 22, AppColors::onSurface, this);
  m_icon->setFixedWidth(24);
  m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_icon);
  m_title = new ClampedText(lines, 15, QFont::Medium, this);
  m_title->setObjectName(QStringLiteral("rowTitle"));
  m_title->setText(title);
  m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A stretch of 1 gives the title all the width that the icon and the menu button leave.
  row->addWidget(m_title, 1);
  setMinimumHeight(kMinHeight);
}

QToolButton* SheetRow::addMenuButton() {
  // A second call returns the button made by the first, so a row never gets two.
  if (m_menu) return m_menu;
  m_menu = new IconButton(kMoreVert, AppColors::color(AppColors::secondaryText), QStringLiteral("更多"), this);
  m_menu->setObjectName(QStringLiteral("rowMenu"));
  auto* row = static_cast<QHBoxLayout*>(layout());
  const QMargins m = row->contentsMargins();
  // Only the right margin changes, from kSide (14) to kMenuSide (6).
  row->setContentsMargins(m.left(), m.top(), kMenuSide, m.bottom());
  row->addWidget(m_menu);
  return m_menu;
}

void SheetRow::setGlyph(char16_t glyph) { m_icon->setText(MaterialIcon::glyph(glyph)); }

void SheetRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A half-pixel inset keeps the antialiased edges inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Disabled rows draw no fill. While pressed, the pressed colour is used over the hover colour.
  if (isEnabled() && (isDown() || underMouse())) {
    QPainterPath shape;
    shape.addRoundedRect(r, kRadius, kRadius);
    p.fillPath(shape, AppColors::color(isDown() ? AppColors::pressedFill : AppColors::fill));
  }
  if (FocusRing::visible(this)) {
    p.setPen(QPen(AppColors::color(AppColors::secondaryText), 1.5));
    // The 1.5 px outline is inset again and its radius reduced by one, so it follows the fill's
    // curve inside the edge.
    p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), kRadius - 1, kRadius - 1);
  }
}

void SheetRow::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The base class handles every change first; only enabling and disabling change the ink.
  if (event->type() != QEvent::EnabledChange) return;
  const QRgb ink = isEnabled() ? AppColors::onSurface : AppColors::disabledText;
  PlainLabel::setColor(m_icon, ink);
  m_title->setColor(AppColors::color(ink));
}

void SheetRow::keyPressEvent(QKeyEvent* event) {
  // Keys for which clickOnEnter returns false reach the base button's own handling.
  if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
}
