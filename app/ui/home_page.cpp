/*
 * Builds the servers page as one vertical column inside a scroll area: a header with the summary,
 * title and billing button, a read-only hint, search, alert carousel, group row with sort
 * controls, then a skeleton, card grid or empty note. refresh() reads the node store and panel
 * session and pushes the current state into every widget. It runs once at construction and then
 * whenever ShownRefresh passes on a change signal from either of them. The page keeps which cards
 * are expanded; toggling updates that set and refreshes. Because the scroll area does not resize
 * its content, relayoutContent sizes it from the layout's height for the viewport width.
 */
#include "ui/home_page.h"

#include "core/format.h"
#include "core/off_thread.h"
#include "core/panel_endpoint.h"
#include "core/panel_session.h"
#include "nodes/node_sort_config.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/billing/billing_page.h"
#include "ui/detail/node_detail_page.h"
#include "ui/home/group_tabs.h"
#include "ui/home/round_button.h"
#include "ui/home/skeleton_list.h"
#include "ui/home/summary_line.h"
#include "ui/navigator.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/popup_menu.h"
#include "ui/widgets/search_field.h"
#include "ui/widgets/shown_refresh.h"
#include "ui/widgets/tick_source.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int kMargin = 20;

// This helper uses QColor::fromRgba directly, unlike the widgets' helpers, which go through
// AppColors::color.
QColor c(QRgb argb) { return QColor::fromRgba(argb); }

// Every shown card is expanded (false when none is shown).
bool everyExpanded(const QList<NodeSnapshot>& visible, const QSet<QString>& expanded) {
  // Sids are distinct: fewer expanded sids than shown cards answer at once.
  return !visible.isEmpty() && expanded.size() >= visible.size() &&
         std::all_of(visible.cbegin(), visible.cend(),
                     [&](const NodeSnapshot& s) { return expanded.contains(s.sid()); });
}

}  // namespace

using namespace home_page;

// --- HomePage ---

HomePage::HomePage(PanelSession& session, NodeStore& store, HomePageOptions options, QWidget* parent)
    : QWidget(parent),
      m_session(&session),
      m_store(&store),
      m_ticks(options.ticks ? options.ticks : &TickSource::system()) {
  setObjectName(QStringLiteral("homePage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without automatic resizing, the content's height comes from relayoutContent, which uses the
  // layout's height for the viewport's width.
  m_scroll->setWidgetResizable(false);
  m_scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  m_scroll->setStyleSheet(
      QStringLiteral(
          "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; border: none; }"
          "QScrollBar::handle:vertical { background-color: %1; border: none; border-radius: 4px; min-height: 32px; }"
          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; "
          "}"
          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
          .arg(AppColors::css(AppColors::raised)));
  outer->addWidget(m_scroll);

  // The content starts without a parent; setWidget below makes it a child of the scroll area.
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("homeContent"));
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(kMargin, 16, kMargin, 24);
  column->setSpacing(12);

  // Header: summary above the title; billing at the right.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  m_summary = new SummaryLine(m_content);
  m_summary->setObjectName(QStringLiteral("summary"));
  titles->addWidget(m_summary);
  auto* title = new QLabel(QStringLiteral("服务器"), m_content);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(AppTheme::fontOf(28, QFont::DemiBold));
  titles->addWidget(title);
  header->addLayout(titles, 1);
  auto* billing = new RoundButton(MaterialIcon::receipt, QStringLiteral("账单"), QSize(40, 34), m_content);
  billing->setObjectName(QStringLiteral("billing"));
  connect(billing, &QAbstractButton::clicked, this, &HomePage::openBilling);
  m_billing = billing;
  header->addWidget(billing, 0, Qt::AlignVCenter);
  column->addLayout(header);

  m_readonlyHint = new QLabel(QStringLiteral("当前为只读授权：只能查看监控，管理请在网页面板操作。"), m_content);
  m_readonlyHint->setObjectName(QStringLiteral("readonlyHint"));
  m_readonlyHint->setTextFormat(Qt::PlainText);
  m_readonlyHint->setWordWrap(true);
  m_readonlyHint->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 10px 12px;")
                                    .arg(AppColors::css(AppColors::fill), AppColors::css(AppColors::warning)));
  column->addWidget(m_readonlyHint);

  m_search = new SearchField(m_content);
  m_search->setObjectName(QStringLiteral("search"));
  m_search->setHint(QStringLiteral("搜索节点"));
  // The clear action stays hidden until the store holds a non-empty search; refresh sets that.
  m_clearSearch = m_search->addAction(MaterialIcon::icon(MaterialIcon::cancel, c(AppColors::missingText), 18),
                                      QLineEdit::TrailingPosition);
  m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
  m_clearSearch->setToolTip(QStringLiteral("清除"));
  m_clearSearch->setVisible(false);
  connect(m_clearSearch, &QAction::triggered, this, [this] { m_search->clear(); });
  // Each keystroke goes straight to the store. refresh writes the text back only when it differs,
  // so typing is not overwritten.
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (m_store) m_store->setSearch(text);
  });
  column->addWidget(m_search);

  m_carousel = new AlertCarousel(*m_ticks, m_content);
  column->addWidget(m_carousel);

  // Group tabs, expand-all, sort menu and re-sort.
  m_groupRow = new QWidget(m_content);
  m_groupRow->setObjectName(QStringLiteral("groupRow"));
  auto* row = new QHBoxLayout(m_groupRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  m_groups = new GroupTabs(m_groupRow);
  m_groups->setObjectName(QStringLiteral("groupTabs"));
  // A null group means "全部", which is passed to the store unchanged.
  m_groups->onSelect = [this](std::optional<QString> group) {
    if (m_store) m_store->selectGroup(std::move(group));
  };
  row->addWidget(m_groups, 1);
  m_expandAll = new RoundButton(MaterialIcon::unfoldMore, QStringLiteral("展开全部节点"), QSize(34, 26), m_groupRow);
  m_expandAll->setObjectName(QStringLiteral("expandAll"));
  connect(m_expandAll, &QAbstractButton::clicked, this, &HomePage::toggleAll);
  row->addWidget(m_expandAll);
  m_sortButton = new RoundButton(MaterialIcon::sort, QStringLiteral("排序"), QSize(26, 26), m_groupRow);
  m_sortButton->setObjectName(QStringLiteral("sortButton"));
  row->addWidget(m_sortButton);
  m_resort = new RoundButton(MaterialIcon::refresh, QStringLiteral("按当前排序重排"), QSize(26, 26), m_groupRow);
  m_resort->setObjectName(QStringLiteral("resort"));
  connect(m_resort, &QAbstractButton::clicked, this, [this] {
    if (m_store) m_store->refreshOrder();
  });
  row->addWidget(m_resort);
  column->addWidget(m_groupRow);

  m_sortMenu = new PopupMenu(this);
  m_sortMenu->setObjectName(QStringLiteral("sortMenu"));
  // Actions are appended in allNodeSortTypes order; refreshSortMenu relies on that to pair
  // m_sortActions[i] with type i.
  for (const NodeSortType type : allNodeSortTypes) {
    QAction* action = m_sortMenu->addAction(nodeSortTypeLabel(type));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, type] {
      if (m_store) m_store->selectSort(type);
    });
    m_sortActions.append(action);
  }
  m_sortMenu->addSeparator();
  m_realtimeAction = m_sortMenu->addAction(QStringLiteral("实时排序"));
  m_realtimeAction->setCheckable(true);
  // The store's flag is toggled here, and the check mark is then set from the store by
  // refreshSortMenu.
  connect(m_realtimeAction, &QAction::triggered, this, [this] {
    if (m_store) m_store->setRealtimeSort(!m_store->realtimeSort());
  });
  connect(m_sortButton, &QAbstractButton::clicked, this, [this] {
    // Labels and check marks are brought up to date just before the menu opens.
    refreshSortMenu();
    m_sortMenu->popup(m_sortButton);
  });

  // The node area: skeleton before the first update, then the cards or a note.
  m_skeleton = new SkeletonList(m_content);
  column->addWidget(m_skeleton);
  m_grid = new NodeGrid(m_content);
  m_grid->setObjectName(QStringLiteral("nodeGrid"));
  m_grid->setViewport(m_scroll->viewport());
  connect(m_grid, &NodeGrid::toggleRequested, this, &HomePage::toggle);
  connect(m_grid, &NodeGrid::openRequested, this, &HomePage::openNode);
  column->addWidget(m_grid);
  m_empty = new QLabel(m_content);
  m_empty->setObjectName(QStringLiteral("emptyText"));
  m_empty->setTextFormat(Qt::PlainText);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setMinimumHeight(120);
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
  column->addWidget(m_empty);
  column->addStretch(1);

  m_scroll->setWidget(m_content);
  // The filter watches viewport resizes so the content is resized to the new width.
  m_scroll->viewport()->installEventFilter(this);

  // Behind another tab or under a pushed page the page follows nothing, and catches up when shown.
  m_updates = new ShownRefresh(this, [this] { refresh(); });
  connect(&store, &NodeStore::changed, m_updates, &ShownRefresh::request);
  connect(&session, &PanelSession::changed, m_updates, &ShownRefresh::request);
  // The first refresh runs at once, so the page reflects the store's present state from the start.
  refresh();
}

HomePage::~HomePage() = default;

QString HomePage::summaryText() const { return m_summary->text(); }

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base handler's answer is returned, so the resize still reaches
  // the viewport.
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) relayoutContent();
  return QWidget::eventFilter(watched, event);
}

void HomePage::relayoutContent() {
  QWidget* viewport = m_scroll->viewport();
  const int w = viewport->width();
  // A zero width, as before the page is first shown, leaves the content alone.
  if (w <= 0) return;
  QLayout* layout = m_content->layout();
  // The content is at least as tall as the viewport. In an 800 × 600 viewport, content needing 400
  // px becomes 800 × 600; content needing 900 px becomes 800 × 900 and scrolls.
  const int h = std::max(layout->totalHeightForWidth(w), viewport->height());
  // Resizing only on a real change keeps repeated refreshes from causing extra layout passes.
  if (m_content->size() != QSize(w, h)) m_content->resize(w, h);
}

void HomePage::refresh() {
  // Without a store there is nothing to show, and the widgets keep their previous state.
  if (!m_store) return;
  NodeStore& store = *m_store;
  const std::optional<PanelConnectionInfo> access = m_session ? m_session->connectionInfo() : std::nullopt;
  // With no connection info, both the billing button and the read-only hint are hidden.
  m_billing->setVisible(access && access->hasFullAccess);
  m_readonlyHint->setVisible(access && access->isReadonly);

  const bool loaded = store.loaded();
  const QList<NodeSnapshot> alerts = store.alertNodes();
  if (loaded) {
    const QList<NodeSnapshot> nodes = store.nodes();
    // For example, 12 nodes with 10 online and 2 alerts read "12 台节点 · 10 在线 · 2 告警", each part in
    // its own colour.
    QList<SummaryLine::Run> runs{
        {QString::number(nodes.size()) + QStringLiteral(" 台节点 · "), AppColors::secondaryText},
        {QString::number(store.onlineCount()) + QStringLiteral(" 在线"), AppColors::success}};
    if (!alerts.isEmpty()) {
      runs.append({QStringLiteral(" · %1 告警").arg(alerts.size()), AppColors::error});
    }
    // Any link state other than live adds "同步中", plus the last update time when the store has one.
    if (store.linkState() != LinkState::live) {
      QString sync = QStringLiteral(" · 同步中");
      if (store.lastUpdated())
        sync += QStringLiteral(" · ") + Format::time(*store.lastUpdated()) + QStringLiteral(" 更新");
      runs.append({sync, AppColors::missingText});
    }
    m_summary->showRuns(std::move(runs));

    const QList<NodeSnapshot> visible = store.visibleNodes();
    // setGroups is true only when tabs were added or removed, so keyboard order is rebuilt only
    // then.
    if (m_groups->setGroups(store.groups(), store.selectedGroup())) {
      // New tabs come last in keyboard order: put the row back in reading order, after the search.
      QWidget* previous = m_search;
      for (QWidget* tab : m_groups->tabs()) {
        // Chaining setTabOrder from the search field through every tab, then the three buttons,
        // restores reading order.
        setTabOrder(previous, tab);
        previous = tab;
      }
      for (QWidget* button :
           {static_cast<QWidget*>(m_expandAll), static_cast<QWidget*>(m_sortButton), static_cast<QWidget*>(m_resort)}) {
        setTabOrder(previous, button);
        previous = button;
      }
    }
    const bool allExpanded = everyExpanded(visible, m_expanded);
    // The property starts out invalid, so the first refresh always sets the glyph and tooltip;
    // after that they change only when the state flips.
    if (m_expandAll->property("allExpanded") != QVariant(allExpanded)) {
      m_expandAll->setGlyph(allExpanded ? MaterialIcon::unfoldLess : MaterialIcon::unfoldMore);
      m_expandAll->setToolTip(allExpanded ? QStringLiteral("收起全部节点") : QStringLiteral("展开全部节点"));
      m_expandAll->setAccessibleName(m_expandAll->toolTip());
      m_expandAll->setProperty("allExpanded", allExpanded);
    }
    m_sortButton->setLit(store.realtimeSort());
    refreshSortMenu();

    m_grid->setNodes(visible, store.visibleRevision(), m_expanded);
    hold(m_shownNodes, visible);
    m_grid->setVisible(!visible.isEmpty());
    if (visible.isEmpty()) {
      // A selected group or a non-blank search means the list is filtered, so the note says
      // nothing matched instead of that there are no nodes.
      const bool filtered = store.selectedGroup().has_value() || !store.search().trimmed().isEmpty();
      m_empty->setText(filtered ? QStringLiteral("没有匹配的节点") : QStringLiteral("暂无节点"));
    }
    m_empty->setVisible(visible.isEmpty());
  } else {
    // The store's last error, when it has one, replaces the connecting text.
    m_summary->showConnecting(store.lastError().value_or(QStringLiteral("正在连接…")));
    m_grid->hide();
    m_empty->hide();
  }
  m_skeleton->setVisible(!loaded);
  m_groupRow->setVisible(loaded);

  // The carousel gets the alert list in both states, including an empty one, which hides and
  // resets it.
  m_carousel->setAlerts(alerts);
  hold(m_shownAlerts, alerts);
  m_clearSearch->setVisible(!store.search().isEmpty());
  // The field is the source of the search text; it is never written back while the user types.
  if (m_search->text() != store.search()) m_search->setText(store.search());

  // Visibility changes above alter the column's height, so the content is resized last.
  relayoutContent();
}

void HomePage::hold(QList<NodeSnapshot>& held, const QList<NodeSnapshot>& shown) {
  // After the exchange, `old` holds the list shown before.
  QList<NodeSnapshot> old = std::exchange(held, shown);
  // A page that catches up after frames went by while it was hidden may hold the last references to
  // the snapshots it showed: thousands, which take a while to free.
  if (!old.isEmpty() && old.isDetached()) OffThread::release(std::move(old));
}

void HomePage::refreshSortMenu() {
  if (!m_store) return;
  const NodeSortConfig sort = m_store->sort();
  for (int i = 0; i < int(allNodeSortTypes.size()); ++i) {
    const NodeSortType type = allNodeSortTypes[i];
    const bool current = type == sort.type;
    QString label = nodeSortTypeLabel(type);
    // Only the current type gets an arrow, ↑ for ascending and ↓ for descending.
    if (current) label += sort.ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    QAction* action = m_sortActions[i];
    // Text is set only when it differs, which avoids touching unchanged actions on every refresh.
    if (action->text() != label) action->setText(label);
    action->setChecked(current);
  }
  m_realtimeAction->setChecked(m_store->realtimeSort());
}

void HomePage::toggle(const QString& sid) {
  // remove returns false when the sid was not expanded, and then it is inserted; so each call
  // flips that one card.
  if (!m_expanded.remove(sid)) m_expanded.insert(sid);
  refresh();
}

void HomePage::toggleAll() {
  if (!m_store) return;
  const QList<NodeSnapshot> visible = m_store->visibleNodes();
  const bool allExpanded = everyExpanded(visible, m_expanded);
  if (allExpanded) {
    // Clearing removes every expanded sid, including sids of cards not shown now.
    m_expanded.clear();
  } else {
    // Only the shown cards are added; sids that are already expanded stay.
    for (const NodeSnapshot& s : visible) m_expanded.insert(s.sid());
  }
  refresh();
}

void HomePage::openNode(const QString& sid) {
  Navigator* navigator = Navigator::of(this);
  // Without a navigator, store or session, opening a node does nothing.
  if (!navigator || !m_store || !m_session) return;
  navigator->push(new NodeDetailPage(sid, *m_store, *m_session));
}

void HomePage::openBilling() {
  Navigator* navigator = Navigator::of(this);
  if (!navigator || !m_session) return;
  const std::optional<PanelConnectionInfo> access = m_session->connectionInfo();
  // Access is checked again from the session at click time rather than relying on the button's
  // visibility.
  if (!access || !access->hasFullAccess || !m_store) return;
  navigator->push(new BillingPage(*m_session, *m_store));
}
