/*
 * Builds the node detail page: an app bar with the node's name, a terminal button and refresh,
 * over a stack that shows either a missing-node notice or a scrolling column holding the header
 * card, a section picker and three sections. NodeDetailState feeds the status and network
 * sections, IpTabController feeds the IP section, and NodeStore supplies the snapshot and trend.
 * Store, session and state changes all lead to showLatest, which redraws the header and only the
 * visible section. Picking a section starts that section's loads.
 */
#include "ui/detail/node_detail_page.h"

#include "core/detached.h"
#include "core/panel_api.h"
#include "core/panel_session.h"
#include "detail/node_detail_state.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"
#include "ui/detail/header_card.h"
#include "ui/detail/ip_section.h"
#include "ui/detail/ip_tab_controller.h"
#include "ui/detail/network_section.h"
#include "ui/detail/status_section.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/scroll_bars.h"
#include "ui/widgets/shown_refresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace node_detail;

NodeDetailPage::NodeDetailPage(QString sid, NodeStore& store, PanelSession& session, QWidget* parent)
    : QWidget(parent), m_sid(std::move(sid)), m_store(&store), m_session(&session) {
  setObjectName(QStringLiteral("nodeDetailPage"));
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  // The state is a child of the page and is deleted with it; the network section keeps a reference
  // to it.
  m_state = new NodeDetailState(m_sid, std::make_shared<DetailApi>(PanelApi(session)), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new AppBar(this);
  m_title = new ElidedLabel(AppTheme::appBarTitlePx, QFont::DemiBold, AppColors::color(AppColors::primary), bar);
  m_title->setObjectName(QStringLiteral("title"));
  bar->row()->addWidget(m_title, 1);
  m_terminal = bar->addAction(MaterialIcon::terminal, QStringLiteral("终端"), QStringLiteral("terminal"));
  // The node is read again at click time, and any missing piece (navigator, session, store or
  // node) makes the click do nothing.
  connect(m_terminal, &QToolButton::clicked, this, [this] {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_session || !m_store) return;
    const std::optional<NodeSnapshot> node = m_store->node(m_sid);
    if (!node) return;
    navigator->push(new TerminalPage(node->sid(), node->name(), *m_session));
  });
  m_refresh = bar->addRefresh([this] { refresh(); });
  layout->addWidget(bar);

  m_body = new QStackedWidget(this);
  m_missing = plainLabel(QStringLiteral("节点已离线或不存在"), 14, QFont::Normal, AppColors::secondaryText, m_body);
  m_missing->setObjectName(QStringLiteral("missing"));
  m_missing->setAlignment(Qt::AlignCenter);
  m_body->addWidget(m_missing);

  m_scroll = new QScrollArea(m_body);
  m_scroll->setObjectName(QStringLiteral("scroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBars::reserveRoom(m_scroll);  // the cards keep their width when the page grows past the view
  ScrollBars::followFocus(m_scroll);
  m_scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  // The page's own black shows through the list, wherever no card covers it.
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(m_scroll);
  content->setObjectName(QStringLiteral("content"));
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 8, 24);  // 8 more on the right: the scroll bar's room
  column->setSpacing(12);
  m_header = new HeaderCard(content);
  column->addWidget(m_header);
  // The labels follow the Section order status, network, IP, because the picker's index is cast
  // straight to Section.
  m_picker = new SegmentedControl({QStringLiteral("状态"), QStringLiteral("网络质量"), QStringLiteral("IP")}, content);
  m_picker->setObjectName(QStringLiteral("sections"));
  m_picker->setCompact(true);
  connect(m_picker, &SegmentedControl::currentIndexChanged, this, [this](int index) { selectSection(Section(index)); });
  column->addWidget(m_picker);
  m_status = new StatusSection(*m_state, content);
  column->addWidget(m_status);
  m_network = new NetworkSection(*m_state, content);
  m_network->hide();
  column->addWidget(m_network);
  // Created before the IP section, which takes it at construction; the page owns it and disposes
  // it in the destructor.
  m_ipTab = new IpTabController(session, m_sid, this);
  m_ip = new IpSection(m_ipTab, content);
  m_ip->setObjectName(QStringLiteral("ipSection"));
  m_ip->hide();
  column->addWidget(m_ip);
  column->addStretch(1);
  m_scroll->setWidget(content);
  m_body->addWidget(m_scroll);
  layout->addWidget(m_body, 1);

  connect(m_state, &NodeDetailState::changed, this, &NodeDetailPage::scheduleUpdate);
  // Under a pushed page (its terminal) it follows no frame, and catches up when shown again.
  auto* latest = new ShownRefresh(this, [this] { showLatest(); });
  connect(&store, &NodeStore::changed, latest, &ShownRefresh::request);
  // A store or session that goes away leaves the page with no node or no connection.
  connect(&store, &QObject::destroyed, this, &NodeDetailPage::scheduleUpdate);
  connect(&session, &PanelSession::changed, this, &NodeDetailPage::showLatest);
  connect(&session, &QObject::destroyed, this, &NodeDetailPage::scheduleUpdate);

  // Draws the first state at once, then starts the traffic load without waiting for it.
  showLatest();
  Detached::start(m_state->loadTraffic());
}

// From here the controller emits no changed signal, while it and the IP section are deleted with
// the page's other children.
NodeDetailPage::~NodeDetailPage() { m_ipTab->dispose(); }

QString NodeDetailPage::titleText() const { return m_title->text(); }

void NodeDetailPage::selectSection(Section section) {
  m_section = section;
  {
    // The picker reports its own changes here; this one is ours.
    const QSignalBlocker quiet(m_picker);
    m_picker->setCurrentIndex(int(section));
  }
  // Exactly one section is visible. Network opens the state's network data; IP loads without
  // force, so reports already present are kept and switching back and forth sends no new request.
  m_status->setVisible(section == Section::status);
  m_network->setVisible(section == Section::network);
  m_ip->setVisible(section == Section::ip);
  if (section == Section::network) m_state->openNetwork();
  if (section == Section::ip) m_ipTab->load();
  showLatest();
}

void NodeDetailPage::refresh() {
  // Refresh acts on the visible section only; for IP it forces both reports to reload even when
  // present, though a report already loading still ignores it.
  switch (m_section) {
    case Section::status: m_state->refreshStatus(); break;
    case Section::network: m_state->refreshNetwork(); break;
    case Section::ip: m_ipTab->load(true); break;
  }
}

// State changes come in bursts (a load's start and end, several loads at once): one update per turn.
void NodeDetailPage::scheduleUpdate() {
  // Example: a load's start and end and a second load's start in one event-loop turn give one
  // queued showLatest. The flag is cleared before that update runs, so a change during it queues
  // another.
  if (m_updateQueued) return;
  m_updateQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_updateQueued = false;
        showLatest();
      },
      Qt::QueuedConnection);
}

void NodeDetailPage::showLatest() {
  // Without a store or a node the body switches to the notice, but the app bar still updates: the
  // title falls back to 节点详情 and the terminal button hides.
  const std::optional<NodeSnapshot> node = m_store ? m_store->node(m_sid) : std::nullopt;
  updateAppBar(node);
  if (!node) {
    m_body->setCurrentWidget(m_missing);
    return;
  }
  // The current time goes with the snapshot so the expiry chip is computed against now.
  m_header->set(*node, QDateTime::currentDateTime());
  updateSection(*node);
  m_body->setCurrentWidget(m_scroll);
}

void NodeDetailPage::updateAppBar(const std::optional<NodeSnapshot>& node) {
  m_title->setText(node ? node->name() : QStringLiteral("节点详情"));
  const std::optional<PanelConnectionInfo> connection = m_session ? m_session->connectionInfo() : std::nullopt;
  const bool readonly = connection && connection->isReadonly;
  // The terminal button needs a known node that is online, on a connection that is not read-only;
  // no session or no connection info counts as not read-only.
  m_terminal->setVisible(node && node->online() && !readonly);
}

void NodeDetailPage::updateSection(const NodeSnapshot& node) {
  switch (m_section) {
    case Section::status: {
      // The trend may be null; the local shared_ptr keeps it alive while the status section reads
      // it through a raw pointer.
      const std::shared_ptr<const NodeTrend> trend = m_store ? m_store->trend(m_sid) : nullptr;
      m_status->set(node, trend.get(), QDateTime::currentDateTime());
      break;
    }
    case Section::network: m_network->set(node); break;
    // The IP section redraws itself on its controller's changed signal, so the page has nothing to
    // push here.
    case Section::ip: break;
  }
}
