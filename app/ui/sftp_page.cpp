/*
 * Browses the remote files of one session as a page: a title bar with back, mkdir, upload, sort
 * and refresh; a breadcrumb strip; a thin progress strip; and a stack that shows either a message
 * (loading or an error with retry) or the entry list. Every operation goes through run(), which
 * sets the busy state that disables the controls, then starts guarded(), which turns any exception
 * into a transient notice and clears busy. m_path, m_entries (empty while loading or after a
 * failure), m_error and m_sort are the shared state: render() shows busy and message state, and
 * renderEntries() rebuilds the rows. Each coroutine keeps a QPointer to the page and stops after
 * any await that outlived it.
 */
#include "ui/sftp_page.h"

#include "core/detached.h"
#include "core/panel_session.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "theme/transient_bar.h"
#include "ui/navigator.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_button_text.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/popup_menu.h"

#include <QCoro/QCoroTimer>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

namespace Glyph {
constexpr char16_t folder = 0xe2c7;
constexpr char16_t file = 0xe24d;
constexpr char16_t link = 0xe157;
constexpr char16_t newFolder = 0xe2cc;
constexpr char16_t upload = 0xe2c6;
constexpr char16_t sort = 0xe164;
constexpr char16_t refresh = 0xe5d5;
constexpr char16_t back = 0xe5c4;
constexpr char16_t up = 0xe5d8;
constexpr char16_t more = 0xe5d4;
}  // namespace Glyph

// Kept in one place because the same refusal is raised both before reading and while reading.
const QString kTooLarge = QStringLiteral("文件超过 100MB，无法上传。");
// Uploads are read 1 MiB at a time.
constexpr qint64 kReadChunk = 1024 * 1024;
// Negative values other than -1 mark rows that stand for no entry (-2 is the empty-directory
// line).
constexpr int kRowRole = Qt::UserRole + 1;  // index into the sorted entries; -1 for the parent row
constexpr int kRowIconPx = 24;

// A folder or file icon, with a small link badge for a symbolic link.
QIcon entryIcon(const SftpEntry& entry) {
  // Drawn at twice the resolution, a 48×48 pixmap with a 24-px logical size, so it stays sharp on
  // high-density screens.
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(kRowIconPx, kRowIconPx) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(MaterialIcon::font(kRowIconPx));
  painter.setPen(entry.isDirectory ? AppColors::color(AppColors::folder) : AppColors::color(AppColors::secondaryText));
  painter.drawText(QRect(0, 0, kRowIconPx, kRowIconPx), Qt::AlignCenter,
                   MaterialIcon::glyph(entry.isDirectory ? Glyph::folder : Glyph::file));
  if (entry.isSymlink) {
    // A 13-px circle in the bottom-right corner: 24 − 13 puts it at 11..24 on both axes.
    const QRect badge(kRowIconPx - 13, kRowIconPx - 13, 13, 13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::color(AppColors::fill));
    painter.drawEllipse(badge);
    painter.setFont(MaterialIcon::font(11));
    painter.setPen(AppColors::color(AppColors::primary));
    painter.drawText(badge, Qt::AlignCenter, MaterialIcon::glyph(Glyph::link));
  }
  painter.end();
  return QIcon(pixmap);
}

// Known error types give their own message, other standard exceptions their what() text, and
// anything else the generic "操作失败".
QString failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error.message();
  } catch (const SftpLocalFileError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return QStringLiteral("操作失败");
}

// Plain text, so file names containing markup are shown literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

SftpPage::SftpPage(QString sid, QString name, PanelSession& session, QWidget* parent,
                   std::unique_ptr<SftpDialogs> dialogs, SftpApiOptions options)
    : QWidget(parent), m_sid(std::move(sid)), m_name(std::move(name)), m_dialogs(std::move(dialogs)) {
  setObjectName(QStringLiteral("sftpPage"));
  setAutoFillBackground(true);
  // Parented to the page, so the API object goes with it.
  m_api = new SftpApi(m_sid, session, options, this);
  build();
  // The first listing of "/" goes through run(), so the page starts busy with the loading message.
  run([this] { return navigate(QStringLiteral("/")); });
}

SftpPage::~SftpPage() {
  // Requests still running fail and drop their results: they check the page after every step.
  m_api->close();
}

void SftpPage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar.
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 8, 12, 8);
  barLayout->setSpacing(4);
  const auto tool = [bar](const char* objectName, char16_t glyph, const QString& tip) -> QToolButton* {
    auto* button = new IconButton(glyph, AppColors::color(AppColors::primary), tip, bar);
    button->setObjectName(QLatin1String(objectName));
    return button;
  };
  QToolButton* back = tool("back", Glyph::back, QStringLiteral("返回"));
  // Does nothing when the page is not inside a Navigator.
  connect(back, &QToolButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
  });
  barLayout->addWidget(back);
  m_title = plainLabel(QString(), bar);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setFont(AppTheme::fontOf(AppTheme::appBarTitlePx, QFont::DemiBold));
  // The Ignored policy lets the title shrink; render() elides the text to whatever width it gets.
  m_title->setMinimumWidth(40);
  m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  barLayout->addWidget(m_title, 1);

  QToolButton* mkdir = tool("mkdir", Glyph::newFolder, QStringLiteral("新建目录"));
  connect(mkdir, &QToolButton::clicked, this, [this] { run([this] { return makeDirectory(); }); });
  QToolButton* upload = tool("upload", Glyph::upload, QStringLiteral("上传文件"));
  connect(upload, &QToolButton::clicked, this, [this] { run([this] { return uploadFile(); }); });
  QToolButton* sort = tool("sort", Glyph::sort, QStringLiteral("排序"));
  m_sortMenu = new PopupMenu(this);
  m_sortMenu->setObjectName(QStringLiteral("sortMenu"));
  for (SftpSort option : {SftpSort::name, SftpSort::size, SftpSort::date}) {
    QAction* action = m_sortMenu->addAction(sftpSortText(option));
    action->setCheckable(true);
    action->setChecked(option == m_sort);
    // Each action carries its option as an int, so setSort() can tick the matching one.
    action->setData(int(option));
    connect(action, &QAction::triggered, this, [this, option] { setSort(option); });
  }
  connect(sort, &QToolButton::clicked, this, [this, sort] { m_sortMenu->popup(sort); });
  QToolButton* refresh = tool("refresh", Glyph::refresh, QStringLiteral("刷新"));
  connect(refresh, &QToolButton::clicked, this, [this] { run([this] { return navigate(m_path); }); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // F5 clicks the refresh button, so it does nothing while the button is disabled by the busy
  // state.
  connect(f5, &QShortcut::activated, refresh, &QToolButton::click);
  // The bar's buttons are switched off together while busy; the last one, refresh, anchors the
  // crumbs' tab order.
  m_tools = {mkdir, upload, sort, refresh};
  for (QToolButton* button : m_tools) barLayout->addWidget(button);
  outer->addWidget(bar);

  // Body: a centred column at most 1100 wide.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 0, 16, 16);
  auto* column = new QWidget(this);
  column->setMaximumWidth(1100);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  row->addStretch(0);
  row->addWidget(column, 1);
  row->addStretch(0);
  outer->addLayout(row, 1);

  auto* crumbScroll = new QScrollArea(column);
  crumbScroll->setObjectName(QStringLiteral("pathBar"));
  crumbScroll->setFrameShape(QFrame::NoFrame);
  crumbScroll->setWidgetResizable(true);
  crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Deep paths scroll sideways instead of squeezing the crumbs; the height is fixed so the listing
  // never moves.
  crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  crumbScroll->setFixedHeight(48);
  crumbScroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the crumbs, not to the strip that holds them
  m_crumbs = new QWidget(crumbScroll);
  m_crumbLayout = new QHBoxLayout(m_crumbs);
  m_crumbLayout->setContentsMargins(0, 4, 0, 4);
  m_crumbLayout->setSpacing(2);
  m_crumbLayout->addStretch(1);
  crumbScroll->setWidget(m_crumbs);
  columnLayout->addWidget(crumbScroll);

  // The strip keeps its height when idle, so the listing does not jump.
  auto* strip = new QWidget(column);
  strip->setFixedHeight(3);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  m_progress = new QProgressBar(strip);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(3);
  // Range 0..0 draws the bar as indeterminate.
  m_progress->setRange(0, 0);
  m_progress->setStyleSheet(
      QStringLiteral("QProgressBar { border: none; background: %1; } QProgressBar::chunk { background: %2; }")
          .arg(AppColors::css(AppColors::card), AppColors::css(AppColors::primary)));
  m_progress->setVisible(false);
  stripLayout->addWidget(m_progress);
  columnLayout->addWidget(strip);

  // Index 0 is the message page and index 1 the list; render() switches between them.
  m_panel = new QStackedWidget(column);
  m_panel->setObjectName(QStringLiteral("listing"));
  m_panel->setStyleSheet(
      QStringLiteral("#listing { background: %1; border-radius: 12px; }").arg(AppColors::css(AppColors::card)));
  auto* messagePage = new QWidget(m_panel);
  auto* messageLayout = new QVBoxLayout(messagePage);
  messageLayout->addStretch(1);
  m_message = plainLabel(QString(), messagePage);
  m_message->setObjectName(QStringLiteral("message"));
  m_message->setAlignment(Qt::AlignCenter);
  m_message->setWordWrap(true);
  m_message->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
  messageLayout->addWidget(m_message);
  m_retry = new QPushButton(QStringLiteral("重试"), messagePage);
  m_retry->setObjectName(QStringLiteral("retry"));
  // Retry reloads the current path, the one that failed.
  connect(m_retry, &QPushButton::clicked, this, [this] { run([this] { return navigate(m_path); }); });
  messageLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
  messageLayout->addStretch(1);
  m_panel->addWidget(messagePage);

  m_list = new QListWidget(m_panel);
  m_list->setObjectName(QStringLiteral("entries"));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->setStyleSheet(
      QStringLiteral("QListWidget { background: transparent; outline: none; border: 1px solid transparent;"
                     " border-radius: 12px; }"
                     "QListWidget[focusRing=\"true\"] { border-color: %1; }"
                     "QListWidget::item { border-bottom: 1px solid %2; }"
                     "QListWidget::item:hover, QListWidget::item:selected { background: %2; }")
          .arg(AppColors::color(AppColors::secondaryText).name(), AppColors::color(AppColors::fill).name()));
  FocusRing::follow(m_list);  // outlined while the keyboard brings the focus here
  // The filter handles Tab focus and the Enter and Backspace keys (see eventFilter).
  m_list->installEventFilter(this);
  connect(m_list, &QListWidget::itemClicked, this, &SftpPage::tap);
  // A right click stands for a long press: the entry's actions.
  connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = m_list->itemAt(at);
    const int index = item ? item->data(kRowRole).toInt() : -1;
    // The parent row (-1) and the empty line (-2) have no actions.
    if (index >= 0 && m_entries) showActions(SftpView::sorted(*m_entries, m_sort).value(index));
  });
  m_panel->addWidget(m_list);
  columnLayout->addWidget(m_panel, 1);

  render();
}

void SftpPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  render();
}

bool SftpPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::FocusIn) {
    // Reached by Tab: the row the arrows and Enter act on is marked.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // When Tab brings the focus in and nothing is selected, the current row is selected, or row 0
    // when there is none (currentRow −1 becomes 0).
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && m_list->count() > 0 &&
        m_list->selectedItems().isEmpty())
      m_list->setCurrentRow(std::max(0, m_list->currentRow()));
  }
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter acts like a click on the current row.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_list->currentItem()) {
      tap(m_list->currentItem());
      return true;
    }
    // Backspace goes up one level, except at the root or while busy.
    if (key->key() == Qt::Key_Backspace && m_path != QLatin1String("/") && !m_busy) {
      run([this] { return navigate(sftpParentPath(m_path)); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SftpPage::render() {
  const QString title = QStringLiteral("文件 · ") + m_name;
  // Elided to the label's width but never narrower than 40 px; the tooltip keeps the whole title.
  m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, m_title->width())));
  m_title->setToolTip(plainToolTip(title));
  for (QToolButton* button : m_tools) button->setEnabled(!m_busy);
  renderBreadcrumbs();
  m_progress->setVisible(m_busy);
  // With no entries, the message page shows the error if there is one, else the loading text;
  // retry appears only with an error and is off while busy.
  if (!m_entries) {
    m_message->setText(m_error.value_or(QStringLiteral("加载中…")));
    m_retry->setVisible(m_error.has_value());
    m_retry->setEnabled(!m_busy);
    m_panel->setCurrentIndex(0);
  } else {
    m_panel->setCurrentIndex(1);
  }
  m_list->setEnabled(!m_busy);
  for (QToolButton* menu : m_rowMenus) menu->setEnabled(!m_busy);
}

// Crumbs are rebuilt only when the path's segments change. Example: "/usr/lib" gives the segments
// usr and lib, and three buttons, "/", "usr" and "lib", targeting "/", "/usr" and "/usr/lib".
void SftpPage::renderBreadcrumbs() {
  const QStringList segments = m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Buttons hold plainButtonText of their segment, so the comparison goes through the same
  // function.
  const bool same = m_crumbButtons.size() == segments.size() + 1 &&
                    std::equal(segments.begin(), segments.end(), m_crumbButtons.begin() + 1,
                               [](const QString& s, QPushButton* b) { return b->text() == plainButtonText(s); });
  if (!same) {
    // Removes every item, chevrons and stretches included; a stretch has no widget, so deleting
    // its null widget does nothing.
    while (QLayoutItem* item = m_crumbLayout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    m_crumbButtons.clear();
    const auto crumb = [this](const QString& text, const QString& target) {
      auto* button = new PushButton(plainButtonText(text), m_crumbs);
      button->setObjectName(QStringLiteral("crumb"));
      button->setFlat(true);
      // Outlined only while the keyboard brings the focus here.
      button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 8px; color: %2; border: 1px solid transparent;"
                                           " border-radius: 8px; outline: none; }"
                                           "QPushButton[focusRing=\"true\"] { border-color: %1; }"
                                           "QPushButton:disabled { color: %3; }")
                                .arg(AppColors::color(AppColors::secondaryText).name(),
                                     AppColors::color(AppColors::primary).name(),
                                     AppColors::color(AppColors::disabledText).name(QColor::HexArgb)));
      connect(button, &QPushButton::clicked, this,
              [this, target] { run([this, target] { return navigate(target); }); });
      m_crumbLayout->addWidget(button);
      m_crumbButtons.append(button);
    };
    crumb(QStringLiteral("/"), QStringLiteral("/"));
    QString target;
    for (const QString& segment : segments) {
      auto* chevron = new QLabel(m_crumbs);
      chevron->setPixmap(MaterialIcon::icon(MaterialIcon::chevronRight, AppColors::color(AppColors::secondaryText), 16)
                             .pixmap(16, 16));
      m_crumbLayout->addWidget(chevron);
      // Each crumb's target accumulates the segments before it.
      target += QLatin1Char('/') + segment;
      crumb(segment, target);
    }
    // The closing stretch keeps the crumbs packed against the left edge.
    m_crumbLayout->addStretch(1);
    // New crumbs come last in keyboard order: put them back between the bar's buttons and the list.
    QWidget* previous = m_tools.last();
    for (QWidget* button : std::as_const(m_crumbButtons)) {
      setTabOrder(previous, button);
      previous = button;
    }
    setTabOrder(previous, m_list);
  }
  for (QPushButton* button : m_crumbButtons) button->setEnabled(!m_busy);
}

// Rows are made when the entries, their order or the directory change; busy only switches them off.
void SftpPage::renderEntries() {
  // All rows and row-menu buttons are dropped; nothing is shown when no listing is held.
  m_list->clear();
  m_rowMenus.clear();
  if (!m_entries) return;
  const auto addRow = [this](const QIcon& icon, const QString& title, const QString& subtitle, int index,
                             std::optional<SftpEntry> entry) {
    auto* item = new QListWidgetItem(m_list);
    item->setData(kRowRole, index);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(14);
    auto* iconLabel = new QLabel(row);
    iconLabel->setPixmap(icon.pixmap(kRowIconPx, kRowIconPx));
    // The row's widgets let clicks through, so the list item receives them and itemClicked fires.
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(title, row);
    name->setObjectName(QStringLiteral("entryName"));
    name->setWordWrap(true);
    // Names wrap to at most two lines.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    if (!subtitle.isEmpty()) {
      auto* sub = plainLabel(subtitle, row);
      sub->setObjectName(QStringLiteral("entryDetail"));
      sub->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(AppColors::css(AppColors::secondaryText)));
      sub->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    // Only real entries get a menu button; the ".." row has none.
    if (entry) {
      // Round like the app bar's: a click leaves no focus outline.
      const QColor grey = AppColors::color(AppColors::secondaryText);
      auto* menuButton = new IconButton(Glyph::more, grey, plainToolTip(entry->name), row);
      menuButton->setObjectName(QStringLiteral("entryMenu"));
      menuButton->setIcon(MaterialIcon::icon(Glyph::more, grey, 20));
      menuButton->setIconSize(QSize(20, 20));
      menuButton->setFixedSize(32, 32);
      menuButton->setAccessibleName(entry->name);
      auto* menu = new PopupMenu(menuButton);
      menu->setObjectName(QStringLiteral("entryActions"));
      for (SftpAction action : SftpView::actions(*entry)) {
        // Each menu action runs through run() with its own copy of the entry, so it respects the
        // busy state.
        connect(menu->addAction(sftpActionText(action)), &QAction::triggered, this,
                [this, e = *entry, action] { run([this, e, action] { return act(e, action); }); });
      }
      connect(menuButton, &QToolButton::clicked, menu, [menu, menuButton] { menu->popup(menuButton); });
      layout->addWidget(menuButton);
      m_rowMenus.append(menuButton);
    }
    // Rows are at least 56 px high, taller when a wrapped name needs it.
    item->setSizeHint(QSize(0, std::max(56, row->sizeHint().height())));
    m_list->setItemWidget(item, row);
  };

  // The ".." row appears everywhere but the root, with index -1.
  if (m_path != QLatin1String("/")) {
    addRow(MaterialIcon::icon(Glyph::up, AppColors::color(AppColors::secondaryText), kRowIconPx), QStringLiteral(".."),
           QString(), -1, std::nullopt);
  }
  const QList<SftpEntry> entries = SftpView::sorted(*m_entries, m_sort);
  if (entries.isEmpty()) {
    // A centred line with no entry behind it: enabled but not selectable, and tap() ignores its
    // index.
    auto* item = new QListWidgetItem(QStringLiteral("目录为空"), m_list);
    item->setData(kRowRole, -2);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    item->setForeground(AppColors::color(AppColors::secondaryText));
    item->setSizeHint(QSize(0, 56));
  }
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const SftpEntry& entry = entries[i];
    QStringList detail;
    // Directories get no subtitle; files show their size, then the modification date when there is
    // one, joined by " · ".
    if (!entry.isDirectory) {
      detail.append(SftpView::sizeText(entry.size));
      if (entry.mtime) detail.append(SftpView::dateText(*entry.mtime));
    }
    addRow(entryIcon(entry), entry.name, detail.join(QStringLiteral(" · ")), int(i), entry);
  }
  // The view scrolls back to the top only when the directory changed, so a re-sort or reload keeps
  // the position.
  if (m_shownPath != m_path) m_list->scrollToTop();
  m_shownPath = m_path;
  for (QToolButton* menu : m_rowMenus) menu->setEnabled(!m_busy);
}

void SftpPage::setBusy(bool busy) {
  // Switching the focused control off would send the focus out of the page (and out of the page
  // stack, whose Esc then no longer leaves it): the page holds it while busy and hands it back after.
  QWidget* focused = QApplication::focusWidget();
  const bool focusInside = focused && (focused == this || isAncestorOf(focused));
  if (busy && focusInside) setFocus(Qt::OtherFocusReason);
  m_busy = busy;
  if (busy) {
    m_progress->setRange(0, 0);  // indeterminate until a transfer reports its size
  }
  render();
  // If the page held the focus while busy, it passes it on to the list once the list is visible
  // again.
  if (!busy && hasFocus() && m_list->isVisible()) m_list->setFocus(Qt::OtherFocusReason);
}

void SftpPage::showProgress(qint64 done, qint64 total) {
  // An unknown total (zero or less) returns the bar to indeterminate.
  if (total <= 0) {
    m_progress->setRange(0, 0);
    return;
  }
  m_progress->setRange(0, 1000);
  // Per mille with clamping: 25 of 100 bytes gives 250, and a count that overshoots its total
  // stops at 1000.
  m_progress->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
}

void SftpPage::setSort(SftpSort sort) {
  // Ignored while busy, when the list is switched off.
  if (m_busy) return;
  m_sort = sort;
  for (QAction* action : m_sortMenu->actions()) action->setChecked(action->data().toInt() == int(sort));
  renderEntries();
}

void SftpPage::notice(const QString& text) { TransientBar::showOn(this, text); }

void SftpPage::run(Action action) {
  // A second operation started while one runs is dropped, not queued.
  if (m_busy) return;
  setBusy(true);
  Detached::start(guarded(std::move(action)));
}

// action() is called inside the try, so failures in creating the task are caught as well as those
// in running it.
QCoro::Task<> SftpPage::guarded(Action action) {
  const QPointer<SftpPage> self(this);
  std::optional<QString> failure;
  try {
    QCoro::Task<> running = action();
    co_await std::move(running);
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self) co_return;
  if (failure) notice(*failure);
  setBusy(false);
  // A deferred entry left by openLink is shown only after busy has been cleared, because
  // showActions() refuses while busy.
  if (std::optional<SftpEntry> entry = std::exchange(m_afterRun, std::nullopt)) showActions(*entry);
}

QCoro::Task<> SftpPage::navigate(QString path) {
  m_path = std::move(path);
  // Clearing the entries makes render() show the loading message until the listing arrives.
  m_entries.reset();
  m_error.reset();
  render();
  QCoro::Task<> loading = reload();
  co_await std::move(loading);
}

// Failures are kept here and do not propagate: the error is stored for the message page and also
// shown as a notice, so guarded() adds no second one.
QCoro::Task<> SftpPage::reload() {
  const QPointer<SftpPage> self(this);
  std::optional<SftpListing> listing;
  std::optional<QString> failure;
  try {
    QCoro::Task<SftpListing> listed = m_api->list(m_path);
    listing = co_await std::move(listed);
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self) co_return;
  if (listing) {
    adopt(std::move(*listing));
    co_return;
  }
  m_entries.reset();
  m_error = failure;
  render();
  notice(*failure);
}

void SftpPage::adopt(SftpListing listing) {
  // The path reported by the listing replaces the requested one.
  m_path = listing.path;
  m_entries = std::move(listing.items);
  m_error.reset();
  // The rows are rebuilt before render() switches the stack to the list.
  renderEntries();
  render();
}

// A link is tried as a directory by listing its target; a failed listing is not an error here.
QCoro::Task<> SftpPage::openLink(SftpEntry entry) {
  const QPointer<SftpPage> self(this);
  std::optional<SftpListing> listing;
  try {
    QCoro::Task<SftpListing> listed = m_api->list(entry.path);
    listing = co_await std::move(listed);
  } catch (...) {
  }
  if (!self) co_return;
  if (listing) {
    adopt(std::move(*listing));
  } else {
    // Not a directory after all: its actions, once the busy state has ended, without a message.
    m_afterRun = entry;
  }
}

void SftpPage::showActions(SftpEntry entry) {
  // Not while busy; opening the sheet itself does not set busy.
  if (m_busy) return;
  const QPointer<SftpPage> self(this);
  // Opening the sheet is not an operation; the chosen action is.
  [](QPointer<SftpPage> page, SftpEntry e) -> QCoro::Task<> {
    std::optional<SftpAction> chosen;
    try {
      QCoro::Task<std::optional<SftpAction>> asking = page->m_dialogs->chooseAction(page, e, SftpView::actions(e));
      chosen = co_await std::move(asking);
    } catch (...) {
      // A failure of the sheet is shown as a notice, and no action follows.
      if (page) page->notice(failureText(std::current_exception()));
      co_return;
    }
    if (!page || !chosen) co_return;
    // The chosen action goes through run(), which drops it if another operation started in the
    // meantime.
    page->run([p = page.data(), e, action = *chosen] { return p->act(e, action); });
  }(self, std::move(entry));
}

void SftpPage::tap(QListWidgetItem* item) {
  if (!item || m_busy || !m_entries) return;
  const int index = item->data(kRowRole).toInt();
  // -1 is the ".." row; other negative indexes (the empty line) do nothing.
  if (index == -1) {
    run([this] { return navigate(sftpParentPath(m_path)); });
    return;
  }
  if (index < 0) return;
  const SftpEntry entry = SftpView::sorted(*m_entries, m_sort).value(index);
  // Directories are opened, links are tried as directories, and plain files show their actions.
  if (entry.isDirectory) {
    run([this, path = entry.path] { return navigate(path); });
  } else if (entry.isSymlink) {
    run([this, entry] { return openLink(entry); });
  } else {
    showActions(entry);
  }
}

QCoro::Task<> SftpPage::act(SftpEntry entry, SftpAction action) {
  switch (action) {
    case SftpAction::download: {
      QCoro::Task<> task = download(std::move(entry));
      co_await std::move(task);
      break;
    }
    case SftpAction::rename: {
      QCoro::Task<> task = renameEntry(std::move(entry));
      co_await std::move(task);
      break;
    }
    case SftpAction::remove: {
      QCoro::Task<> task = removeEntry(std::move(entry));
      co_await std::move(task);
      break;
    }
  }
}

// The place is asked first, so the file can go straight to disk: it is written beside the chosen name
// and takes that name only once it has arrived whole.
QCoro::Task<> SftpPage::download(SftpEntry entry) {
  const QPointer<SftpPage> self(this);
  QCoro::Task<std::optional<QString>> asking =
      m_dialogs->saveFile(this, QStringLiteral("下载"), SftpView::safeFileName(entry.name));
  const std::optional<QString> target = co_await std::move(asking);
  if (!target || !self) co_return;
  // QSaveFile writes beside the target, and the target itself appears only on commit.
  QSaveFile file(*target);
  // Thrown errors reach guarded(), which turns them into notices.
  if (!file.open(QIODevice::WriteOnly)) throw SftpLocalFileError(file.errorString());
  QCoro::Task<qint64> fetching = m_api->download(entry.path, &file, [self](qint64 done, qint64 total) {
    if (self) self->showProgress(done, total);
  });
  co_await std::move(fetching);
  if (!self) co_return;  // the unfinished file goes with `file`
  if (!file.commit()) throw SftpLocalFileError(file.errorString());
  const QFileInfo saved(*target);
  // An absolute path is shown with the platform's separators; otherwise only the entry's name.
  notice(QStringLiteral("已保存到 ") + (saved.isAbsolute() ? QDir::toNativeSeparators(saved.filePath()) : entry.name));
}

QCoro::Task<> SftpPage::renameEntry(SftpEntry entry) {
  const QPointer<SftpPage> self(this);
  QCoro::Task<std::optional<QString>> asking = m_dialogs->name(this, entry);
  const std::optional<QString> name = co_await std::move(asking);
  // Cancelling, or keeping the same name, does nothing.
  if (!name || !self || *name == entry.name) co_return;
  // The new path is the entry's own directory joined with the new name, so a rename never moves
  // the entry.
  QCoro::Task<> renaming = m_api->rename(entry.path, sftpChildPath(sftpParentPath(entry.path), *name));
  co_await std::move(renaming);
  if (!self) co_return;
  notice(QStringLiteral("已改名为 ") + *name);
  QCoro::Task<> loading = reload();
  co_await std::move(loading);
}

QCoro::Task<> SftpPage::removeEntry(SftpEntry entry) {
  const QPointer<SftpPage> self(this);
  QString message = QStringLiteral("确定删除 ") + entry.name + QStringLiteral("？");
  // For a directory the message adds that only empty directories can be deleted; the directory
  // flag is passed on to remove.
  if (entry.isDirectory) message += QStringLiteral("\n只能删除空目录。");
  QCoro::Task<bool> asking = m_dialogs->confirm(this, QStringLiteral("确认删除"), message, QStringLiteral("删除"));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self) co_return;
  QCoro::Task<> removing = m_api->remove(entry.path, entry.isDirectory);
  co_await std::move(removing);
  if (!self) co_return;
  notice(QStringLiteral("已删除 ") + entry.name);
  QCoro::Task<> loading = reload();
  co_await std::move(loading);
}

QCoro::Task<> SftpPage::makeDirectory() {
  const QPointer<SftpPage> self(this);
  QCoro::Task<std::optional<QString>> asking = m_dialogs->name(this, std::nullopt);
  const std::optional<QString> name = co_await std::move(asking);
  if (!name || !self) co_return;
  // The new directory is created inside the current path.
  QCoro::Task<> creating = m_api->mkdir(sftpChildPath(m_path, *name));
  co_await std::move(creating);
  if (!self) co_return;
  notice(QStringLiteral("已创建 ") + *name);
  QCoro::Task<> loading = reload();
  co_await std::move(loading);
}

QCoro::Task<> SftpPage::uploadFile() {
  const QPointer<SftpPage> self(this);
  QCoro::Task<std::optional<QString>> asking = m_dialogs->openFile(this, QStringLiteral("上传文件"));
  const std::optional<QString> source = co_await std::move(asking);
  if (!source || !self) co_return;
  const QString fileName = QFileInfo(*source).fileName();
  const QString target = sftpChildPath(m_path, fileName);
  QFile file(*source);
  if (!file.open(QIODevice::ReadOnly)) throw SftpLocalFileError(file.errorString());
  // The size is checked before reading, and again while reading, in case the file grows.
  if (file.size() > SftpApi::maxUploadBytes) throw PanelError(PanelErrorKind::rejected, kTooLarge);

  // Read piece by piece, so a file that grows past the limit is refused early and a closed page is seen.
  QByteArray buffer;
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(kReadChunk);
    // An empty read with an error fails the upload; an empty read without one ends the loop.
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) throw SftpLocalFileError(file.errorString());
    if (chunk.isEmpty()) break;
    // Refused as soon as the collected bytes would pass maxUploadBytes, before the chunk is added.
    if (buffer.size() + chunk.size() > SftpApi::maxUploadBytes) throw PanelError(PanelErrorKind::rejected, kTooLarge);
    buffer.append(chunk);
    // A zero-length sleep returns to the event loop between chunks, so the page can be closed and
    // is checked right after.
    QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
    if (!self) co_return;
  }
  file.close();

  // The directory is listed again for the clash check instead of relying on m_entries.
  QCoro::Task<SftpListing> listing = m_api->list(m_path);
  const SftpListing current = co_await std::move(listing);
  if (!self) co_return;
  // A clash is found by an exact name match in the current directory.
  const bool exists = std::any_of(current.items.begin(), current.items.end(),
                                  [&](const SftpEntry& entry) { return entry.name == fileName; });
  if (exists) {
    QCoro::Task<bool> asking2 = m_dialogs->confirm(
        this, QStringLiteral("覆盖文件"), fileName + QStringLiteral(" 已存在，要覆盖吗？"), QStringLiteral("覆盖"));
    const bool overwrite = co_await std::move(asking2);
    if (!overwrite || !self) co_return;
  }
  // The buffer is moved into the upload, so it is not held twice.
  QCoro::Task<> sending = m_api->upload(target, std::move(buffer), [self](qint64 done, qint64 total) {
    if (self) self->showProgress(done, total);
  });
  co_await std::move(sending);
  if (!self) co_return;
  notice(QStringLiteral("已上传 ") + fileName);
  QCoro::Task<> loading = reload();
  co_await std::move(loading);
}
