/*
 * Builds the connected client's frame: a navigator whose root holds a side rail, a demonstration
 * banner, a stack of the five tab pages and a bottom bar. Both bars carry the same five buttons
 * and both report clicks to select(), which switches the stack; refresh() then re-checks the
 * current button and resets the notifications badge on each bar, so the two bars stay in step. The
 * stores are created before the pages that borrow them and start only on the first show. After
 * that, the window's visibility stops or restarts the node store.
 */
#include "ui/main_shell.h"

#include "auth/session_controller.h"
#include "core/detached.h"
#include "nodes/node_store.h"
#include "notifications/inbox_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/divider.h"
#include "theme/focus_ring.h"
#include "ui/assistant/ai_tab.h"
#include "ui/home_page.h"
#include "ui/navigator.h"
#include "ui/notifications_page.h"
#include "ui/settings_page.h"
#include "ui/terminal_tab.h"
#include "ui/widgets/material_icon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QWindow>

#include <QCoro/QCoroTask>

namespace main_shell {

// Label and icon code points of one destination; the two icons differ only where the selected
// state has its own glyph.
struct TabInfo {
  QString label;
  char16_t icon;
  char16_t selectedIcon;
  bool badge;
};

// A tab's position here is its button id in both bars and its page index in the stack.
// notificationsIndex (3) must therefore name the bell entry, and the constructor must add pages in
// this same order.
const TabInfo kTabs[] = {
    {QStringLiteral("服务器"), 0xe875, 0xe875, false},  // dns: a server rack
    {QStringLiteral("终端"), 0xeb8e, 0xeb8e, false},    // terminal
    {QStringLiteral("AI"), 0xe65f, 0xe65f, false},      // auto_awesome: sparkles
    {QStringLiteral("通知"), 0xe7f5, 0xe7f4, true},     // bell without dot / filled bell
    {QStringLiteral("设置"), 0xe8b8, 0xe8b8, false},    // gear
};

// One destination: icon over label, a pill behind the icon when selected, the red badge on its corner.
class NavButton : public QAbstractButton {
 public:
  NavButton(const TabInfo& tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab) {
    // Checkable so the bar's exclusive button group can keep exactly one destination selected.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);  // a Tab stop while selected (NavBar)
    setCursor(Qt::PointingHandCursor);
    setText(tab.label);
    setAccessibleName(tab.label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // refresh() calls this on every inbox or session change, so an unchanged text returns early
  // without a repaint.
  void setBadge(const QString& text) {
    if (text == m_badge) return;
    m_badge = text;
    update();
  }
  const QString& badge() const { return m_badge; }
  QSize sizeHint() const override { return {72, 62}; }

 protected:
  // Everything is laid out around one 56×30 pill, centred horizontally and 7 px from the top. The
  // icon is centred in it, the label starts 3 px below it, and the badge is anchored 4 px right of
  // the pill's centre and 1 px above its top, growing rightwards.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QRectF pill(width() / 2.0 - 28, 7, 56, 30);
    // Selection gets the stronger fill and hover the card fill; the enter and leave overrides
    // repaint, because underMouse() alone does not trigger a paint.
    if (on || underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(on ? AppColors::fill : AppColors::card));
      p.drawRoundedRect(pill, 15, 15);
    }
    // Selected or not: arrow keys move the selection with the focus, so the ring shows on either fill.
    if (FocusRing::visible(this)) {
      p.setPen(QPen(AppColors::color(AppColors::secondaryText), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(pill.adjusted(1, 1, -1, -1), 14, 14);
    }
    const QColor ink = QColor::fromRgba(on ? AppColors::onSurface : AppColors::secondaryText);
    p.setPen(ink);
    p.setFont(MaterialIcon::font(22));
    p.drawText(pill, Qt::AlignCenter, MaterialIcon::glyph(on ? m_tab.selectedIcon : m_tab.icon));
    p.setFont(AppTheme::fontOf(AppTheme::navLabelPx, on ? QFont::DemiBold : QFont::Normal));
    p.drawText(QRectF(0, pill.bottom() + 3, width(), 16), Qt::AlignHCenter | Qt::AlignTop, m_tab.label);
    if (!m_badge.isEmpty()) {
      QFont font = AppTheme::fontOf(10, QFont::DemiBold);
      p.setFont(font);
      // At least 16 px, so one digit sits in a circle of radius 8; longer text such as "99+"
      // widens the badge to its advance plus 4 px on each side.
      const qreal w = std::max<qreal>(16, QFontMetricsF(font).horizontalAdvance(m_badge) + 8);
      const QRectF dot(pill.center().x() + 4, pill.top() - 1, w, 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(AppColors::error));
      p.drawRoundedRect(dot, 8, 8);
      p.setPen(AppColors::color(AppColors::onSurface));
      p.drawText(dot, Qt::AlignCenter, m_badge);
    }
  }
  void enterEvent(QEnterEvent* e) override {
    QAbstractButton::enterEvent(e);
    update();
  }
  void leaveEvent(QEvent* e) override {
    QAbstractButton::leaveEvent(e);
    update();
  }

 private:
  TabInfo m_tab;
  QString m_badge;
};

// The five destinations, as a side rail (vertical) or a bottom bar (horizontal), on black.
class NavBar : public QWidget {
 public:
  // Filled with the page colour so the bar is opaque. A vertical bar has a fixed width of 88 px
  // with 80 px buttons pushed to the top by a stretch; a horizontal bar is 62 px high with the
  // buttons sharing its width.
  NavBar(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::color(AppColors::page));
    setPalette(pal);
    QBoxLayout* layout = orientation == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                                                     : static_cast<QBoxLayout*>(new QHBoxLayout(this));
    layout->setContentsMargins(orientation == Qt::Vertical ? QMargins(4, 12, 4, 12) : QMargins(0, 0, 0, 0));
    layout->setSpacing(orientation == Qt::Vertical ? 8 : 0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    int index = 0;
    for (const TabInfo& tab : kTabs) {
      auto* button = new NavButton(tab, this);
      button->setObjectName(QStringLiteral("nav%1").arg(index));
      if (orientation == Qt::Vertical) button->setFixedSize(80, 62);
      else button->setFixedHeight(62);
      // Ids 0 to 4 follow kTabs, so the ids that idClicked sends are the stack indices that
      // select() expects.
      m_group->addButton(button, index++);
      layout->addWidget(button);
    }
    // The bar is one Tab stop, the selected destination: Tab enters there from either side and the next
    // Tab leaves; the arrows move the focus and the selection within.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
      m_group->button(id)->setFocusPolicy(checked ? Qt::TabFocus : Qt::NoFocus);
    });
    if (orientation == Qt::Vertical) {
      layout->addStretch(1);
      setFixedWidth(88);
    } else {
      setFixedHeight(62);
    }
  }
  QButtonGroup* group() const { return m_group; }
  NavButton* button(int index) const { return static_cast<NavButton*>(m_group->button(index)); }

 private:
  QButtonGroup* m_group;
};

}  // namespace main_shell

using namespace main_shell;

// The stores come first because every page built below takes references to them.
MainShell::MainShell(SessionController* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setObjectName(QStringLiteral("mainShell"));
  m_nodes = std::make_unique<NodeStore>(*session);
  m_inbox = std::make_unique<InboxStore>(*session);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_navigator = new Navigator(this);
  outer->addWidget(m_navigator);

  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("shellFrame"));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Both bars are always built; applyWidth() shows only one of them, together with the divider
  // when the rail is shown.
  m_sideBar = new NavBar(Qt::Vertical, frame);
  m_sideBar->setObjectName(QStringLiteral("sideRail"));
  row->addWidget(m_sideBar);
  m_sideDivider = new Divider(Qt::Vertical, frame);
  row->addWidget(m_sideDivider);
  auto* content = new QVBoxLayout;
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  // refresh() shows this only while the session reports a demo panel.
  m_banner = new QLabel(QStringLiteral("体验模式 · 示例数据"), frame);
  m_banner->setObjectName(QStringLiteral("demoBanner"));
  m_banner->setTextFormat(Qt::PlainText);
  m_banner->setAlignment(Qt::AlignCenter);
  m_banner->setFont(AppTheme::fontOf(12));
  m_banner->setContentsMargins(0, 6, 0, 6);
  m_banner->setStyleSheet(QStringLiteral("background: %1; color: %2;")
                              .arg(AppColors::css(AppColors::fill), AppColors::css(AppColors::secondaryText)));
  content->addWidget(m_banner);
  m_stack = new QStackedWidget(frame);
  m_stack->setObjectName(QStringLiteral("tabStack"));
  content->addWidget(m_stack, 1);
  m_bottomBar = new NavBar(Qt::Horizontal, frame);
  m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
  content->addWidget(m_bottomBar);
  row->addLayout(content, 1);
  m_navigator->setRoot(frame);

  // All five pages at once; each keeps its state while another tab is shown.
  m_stack->addWidget(new HomePage(*session, *m_nodes));
  m_stack->addWidget(new TerminalTab(*m_nodes, *session));
  m_stack->addWidget(new AiTab(*session));
  m_stack->addWidget(new NotificationsPage(*m_inbox, *m_nodes, *session));
  m_stack->addWidget(new SettingsPage(session, m_nodes.get()));
  // The exclusive group has already checked the clicked button in its own bar; the refresh() at
  // the end of select() checks the same id in the other bar.
  for (NavBar* bar : {m_sideBar, m_bottomBar}) {
    connect(bar->group(), &QButtonGroup::idClicked, this, &MainShell::select);
  }
  connect(m_inbox.get(), &InboxStore::changed, this, &MainShell::refresh);
  // The session is held by a QPointer and may be null; in that case the banner stays hidden and
  // only inbox changes trigger refresh().
  if (m_session) connect(m_session, &PanelSession::changed, this, &MainShell::refresh);
  // Chooses rail or bottom bar from the current width before the first resize event arrives.
  applyWidth(width());
  refresh();
}

MainShell::~MainShell() {
  // Dropping the window connection first keeps visibility changes during teardown from reaching
  // followWindow() while the stores are being destroyed.
  if (m_window) disconnect(m_window, nullptr, this, nullptr);
  // The pages borrow the stores: they go first, then the node store (stopping its source), then the inbox.
  delete m_navigator;
  m_navigator = nullptr;
  m_nodes->dispose();
  m_nodes.reset();
  m_inbox.reset();
}

// Negative counts are treated like zero. For example, 0 gives "", 42 gives "42" and 150 gives
// "99+"; an empty text hides the badge in NavButton::paintEvent.
QString MainShell::badgeText(int unread) {
  if (unread <= 0) return {};
  if (unread < 100) return QString::number(unread);
  return QStringLiteral("99+");
}

QWidget* MainShell::page(int index) const { return m_stack->widget(index); }

// Out-of-range indices are ignored. Because m_index is compared before it is updated, re-clicking
// the notifications tab does not refresh the inbox again. The refresh runs detached and is not
// awaited.
void MainShell::select(int index) {
  if (index < 0 || index >= m_stack->count()) return;
  if (index == notificationsIndex && m_index != notificationsIndex) Detached::start(m_inbox->refresh());
  m_index = index;
  m_stack->setCurrentIndex(index);
  refresh();
}

// Runs after every select and on each inbox or session change. It re-checks button m_index on both
// bars and gives both the same badge text.
void MainShell::refresh() {
  m_banner->setVisible(m_session && m_session->demoPanel());
  const QString badge = badgeText(m_inbox->unreadCount());
  for (NavBar* bar : {m_sideBar, m_bottomBar}) {
    bar->button(m_index)->setChecked(true);
    bar->button(notificationsIndex)->setBadge(badge);
  }
}

void MainShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth(width());
}

// The threshold is inclusive: 840 px shows the rail and divider, while 839 px shows the bottom
// bar.
void MainShell::applyWidth(int width) {
  m_rail = width >= railWidthFrom;
  m_sideBar->setVisible(m_rail);
  m_sideDivider->setVisible(m_rail);
  m_bottomBar->setVisible(!m_rail);
}

void MainShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each show checks the top-level window handle, which may not exist before the first show; a
  // different handle replaces the old one, so only one window drives followWindow().
  QWindow* handle = window()->windowHandle();
  if (handle && handle != m_window) {
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    m_window = handle;
    connect(handle, &QWindow::visibilityChanged, this, &MainShell::followWindow);
  }
  // The stores start once, on the first show; later shows only re-check the window.
  if (m_started) return;
  m_started = true;
  m_nodes->start();
  Detached::start(m_inbox->refresh());
}

// Minimised or hidden pauses the live statistics; shown again restarts them and refreshes the inbox.
// Losing focus is not hiding.
void MainShell::followWindow() {
  // Signals that arrive before the first start are ignored, so visibility alone never starts the
  // stores.
  if (!m_started || !m_window) return;
  const QWindow::Visibility visibility = m_window->visibility();
  const bool hidden = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
  // Switching between shown states, such as windowed and maximised, leaves hidden unchanged and
  // returns here, so the store is not restarted.
  if (hidden == m_hidden) return;
  m_hidden = hidden;
  if (hidden) {
    m_nodes->stop();
  } else {
    m_nodes->start();
    Detached::start(m_inbox->refresh());
  }
}
