/*
 * Builds the settings tab as a scrolling column, at most 720 px wide, of cards for the connection,
 * the notification note, the realtime-sort switch and the version. The constructor creates every
 * widget once and keeps pointers to those that refresh() rewrites. refresh() runs again when the
 * session reports a change, when the node store changes (through ShownRefresh), and on the first
 * show, which is also when the version is read. Sign-out happens at once for the demonstration
 * panel. Otherwise it goes through a confirmation dialog, held in a QPointer so that a second
 * press while it is open does nothing.
 */
#include "ui/settings_page.h"

#include "auth/models.h"
#include "auth/session_controller.h"
#include "core/app_info.h"
#include "core/detached.h"
#include "core/panel_endpoint.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/divider.h"
#include "theme/focus_ring.h"
#include "theme/toggle_switch.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/scroll_bars.h"
#include "ui/widgets/shown_refresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Plain text format, so a value containing markup shows literally; the transparent background lets
// the card colour show through.
QLabel* plainLabel(const QString& text, int px, QRgb colour, QWidget* parent, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(colour)));
  return label;
}

// A value that keeps to one line and ends with an ellipsis when the row is too narrow for it.
class ElidedLabel : public QLabel {
 public:
  // The Ignored horizontal policy lets the layout shrink the label below its text's width, which
  // is what makes eliding possible; values sit against the row's right edge.
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(AppTheme::fontOf(14));
    setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(AppColors::secondaryText)));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // The whole text is kept apart from what is displayed, and the tooltip always carries the whole
  // text, so nothing is lost when the shown text is cut.
  void setFullText(const QString& text) {
    m_full = text;
    setToolTip(plainToolTip(text));
    elide();
  }
  const QString& fullText() const { return m_full; }
  // The hint is the width of the full text plus 2 px, not of the elided one, so the layout asks
  // for the whole value whenever there is room for it.
  QSize sizeHint() const override { return fontMetrics().boundingRect(m_full).size() + QSize(2, 0); }

 protected:
  // Eliding depends on the current width, so it is redone after every resize.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  // Always elides from m_full, never from the displayed text, so widening the row brings back
  // characters cut earlier; QLabel::setText is called directly so m_full stays untouched.
  void elide() { QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width())); }
  QString m_full;
};

// The cast holds only for labels made by makeRow with a value (ElidedLabel); every field passed
// here comes from a Row's value.
void setValue(QLabel* label, const QString& text) { static_cast<ElidedLabel*>(label)->setFullText(text); }

// One line of a card: title with an optional subtitle beneath, an optional value, an optional control.
struct Row {
  QWidget* widget = nullptr;
  QLabel* title = nullptr;
  ElidedLabel* value = nullptr;
};

// Both the text column and the value get stretch 1, so they split the width left after margins and
// spacing equally; a trailing control is reparented into the row and keeps its natural size.
Row makeRow(const QString& title, const QString& subtitle, bool withValue, QWidget* trailing, QWidget* parent) {
  Row row;
  row.widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(row.widget);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  row.title = plainLabel(title, 14, AppColors::onSurface, row.widget, QFont::Medium);
  texts->addWidget(row.title);
  // The subtitle is optional and wraps at 11 px, so long explanations grow the row downwards
  // instead of widening it.
  if (!subtitle.isEmpty()) {
    QLabel* sub = plainLabel(subtitle, 11, AppColors::secondaryText, row.widget);
    sub->setWordWrap(true);
    texts->addWidget(sub);
  }
  layout->addLayout(texts, 1);
  if (withValue) {
    row.value = new ElidedLabel(row.widget);
    layout->addWidget(row.value, 1);
  }
  if (trailing) {
    trailing->setParent(row.widget);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
  }
  return row;
}

// A section heading with room above it and a small gap to its card.
QWidget* sectionTitle(const QString& text, QWidget* parent) {
  // 24 px above separates sections; the 4 px left inset sets the heading slightly inside the
  // card's edge.
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4, 24, 0, 8);
  layout->addWidget(plainLabel(text, 14, AppColors::secondaryText, box));
  return box;
}

// A dark card with rounded corners stacking its rows, a thin indented divider between neighbours.
class Card : public QFrame {
 public:
  // The object-name selector keeps the background and rounded corners on the frame itself, so
  // child widgets do not inherit them.
  explicit Card(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    setStyleSheet(
        QStringLiteral("#settingsCard { background: %1; border-radius: 16px; }").arg(AppColors::css(AppColors::card)));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
  }
  // Adds a row; returns the divider put above it (null for the first row).
  QWidget* add(QWidget* row) {
    // The count includes earlier dividers, so for the third row it is 3 (row, divider, row); only
    // the first row, at count 0, gets no divider.
    QWidget* divider = nullptr;
    if (m_layout->count() > 0) {
      auto* line = new Divider(Qt::Horizontal, this);
      // 16 px on both sides matches the rows' horizontal margins, so the line starts under the
      // text.
      line->setIndent(16, 16);
      m_layout->addWidget(line);
      divider = line;
    }
    m_layout->addWidget(row);
    return divider;
  }

 private:
  QVBoxLayout* m_layout;
};

}  // namespace

SettingsPage::SettingsPage(SessionController* session, NodeStore* store, QWidget* parent)
    : QWidget(parent), m_session(session), m_store(store) {
  setObjectName(QStringLiteral("settingsPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The scroll area is not a Tab stop; what it scrolls to follows whichever widget has the focus.
  scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  ScrollBars::reserveRoom(scroll);
  ScrollBars::followFocus(scroll);
  outer->addWidget(scroll);
  auto* canvas = new QWidget(scroll);
  scroll->setWidget(canvas);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(16, 16, 8, 24);  // 8 more on the right: the scroll bar's room
  auto* column = new QWidget(canvas);
  column->setMaximumWidth(720);
  // The column takes the width up to 720 px; what is left goes to the margins, so it stays centred.
  centring->addStretch(0);
  centring->addWidget(column, 1, Qt::AlignTop);
  centring->addStretch(0);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  QLabel* heading = plainLabel(QStringLiteral("设置"), 32, AppColors::onSurface, column, QFont::Bold);
  heading->setObjectName(QStringLiteral("title"));
  layout->addWidget(heading);

  // Connection section.
  m_connectionSection = new QWidget(column);
  m_connectionSection->setObjectName(QStringLiteral("connectionSection"));
  auto* connection = new QVBoxLayout(m_connectionSection);
  connection->setContentsMargins(0, 0, 0, 0);
  connection->setSpacing(0);
  connection->addWidget(sectionTitle(QStringLiteral("当前连接状态"), m_connectionSection));
  auto* card = new Card(m_connectionSection);
  // Value rows only; their texts are filled by refresh(), not here.
  Row panel = makeRow(QStringLiteral("面板"), {}, true, nullptr, card);
  Row method = makeRow(QStringLiteral("连接方式"), {}, true, nullptr, card);
  Row who = makeRow(QStringLiteral("账号"), {}, true, nullptr, card);
  Row scope = makeRow(QStringLiteral("授权档位"), {}, true, nullptr, card);
  panel.value->setObjectName(QStringLiteral("panelValue"));
  method.value->setObjectName(QStringLiteral("methodValue"));
  who.title->setObjectName(QStringLiteral("whoTitle"));
  who.value->setObjectName(QStringLiteral("whoValue"));
  scope.value->setObjectName(QStringLiteral("scopeValue"));
  card->add(panel.widget);
  card->add(method.widget);
  card->add(who.widget);
  // The divider above the scope row is kept because refresh() hides it together with that row;
  // otherwise a stray line would remain at the card's bottom for account connections.
  m_scopeDivider = card->add(scope.widget);
  m_panelValue = panel.value;
  m_methodValue = method.value;
  m_whoTitle = who.title;
  m_whoValue = who.value;
  m_scopeRow = scope.widget;
  m_scopeValue = scope.value;
  connection->addWidget(card);
  connection->addSpacing(16);
  m_signOut = new QPushButton(m_connectionSection);
  m_signOut->setObjectName(QStringLiteral("signOut"));
  m_signOut->setFixedHeight(46);
  m_signOut->setCursor(Qt::PointingHandCursor);
  m_signOut->setFont(AppTheme::fontOf(14, QFont::Medium));
  // Red text on a transparent button, with a grey outline that turns red while the keyboard focus
  // ring property is set.
  m_signOut->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 12px;"
                     " outline: none; }"
                     "QPushButton:hover { background: %3; } QPushButton[focusRing=\"true\"] { border-color: %1; }")
          .arg(AppColors::css(AppColors::error), AppColors::css(AppColors::fill), AppColors::css(AppColors::card)));
  FocusRing::follow(m_signOut);
  connect(m_signOut, &QPushButton::clicked, this, &SettingsPage::signOutPressed);
  connection->addWidget(m_signOut);
  layout->addWidget(m_connectionSection);

  // Notifications.
  layout->addWidget(sectionTitle(QStringLiteral("通知"), column));
  auto* notices = new Card(column);
  notices->add(makeRow(QStringLiteral("系统推送已停用"), QStringLiteral("通知中心仍可查看，但不会发送系统推送。"),
                       false, nullptr, notices)
                   .widget);
  layout->addWidget(notices);

  // Monitoring.
  layout->addWidget(sectionTitle(QStringLiteral("监控"), column));
  auto* monitoring = new Card(column);
  // Created without a parent; makeRow reparents it into its row as the trailing control.
  m_realtime = new ToggleSwitch;
  m_realtime->setObjectName(QStringLiteral("realtimeSort"));
  m_realtime->setCheckable(true);
  m_realtime->setAccessibleName(QStringLiteral("实时排序"));
  // With the store gone the click changes nothing, and refresh() turns the switch back off.
  connect(m_realtime, &QAbstractButton::clicked, this, [this](bool on) {
    if (m_store) m_store->setRealtimeSort(on);
    refresh();  // the switch shows the store, whatever the click did
  });
  monitoring->add(makeRow(QStringLiteral("实时排序"), QStringLiteral("开启后，节点会随负载和流量变化自动调整顺序。"),
                          false, m_realtime, monitoring)
                      .widget);
  layout->addWidget(monitoring);

  // Version.
  layout->addWidget(sectionTitle(QStringLiteral("软件更新"), column));
  auto* updates = new Card(column);
  Row version = makeRow(QStringLiteral("当前版本"), {}, false, nullptr, updates);
  m_versionTitle = version.title;
  m_versionTitle->setObjectName(QStringLiteral("versionTitle"));
  updates->add(version.widget);
  layout->addWidget(updates);
  layout->addStretch(1);

  // Only the session is connected directly; store changes go through ShownRefresh below.
  if (m_session) connect(m_session, &PanelSession::changed, this, &SettingsPage::refresh);
  // Behind another tab it follows no frame, and catches up when shown.
  if (m_store) {
    auto* latest = new ShownRefresh(this, [this] { refresh(); });
    connect(m_store, &NodeStore::changed, latest, &ShownRefresh::request);
  }
  // At this point m_version is still empty, so the version row shows its title alone until the
  // first show.
  refresh();
}

// Work is done on the first show only; m_started prevents later shows from repeating it.
void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_started) return;
  m_started = true;
  const QString version = AppInfo::version();
  // An empty version leaves m_version unset, so the title stays "当前版本" without a number.
  if (!version.isEmpty()) m_version = version;
  refresh();
}

void SettingsPage::refresh() {
  // A null session is treated like a session with no connection: the section is hidden, while the
  // switch and version are still updated.
  const std::optional<StoredConnection>* connection = m_session ? &m_session->connection() : nullptr;
  const bool connected = connection && connection->has_value();
  m_connectionSection->setVisible(connected);
  if (connected) {
    const StoredConnection& c = **connection;
    const bool device = c.kind() == ConnectionKind::device;
    setValue(m_panelValue, PanelEndpoint::display(c.baseUrl()));
    setValue(m_methodValue, device ? QStringLiteral("App 设备授权") : QStringLiteral("面板账号"));
    m_whoTitle->setText(device ? QStringLiteral("设备") : QStringLiteral("账号"));
    // Fallbacks: a device connection shows its device name or "本设备"; an account shows the display
    // name, else the username, else "admin".
    setValue(m_whoValue, device ? c.deviceName().value_or(QStringLiteral("本设备"))
                                : c.displayName().value_or(c.username().value_or(QStringLiteral("admin"))));
    // The scope row and its divider appear only for device connections; the value is set either
    // way, so it is correct when the row reappears.
    m_scopeRow->setVisible(device);
    if (m_scopeDivider) m_scopeDivider->setVisible(device);
    setValue(m_scopeValue, c.isReadonly() ? QStringLiteral("只读") : QStringLiteral("完整代理"));
    m_signOut->setText(m_session->demoPanel() ? QStringLiteral("退出体验模式") : QStringLiteral("退出登录"));
  }
  // The switch is on only when a store exists and reports realtime sorting.
  m_realtime->setChecked(m_store && m_store->realtimeSort());
  m_versionTitle->setText(m_version ? QStringLiteral("当前版本 ") + *m_version : QStringLiteral("当前版本"));
}

// Ignored without a session; the demonstration panel is left without asking, and the sign-out task
// runs detached, not awaited.
void SettingsPage::signOutPressed() {
  if (!m_session) return;
  if (m_session->demoPanel()) {
    Detached::start(m_session->signOut());
    return;
  }
  confirmSignOut();
}

void SettingsPage::confirmSignOut() {
  // While a confirmation is open, another press is ignored rather than stacking a second dialog.
  if (m_confirmation && !m_confirmation->isFinished()) return;
  ModalDialog* dialog = ModalDialog::confirmation(this, QStringLiteral("退出登录"),
                                                  QStringLiteral("退出后本机不再保存这个面板的登录信息。"),
                                                  QStringLiteral("退出登录"), ModalDialog::Role::destructive);
  // Kept in a QPointer, so a deleted dialog reads as null and confirmation() stops returning it.
  m_confirmation = dialog;
  dialog->setObjectName(QStringLiteral("signOutDialog"));
  // Only an explicit "退出登录" signs out; Esc, a click beside it and "取消" all reject.
  connect(dialog, &OverlaySurface::finished, this, [this](int result) {
    // The session is checked again here because it may have gone while the dialog was open.
    if (result == OverlaySurface::accepted && m_session) Detached::start(m_session->signOut());
  });
  dialog->open();
}
