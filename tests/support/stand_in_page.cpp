/*
 * Builds the whole page in the constructor: a bar with a back button and title above grey,
 * wrapping body text, with a stretch below holding both at the top.
 */
#include "support/stand_in_page.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/text_button.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

StandInPage::StandInPage(const QString& title, const QString& text, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("standInPage"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(16);
  auto* bar = new QHBoxLayout;
  auto* back = new TextButton(QStringLiteral("返回"), this);
  back->setObjectName(QStringLiteral("back"));
  // Back pops the navigator found through Navigator::of; with none found, the click does nothing.
  connect(back, &QPushButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
  });
  bar->addWidget(back);
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("title"));
  // Plain text, so a title is never read as markup.
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(AppTheme::fontOf(AppTheme::appBarTitlePx, QFont::DemiBold));
  bar->addWidget(heading, 1);
  layout->addLayout(bar);
  auto* body = new QLabel(text, this);
  body->setObjectName(QStringLiteral("text"));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  // Copies the label's palette and changes only the text colour.
  QPalette grey = body->palette();
  grey.setColor(QPalette::WindowText, AppColors::color(AppColors::secondaryText));
  body->setPalette(grey);
  layout->addWidget(body);
  layout->addStretch(1);
}
