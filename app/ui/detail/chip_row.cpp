#include "ui/detail/chip_row.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "ui/detail/detail_style.h"
#include "ui/widgets/plain_button_text.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace node_detail {

ChipRow::ChipRow(Style style, QWidget* parent) : QWidget(parent), m_style(style) {
  m_layout = new QHBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(style.gap);
  m_layout->addStretch(1);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ChipRow::setChips(const QStringList& labels) {
  if (labels == m_labels) return;
  m_labels = labels;
  for (QPushButton* button : std::as_const(m_buttons)) {
    button->hide();
    button->deleteLater();
  }
  m_buttons.clear();
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new QPushButton(plainButtonText(labels[i]), this);
    button->setObjectName(QStringLiteral("chip"));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTheme::fontOf(m_style.px, QFont::Medium));
    button->setFocusPolicy(Qt::TabFocus);
    FocusRing::follow(button);
    const QString idle = m_style.idleFill ? AppColors::css(m_style.idleFill) : QStringLiteral("transparent");
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %5; background: %1; border: 1px solid transparent; border-radius: %2px;"
                       " padding: 0 %3px; outline: none;"
                       " min-height: %4px; max-height: %4px; }"
                       "QPushButton:hover { color: %6; }"
                       "QPushButton:checked { color: %6; background: %7; }"
                       "QPushButton[focusRing=\"true\"] { border: 1px solid %5; }")
            .arg(idle)
            .arg(m_style.px == 11 ? 10 : 13)
            .arg(m_style.px == 11 ? 7 : 11)   // the border below takes the last pixel: the
            .arg(m_style.px == 11 ? 18 : 24)  // pill keeps its size with and without the outline
            .arg(AppColors::css(AppColors::secondaryText), AppColors::css(AppColors::primary),
                 AppColors::css(AppColors::fill)));
    connect(button, &QPushButton::clicked, this, [this, i] {
      setSelected(m_selected);  // a click toggles; the owner decides what is selected
      if (m_onPick) m_onPick(i);
    });
    m_layout->insertWidget(i, button);
    m_buttons.append(button);
  }
  placeInFocusChain();
  setSelected(m_selected);
}

// New buttons join the end of the window's focus chain; Tab must meet them where the row stands (the
// target chooser before the chart cards made earlier). setTabOrder wants a first widget that takes
// the focus: the row takes it only while its buttons are put after it.
void ChipRow::placeInFocusChain() {
  const Qt::FocusPolicy policy = focusPolicy();
  setFocusPolicy(Qt::TabFocus);
  QWidget* before = this;
  for (QPushButton* button : std::as_const(m_buttons)) {
    QWidget::setTabOrder(before, button);
    before = button;
  }
  setFocusPolicy(policy);
}

void ChipRow::setSelected(int index) {
  m_selected = index;
  for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setChecked(i == index);
}

}  // namespace node_detail
