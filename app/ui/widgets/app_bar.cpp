/*
 * Builds a page's top bar: a back button that pops the navigator holding the page, then icon
 * buttons appended in call order. addRefresh wires one callback twice, to its button and to a
 * Refresh-key shortcut owned by the page.
 */
#include "ui/widgets/app_bar.h"

#include "theme/app_colors.h"
#include "ui/navigator.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/material_icon.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QToolButton>

AppBar::AppBar(QWidget* page) : QWidget(page), m_page(page) {
  setProperty("themeRole", QStringLiteral("appBar"));
  setAttribute(Qt::WA_StyledBackground);
  m_row = new QHBoxLayout(this);
  m_row->setContentsMargins(8, 8, 12, 8);
  m_row->setSpacing(4);
  QToolButton* back =
      new IconButton(MaterialIcon::arrowBack, AppColors::color(AppColors::primary), QStringLiteral("返回"), this);
  back->setObjectName(QStringLiteral("back"));
  connect(back, &QToolButton::clicked, this, [this] {
    // The navigator is looked up at click time rather than at construction. If none is found, the
    // click does nothing.
    if (Navigator* navigator = Navigator::of(m_page)) navigator->pop();
  });
  m_row->addWidget(back);
}

QToolButton* AppBar::addAction(char16_t icon, const QString& tip, const QString& objectName) {
  QToolButton* button = new IconButton(icon, AppColors::color(AppColors::secondaryText), tip, this);
  button->setObjectName(objectName);
  m_row->addWidget(button);
  return button;
}

QToolButton* AppBar::addRefresh(std::function<void()> refresh) {
  QToolButton* button = addAction(MaterialIcon::refresh, QStringLiteral("刷新"), QStringLiteral("refresh"));
  // The button gets a copy of refresh and the shortcut gets the moved original, so both run the
  // same callback.
  connect(button, &QToolButton::clicked, this, refresh);
  auto* f5 = new QShortcut(QKeySequence::Refresh, m_page);
  // The shortcut fires only while focus is on the page or one of its children.
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f5, &QShortcut::activated, this, std::move(refresh));
  return button;
}
