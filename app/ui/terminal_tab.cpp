#include "ui/terminal_tab.h"

#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "terminal/ssh_hints_cache.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "theme/status_dot.h"
#include "theme/text_field.h"
#include "theme/transient_bar.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/progress_ring.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr char16_t kSearch = 0xe8b6;
constexpr char16_t kRefresh = 0xe5d5;
constexpr int kMargin = 20;
constexpr int kTileHeight = 64;

const QString kReadonlyNotice = QStringLiteral("当前是只读授权，不能使用终端。管理请在网页面板操作。");
const QString kSshMissing = QStringLiteral("这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。");

QColor c(QRgb argb) { return AppColors::color(argb); }

}  // namespace

namespace terminal_tab_detail {

// One node: spinner or dot, name, the failed check's text, and a chevron when a terminal can open.
class NodeTile : public QAbstractButton {
 public:
  explicit NodeTile(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kTileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    m_spinner = new ProgressRing(14, c(AppColors::secondaryText), this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    row->addWidget(m_spinner);
    m_dot = new StatusDot(8, QColor(), this, 3);  // in front of a node not being checked
    m_dot->setObjectName(QStringLiteral("dot"));
    row->addWidget(m_dot);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(AppTheme::fontOf(15, QFont::Medium));
    texts->addWidget(m_name);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(AppTheme::fontOf(12));
    m_subtitle->setStyleSheet(QStringLiteral("color: #8E8E93;"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(MaterialIcon::glyph(MaterialIcon::chevronRight), this);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFont(MaterialIcon::font(22));
    m_chevron->setStyleSheet(QStringLiteral("color: #8E8E93;"));
    row->addWidget(m_chevron);
    for (QWidget* child :
         {static_cast<QWidget*>(m_spinner), static_cast<QWidget*>(m_dot), static_cast<QWidget*>(m_name),
          static_cast<QWidget*>(m_subtitle), static_cast<QWidget*>(m_chevron)})
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  const TerminalNodeEntry& entry() const { return m_entry; }

  void showEntry(const TerminalNodeEntry& entry) {
    m_entry = entry;
    const bool online = entry.node.online();
    const bool checking = entry.isChecking();
    const bool ready = entry.isReady();
    m_spinner->setVisible(checking);
    m_dot->setVisible(!checking);
    m_dot->setColor(ready ? c(0xFF30D158) : online ? c(0xFFFF9F0A) : c(0xFF636366));
    if (m_name->text() != entry.node.name()) m_name->setText(entry.node.name());
    m_name->setStyleSheet(online ? QStringLiteral("color: #FFFFFF;") : QStringLiteral("color: #6E6E73;"));
    const std::optional<QString> subtitle = entry.subtitle();
    m_subtitle->setVisible(subtitle.has_value());
    if (subtitle) m_subtitle->setText(*subtitle);
    m_chevron->setVisible(ready);
    setEnabled(online);
    setToolTip(plainToolTip(entry.node.name()));
  }

  QSize sizeHint() const override { return {320, kTileHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = c(AppColors::card);
    if (isEnabled() && (underMouse() || isDown())) fill = c(AppColors::fill);
    painter.setPen(FocusRing::visible(this) ? QPen(c(AppColors::secondaryText), 1.5) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  TerminalNodeEntry m_entry;
  ProgressRing* m_spinner;
  StatusDot* m_dot;
  QLabel* m_name;
  QLabel* m_subtitle;
  QLabel* m_chevron;
};

// Tiles in rows of n, each (width - 12 (n - 1)) / n wide, 12 px apart.
class TileGrid : public QWidget {
 public:
  explicit TileGrid(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

  const QList<NodeTile*>& tiles() const { return m_tiles; }

  // Tiles are moved here, never made anew.
  void place(const QList<NodeTile*>& tiles, int columns) {
    m_tiles = tiles;
    m_columns = std::max(1, columns);
    for (NodeTile* tile : tiles) {
      if (tile->parentWidget() != this) tile->setParent(this);
      tile->show();
    }
    const int rows = int((tiles.size() + m_columns - 1) / m_columns);
    setFixedHeight(rows > 0 ? rows * kTileHeight + (rows - 1) * TerminalTab::gridSpacing : 0);
    arrange();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(); }

 private:
  void arrange() {
    const int spacing = TerminalTab::gridSpacing;
    const qreal tileWidth = (width() - spacing * (m_columns - 1)) / qreal(m_columns);
    for (qsizetype i = 0; i < m_tiles.size(); ++i) {
      const int column = int(i % m_columns);
      const int row = int(i / m_columns);
      const int left = int(std::lround(column * (tileWidth + spacing)));
      const int right = int(std::lround(column * (tileWidth + spacing) + tileWidth));
      m_tiles[i]->setGeometry(left, row * (kTileHeight + spacing), right - left, kTileHeight);
    }
  }

  QList<NodeTile*> m_tiles;
  int m_columns = 1;
};

// A group's title and its grid of tiles.
class Section : public QWidget {
 public:
  Section(TerminalNodeGroup group, QWidget* parent) : QWidget(parent), m_group(group) {
    setObjectName(QStringLiteral("section%1").arg(int(group)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);
    auto* title = new QLabel(terminalNodeGroupTitle(group), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setFont(AppTheme::fontOf(13, QFont::Medium));
    title->setStyleSheet(QStringLiteral("color: #8E8E93;"));
    column->addWidget(title);
    m_grid = new TileGrid(this);
    column->addWidget(m_grid);
  }

  TerminalNodeGroup group() const { return m_group; }
  void place(const QList<NodeTile*>& tiles, int columns) { m_grid->place(tiles, columns); }

 private:
  TerminalNodeGroup m_group;
  TileGrid* m_grid;
};

}  // namespace terminal_tab_detail

using terminal_tab_detail::NodeTile;
using terminal_tab_detail::Section;

int TerminalTab::columnsFor(int width) {
  if (width < 700) return 1;
  return std::clamp((width + gridSpacing) / 352, 2, 4);
}

TerminalTab::TerminalTab(NodeStore& store, PanelSession& session, QWidget* parent)
    : QWidget(parent), m_store(&store), m_session(&session) {
  setObjectName(QStringLiteral("terminalTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_stack = new QStackedWidget(this);
  outer->addWidget(m_stack);

  m_scroll = new QScrollArea(m_stack);
  m_scroll->setObjectName(QStringLiteral("list"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("terminalTabContent"));
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(kMargin, 16, kMargin, 24);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  auto* caption = new QLabel(QStringLiteral("选择一台服务器打开终端"), m_content);
  caption->setObjectName(QStringLiteral("caption"));
  caption->setFont(AppTheme::fontOf(13));
  caption->setStyleSheet(QStringLiteral("color: #8E8E93;"));
  titles->addWidget(caption);
  auto* title = new QLabel(QStringLiteral("终端"), m_content);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(AppTheme::fontOf(28, QFont::DemiBold));
  titles->addWidget(title);
  header->addLayout(titles, 1);
  m_refresh = new QToolButton(m_content);
  m_refresh->setObjectName(QStringLiteral("refresh"));
  m_refresh->setIcon(MaterialIcon::icon(kRefresh, c(AppColors::onSurface), 20));
  m_refresh->setIconSize(QSize(20, 20));
  m_refresh->setToolTip(QStringLiteral("刷新 (F5)"));
  m_refresh->setFixedSize(40, 34);
  m_refresh->setCursor(Qt::PointingHandCursor);
  m_refresh->setStyleSheet(
      QStringLiteral("QToolButton { background: #1C1C1E; border: none; border-radius: 17px; }"
                     "QToolButton:hover { background: #2C2C2E; }"
                     "QToolButton:disabled { background: #1C1C1E; }"));
  connect(m_refresh, &QToolButton::clicked, this, [this] { QCoro::Task<> running = refresh(); });
  header->addWidget(m_refresh, 0, Qt::AlignVCenter);
  column->addLayout(header);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  f5->setContext(Qt::WindowShortcut);  // only while the tab is shown
  connect(f5, &QShortcut::activated, this, [this] { QCoro::Task<> running = refresh(); });

  m_search = new TextField(m_content);
  m_search->setObjectName(QStringLiteral("search"));
  m_search->setHint(QStringLiteral("搜索服务器"));
  m_search->addAction(MaterialIcon::icon(kSearch, c(AppColors::secondaryText), 18), QLineEdit::LeadingPosition);
  connect(m_search, &QLineEdit::textChanged, this, &TerminalTab::rebuild);
  column->addWidget(m_search);

  m_empty = new QLabel(QStringLiteral("暂无服务器"), m_content);
  m_empty->setObjectName(QStringLiteral("empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setStyleSheet(QStringLiteral("color: #8E8E93; padding: 32px 0px;"));
  column->addWidget(m_empty);

  for (const TerminalNodeGroup group : {TerminalNodeGroup::ready, TerminalNodeGroup::checking,
                                        TerminalNodeGroup::unconfigured, TerminalNodeGroup::offline}) {
    auto* section = new Section(group, m_content);
    m_sections[size_t(group)] = section;
    column->addWidget(section);
  }
  column->addStretch(1);
  m_scroll->setWidget(m_content);
  m_scroll->viewport()->installEventFilter(this);
  m_stack->addWidget(m_scroll);

  auto* notice = new QLabel(kReadonlyNotice, m_stack);
  notice->setObjectName(QStringLiteral("readonlyNotice"));
  notice->setTextFormat(Qt::PlainText);
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setStyleSheet(QStringLiteral("color: #8E8E93; margin: 20px;"));
  m_stack->addWidget(notice);

  connect(&store, &NodeStore::changed, this, [this] {
    loadHints();
    rebuild();
  });
  connect(&session, &PanelSession::changed, this, [this] {
    bindCache();
    rebuild();
  });
  bindCache();
  rebuild();
}

TerminalTab::~TerminalTab() = default;

void TerminalTab::bindCache() {
  SshHintsCache* wanted = nullptr;
  if (m_session && m_session->isConnected()) {
    const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
    if (info && !info->isReadonly) wanted = SshHintsCache::forSession(*m_session);
  }
  if (wanted != m_cache) {
    if (m_cache) disconnect(m_cache, nullptr, this, nullptr);
    m_cache = wanted;
    if (wanted) connect(wanted, &SshHintsCache::changed, this, &TerminalTab::rebuild);
  }
  loadHints();
}

QStringList TerminalTab::onlineSids() const {
  QStringList sids;
  if (!m_store) return sids;
  for (const NodeSnapshot& node : m_store->nodes()) {
    if (node.online()) sids.append(node.sid());
  }
  return sids;
}

void TerminalTab::loadHints() {
  if (m_cache) m_cache->ensure(onlineSids());
}

QCoro::Task<> TerminalTab::refresh() {
  if (m_refreshing || !m_cache) co_return;
  const QPointer<TerminalTab> self(this);
  m_refreshing = true;
  m_refresh->setEnabled(false);
  try {
    QCoro::Task<> checks = m_cache->refresh(onlineSids());
    co_await std::move(checks);
  } catch (...) {
    // The checks report their failures on their tiles.
  }
  if (!self) co_return;
  m_refreshing = false;
  m_refresh->setEnabled(true);
}

void TerminalTab::rebuild() {
  const std::optional<PanelConnectionInfo> info = m_session ? m_session->connectionInfo() : std::nullopt;
  const bool readonly = info && info->isReadonly;
  m_stack->setCurrentIndex(readonly ? 1 : 0);
  if (readonly || !m_store) return;

  const QList<NodeSnapshot> nodes = m_store->nodes();
  const QPointer<SshHintsCache> cache = m_cache;
  m_shown = terminalNodeSections(
      nodes, [&cache](const QString& sid) { return cache ? cache->hint(sid) : std::nullopt; }, m_search->text());

  // Tiles stay with their node while it exists.
  QSet<QString> present;
  for (const NodeSnapshot& node : nodes) present.insert(node.sid());
  for (auto it = m_tiles.begin(); it != m_tiles.end();) {
    if (!present.contains(it.key())) {
      (*it)->deleteLater();
      (*it)->hide();
      it = m_tiles.erase(it);
    } else {
      ++it;
    }
  }
  QSet<QString> shownSids;
  for (const TerminalNodeSection& section : std::as_const(m_shown)) {
    for (const TerminalNodeEntry& entry : section.entries) {
      shownSids.insert(entry.node.sid());
      NodeTile*& tile = m_tiles[entry.node.sid()];
      if (!tile) {
        tile = new NodeTile(m_content);
        tile->setObjectName(QStringLiteral("tile:") + entry.node.sid());
        const QString sid = entry.node.sid();
        connect(tile, &QAbstractButton::clicked, this, [this, sid] { activate(sid); });
      }
      tile->showEntry(entry);
    }
  }
  for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
    if (!shownSids.contains(it.key())) it.value()->hide();
  }
  m_empty->setVisible(m_shown.isEmpty());
  layoutTiles();
}

void TerminalTab::layoutTiles() {
  const int width = m_scroll->viewport()->width() - 2 * kMargin;
  m_columns = columnsFor(width);
  std::array<QList<NodeTile*>, 4> placed;
  for (const TerminalNodeSection& section : std::as_const(m_shown)) {
    for (const TerminalNodeEntry& entry : section.entries)
      placed[size_t(section.group)].append(m_tiles.value(entry.node.sid()));
  }
  for (Section* section : m_sections) {
    const QList<NodeTile*>& tiles = placed[size_t(section->group())];
    section->setVisible(!tiles.isEmpty());
    section->place(tiles, m_columns);
  }
}

bool TerminalTab::eventFilter(QObject* watched, QEvent* event) {
  // The grid follows the width the list has, which its scroll bar changes too.
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize &&
      columnsFor(m_scroll->viewport()->width() - 2 * kMargin) != m_columns)
    layoutTiles();
  return QWidget::eventFilter(watched, event);
}

void TerminalTab::activate(const QString& sid) {
  NodeTile* tile = m_tiles.value(sid);
  if (!tile || !m_session) return;
  const TerminalNodeEntry entry = tile->entry();
  if (!entry.node.online() || entry.isChecking()) return;
  if (entry.hint && entry.hint->configured == false) {
    TransientBar::showOn(window(), kSshMissing, std::chrono::seconds(4));
    return;
  }
  if (entry.isReady()) {
    if (Navigator* navigator = Navigator::of(this))
      navigator->push(new TerminalPage(entry.node.sid(), entry.node.name(), *m_session));
    return;
  }
  if (m_cache) m_cache->retry(sid);
}
