/*
 * Builds a column of icon, spinner, title, text and action button; present fills them all in one
 * call. A non-zero glyph shows the icon and hides the spinner, and zero does the reverse. An empty
 * text or action hides that widget. The button runs whatever callback present stored last, so each
 * present replaces the previous action.
 */
#include "ui/widgets/center_note.h"

#include "theme/app_colors.h"
#include "theme/text_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/progress_ring.h"

#include <QLabel>
#include <QVBoxLayout>

CenterNote::CenterNote(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("centerNote"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 72, 24, 24);
  layout->setSpacing(10);
  m_icon = PlainLabel::icon(MaterialIcon::notificationsOff, 44, AppColors::missingText, this);
  m_icon->setObjectName(QStringLiteral("noteIcon"));
  layout->addWidget(m_icon, 0, Qt::AlignHCenter);
  m_spinner = new ProgressRing(22, AppColors::color(AppColors::secondaryText), this);
  layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
  m_title = PlainLabel::make({}, 16, QFont::DemiBold, AppColors::onSurface, this);
  m_title->setObjectName(QStringLiteral("noteTitle"));
  m_title->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_title);
  m_text = PlainLabel::make({}, 13, QFont::Normal, AppColors::secondaryText, this);
  m_text->setObjectName(QStringLiteral("noteText"));
  m_text->setAlignment(Qt::AlignCenter);
  m_text->setWordWrap(true);
  layout->addWidget(m_text);
  m_action = new TextButton({}, this);
  m_action->setObjectName(QStringLiteral("noteAction"));
  layout->addWidget(m_action, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  // Calls through m_run at click time instead of connecting run directly, so a later present swaps
  // the action without reconnecting. An empty m_run makes the click do nothing.
  QObject::connect(m_action, &QPushButton::clicked, this, [this] {
    if (m_run) m_run();
  });
}

void CenterNote::present(char16_t glyph, const QString& title, const QString& text, const QString& action,
                         std::function<void()> run) {
  m_icon->setVisible(glyph != 0);
  if (glyph) m_icon->setText(MaterialIcon::glyph(glyph));
  m_spinner->setVisible(glyph == 0);
  m_title->setText(title);
  m_text->setText(text);
  m_text->setVisible(!text.isEmpty());
  m_action->setText(action);
  m_action->setVisible(!action.isEmpty());
  m_run = std::move(run);
  // Makes the note itself visible too, whatever its state before the call.
  setVisible(true);
}
