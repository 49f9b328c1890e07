#include "ui/widgets/action_sheet.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/material_icon.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// One action: an icon and its text across the sheet's width.
class SheetRow : public QAbstractButton {
 public:
  SheetRow(char16_t glyph, const QString& text, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(AppTheme::fontOf(15, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
  }
  QSize sizeHint() const override { return {200, 52}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isDown() || underMouse()) {
      QPainterPath shape;
      shape.addRoundedRect(r, 12, 12);
      p.fillPath(shape, AppColors::color(isDown() ? 0xFF3A3A3C : AppColors::fill));
    }
    if (FocusRing::visible(this)) {
      p.setPen(QPen(AppColors::color(AppColors::secondaryText), 1.5));
      p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 11, 11);
    }
    p.setPen(AppColors::color(AppColors::onSurface));
    p.setFont(MaterialIcon::font(22));
    p.drawText(QRect(14, 0, 24, height()), Qt::AlignCenter, MaterialIcon::glyph(m_glyph));
    p.setFont(font());
    p.drawText(rect().adjusted(52, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, width() - 66));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }

 private:
  char16_t m_glyph;
};

}  // namespace

ActionSheet::ActionSheet(QWidget* owner, const QString& title) : BottomSheet(owner) {
  setObjectName(QStringLiteral("actionSheet"));
  auto* heading = new ClampedText(2, 16, QFont::DemiBold, panel());
  heading->setObjectName(QStringLiteral("sheetTitle"));
  heading->setText(title);
  heading->setToolTip(title.toHtmlEscaped());
  contentLayout()->setSpacing(2);
  contentLayout()->addWidget(heading);
  contentLayout()->addSpacing(8);
}

QAbstractButton* ActionSheet::addAction(char16_t glyph, const QString& text) {
  auto* row = new SheetRow(glyph, text, panel());
  row->setObjectName(QStringLiteral("sheetAction"));
  const int index = int(m_rows.size());
  connect(row, &QAbstractButton::clicked, this, [this, index] {
    m_chosen = index;
    accept();
  });
  m_rows.append(row);
  contentLayout()->addWidget(row);
  if (index == 0) setInitialFocus(row);
  return row;
}

QCoro::Task<int> ActionSheet::choose(ActionSheet* raw) {
  QPointer<ActionSheet> sheet = raw;
  int chosen = -1;
  connect(raw, &OverlaySurface::finished, raw, [&chosen, raw] { chosen = raw->chosen(); });
  QCoro::Task<int> answered = OverlaySurface::run(raw);
  co_await std::move(answered);
  co_return chosen;
}

void ActionSheet::keyPressEvent(QKeyEvent* event) {
  const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
  const qsizetype at = m_rows.indexOf(qobject_cast<QAbstractButton*>(focusWidget()));
  if (step != 0 && !m_rows.isEmpty() && isOnScreen()) {
    const qsizetype count = m_rows.size();
    const qsizetype to = at < 0 ? 0 : ((at + step) % count + count) % count;
    m_rows[to]->setFocus(Qt::TabFocusReason);
    return;
  }
  BottomSheet::keyPressEvent(event);
}
