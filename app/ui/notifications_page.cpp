#include "ui/notifications_page.h"

#include "core/format.h"
#include "core/panel_clock.h"
#include "core/panel_wait.h"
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
#include "ui/widgets/material_icon.h"
#include "ui/widgets/progress_ring.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace notifications_page {
namespace {

constexpr QRgb kRed = 0xFFFF453A;
constexpr QRgb kOrange = 0xFFFF9F0A;
constexpr QRgb kGreen = 0xFF30D158;

// Material icon code points.
constexpr char16_t kWarningAmber = 0xf083;
constexpr char16_t kDns = 0xe875;
constexpr char16_t kSwapVert = 0xe8d5;
constexpr char16_t kEvent = 0xe878;
constexpr char16_t kShield = 0xe9e0;
constexpr char16_t kBellNone = 0xe7f5;
constexpr char16_t kBellOff = 0xe7f6;
constexpr char16_t kErrorOutline = 0xe001;
constexpr char16_t kRefresh = 0xe5d5;

constexpr int kPagingDistance = 400;

QColor color(QRgb argb) { return QColor::fromRgba(argb); }

char16_t categoryIcon(const QString& category) {
  if (category == QLatin1String("alert")) return kWarningAmber;
  if (category == QLatin1String("availability")) return kDns;
  if (category == QLatin1String("traffic")) return kSwapVert;
  if (category == QLatin1String("billing")) return kEvent;
  if (category == QLatin1String("security")) return kShield;
  return kBellNone;
}

QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, QRgb rgb, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color(rgb));
  label->setPalette(palette);
  return label;
}

void setTextColor(QWidget* widget, QRgb rgb) {
  QPalette palette = widget->palette();
  if (palette.color(QPalette::WindowText) == color(rgb)) return;
  palette.setColor(QPalette::WindowText, color(rgb));
  widget->setPalette(palette);
}

QLabel* iconLabel(char16_t glyph, int px, QRgb rgb, QWidget* parent) {
  auto* label = new QLabel(MaterialIcon::glyph(glyph), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(MaterialIcon::font(px));
  label->setAlignment(Qt::AlignCenter);
  setTextColor(label, rgb);
  return label;
}

// Runs a task nobody waits for; a failure it ends with has nowhere to go.
QCoro::Task<> detached(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// Plain text in at most `maxLines` lines, the last one cut with an ellipsis.
class ClampedText : public QWidget {
 public:
  ClampedText(int maxLines, int px, QFont::Weight weight, QWidget* parent) : QWidget(parent), m_maxLines(maxLines) {
    setFont(AppTheme::fontOf(px, weight));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  const QString& text() const { return m_text; }
  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setToolTip(QString());
    updateGeometry();
    update();
  }
  void setColor(QColor c) {
    if (c == m_color) return;
    m_color = c;
    update();
  }
  void setWeight(QFont::Weight weight) {
    if (font().weight() == weight) return;
    QFont f = font();
    f.setWeight(weight);
    setFont(f);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return int(lines(width).size()) * fontMetrics().lineSpacing(); }
  QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  void resizeEvent(QResizeEvent*) override { updateGeometry(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    const int spacing = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : lines(width())) {
      p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += spacing;
    }
  }

 private:
  // The lines as drawn, the last one elided when the text goes on.
  QStringList lines(int width) const {
    QStringList out;
    if (m_text.isEmpty() || width <= 0) return out;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      if (out.size() + 1 == m_maxLines) {
        const QString rest = m_text.mid(line.textStart());
        out.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
        break;
      }
      out.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return out;
  }

  int m_maxLines;
  QString m_text;
  QColor m_color = Qt::white;
};

// One notification as a card; the whole card opens it.
class NotificationRow : public QWidget {
 public:
  NotificationRow(InboxItemPtr item, QWidget* parent) : QWidget(parent), m_item(std::move(item)) {
    setObjectName(QStringLiteral("notificationRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 14, 12);
    layout->setSpacing(12);
    m_icon = iconLabel(kBellNone, 20, AppColors::secondaryText, this);
    m_icon->setFixedSize(36, 36);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setStyleSheet(QStringLiteral("background-color: #2C2C2E; border-radius: 10px;"));
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_title = new ClampedText(1, 15, QFont::DemiBold, this);
    m_title->setObjectName(QStringLiteral("title"));
    first->addWidget(m_title, 1);
    m_time = plainLabel({}, 12, QFont::Normal, AppColors::secondaryText, this);
    m_time->setObjectName(QStringLiteral("time"));
    first->addWidget(m_time, 0, Qt::AlignTop);
    column->addLayout(first);
    m_preview = new ClampedText(2, 13, QFont::Normal, this);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setColor(color(AppColors::secondaryText));
    column->addWidget(m_preview);
    auto* last = new QHBoxLayout;
    last->setSpacing(4);
    m_category = plainLabel({}, 12, QFont::Normal, AppColors::missingText, this);
    m_category->setObjectName(QStringLiteral("category"));
    last->addWidget(m_category);
    m_unread = plainLabel(QStringLiteral("· 未读"), 12, QFont::Medium, kRed, this);
    m_unread->setObjectName(QStringLiteral("unread"));
    last->addWidget(m_unread);
    last->addStretch(1);
    column->addLayout(last);
    layout->addLayout(column, 1);
  }

  const InboxItemPtr& item() const { return m_item; }
  std::function<void()> onTap;

  void refresh(const QDateTime& now) {
    const InboxItem& item = *m_item;
    const bool unread = !item.isRead();
    m_color = NotificationsPage::severityColor(item.severity());
    m_icon->setText(MaterialIcon::glyph(categoryIcon(item.category())));
    setTextColor(m_icon, unread ? m_color.rgba() : AppColors::secondaryText);
    m_title->setText(item.title());
    m_title->setWeight(unread ? QFont::DemiBold : QFont::Normal);
    m_title->setColor(unread ? Qt::white : color(AppColors::secondaryText));
    m_time->setText(NotificationsPage::relativeTime(item.occurredAt(), now));
    const QString preview = item.preview();
    m_preview->setText(preview);
    m_preview->setVisible(!preview.isEmpty());
    m_category->setText(NotificationsPage::categoryLabel(item.category()));
    m_unread->setVisible(unread);
    setTextColor(m_unread, m_color.rgba());
    setAccessibleName(item.title());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 14, 14);
    const bool pressed = m_pressed && underMouse();
    p.fillPath(card, color(pressed ? 0xFF2C2C2E : (underMouse() ? 0xFF242426 : AppColors::card)));
    if (!m_item->isRead()) {
      p.save();
      p.setClipPath(card);
      p.fillRect(QRect(0, 0, 4, height()), m_color);
      p.restore();
    }
    if (hasFocus()) {
      p.setPen(QPen(color(AppColors::secondaryText), 1.5));
      p.drawPath(card);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      m_pressed = true;
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (tap && onTap) onTap();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
      if (onTap) onTap();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  InboxItemPtr m_item;
  QColor m_color;
  bool m_pressed = false;
  QLabel* m_icon;
  ClampedText* m_title;
  QLabel* m_time;
  ClampedText* m_preview;
  QLabel* m_category;
  QLabel* m_unread;
};

// The centred message shown instead of the list: an icon or a spinner, a title, a text and an action.
class CenterNote : public QWidget {
 public:
  explicit CenterNote(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("centerNote"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 72, 24, 24);
    layout->setSpacing(10);
    m_icon = iconLabel(kBellOff, 44, AppColors::missingText, this);
    m_icon->setObjectName(QStringLiteral("noteIcon"));
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_spinner = new ProgressRing(22, color(AppColors::secondaryText), this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_title = plainLabel({}, 16, QFont::DemiBold, AppColors::onSurface, this);
    m_title->setObjectName(QStringLiteral("noteTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    m_text = plainLabel({}, 13, QFont::Normal, AppColors::secondaryText, this);
    m_text->setObjectName(QStringLiteral("noteText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    m_action = new TextButton({}, this);
    m_action->setObjectName(QStringLiteral("noteAction"));
    layout->addWidget(m_action, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    QObject::connect(m_action, &QPushButton::clicked, this, [this] {
      if (m_run) m_run();
    });
  }

  // glyph 0: a spinner.
  void present(char16_t glyph, const QString& title, const QString& text, const QString& action = {},
               std::function<void()> run = {}) {
    m_icon->setVisible(glyph != 0);
    if (glyph) m_icon->setText(MaterialIcon::glyph(glyph));
    m_spinner->setVisible(glyph == 0);
    m_title->setText(title);
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
    m_action->setText(action);
    m_action->setVisible(!action.isEmpty());
    m_run = std::move(run);
    setVisible(true);
  }

 private:
  QLabel* m_icon;
  ProgressRing* m_spinner;
  QLabel* m_title;
  QLabel* m_text;
  TextButton* m_action;
  std::function<void()> m_run;
};

// A read-only body whose text can be selected and copied, at 1.5 times the line height, as tall as its text.
class SelectableBody : public QTextEdit {
 public:
  SelectableBody(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("sheetBody"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: #E5E5EA; }"));
    setFont(AppTheme::fontOf(15));
    document()->setDocumentMargin(0);
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(1);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setTextWidth(width);
    return int(std::ceil(measure->size().height()));
  }
  QSize sizeHint() const override { return {400, heightForWidth(width() > 0 ? width() : 400)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
  }
};

// The opened notification in a panel over the bottom of the window, at most 0.8 of its height. Esc,
// a click beside it or its own close action closes it.
class NotificationSheet : public QWidget {
 public:
  NotificationSheet(QWidget* window, const InboxItem& item, const std::optional<QString>& nodeName,
                    std::function<void()> openNode)
      : QWidget(window), m_window(window) {
    setObjectName(QStringLiteral("notificationSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("sheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral(
        "#sheetPanel { background-color: #1C1C1E; border-top-left-radius: 18px; border-top-right-radius: 18px; }"));
    auto* outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(0, 10, 0, 0);
    outer->setSpacing(0);
    auto* handle = new QWidget(m_panel);
    handle->setFixedSize(36, 5);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setStyleSheet(QStringLiteral("background-color: #48484A; border-radius: 2px;"));
    outer->addWidget(handle, 0, Qt::AlignHCenter);
    m_scroll = new QScrollArea(m_panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(m_scroll);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 16, 22, 24);
    layout->setSpacing(14);

    const QColor tone = NotificationsPage::severityColor(item.severity());
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    auto* dot = new QWidget(content);
    dot->setFixedSize(8, 8);
    dot->setAttribute(Qt::WA_StyledBackground);
    dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;").arg(tone.name()));
    meta->addWidget(dot, 0, Qt::AlignVCenter);
    auto* severity =
        plainLabel(NotificationsPage::severityTitle(item.severity()), 13, QFont::Medium, tone.rgba(), content);
    severity->setObjectName(QStringLiteral("sheetSeverity"));
    meta->addWidget(severity);
    const QString time = item.occurredAt()
                             ? Format::date(*item.occurredAt()) + QLatin1Char(' ') + Format::time(*item.occurredAt())
                             : QStringLiteral("时间未知");
    auto* when = plainLabel(time, 13, QFont::Normal, AppColors::secondaryText, content);
    when->setObjectName(QStringLiteral("sheetTime"));
    meta->addWidget(when);
    meta->addStretch(1);
    layout->addLayout(meta);

    auto* title = plainLabel(item.title(), 20, QFont::DemiBold, AppColors::onSurface, content);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);
    const QString body = item.displayBody();
    if (!body.isEmpty()) layout->addWidget(new SelectableBody(body, content));
    if (nodeName) {
      m_nodeText = QStringLiteral("查看节点 ") + *nodeName;
      m_node = new PushButton(m_nodeText, content);
      m_node->setObjectName(QStringLiteral("openNode"));
      m_node->setMinimumHeight(44);
      m_node->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      m_node->setFont(AppTheme::fontOf(14, QFont::Medium));
      m_node->setStyleSheet(QStringLiteral(
          "QPushButton { background: transparent; color: #FFFFFF; border: 1px solid #48484A; border-radius: 12px;"
          " padding: 0px 14px; } QPushButton:hover { background-color: rgba(255,255,255,15); }"
          " QPushButton:focus { border-color: #8E8E93; }"));
      QObject::connect(m_node, &QPushButton::clicked, this, [this, openNode = std::move(openNode)] {
        close();
        if (openNode) openNode();
      });
      layout->addSpacing(4);
      layout->addWidget(m_node);
    }
    layout->addStretch(1);
    m_scroll->setWidget(content);

    window->installEventFilter(this);
    place();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
  }

  const QString& nodeText() const { return m_nodeText; }
  QWidget* panel() const { return m_panel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 150));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (!m_panel->geometry().contains(event->position().toPoint())) close();
  }
  bool event(QEvent* event) override {
    // Esc is the sheet's own, before any page-stack shortcut of the window sees it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      event->accept();
      return true;
    }
    return QWidget::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent*) override { layoutPanel(); }

 private:
  void place() {
    setGeometry(m_window->rect());
    layoutPanel();
  }
  void layoutPanel() {
    const int width = std::min(this->width(), 720);
    QLayout* content = m_scroll->widget()->layout();
    const int natural =
        content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    const int chrome = 10 + 5;  // the handle and its margin
    const int height = std::min(natural + chrome + 2, int(this->height() * 0.8));
    m_panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
    if (m_node) {
      const int room = std::max(0, width - 44 - 30);
      m_node->setText(m_node->fontMetrics().elidedText(m_nodeText, Qt::ElideRight, room));
    }
  }

  QWidget* m_window;
  QWidget* m_panel;
  QScrollArea* m_scroll;
  PushButton* m_node = nullptr;
  QString m_nodeText;
};

}  // namespace notifications_page

using namespace notifications_page;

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
  root->addWidget(m_scroll);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("notificationsContent"));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 18, 20, 24);
  layout->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_count = plainLabel({}, 13, QFont::Normal, AppColors::secondaryText, content);
  m_count->setObjectName(QStringLiteral("unreadLine"));
  titles->addWidget(m_count);
  titles->addWidget(plainLabel(QStringLiteral("通知"), 28, QFont::Bold, AppColors::onSurface, content));
  header->addLayout(titles, 1);
  auto* refresh = new TextButton(MaterialIcon::glyph(kRefresh), content);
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
  auto* chipRow = new QWidget;
  auto* chips = new QHBoxLayout(chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  for (const InboxFilter filter : inboxFilters()) {
    auto* chip = new PushButton(inboxFilterLabel(filter), chipRow);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setFixedHeight(32);
    chip->setFont(AppTheme::fontOf(13, QFont::Medium));
    connect(chip, &QPushButton::clicked, this, [this, filter] { detached(m_inbox.changeFilter(filter)); });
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
  m_moreSpinner = new ProgressRing(18, color(AppColors::secondaryText), m_list);
  m_rows->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
  layout->addWidget(m_list);
  layout->addStretch(1);
  m_scroll->setWidget(content);

  connect(refresh, &QPushButton::clicked, this, [this] { detached(userRefresh()); });
  auto* refreshAction = new QAction(QStringLiteral("刷新"), this);
  refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
  refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(refreshAction, &QAction::triggered, this, [this] { detached(userRefresh()); });
  addAction(refreshAction);
  connect(m_markAll, &QPushButton::clicked, this, [this] { detached(confirmMarkAll()); });

  QScrollBar* bar = m_scroll->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { maybeLoadMore(true); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { maybeLoadMore(false); });
  connect(&m_inbox, &InboxStore::changed, this, &NotificationsPage::rebuild);
  rebuild();
}

NotificationsPage::~NotificationsPage() {
  if (m_sheet) delete m_sheet.data();
}

void NotificationsPage::setClock(PanelClock& clock) {
  m_clock = &clock;
  rebuild();
}

QDateTime NotificationsPage::now() const { return m_clock->now(); }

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
  if (severity == QLatin1String("warning") || severity == QLatin1String("warn")) return QStringLiteral("警告");
  if (severity == QLatin1String("success") || severity == QLatin1String("resolved")) return QStringLiteral("已恢复");
  return QStringLiteral("提示");
}

QColor NotificationsPage::severityColor(const QString& severity) {
  if (severity == QLatin1String("critical") || severity == QLatin1String("error")) return color(kRed);
  if (severity == QLatin1String("warning") || severity == QLatin1String("warn")) return color(kOrange);
  if (severity == QLatin1String("success") || severity == QLatin1String("resolved")) return color(kGreen);
  return color(AppColors::secondaryText);
}

QString NotificationsPage::categoryLabel(const QString& category) {
  for (const InboxFilter filter : inboxFilters()) {
    if (inboxFilterCategory(filter) == category) return inboxFilterLabel(filter);
  }
  return QStringLiteral("系统");
}

QWidget* NotificationsPage::sheet() const { return m_sheet.data(); }

void NotificationsPage::rebuild() {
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
  m_refresh->setEnabled(!m_userRefreshing);
}

void NotificationsPage::rebuildChips() {
  const QList<InboxFilter>& filters = inboxFilters();
  for (qsizetype i = 0; i < m_chips.size(); ++i) {
    const bool selected = filters[i] == m_inbox.filter();
    const QString sheet = selected ? QStringLiteral(
                                         "QPushButton { background-color: #2C2C2E; color: #FFFFFF; border: none;"
                                         " border-radius: 16px; padding: 0px 14px; }")
                                   : QStringLiteral(
                                         "QPushButton { background-color: #1C1C1E; color: #8E8E93; border: none;"
                                         " border-radius: 16px; padding: 0px 14px; }"
                                         " QPushButton:hover { color: #C7C7CC; }");
    QAbstractButton* chip = m_chips[i];
    if (chip->property("selected").toBool() != selected || chip->styleSheet().isEmpty()) {
      chip->setProperty("selected", selected);
      chip->setStyleSheet(sheet + QStringLiteral(" QPushButton:focus { border: 1px solid #8E8E93; }"));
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
  if (items.isEmpty()) {
    if (m_inbox.loading()) {
      m_note->present(0, QStringLiteral("正在同步通知"), {});
    } else if (m_inbox.error()) {
      m_note->present(kErrorOutline, QStringLiteral("通知暂时无法加载"), *m_inbox.error(), QStringLiteral("重试"),
                      [this] { detached(m_inbox.refresh()); });
    } else {
      m_note->present(kBellOff, QStringLiteral("暂无通知"), emptyDetail());
    }
  } else {
    m_note->hide();
  }

  QSet<QString> shown;
  const QDateTime at = now();
  int i = 0;
  for (const InboxItemPtr& item : items) {
    if (shown.contains(item->id())) continue;  // an id listed twice shows once
    NotificationRow*& row = m_rowById[item->id()];
    if (row && row->item() != item) {
      // A reload brought a new object for the same id.
      delete row;
      row = nullptr;
    }
    if (!row) {
      row = new NotificationRow(item, m_list);
      row->onTap = [this, weak = std::weak_ptr<InboxItem>(item)] {
        if (InboxItemPtr target = weak.lock()) open(target);
      };
    }
    if (m_rows->indexOf(row) != i) {
      m_rows->removeWidget(row);
      m_rows->insertWidget(i, row);
    }
    row->refresh(at);
    row->show();
    shown.insert(item->id());
    ++i;
  }
  for (auto it = m_rowById.begin(); it != m_rowById.end();) {
    if (shown.contains(it.key())) {
      ++it;
      continue;
    }
    delete it.value();
    it = m_rowById.erase(it);
  }
  m_list->setVisible(!items.isEmpty());
  m_moreSpinner->setVisible(!items.isEmpty() && m_inbox.loadingMore());
}

void NotificationsPage::maybeLoadMore(bool scrolled) {
  if (scrolled) m_pagingStalled = false;
  // A running load ends with a notification, which checks again.
  if (m_pageRequested || m_pagingStalled || m_inbox.loading() || m_inbox.loadingMore()) return;
  const QScrollBar* bar = m_scroll->verticalScrollBar();
  if (bar->maximum() - bar->value() >= kPagingDistance) return;
  detached(loadMore());
}

QCoro::Task<> NotificationsPage::loadMore() {
  QPointer<NotificationsPage> self(this);
  m_pageRequested = true;
  const qsizetype before = m_inbox.items().size();
  const InboxFilter filter = m_inbox.filter();
  std::exception_ptr failure;
  try {
    QCoro::Task<> loading = m_inbox.loadMore();
    co_await std::move(loading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  m_pageRequested = false;
  // A load that brought nothing (a failure, or no further page) is not repeated by itself: a scroll,
  // a refresh or another filter asks again.
  if (m_inbox.items().size() == before && m_inbox.filter() == filter) m_pagingStalled = true;
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> NotificationsPage::userRefresh() {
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
  QPointer<QDialog> dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("markAllDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(QStringLiteral("全部标为已读？"));
  dialog->setStyleSheet(QStringLiteral("QDialog { background-color: #1C1C1E; }"));
  dialog->setMinimumWidth(360);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 22, 24, 16);
  layout->setSpacing(12);
  auto* title = plainLabel(QStringLiteral("全部标为已读？"), 18, QFont::DemiBold, AppColors::onSurface, dialog);
  title->setObjectName(QStringLiteral("dialogTitle"));
  layout->addWidget(title);
  auto* text = plainLabel(QString::number(m_inbox.unreadCount()) + QStringLiteral(" 条未读通知会标为已读，不能撤销。"),
                          14, QFont::Normal, AppColors::secondaryText, dialog);
  text->setObjectName(QStringLiteral("dialogText"));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new TextButton(QStringLiteral("取消"), dialog);
  cancel->setObjectName(QStringLiteral("cancel"));
  auto* confirm = new TextButton(QStringLiteral("全部已读"), dialog);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setStyleSheet(QStringLiteral("TextButton { color: #FFFFFF; }"));
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->open();
  confirm->setFocus();

  int result = QDialog::Rejected;
  PanelWait answered;
  connect(dialog.data(), &QDialog::finished, answered.context(), [&result, &answered](int code) {
    result = code;
    answered.settle();
  });
  connect(dialog.data(), &QObject::destroyed, answered.context(), [&answered] { answered.settle(); });
  co_await answered.settled();
  if (!self || result != QDialog::Accepted) co_return;
  QCoro::Task<std::optional<QString>> marking = m_inbox.markAllRead();
  const std::optional<QString> failure = co_await std::move(marking);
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
  if (const std::optional<QString> sid = item->relatedSid()) {
    if (const std::optional<NodeSnapshot> node = m_store.node(*sid)) nodeName = node->name();
  }
  if (m_sheet) m_sheet->close();
  QWidget* host = window();
  QPointer<NotificationsPage> self(this);
  const QString sid = item->relatedSid().value_or(QString());
  m_sheet = new NotificationSheet(host, *item, nodeName, [self, sid] {
    if (!self) return;
    if (Navigator* navigator = Navigator::of(self)) {
      navigator->push(new NodeDetailPage(sid, self->m_store, self->m_session));
    }
  });
  // Marked in the same turn, so the card is read before anything paints; after the sheet, so a
  // failure reported at once shows above it.
  detached(markRead(item));
}

void NotificationsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
}

void NotificationsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QTimer::singleShot(0, this, [this] { maybeLoadMore(false); });
}
