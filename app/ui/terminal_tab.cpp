/*
 * Lists the panel's servers as tiles grouped by SSH readiness and opens a TerminalPage for the one
 * chosen. TerminalTab keeps the grouped entries in m_groups, with two indexes: m_placeOf from sid
 * to store position, and m_where from store position to (group, index). Hint answers and store
 * changes use them to update entries in place. TileList lays the groups out and keeps NodeTile
 * widgets only for rows near the viewport, taking tiles back as it scrolls. Store, session and
 * hints-cache signals only note what changed and request a ShownRefresh. Its updateShown then
 * rebuilds, takes gathered answers or follows renames. A read-only session shows a notice instead
 * of the list.
 */
#include "ui/terminal_tab.h"

#include "core/detached.h"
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
#include "ui/home/round_button.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/search_field.h"
#include "ui/widgets/shown_refresh.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 20;
constexpr int kTileHeight = 64;

const QString kReadonlyNotice = QStringLiteral("当前是只读授权，不能使用终端。管理请在网页面板操作。");
const QString kSshMissing = QStringLiteral("这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。");

QColor c(QRgb argb) { return AppColors::color(argb); }

}  // namespace

namespace terminal_tab {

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
    setNameColor(c(AppColors::primary));
    texts->addWidget(m_name);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(AppTheme::fontOf(12));
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(MaterialIcon::glyph(MaterialIcon::chevronRight), this);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFont(MaterialIcon::font(22));
    m_chevron->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
    row->addWidget(m_chevron);
    // The children let mouse events through, so hover, press and click all belong to the tile
    // button itself.
    for (QWidget* child :
         {static_cast<QWidget*>(m_spinner), static_cast<QWidget*>(m_dot), static_cast<QWidget*>(m_name),
          static_cast<QWidget*>(m_subtitle), static_cast<QWidget*>(m_chevron)})
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  const TerminalNodeEntry& entry() const { return m_entry; }

  // Changes only what differs from the entry shown before; no style sheet is set again.
  void showEntry(const TerminalNodeEntry& entry) {
    // The entry is kept so a click or activate reads the node this tile shows now, since tiles are
    // reused for other nodes.
    m_entry = entry;
    const bool online = entry.node.online();
    const bool checking = entry.isChecking();
    const bool ready = entry.isReady();
    // Visibility is touched only when it differs: the spinner is hidden while not checking and
    // shown while checking. The dot takes the opposite.
    if (m_spinner->isHidden() == checking) m_spinner->setVisible(checking);
    if (m_dot->isHidden() != checking) m_dot->setVisible(!checking);
    // Green when ready, the warning colour when online but not ready, and the offline colour
    // otherwise.
    m_dot->setColor(c(ready ? AppColors::success : online ? AppColors::warning : AppColors::offline));
    if (m_name->text() != entry.node.name()) {
      m_name->setText(entry.node.name());
      setToolTip(plainToolTip(entry.node.name()));
    }
    setNameColor(c(online ? AppColors::primary : AppColors::missingText));
    const std::optional<QString> subtitle = entry.subtitle();
    if (m_subtitle->isHidden() == subtitle.has_value()) m_subtitle->setVisible(subtitle.has_value());
    if (subtitle && m_subtitle->text() != *subtitle) m_subtitle->setText(*subtitle);
    if (m_chevron->isHidden() == ready) m_chevron->setVisible(ready);
    // Offline tiles are disabled, so they take no clicks and get no hover fill in paintEvent.
    if (isEnabled() != online) setEnabled(online);
  }

  QSize sizeHint() const override { return {320, kTileHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = c(AppColors::card);
    if (isEnabled() && (underMouse() || isDown())) fill = c(AppColors::fill);
    // The outline is drawn only while FocusRing::visible allows, otherwise the card has no border.
    painter.setPen(FocusRing::visible(this) ? QPen(c(AppColors::secondaryText), 1.5) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    // The 0.75 px inset is half the 1.5 px pen, so the outline stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Enter clicks the tile, and other keys go to the button's own handling.
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    // The fill depends on underMouse, so each entry and exit repaints.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  void setNameColor(const QColor& color) {
    if (m_name->palette().color(QPalette::WindowText) == color) return;
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, color);
    // The disabled colour is set too, so disabled (offline) tiles show the chosen colour and not
    // the style's greyed text.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    m_name->setPalette(palette);
  }

  TerminalNodeEntry m_entry;
  ProgressRing* m_spinner;
  StatusDot* m_dot;
  QLabel* m_name;
  QLabel* m_subtitle;
  QLabel* m_chevron;
};

// The groups, each its title over its tiles in rows of n ((width - 12 (n - 1)) / n wide, 12 px apart),
// 12 px between groups. Only the nodes in or near the viewport have a tile; tiles are taken over by
// other nodes as the view scrolls.
class TileList : public QWidget {
 public:
  std::function<void(const QString& sid)> onClicked;

  explicit TileList(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // One title per group, indexed by the group's value, hidden until relayout finds nodes in that
    // group.
    for (const TerminalNodeGroup group : {TerminalNodeGroup::ready, TerminalNodeGroup::checking,
                                          TerminalNodeGroup::unconfigured, TerminalNodeGroup::offline}) {
      auto* title = new QLabel(terminalNodeGroupTitle(group), this);
      title->setObjectName(QStringLiteral("sectionTitle"));
      title->setFont(AppTheme::fontOf(13, QFont::Medium));
      title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
      title->hide();
      m_titles[size_t(group)] = title;
    }
  }

  void setViewport(QWidget* viewport) {
    m_viewport = viewport;
    // The scrolled content widget, which is this list's parent, moves as the view scrolls. The
    // viewport resizes with the window. Both change which rows are near the viewport.
    viewport->installEventFilter(this);
    parentWidget()->installEventFilter(this);
  }

  // The nodes of each group, in TerminalNodeGroup's order (the tab keeps them); laid out anew.
  void setGroups(const std::array<QList<TerminalNodeEntry>, 4>* groups) {
    m_groups = groups;
    // The cached height-for-width is for the old groups, so it is dropped before the new layout is
    // measured.
    m_hfwWidth = -1;
    relayout();
    updateGeometry();
  }
  // The entries changed in place: the tiles show them.
  void refreshTiles() {
    // Only tiles in the window are refreshed. Entries reach the other nodes when updateWindow
    // gives them tiles.
    for (const Shown& shown : m_window) shown.tile->showEntry(entry(shown));
  }

  NodeTile* tile(const QString& sid) const { return m_tiles.value(sid); }
  int columns() const { return TerminalTab::columnsFor(width()); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // The height is cached per width, because layouts ask repeatedly. place with no output only
    // measures.
    if (width != m_hfwWidth) {
      m_hfwHeight = place(width, nullptr);
      m_hfwWidth = width;
    }
    return m_hfwHeight;
  }
  QSize sizeHint() const override { return {320, heightForWidth(width() > 0 ? width() : 320)}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The scrolled widget moves when the view scrolls; the viewport resizes with the window.
    if ((watched == parentWidget() && event->type() == QEvent::Move) ||
        (watched == m_viewport && event->type() == QEvent::Resize))
      updateWindow();
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A new width can change the column count and the titles' width, so everything is placed
    // again. A height change only moves the window.
    if (event->size().width() != event->oldSize().width()) {
      relayout();
    } else {
      updateWindow();
    }
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    updateWindow();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    updateWindow();
  }

 private:
  struct Placed {
    int titleY = 0;
    int gridY = 0;
  };
  struct Shown {
    int group;
    int index;
    NodeTile* tile;
  };

  const TerminalNodeEntry& entry(const Shown& shown) const { return (*m_groups)[size_t(shown.group)][shown.index]; }

  // Every title has the same font, so the first one's height serves for all.
  int titleHeight() const { return m_titles[0]->sizeHint().height(); }

  // Where each group's title and first row go at a width (groups without nodes take no room); the
  // total height.
  int place(int width, std::vector<Placed>* placed) const {
    // Four slots even when nothing is placed, so updateWindow's size check passes once relayout
    // has run.
    if (placed) placed->assign(4, Placed{});
    if (!m_groups) return 0;
    const int columns = TerminalTab::columnsFor(width);
    int y = 0;
    bool any = false;
    for (size_t g = 0; g < 4; ++g) {
      const qsizetype count = (*m_groups)[g].size();
      if (count == 0) continue;
      any = true;
      // Rows round up: 10 nodes in 3 columns take 4 rows.
      const int rows = int((count + columns - 1) / columns);
      Placed at;
      at.titleY = y + 8;
      at.gridY = at.titleY + titleHeight() + 10;
      if (placed) (*placed)[g] = at;
      // Each group adds the gap above its title (8), the title and the 10 px under it, its rows
      // with spacing between them, and one spacing after. With 2 rows, an 18 px title and a
      // spacing s, a group starting at 0 ends at 36 + 128 + 2s.
      y = at.gridY + rows * kTileHeight + std::max(0, rows - 1) * TerminalTab::gridSpacing + TerminalTab::gridSpacing;
    }
    // The last group's trailing spacing is not part of the height, and no groups at all give 0.
    return any ? y - TerminalTab::gridSpacing : 0;
  }

  QRect tileRect(int group, int index) const {
    const int columns = TerminalTab::columnsFor(width());
    const int spacing = TerminalTab::gridSpacing;
    // The width stays fractional, and each edge is rounded from it, so the last tile ends exactly
    // at the right edge. At width 1100 with spacing 12 and 3 columns, each tile is 358.67 wide:
    // column 1 spans 371–729 and column 2 spans 741–1100.
    const qreal tileWidth = (width() - spacing * (columns - 1)) / qreal(columns);
    const int column = index % columns;
    const int row = index / columns;
    const int left = int(std::lround(column * (tileWidth + spacing)));
    const int right = int(std::lround(column * (tileWidth + spacing) + tileWidth));
    return {left, m_placed[size_t(group)].gridY + row * (kTileHeight + spacing), right - left, kTileHeight};
  }

  void relayout() {
    // Titles follow the freshly placed groups, and then the window is recomputed against the new
    // positions.
    place(width(), &m_placed);
    for (size_t g = 0; g < 4; ++g) {
      QLabel* title = m_titles[g];
      if (!m_groups || (*m_groups)[g].isEmpty()) {
        title->hide();
        continue;
      }
      title->setGeometry(0, m_placed[g].titleY, width(), titleHeight());
      title->show();
    }
    updateWindow();
  }

  NodeTile* takeTile() {
    // A spare tile already has its click connection, so only new tiles connect.
    if (!m_spare.isEmpty()) return m_spare.takeLast();
    auto* tile = new NodeTile(this);
    connect(tile, &QAbstractButton::clicked, this, [this, tile] {
      // The sid is read at click time from the entry the tile shows then, not the one it was made
      // for.
      if (onClicked) onClicked(tile->entry().node.sid());
    });
    return tile;
  }

  // Tiles for the nodes in the viewport and a screen above and below it.
  void updateWindow() {
    std::vector<Shown> window;
    // m_placed holds four groups only after a relayout, so nothing is shown before the first
    // layout.
    if (isVisible() && m_groups && m_viewport && m_placed.size() == 4) {
      // The viewport's rectangle in this widget's coordinates. The window reaches one viewport
      // height above and below it.
      const QRect seen(mapFrom(m_viewport, QPoint(0, 0)), m_viewport->size());
      const int top = seen.top() - m_viewport->height();
      const int bottom = seen.bottom() + m_viewport->height();
      const int columns = TerminalTab::columnsFor(width());
      const int rowStep = kTileHeight + TerminalTab::gridSpacing;
      for (int s = 0; s < 4; ++s) {
        const int count = int((*m_groups)[size_t(s)].size());
        if (count == 0) continue;
        const int gridY = m_placed[size_t(s)].gridY;
        const int rows = (count + columns - 1) / columns;
        // The first row is clamped, so a range starting above the grid starts at row 0, and one
        // starting below it yields no rows. With rows 76 px apart, a grid at 100 and a range from
        // 1400 starts at row 1300 / 76 = 17.
        const int firstRow = std::clamp((top - gridY) / rowStep, 0, rows);
        for (int row = firstRow; row < rows && gridY + row * rowStep <= bottom; ++row) {
          for (int i = row * columns; i < std::min(count, (row + 1) * columns); ++i) window.push_back({s, i, nullptr});
        }
      }
    }
    // A node that keeps its tile keeps its focus and hover; the others' tiles are taken over.
    QHash<QString, NodeTile*> previous = std::exchange(m_tiles, {});
    // Tiles are matched by sid, so a node still in the window keeps the same widget.
    for (Shown& shown : window) shown.tile = previous.take(entry(shown).node.sid());
    // Unused tiles are hidden and lose their tile:sid name, so a lookup by name finds only tiles
    // in use.
    for (NodeTile* tile : std::as_const(previous)) {
      tile->hide();
      tile->setObjectName(QString());
      m_spare.append(tile);
    }
    QWidget* before = nullptr;
    for (Shown& shown : window) {
      const TerminalNodeEntry& e = entry(shown);
      if (!shown.tile) {
        shown.tile = takeTile();
        // A new or reused tile gets its node's name for lookup by sid.
        shown.tile->setObjectName(QStringLiteral("tile:") + e.node.sid());
      }
      shown.tile->showEntry(e);
      m_tiles.insert(e.node.sid(), shown.tile);
      const QRect rect = tileRect(shown.group, shown.index);
      // Geometry and visibility are set only when they differ, to spare work on each scroll step.
      if (shown.tile->geometry() != rect) shown.tile->setGeometry(rect);
      if (shown.tile->isHidden()) shown.tile->show();
      // The tab order follows the layout order, whichever recycled widgets the tiles are.
      if (before) setTabOrder(before, shown.tile);
      before = shown.tile;
    }
    // After this, the spare pool is cut to 24 tiles, and the rest are deleted later.
    m_window = std::move(window);
    while (m_spare.size() > 24) m_spare.takeLast()->deleteLater();
  }

  const std::array<QList<TerminalNodeEntry>, 4>* m_groups = nullptr;
  std::array<QLabel*, 4> m_titles{};
  std::vector<Placed> m_placed;
  std::vector<Shown> m_window;
  QHash<QString, NodeTile*> m_tiles;
  QList<NodeTile*> m_spare;
  QPointer<QWidget> m_viewport;
  mutable int m_hfwWidth = -1;
  mutable int m_hfwHeight = 0;
};

}  // namespace terminal_tab

using terminal_tab::NodeTile;
using terminal_tab::TileList;

int TerminalTab::columnsFor(int width) {
  // Narrow widths get one column. From 700 up, the count is (width + spacing) / 352 kept between 2
  // and 4: with a spacing of 12, 1100 gives 3 and 1500 gives 4.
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
  m_scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content follows the viewport's width, which the list's height-for-width needs to wrap its
  // rows.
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
  caption->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
  titles->addWidget(caption);
  auto* title = new QLabel(QStringLiteral("终端"), m_content);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(AppTheme::fontOf(28, QFont::DemiBold));
  titles->addWidget(title);
  header->addLayout(titles, 1);
  // The servers page's round button, with its keyboard outline.
  m_refresh = new home_page::RoundButton(MaterialIcon::refresh, QStringLiteral("刷新 (F5)"), QSize(40, 34), m_content);
  m_refresh->setObjectName(QStringLiteral("refresh"));
  m_refresh->setAccessibleName(QStringLiteral("刷新"));
  // Detached::start runs the refresh coroutine without waiting for it.
  connect(m_refresh, &QAbstractButton::clicked, this, [this] { Detached::start(refresh()); });
  header->addWidget(m_refresh, 0, Qt::AlignVCenter);
  column->addLayout(header);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  f5->setContext(Qt::WindowShortcut);  // only while the tab is shown
  connect(f5, &QShortcut::activated, this, [this] { Detached::start(refresh()); });

  m_search = new SearchField(m_content);
  m_search->setObjectName(QStringLiteral("search"));
  m_search->setHint(QStringLiteral("搜索服务器"));
  // Every edit of the search rebuilds the groups with the new filter.
  connect(m_search, &QLineEdit::textChanged, this, &TerminalTab::rebuild);
  column->addWidget(m_search);

  m_empty = new QLabel(QStringLiteral("暂无服务器"), m_content);
  m_empty->setObjectName(QStringLiteral("empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setStyleSheet(QStringLiteral("color: %1; padding: 32px 0px;").arg(AppColors::css(AppColors::secondaryText)));
  column->addWidget(m_empty);

  m_list = new TileList(m_content);
  m_list->setObjectName(QStringLiteral("tiles"));
  m_list->onClicked = [this](const QString& sid) { activate(sid); };
  column->addWidget(m_list);
  column->addStretch(1);
  m_scroll->setWidget(m_content);
  // parentWidget() of the list is m_content, which the scroll area moves inside the viewport when
  // scrolling.
  m_list->setViewport(m_scroll->viewport());
  m_stack->addWidget(m_scroll);

  // Stack page 1 is shown instead of the list when rebuild finds a read-only session.
  auto* notice = new QLabel(kReadonlyNotice, m_stack);
  notice->setObjectName(QStringLiteral("readonlyNotice"));
  notice->setTextFormat(Qt::PlainText);
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setStyleSheet(QStringLiteral("color: %1; margin: 20px;").arg(AppColors::css(AppColors::secondaryText)));
  m_stack->addWidget(notice);

  m_updates = new ShownRefresh(this, [this] { updateShown(); });
  m_hintsTimer = new QTimer(this);
  m_hintsTimer->setSingleShot(true);
  // Answers arriving within 16 ms of the first are taken by one update request.
  m_hintsTimer->setInterval(16);
  connect(m_hintsTimer, &QTimer::timeout, m_updates, &ShownRefresh::request);
  m_checksTimer = new QTimer(this);
  m_checksTimer->setSingleShot(true);
  // Past the frame's own work and its painting, which at 10,000 nodes take some 50 ms.
  m_checksTimer->setInterval(100);
  connect(m_checksTimer, &QTimer::timeout, this, [this] {
    // The hints are loaded again only if the node list changed since they were last asked for.
    if (m_store && m_store->listRevision() != m_hintsRevision) loadHints();
  });
  connect(&store, &NodeStore::changed, this, &TerminalTab::storeChanged);
  // A session change may swap the cache or make the session read-only, so it always asks for a
  // full rebuild.
  connect(&session, &PanelSession::changed, this, [this] {
    bindCache();
    m_rebuildWanted = true;
    m_updates->request();
  });
  bindCache();
  rebuild();
}

TerminalTab::~TerminalTab() = default;

void TerminalTab::bindCache() {
  SshHintsCache* wanted = nullptr;
  // A cache exists only for a connected session that is not read-only. Otherwise m_cache is null
  // and every hint reads as absent.
  if (m_session && m_session->isConnected()) {
    const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
    if (info && !info->isReadonly) wanted = SshHintsCache::forSession(*m_session);
  }
  if (wanted != m_cache) {
    // The old cache's signals stop reaching this tab before the new one is bound.
    if (m_cache) disconnect(m_cache, nullptr, this, nullptr);
    m_cache = wanted;
    // Answers come one by one: they are taken together, once per frame, and only while shown. A
    // change of many hints at once (a refresh) builds the groups anew.
    if (wanted) {
      connect(wanted, &SshHintsCache::hintChanged, this, [this](const QString& sid) {
        // Each answer is remembered by sid and counted, to be taken in place later.
        m_answered.insert(sid);
        ++m_answers;
      });
      connect(wanted, &SshHintsCache::changed, this, [this] {
        // While every changed signal follows one hintChanged, the two counts match and the answers
        // are taken in place. For example, after two answers and two changes both counts are 2. A
        // changed signal with no answer before it makes them differ, and a rebuild is wanted.
        if (++m_cacheChanges != m_answers) m_rebuildWanted = true;
        // Only the first signal of a burst starts the timer, so a burst leads to a single request.
        if (!m_hintsTimer->isActive()) m_hintsTimer->start();
      });
    }
  }
  // Runs on every bind, even when the cache stays the same, so the online nodes are asked for
  // again.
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
  // The revision is noted before asking, so the checks timer skips the same list later.
  if (m_store) m_hintsRevision = m_store->listRevision();
  if (m_cache) m_cache->ensure(onlineSids());
}

void TerminalTab::storeChanged() {
  // The checks follow the online nodes, shown or not; asked only when those may have changed, and a
  // little later: a fleet's first frame is work enough for one stretch of the UI thread.
  if (m_store && m_store->listRevision() != m_hintsRevision && !m_checksTimer->isActive()) m_checksTimer->start();
  // Every store change updates what is shown, even when the checks are not asked again.
  m_updates->request();
}

void TerminalTab::updateShown() {
  if (!m_store) return;
  // A rebuild is needed when one was asked for, when nothing was built yet, or when the store's
  // list revision is not the one last built.
  if (m_rebuildWanted || !m_built || m_store->listRevision() != m_shownRevision) {
    rebuild();
    return;
  }
  // The answers of a round, or all those gathered while the tab was hidden, in one pass.
  if (!m_answered.isEmpty()) takeAnswers();
  // Otherwise the list is the same, and only snapshots and names are followed.
  followNames();
}

// Each answered node takes its new hint in place; when some change group, the groups are made again in
// one pass in the store's order, whatever the number of answers. Only the tiles of those nodes change.
void TerminalTab::takeAnswers() {
  bool moved = false;
  for (const QString& sid : std::as_const(m_answered)) {
    const int place = m_placeOf.value(sid, -1);
    // Answers for sids the store no longer holds are skipped.
    if (place < 0 || place >= int(m_where.size())) continue;
    const auto [group, index] = m_where[size_t(place)];
    if (group < 0) continue;  // hidden by the search
    TerminalNodeEntry& entry = m_groups[size_t(group)][index];
    // The hint is read afresh from the cache, and with no cache it is cleared.
    entry.hint = m_cache ? m_cache->hint(sid) : std::nullopt;
    moved = moved || int(entry.group()) != group;
  }
  m_answered.clear();
  // The counts start again, so the next burst is judged on its own.
  m_answers = m_cacheChanges = 0;
  if (!moved) {
    // No group changed, so only the tiles shown are refreshed, and no layout runs.
    m_list->refreshTiles();
    return;
  }
  std::array<QList<TerminalNodeEntry>, 4> groups;
  // Walking the store positions keeps each new group in store order, and m_where is rewritten to
  // each entry's new place.
  for (int place = 0; place < int(m_where.size()); ++place) {
    const auto [group, index] = m_where[size_t(place)];
    if (group < 0) continue;
    TerminalNodeEntry& entry = m_groups[size_t(group)][index];
    const auto now = size_t(entry.group());
    groups[now].append(std::move(entry));
    m_where[size_t(place)] = {int(now), int(groups[now].size()) - 1};
  }
  m_groups = std::move(groups);
  // The list's pointer points at the same array, but its contents moved, so the layout and window
  // are rebuilt.
  m_list->setGroups(&m_groups);
}

QList<TerminalNodeSection> TerminalTab::sections() const {
  QList<TerminalNodeSection> shown;
  for (size_t g = 0; g < 4; ++g) {
    // Empty groups are left out of the result.
    if (!m_groups[g].isEmpty()) shown.append({TerminalNodeGroup(g), m_groups[g]});
  }
  return shown;
}

// The same nodes in the same places and states: the entries take the new snapshots by place, and only
// a new name shows (or filters anew under a search).
void TerminalTab::followNames() {
  const QList<NodeSnapshot> nodes = m_store->nodes();
  // A different count means nodes came or went, which in-place matching cannot follow.
  if (nodes.size() != qsizetype(m_where.size())) {
    rebuild();
    return;
  }
  bool renamed = false;
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    const auto [group, place] = m_where[size_t(i)];
    if (group < 0) {
      // A node hidden by a search may match after a rename, so under a search it forces a rebuild.
      renamed = renamed || !m_search->text().trimmed().isEmpty();  // it may match now
      continue;
    }
    TerminalNodeEntry& entry = m_groups[size_t(group)][place];
    if (entry.node.name() != nodes[i].name()) renamed = true;
    // The snapshot is taken by store position, which matches because the list revision did not
    // change.
    entry.node = nodes[i];
  }
  if (!renamed) return;
  // Under a search, a new name can change which nodes match, so the groups are made again. Without
  // one, the tiles just show the names.
  if (!m_search->text().trimmed().isEmpty()) {
    rebuild();
    return;
  }
  m_list->refreshTiles();
}

QCoro::Task<> TerminalTab::refresh() {
  // A refresh already running, or no cache, makes this a no-op. The button stays disabled until
  // the running one ends.
  if (m_refreshing || !m_cache) co_return;
  // The tab may be destroyed while the checks are awaited, and the QPointer reports that after the
  // resume.
  const QPointer<TerminalTab> self(this);
  m_refreshing = true;
  m_refresh->setEnabled(false);
  try {
    // The checks are started before the rebuild, so the rebuild reads the hints after the refresh
    // has begun.
    QCoro::Task<> checks = m_cache->refresh(onlineSids());
    rebuild();  // the spinners, at once
    co_await std::move(checks);
  } catch (...) {
    // The checks report their failures on their tiles.
  }
  // After a destroyed tab, no member may be touched.
  if (!self) co_return;
  m_refreshing = false;
  m_refresh->setEnabled(true);
  // Every answer it waited for shows when it ends, not a frame later.
  m_rebuildWanted = true;
  m_updates->request();
}

void TerminalTab::rebuild() {
  // Cleared first, so a request made during the rebuild is not lost.
  m_rebuildWanted = false;
  const std::optional<PanelConnectionInfo> info = m_session ? m_session->connectionInfo() : std::nullopt;
  const bool readonly = info && info->isReadonly;
  m_stack->setCurrentIndex(readonly ? 1 : 0);
  // A read-only session or a missing store leaves the groups as they were, behind the notice.
  if (readonly || !m_store) return;

  const QList<NodeSnapshot> nodes = m_store->nodes();
  m_shownRevision = m_store->listRevision();
  m_built = true;
  // Gathered answers are dropped, because the rebuild reads every hint from the cache anyway.
  m_answered.clear();
  m_answers = m_cacheChanges = 0;
  // The cache is read through a QPointer, so a destroyed cache reads as no hint.
  const QPointer<SshHintsCache> cache = m_cache;
  const QList<TerminalNodeSection> sections = terminalNodeSections(
      nodes, [&cache](const QString& sid) { return cache ? cache->hint(sid) : std::nullopt; }, m_search->text());
  // Where every node went, so that later frames and answers find their entries by place.
  m_placeOf.clear();
  m_placeOf.reserve(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) m_placeOf.insert(nodes[i].sid(), int(i));
  // -1 marks a node that no section holds, that is, one hidden by the search.
  m_where.assign(size_t(nodes.size()), {-1, -1});
  m_groups = {};
  for (const TerminalNodeSection& section : sections) {
    const auto g = size_t(section.group);
    m_groups[g] = section.entries;
    for (qsizetype k = 0; k < section.entries.size(); ++k) {
      const int place = m_placeOf.value(section.entries[k].node.sid());
      m_where[size_t(place)] = {int(g), int(k)};
    }
  }
  // The empty label shows when no node exists or none matches the search.
  m_empty->setVisible(sections.isEmpty());
  m_list->setGroups(&m_groups);
}

int TerminalTab::columns() const { return m_list->columns(); }

void TerminalTab::activate(const QString& sid) {
  // Only a node with a tile can be activated. That covers any node the user can click, since
  // clicks come from tiles.
  NodeTile* tile = m_list->tile(sid);
  if (!tile || !m_session) return;
  const TerminalNodeEntry entry = tile->entry();
  // Offline nodes and nodes under a check do nothing.
  if (!entry.node.online() || entry.isChecking()) return;
  if (entry.hint && entry.hint->configured == false) {
    // A node whose check found no SSH settings shows a four-second notice instead of a terminal.
    TransientBar::showOn(window(), kSshMissing, std::chrono::seconds(4));
    return;
  }
  if (entry.isReady()) {
    if (Navigator* navigator = Navigator::of(this))
      navigator->push(new TerminalPage(entry.node.sid(), entry.node.name(), *m_session));
    return;
  }
  if (m_cache) {
    // Any other state, such as a failed check, asks the cache to check again, and the rebuild
    // shows its spinner.
    m_cache->retry(sid);
    rebuild();  // its spinner, at once
  }
}
