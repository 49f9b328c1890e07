/*
 * Builds the in-window dialog card. The constructor stacks the title, the text and an empty button
 * row on an OverlayPanel. addButton fills that row and sends each click to answer(), which rejects
 * at once or runs the accept check before it accepts. The first button added becomes the default
 * that Enter clicks. ask() opens the dialog through run() and turns the result into a bool.
 */
#include "ui/widgets/modal_dialog.h"

#include "theme/app_colors.h"
#include "theme/text_button.h"
#include "ui/widgets/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kWidth = 400;
constexpr int kSideRoom = 24;  // the least window shown beside the card
}  // namespace

ModalDialog::ModalDialog(QWidget* owner, const QString& title, const QString& text) : OverlaySurface(owner) {
  setObjectName(QStringLiteral("modalDialog"));
  // 16 is the corner radius; true rounds the lower corners as well.
  m_panel = new OverlayPanel(AppColors::card, 16, true, this);
  m_panel->setObjectName(QStringLiteral("dialogPanel"));
  m_layout = new QVBoxLayout(m_panel);
  m_layout->setContentsMargins(24, 22, 24, 16);
  m_layout->setSpacing(12);
  m_title = PlainLabel::make(title, 18, QFont::DemiBold, AppColors::onSurface, m_panel);
  m_title->setObjectName(QStringLiteral("dialogTitle"));
  m_title->setWordWrap(true);
  m_layout->addWidget(m_title);
  m_text = PlainLabel::make(text, 14, QFont::Normal, AppColors::secondaryText, m_panel);
  m_text->setObjectName(QStringLiteral("dialogText"));
  m_text->setWordWrap(true);
  // An empty text hides its label, so the layout spends no spacing on it.
  m_text->setVisible(!text.isEmpty());
  m_layout->addWidget(m_text);
  m_buttons = new QHBoxLayout;
  m_buttons->setSpacing(4);
  // The stretch goes in first, so every button added later sits at the right.
  m_buttons->addStretch(1);
  m_layout->addSpacing(4);
  m_layout->addLayout(m_buttons);
}

PushButton* ModalDialog::addButton(const QString& text, Role role) {
  auto* button = new TextButton(text, m_panel);
  // Reject buttons keep TextButton's own colour. Destructive buttons are tinted with the error
  // colour and the rest with the primary colour.
  if (role != Role::reject) {
    const QRgb ink = role == Role::destructive ? AppColors::error : AppColors::primary;
    button->setStyleSheet(QStringLiteral("TextButton { color: %1; }").arg(AppColors::css(ink)));
  }
  connect(button, &QPushButton::clicked, this, [this, role] { answer(role); });
  m_buttons->addWidget(button);
  // This applies only while no default is set, so in confirmation() the cancel button, added
  // first, becomes the default.
  if (!m_default) setDefaultButton(button);
  return button;
}

void ModalDialog::setDefaultButton(PushButton* button) {
  m_default = button;
  setInitialFocus(button);
}

void ModalDialog::setBody(QWidget* body) {
  body->setParent(m_panel);
  // The body goes right after the text label, above the spacing and the button row, and the panel
  // becomes its parent.
  m_layout->insertWidget(m_layout->indexOf(m_text) + 1, body);
}

ModalDialog* ModalDialog::confirmation(QWidget* owner, const QString& title, const QString& text,
                                       const QString& confirmLabel, Role confirmRole) {
  auto* dialog = new ModalDialog(owner, title, text);
  dialog->addButton(QStringLiteral("取消"), Role::reject)->setObjectName(QStringLiteral("cancel"));
  dialog->addButton(confirmLabel, confirmRole)->setObjectName(QStringLiteral("confirm"));
  return dialog;
}

QCoro::Task<bool> ModalDialog::ask(ModalDialog* dialog) {
  QCoro::Task<int> answered = OverlaySurface::run(dialog);
  const int answer = co_await std::move(answered);
  co_return answer == accepted;
}

QRect ModalDialog::panelRect() const { return m_panel->geometry(); }

void ModalDialog::layoutPanel() {
  // E.g. a 600 px wide layer gives min(400, 552) = 400, and a 300 px one gives 252; the width
  // never drops below 0.
  const int width = std::max(0, std::min(kWidth, this->width() - 2 * kSideRoom));
  const int natural =
      m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
  // The height is capped at the layer's height less 48, so a tall body is squeezed rather than
  // pushed off the window.
  const int height = std::min(natural, std::max(0, this->height() - 2 * kSideRoom));
  m_panel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ModalDialog::defaultAction() {
  // A disabled default button makes Enter do nothing.
  if (m_default && m_default->isEnabled()) m_default->click();
}

void ModalDialog::answer(Role role) {
  if (role == Role::reject) {
    reject();
    return;
  }
  // A failing check leaves the dialog open, with no answer given.
  if (m_acceptCheck && !m_acceptCheck()) return;
  accept();
}
