/*
 * Shows the inbox as a scrolled column with an unread count and title, refresh and mark-all
 * buttons, filter chips, a note for loading, error and empty states, and one NotificationRow per
 * item. Each InboxStore::changed signal reruns rebuild, which updates the header, restyles the
 * chips and reuses rows by id. Paging follows the scroll position: maybeLoadMore starts loadMore
 * within 400 px of the bottom, and m_pageRequested and m_pagingStalled stop repeats. Opening a row
 * shows a NotificationSheet and marks the item read. The asynchronous actions are coroutines that
 * check a QPointer after each await before touching the page.
 */
#include "ui/notifications_page.h"

#include "core/detached.h"
#include "core/format.h"
#include "core/panel_clock.h"
#include "nodes/node_store.h"
#include "notifications/inbox_filter.h"
#include "notifications/inbox_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/push_button.h"
#include "theme/text_button.h"
#include "theme/transient_bar.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"
#include "ui/notification_row.h"
#include "ui/notification_sheet.h"
#include "ui/widgets/center_note.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/scroll_bars.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace notifications_page {
namespace {

// Material icon code points.
constexpr char16_t kErrorOutline = 0xe001;

// When fewer pixels than this remain below the view, the next page is requested.
constexpr int kPagingDistance = 400;

// A filter chip: the selected one light on the fill, the others grey on the card; an outline only for
// keyboard focus (no style outline after a click).
QString chipSheet(bool selected) {
  // The selected chip gets no hover rule, so only unselected chips change colour under the
  // pointer.
  const QRgb background = selected ? AppColors::fill : AppColors::card;
  const QRgb text = selected ? AppColors::primary : AppColors::secondaryText;
  QString sheet = QStringLiteral(
                      "QPushButton { background-color: %1; color: %2; border: 1px solid transparent;"
                      " border-radius: 16px; padding: 0px 13px; outline: none; }")
                      .arg(AppColors::css(background), AppColors::css(text));
  if (!selected) sheet += QStringLiteral(" QPushButton:hover { color: %1; }").arg(AppColors::css(AppColors::hoverText));
  return sheet + QStringLiteral(" QPushButton[focusRing=\"true\"] { border: 1px solid %1; }")
                     .arg(AppColors::css(AppColors::secondaryText));
}

QColor color(QRgb argb) { return QColor::fromRgba(argb); }

}  // namespace
}  // namespace notifications_page

using namespace notifications_page;

// The system clock is used until setClock replaces it; rebuild reads it for relative times.
NotificationsPage::NotificationsPage(InboxStore& inbox, NodeStore& store, PanelSession& session, QWidget* parent)
    : QWidget(parent), m_inbox(inbox), m_store(store), m_session(session), m_clock(&PanelClock::system()) {
  setObjectName(QStringLiteral("notificationsPage"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("notificationsScroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBars::reserveRoom(m_scroll);  // the header's buttons stay put when the list grows past the view
  ScrollBars::followFocus(m_scroll);
  m_scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  root->addWidget(m_scroll);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("notificationsContent"));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 18, 12, 24);  // 8 more on the right: the scroll bar's room
  layout->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_count = PlainLabel::make({}, 13, QFont::Normal, AppColors::secondaryText, content);
  m_count->setObjectName(QStringLiteral("unreadLine"));
  titles->addWidget(m_count);
  titles->addWidget(PlainLabel::make(QStringLiteral("通知"), 28, QFont::Bold, AppColors::onSurface, content));
  header->addLayout(titles, 1);
  auto* refresh = new TextButton(MaterialIcon::glyph(MaterialIcon::refresh), content);
  refresh->setObjectName(QStringLiteral("refresh"));
  refresh->setFont(MaterialIcon::font(20));
  refresh->setToolTip(QStringLiteral("刷新 (F5)"));
  refresh->setAccessibleName(QStringLiteral("刷新"));
  m_refresh = refresh;
  header->addWidget(refresh, 0, Qt::AlignBottom);
  m_markAll = new TextButton(QStringLiteral("全部已读"), content);
  m_markAll->setObjectName(QStringLiteral("markAllRead"));
  header->addWidget(m_markAll, 0, Qt::AlignBottom);
  layout->addLayout(header);

  auto* chipScroll = new QScrollArea(content);
  chipScroll->setObjectName(QStringLiteral("filterChips"));
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setWidgetResizable(true);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  chipScroll->setFixedHeight(40);
  chipScroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the chips, not to the strip that holds them
  auto* chipRow = new QWidget;
  auto* chips = new QHBoxLayout(chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  for (const InboxFilter filter : inboxFilters()) {
    auto* chip = new PushButton(inboxFilterLabel(filter), chipRow);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setFixedHeight(32);
    chip->setFont(AppTheme::fontOf(13, QFont::Medium));
    // A chip only asks the store to change filter; the store's changed signal then restyles the
    // chips through rebuildChips.
    connect(chip, &QPushButton::clicked, this, [this, filter] { Detached::start(m_inbox.changeFilter(filter)); });
    chips->addWidget(chip);
    m_chips.append(chip);
  }
  chips->addStretch(1);
  chipScroll->setWidget(chipRow);
  layout->addWidget(chipScroll);

  m_note = new CenterNote(content);
  layout->addWidget(m_note);
  m_list = new QWidget(content);
  m_list->setObjectName(QStringLiteral("notificationList"));
  m_rows = new QVBoxLayout(m_list);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(8);
  // The spinner starts as the list's only item. Rows are inserted before it by index, so it stays
  // last.
  m_moreSpinner = new ProgressRing(18, color(AppColors::secondaryText), m_list);
  m_rows->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
  layout->addWidget(m_list);
  layout->addStretch(1);
  m_scroll->setWidget(content);

  connect(refresh, &QPushButton::clicked, this, [this] { Detached::start(userRefresh()); });
  auto* refreshAction = new QAction(QStringLiteral("刷新"), this);
  refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
  // F5 works only while focus is inside this page, not anywhere in the window.
  refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(refreshAction, &QAction::triggered, this, [this] { Detached::start(userRefresh()); });
  addAction(refreshAction);
  connect(m_markAll, &QPushButton::clicked, this, [this] { Detached::start(confirmMarkAll()); });

  QScrollBar* bar = m_scroll->verticalScrollBar();
  // A value change counts as a user scroll and clears a stall. A range change, such as rows
  // arriving, only checks again.
  connect(bar, &QScrollBar::valueChanged, this, [this] { maybeLoadMore(true); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { maybeLoadMore(false); });
  connect(&m_inbox, &InboxStore::changed, this, &NotificationsPage::rebuild);
  // Runs once now, so the page shows the store's present state before any change arrives.
  rebuild();
}

NotificationsPage::~NotificationsPage() {
  // A sheet still alive when the page goes is deleted with it.
  if (m_sheet) delete m_sheet.data();
}

void NotificationsPage::setClock(PanelClock& clock) {
  m_clock = &clock;
  rebuild();
}

QDateTime NotificationsPage::now() const { return m_clock->now(); }

// Worked examples: 90 s gives 1 分钟前, 1.5 h gives 1 小时前, 3 days gives 3 天前, and 8 days gives the
// date. A time in the future has a negative age and shows 刚刚.
QString NotificationsPage::relativeTime(const std::optional<QDateTime>& time, const QDateTime& now) {
  if (!time) return QStringLiteral("时间未知");
  const qint64 age = time->msecsTo(now);
  if (age < 60'000) return QStringLiteral("刚刚");
  if (age < 3'600'000) return QString::number(age / 60'000) + QStringLiteral(" 分钟前");
  if (age < 86'400'000) return QString::number(age / 3'600'000) + QStringLiteral(" 小时前");
  const qint64 days = age / 86'400'000;
  if (days < 7) return QString::number(days) + QStringLiteral(" 天前");
  return Format::date(*time);
}

QString NotificationsPage::severityTitle(const QString& severity) {
  if (severity == QLatin1String("critical")) return QStringLiteral("严重");
  if (severity == QLatin1String("error")) return QStringLiteral("错误");
  // warn and resolved are accepted as aliases of warning and success; any other value gets the
  // plain hint title.
  if (severity == QLatin1String("warning") || severity == QLatin1String("warn")) return QStringLiteral("警告");
  if (severity == QLatin1String("success") || severity == QLatin1String("resolved")) return QStringLiteral("已恢复");
  return QStringLiteral("提示");
}

QColor NotificationsPage::severityColor(const QString& severity) {
  if (severity == QLatin1String("critical") || severity == QLatin1String("error")) return color(AppColors::error);
  if (severity == QLatin1String("warning") || severity == QLatin1String("warn")) return color(AppColors::warning);
  if (severity == QLatin1String("success") || severity == QLatin1String("resolved")) return color(AppColors::success);
  return color(AppColors::secondaryText);
}

// The label comes from the filter with the same category; a category with no filter is shown as
// 系统.
QString NotificationsPage::categoryLabel(const QString& category) {
  for (const InboxFilter filter : inboxFilters()) {
    if (inboxFilterCategory(filter) == category) return inboxFilterLabel(filter);
  }
  return QStringLiteral("系统");
}

// A sheet that has finished counts as none, even while the pointer still holds it.
QWidget* NotificationsPage::sheet() const { return m_sheet && !m_sheet->isFinished() ? m_sheet.data() : nullptr; }

void NotificationsPage::rebuild() {
  // A refresh or new filter starts loading, so an earlier stall no longer applies.
  if (m_inbox.loading()) m_pagingStalled = false;  // a refresh or a new filter starts paging over
  rebuildHeader();
  rebuildChips();
  rebuildContent();
  // The layout settles on the next turn; a page shorter than the view has no scrolling to wait for.
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
}

void NotificationsPage::rebuildHeader() {
  const qint64 count = m_inbox.unreadCount();
  m_count->setText(count <= 0 ? QStringLiteral("没有未读通知") : QString::number(count) + QStringLiteral(" 条未读"));
  m_markAll->setEnabled(count != 0);
  // The button stays disabled while userRefresh runs, which also keeps its guard from being hit by
  // clicks.
  m_refresh->setEnabled(!m_userRefreshing);
}

void NotificationsPage::rebuildChips() {
  const QList<InboxFilter>& filters = inboxFilters();
  for (qsizetype i = 0; i < m_chips.size(); ++i) {
    // The chips were built from the same inboxFilters list, so index i matches filter i.
    const bool selected = filters[i] == m_inbox.filter();
    QAbstractButton* chip = m_chips[i];
    // A chip is restyled only when its selection changes, or on the first pass when it has no
    // style sheet yet.
    if (chip->property("selected").toBool() != selected || chip->styleSheet().isEmpty()) {
      chip->setProperty("selected", selected);
      chip->setStyleSheet(chipSheet(selected));
    }
  }
}

QString NotificationsPage::emptyDetail() const {
  switch (m_inbox.filter()) {
    case InboxFilter::all: return QStringLiteral("新的状态变化、告警和续费提醒会出现在这里。");
    case InboxFilter::unread: return QStringLiteral("没有未读通知。");
    default: return QStringLiteral("这个分类下还没有通知。");
  }
}

void NotificationsPage::rebuildContent() {
  const QList<InboxItemPtr> items = m_inbox.items();
  // With no items, loading wins over an error, and the empty text depends on the filter.
  if (items.isEmpty()) {
    if (m_inbox.loading()) {
      m_note->present(0, QStringLiteral("正在同步通知"), {});
    } else if (m_inbox.error()) {
      m_note->present(kErrorOutline, QStringLiteral("通知暂时无法加载"), *m_inbox.error(), QStringLiteral("重试"),
                      [this] { Detached::start(m_inbox.refresh()); });
    } else {
      m_note->present(MaterialIcon::notificationsOff, QStringLiteral("暂无通知"), emptyDetail());
    }
  } else {
    m_note->hide();
  }

  QSet<QString> shown;
  const QDateTime at = now();
  int i = 0;
  for (const InboxItemPtr& item : items) {
    if (shown.contains(item->id())) continue;  // an id listed twice shows once
    // The reference holds the hash slot; a new id creates a null entry that the next lines fill.
    NotificationRow*& row = m_rowById[item->id()];
    // A reload brings new objects for the same ids: the rows stay (and keep the focus) and show them.
    if (row && row->item() != item) row->setItem(item);
    if (!row) {
      row = new NotificationRow(item, m_list);
      // The row's present item is read at tap time, so a row updated by setItem opens the new
      // object.
      row->onTap = [this, row] {
        const InboxItemPtr target = row->item();
        open(target);
      };
    }
    // A row is moved only when it sits at the wrong index, which keeps scrolling and focus steady
    // when the order is unchanged.
    if (m_rows->indexOf(row) != i) {
      m_rows->removeWidget(row);
      m_rows->insertWidget(i, row);
    }
    row->refresh(at);
    row->show();
    shown.insert(item->id());
    ++i;
  }
  // Rows for ids no longer listed are deleted and dropped from the map.
  for (auto it = m_rowById.begin(); it != m_rowById.end();) {
    if (shown.contains(it.key())) {
      ++it;
      continue;
    }
    delete it.value();
    it = m_rowById.erase(it);
  }
  m_list->setVisible(!items.isEmpty());
  // The spinner shows only while another page loads under a non-empty list.
  m_moreSpinner->setVisible(!items.isEmpty() && m_inbox.loadingMore());
}

void NotificationsPage::maybeLoadMore(bool scrolled) {
  if (scrolled) m_pagingStalled = false;
  // A running load ends with a notification, which checks again.
  if (m_pageRequested || m_pagingStalled || m_inbox.loading() || m_inbox.loadingMore()) return;
  const QScrollBar* bar = m_scroll->verticalScrollBar();
  // With maximum 2000 and value 1700, 300 px remain, fewer than 400, so a page is requested.
  if (bar->maximum() - bar->value() >= kPagingDistance) return;
  Detached::start(loadMore());
}

QCoro::Task<> NotificationsPage::loadMore() {
  QPointer<NotificationsPage> self(this);
  m_pageRequested = true;
  // The count and filter are captured so an empty result under the same filter can be told apart
  // from a filter change.
  const qsizetype before = m_inbox.items().size();
  const InboxFilter filter = m_inbox.filter();
  std::exception_ptr failure;
  try {
    QCoro::Task<> loading = m_inbox.loadMore();
    co_await std::move(loading);
  } catch (...) {
    // The failure is kept so the page resets its flags before rethrowing.
    failure = std::current_exception();
  }
  // If the page was destroyed during the await, none of its members are touched.
  if (!self) co_return;
  m_pageRequested = false;
  // A load that brought nothing (a failure, or no further page) is not repeated by itself: a scroll,
  // a refresh or another filter asks again.
  if (m_inbox.items().size() == before && m_inbox.filter() == filter) m_pagingStalled = true;
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> NotificationsPage::userRefresh() {
  // A second refresh while one runs does nothing.
  if (m_userRefreshing) co_return;
  QPointer<NotificationsPage> self(this);
  m_userRefreshing = true;
  rebuildHeader();
  try {
    QCoro::Task<> refreshing = m_inbox.refresh();
    co_await std::move(refreshing);
  } catch (...) {
  }
  if (!self) co_return;
  m_userRefreshing = false;
  rebuildHeader();
}

QCoro::Task<> NotificationsPage::confirmMarkAll() {
  QPointer<NotificationsPage> self(this);
  ModalDialog* dialog = ModalDialog::confirmation(
      this, QStringLiteral("全部标为已读？"),
      QString::number(m_inbox.unreadCount()) + QStringLiteral(" 条未读通知会标为已读，不能撤销。"),
      QStringLiteral("全部已读"));
  dialog->setObjectName(QStringLiteral("markAllDialog"));
  // The confirm button becomes the default, so Enter confirms the dialog.
  dialog->setDefaultButton(dialog->findChild<PushButton*>(QStringLiteral("confirm")));
  QCoro::Task<bool> asking = ModalDialog::ask(dialog);
  const bool confirmed = co_await std::move(asking);
  // Nothing is marked if the dialog was declined or the page is gone.
  if (!self || !confirmed) co_return;
  QCoro::Task<std::optional<QString>> marking = m_inbox.markAllRead();
  const std::optional<QString> failure = co_await std::move(marking);
  // markAllRead yields a message only on failure; nullopt means success.
  if (!self || !failure) co_return;
  TransientBar::showOn(this, QStringLiteral("标记失败：") + *failure);
}

// A refusal by the panel only turns the card unread again; a mark that could not be sent at all is
// reported, over the whole window.
QCoro::Task<> NotificationsPage::markRead(InboxItemPtr item) {
  QPointer<NotificationsPage> self(this);
  std::optional<QString> failure;
  try {
    QCoro::Task<> marking = m_inbox.markRead(std::move(item));
    co_await std::move(marking);
  } catch (const PanelError& error) {
    failure = error.message();
  }
  if (!self || !failure) co_return;
  TransientBar::showOn(window(), QStringLiteral("标记失败：") + *failure);
}

void NotificationsPage::open(const InboxItemPtr& item) {
  if (!item) return;
  std::optional<QString> nodeName;
  // A node name is found only when the item names a sid that the store knows; otherwise the sheet
  // shows no node button.
  if (const std::optional<QString> sid = item->relatedSid()) {
    if (const std::optional<NodeSnapshot> node = m_store.node(*sid)) nodeName = node->name();
  }
  // A sheet already open is rejected before it is replaced.
  if (m_sheet) m_sheet->reject();
  QPointer<NotificationsPage> self(this);
  const QString sid = item->relatedSid().value_or(QString());
  // The callback holds a QPointer and a copy of the sid, because it runs after the sheet closes
  // and the page may be gone by then.
  m_sheet = new NotificationSheet(this, *item, nodeName, [self, sid] {
    if (!self) return;
    if (Navigator* navigator = Navigator::of(self)) {
      navigator->push(new NodeDetailPage(sid, self->m_store, self->m_session));
    }
  });
  m_sheet->open();
  // Marked in the same turn, so the card is read before anything paints; after the sheet, so a
  // failure reported at once shows above it.
  Detached::start(markRead(item));
}

void NotificationsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Deferred to the next turn so the scroll range matches the shown layout before the distance is
  // checked.
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
}

void NotificationsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A taller view may leave less than a page to scroll, so the distance is checked again once the
  // layout settles.
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
}
