#include "ui/assistant/ai_tab.h"

#include "ai/ai_event_stream.h"
#include "ai/ai_text_space.h"
#include "ai/ai_turn.h"
#include "ai/global_ai_api.h"
#include "ai/global_ai_controller.h"
#include "core/panel_session.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/text_button.h"
#include "theme/toggle_switch.h"
#include "ui/assistant/ai_card_surface.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_confirmation_card.h"
#include "ui/assistant/ai_conversation_sheet.h"
#include "ui/assistant/ai_data_card_view.h"
#include "ui/assistant/ai_rich_text.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/scroll_bars.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace ai_tab_detail {

namespace {

constexpr char16_t kLockOutline = 0xe899;
constexpr char16_t kError = 0xe000;
constexpr char16_t kForum = 0xe0bf;  // the conversation button
constexpr char16_t kStop = 0xe047;
constexpr char16_t kMoreHoriz = 0xe5d3;
constexpr char16_t kClose = 0xe5cd;
constexpr char16_t kCheck = 0xe5ca;
constexpr char16_t kInfoOutline = 0xe88f;
constexpr char16_t kExpandMore = 0xe5cf;
constexpr char16_t kExpandLess = 0xe5ce;

constexpr int kSmallPx = 12;
// An opened conversation shows its newest messages at once and the older ones in batches afterwards.
constexpr qsizetype kFirstHistory = 12;
constexpr qsizetype kHistoryBatch = 24;  // longer replies take the bubble's whole width
constexpr QRgb kUserBubble = 0xFF2C2C2E;
constexpr QRgb kAssistantBubble = 0xFF1C1C1E;

QLabel* smallGrey(const QString& text, QWidget* parent) {
  return PlainLabel::make(text, kSmallPx, QFont::Normal, AppColors::secondaryText, parent);
}

// Plain text the user can select and copy.
QLabel* selectableText(const QString& text, int px, QRgb rgb, QWidget* parent) {
  QLabel* label = PlainLabel::make(text, px, QFont::Normal, rgb, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFocusPolicy(Qt::ClickFocus);
  return label;
}

}  // namespace

// The rounded box of one message, on the right for the user's and on the left for the assistant's.
// It places its text itself rather than through nested layouts: a box layout asks its items' heights
// at several widths, and each new width lays a long reply out again.
class Bubble : public QWidget {
 public:
  static constexpr int padX = 14;
  static constexpr int padY = 10;

  Bubble(bool user, const QString& text, QWidget* parent = nullptr)
      : QWidget(parent), m_user(user), m_max(user ? AiTab::userBubbleWidth : AiTab::assistantBubbleWidth) {
    setObjectName(QStringLiteral("bubble"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (user) {
      m_plain = selectableText({}, AppTheme::bodyPx, AppColors::onSurface, this);
      m_plain->setObjectName(QStringLiteral("userText"));
      m_content = m_plain;
    } else {
      m_rich = new AiRichText({}, this);
      m_content = m_rich;
    }
    setText(text);
  }
  bool user() const { return m_user; }
  void setText(const QString& text) {
    if (m_plain) {
      if (m_plain->text() == text && m_natural >= 0) return;
      m_plain->setText(text);
      const QFontMetrics metrics(m_plain->font());
      m_natural = metrics.boundingRect(QRect(0, 0, m_max - 2 * padX, 1 << 20), Qt::TextWordWrap, text).width() + 2;
    } else {
      if (m_rich->text() == text && m_natural >= 0) return;
      m_rich->setText(text);
      m_natural = -1;  // measured when asked
    }
    updateGeometry();
    place();
  }
  // The box's width in a row `width` wide: the text's natural width, at most the row and the cap.
  int boxWidth(int width) const {
    // A reply takes the bubble's whole width: it grows while it streams, and a bubble that hugged it
    // would change its width, and the reply its line breaks, under the reader's eyes.
    if (m_natural < 0) m_natural = m_max;
    return std::max(0, std::min({width, m_max, m_natural + 2 * padX}));
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return m_content->heightForWidth(std::max(1, boxWidth(width) - 2 * padX)) + 2 * padY;
  }
  QSize sizeHint() const override {
    const int width = this->width() > 0 ? this->width() : m_max;
    return {boxWidth(m_max), heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::color(m_user ? kUserBubble : kAssistantBubble));
    p.drawRoundedRect(QRectF(box()), 14, 14);
  }

 private:
  QRect box() const {
    const int w = boxWidth(width());
    return {m_user ? width() - w : 0, 0, w, height()};
  }
  void place() {
    const QRect inner = box().adjusted(padX, padY, -padX, -padY);
    if (m_content->geometry() != inner) m_content->setGeometry(inner);
  }

  bool m_user;
  int m_max;
  mutable int m_natural = -1;
  QWidget* m_content = nullptr;
  QLabel* m_plain = nullptr;
  AiRichText* m_rich = nullptr;
};

// A text in a card surface: the greeting, a turn's error.
class SurfaceText : public AiCardSurface {
 public:
  SurfaceText(const QString& text, const QString& note, QRgb color) : AiCardSurface(new QWidget) {
    auto* column = new QVBoxLayout(child());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_text = selectableText(text, AppTheme::bodyPx, color, child());
    column->addWidget(m_text);
    if (!note.isEmpty()) column->addWidget(smallGrey(note, child()));
  }
  void setText(const QString& text) {
    if (m_text->text() != text) m_text->setText(text);
  }

 private:
  QLabel* m_text;
};

// "思考过程": the earlier segments of the answer, folded until opened.
class ReasoningSection : public AiCardSurface {
 public:
  ReasoningSection() : AiCardSurface(new QWidget) {
    auto* column = new QVBoxLayout(child());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_toggle = new QToolButton(child());
    m_toggle->setObjectName(QStringLiteral("reasoningToggle"));
    m_toggle->setText(QStringLiteral("思考过程"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setLayoutDirection(Qt::RightToLeft);  // the chevron after the title
    m_toggle->setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::Medium));
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: #8e8e93; }"));
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_body = selectableText({}, 13, AppColors::secondaryText, child());
    m_body->setObjectName(QStringLiteral("reasoningBody"));
    m_body->setVisible(false);
    column->addWidget(m_body);
    QObject::connect(m_toggle, &QToolButton::clicked, m_toggle, [this] { setOpen(!m_body->isVisibleTo(this)); });
    setOpen(false);
  }
  void setText(const QString& text) {
    if (m_body->text() != text) m_body->setText(text);
  }
  bool isOpen() const { return m_open; }
  void setOpen(bool open) {
    m_open = open;
    m_body->setVisible(open);
    m_toggle->setIcon(MaterialIcon::icon(open ? kExpandLess : kExpandMore, AppColors::color(AppColors::secondaryText)));
  }

 private:
  QToolButton* m_toggle;
  QLabel* m_body;
  bool m_open = false;
};

// One tool step or command of the turn: icon, title, status word and the detail under them.
class ProcessRow : public AiCardSurface {
 public:
  ProcessRow() : AiCardSurface(new QWidget) {
    auto* column = new QVBoxLayout(child());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = PlainLabel::icon(kMoreHoriz, 18, AppColors::secondaryText, child());
    row->addWidget(m_icon);
    m_title = PlainLabel::make({}, AppTheme::bodyPx, QFont::Normal, AppColors::onSurface, child());
    m_title->setObjectName(QStringLiteral("processTitle"));
    m_title->setWordWrap(true);
    row->addWidget(m_title, 1);
    m_status = smallGrey({}, child());
    m_status->setObjectName(QStringLiteral("processStatus"));
    row->addWidget(m_status);
    column->addLayout(row);
    m_detail = selectableText({}, 13, AppColors::secondaryText, child());
    m_detail->setObjectName(QStringLiteral("processDetail"));
    column->addWidget(m_detail);
  }
  void set(const AiProcess& process) {
    char16_t glyph = kInfoOutline;
    QRgb color = AppColors::secondaryText;
    QString status = QStringLiteral("历史记录");
    if (process.running) {
      glyph = kMoreHoriz;
      status = QStringLiteral("正在执行");
    } else if (process.ok == false) {
      glyph = kClose;
      color = AppColors::error;
      status = QStringLiteral("失败");
    } else if (process.ok == true) {
      glyph = kCheck;
      status = QStringLiteral("成功");
    }
    if (m_glyph != glyph || m_color != color) {
      m_glyph = glyph;
      m_color = color;
      m_icon->setText(MaterialIcon::glyph(glyph));
      PlainLabel::setColor(m_icon, color);
    }
    if (m_title->text() != process.title) m_title->setText(process.title);
    if (m_status->text() != status) m_status->setText(status);
    if (m_detail->text() != process.detail) m_detail->setText(process.detail);
    m_detail->setVisible(!process.detail.isEmpty());
  }

 private:
  QLabel* m_icon;
  QLabel* m_title;
  QLabel* m_status;
  QLabel* m_detail;
  char16_t m_glyph = 0;
  QRgb m_color = 0;
};

// The header's conversation button: an icon and the title on one line, cut with an ellipsis.
class ConversationButton : public QAbstractButton {
 public:
  explicit ConversationButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("conversationButton"));
    setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::fontOf(15, QFont::Medium));
  }
  void setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    setToolTip(plainToolTip(title));
    update();
  }
  QSize sizeHint() const override { return {200, 40}; }
  QSize minimumSizeHint() const override { return {80, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (underMouse() || isDown() || FocusRing::visible(this))) {
      p.setPen(Qt::NoPen);
      p.setBrush(AppColors::color(AppColors::card));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    const QColor ink = AppColors::color(isEnabled() ? AppColors::onSurface : AppColors::disabledText);
    p.setPen(ink);
    p.setFont(MaterialIcon::font(20));
    const QRect icon(8, 0, 24, height());
    p.drawText(icon, Qt::AlignCenter, MaterialIcon::glyph(kForum));
    p.setFont(font());
    const QRect room(icon.right() + 8, 0, std::max(0, width() - icon.right() - 16), height());
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

// The message list's scroll area. Its size hint is fixed: the column gives it the room that is left,
// and asking the list for its natural size would lay every reply out at another width.
class MessageScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override { return {320, 240}; }
};

// The entries' column inside the scroll area. Its natural size is its height at the width it has: the
// widest entry's own width would make the scroll area lay every reply out at that width as well.
class MessageList : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 320;
    return {w, layout() ? layout()->totalHeightForWidth(w) : 0};
  }
};

// Holds the conversation column: the full width, or `columnWidth` centred from `columnFrom` on.
class MessageColumn : public QWidget {
 public:
  explicit MessageColumn(QWidget* parent) : QWidget(parent) {
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("conversationColumn"));
  }
  QWidget* column() const { return m_column; }
  QSize sizeHint() const override { return m_column->sizeHint(); }
  QSize minimumSizeHint() const override { return {0, m_column->minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int w = width() >= AiTab::columnFrom ? AiTab::columnWidth : width();
    m_column->setGeometry((width() - w) / 2, 0, w, height());
  }

 private:
  QWidget* m_column;
};

}  // namespace ai_tab_detail

using namespace ai_tab_detail;

namespace {

std::unique_ptr<GlobalAiController> makeController(PanelSession& session, std::function<bool()> isAvailable) {
  return std::make_unique<GlobalAiController>(std::make_unique<GlobalAiApi>(session), std::move(isAvailable),
                                              std::make_unique<AiEventStream>(session));
}

// The message list's entries of one rebuild, by key and in order.
struct Entries {
  const QHash<QString, QWidget*>& old;
  QHash<QString, QWidget*> kept;
  QStringList order;

  void keep(const QString& key, QWidget* widget) {
    kept.insert(key, widget);
    order.append(key);
  }
  // The entry under `key`, updated in place when one of its type is there, else made anew.
  template <typename W, typename Make, typename Update>
  void place(const QString& key, Make make, Update update) {
    W* widget = dynamic_cast<W*>(old.value(key));
    if (widget) update(widget);
    else widget = make();
    keep(key, widget);
  }
};

// Work started from a click: a failure has nowhere to go but the controller's own error row.
QCoro::Task<> detached(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

AiTab::AiTab(PanelSession& session, ControllerFactory factory, QWidget* parent)
    : QWidget(parent), m_session(&session), m_factory(factory ? std::move(factory) : makeController) {
  setObjectName(QStringLiteral("aiTab"));
  m_pages = new QStackedLayout(this);

  // The notice instead of the assistant.
  m_unavailable = new QWidget(this);
  m_unavailable->setObjectName(QStringLiteral("aiUnavailable"));
  auto* notice = new QVBoxLayout(m_unavailable);
  notice->setContentsMargins(32, 32, 32, 32);
  notice->setSpacing(12);
  notice->addStretch(1);
  notice->addWidget(PlainLabel::icon(kLockOutline, 40, AppColors::secondaryText, m_unavailable), 0, Qt::AlignHCenter);
  m_notice = PlainLabel::make({}, AppTheme::bodyPx, QFont::Normal, AppColors::secondaryText, m_unavailable);
  m_notice->setObjectName(QStringLiteral("notice"));
  m_notice->setAlignment(Qt::AlignCenter);
  m_notice->setWordWrap(true);
  notice->addWidget(m_notice);
  notice->addStretch(1);
  m_pages->addWidget(m_unavailable);

  m_column = new MessageColumn(this);
  m_pages->addWidget(m_column);
  QWidget* column = m_column->column();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);

  // Header.
  auto* heading =
      PlainLabel::make(QStringLiteral("AI"), AppTheme::appBarTitlePx, QFont::DemiBold, AppColors::onSurface, column);
  layout->addWidget(heading);
  auto* headerRow = new QHBoxLayout;
  headerRow->setSpacing(12);
  m_conversationButton = new ConversationButton(column);
  connect(m_conversationButton, &QAbstractButton::clicked, this, [this] { detached(conversations(m_controller)); });
  headerRow->addWidget(m_conversationButton, 1);
  m_yolo = new QWidget(column);
  m_yolo->setObjectName(QStringLiteral("yolo"));
  const QString yoloTip = plainToolTip(QStringLiteral("仅在本次进入 AI 页面期间有效，离开后恢复 ASK"));
  m_yolo->setToolTip(yoloTip);
  auto* yoloRow = new QHBoxLayout(m_yolo);
  yoloRow->setContentsMargins(0, 0, 0, 0);
  yoloRow->setSpacing(6);
  QLabel* yoloLabel =
      PlainLabel::make(QStringLiteral("YOLO"), AppTheme::bodyPx, QFont::Medium, AppColors::onSurface, m_yolo);
  yoloLabel->setToolTip(yoloTip);
  yoloRow->addWidget(yoloLabel);
  m_yoloSwitch = new ToggleSwitch(m_yolo);
  m_yoloSwitch->setObjectName(QStringLiteral("yoloSwitch"));
  m_yoloSwitch->setAccessibleName(QStringLiteral("YOLO"));
  m_yoloSwitch->setToolTip(yoloTip);
  m_yoloSwitch->setOnTrack(AppColors::error);
  connect(m_yoloSwitch, &QAbstractButton::toggled, this, [this](bool on) {
    if (m_controller) m_controller->setMode(on ? QStringLiteral("yolo") : QStringLiteral("ask"));
    updateHeader();  // the switch shows the mode the controller took
  });
  yoloRow->addWidget(m_yoloSwitch);
  headerRow->addWidget(m_yolo);
  layout->addLayout(headerRow);
  m_running = smallGrey(QStringLiteral("AI 处理中"), column);
  m_running->setObjectName(QStringLiteral("runningNote"));
  layout->addWidget(m_running);

  // Status rows.
  m_errorRow = new QWidget(column);
  m_errorRow->setObjectName(QStringLiteral("errorRow"));
  auto* errorRow = new QHBoxLayout(m_errorRow);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(8);
  errorRow->addWidget(PlainLabel::icon(kError, 18, AppColors::error, m_errorRow));
  m_errorText = PlainLabel::make({}, 13, QFont::Normal, AppColors::secondaryText, m_errorRow);
  m_errorText->setObjectName(QStringLiteral("errorText"));
  m_errorText->setWordWrap(true);
  errorRow->addWidget(m_errorText, 1);
  m_errorAction = new TextButton({}, m_errorRow);
  m_errorAction->setObjectName(QStringLiteral("errorAction"));
  connect(m_errorAction, &QAbstractButton::clicked, this, [this] {
    if (!m_controller) return;
    if (m_controller->running()) m_controller->resume();
    else m_controller->initialize();
  });
  errorRow->addWidget(m_errorAction);
  layout->addWidget(m_errorRow);
  m_reconnecting = smallGrey(QStringLiteral("连接没有恢复"), column);
  m_reconnecting->setObjectName(QStringLiteral("reconnecting"));
  layout->addWidget(m_reconnecting);
  m_progress = new QProgressBar(column);
  m_progress->setObjectName(QStringLiteral("loading"));
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(2);
  m_progress->setStyleSheet(QStringLiteral(
      "QProgressBar { border: none; background: #2c2c2e; } QProgressBar::chunk { background: #8e8e93; }"));
  layout->addWidget(m_progress);

  // The message list.
  m_scroll = new MessageScroll(column);
  m_scroll->setObjectName(QStringLiteral("messages"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  ScrollBars::reserveRoom(m_scroll);
  m_list = new MessageList;
  m_list->setObjectName(QStringLiteral("messageList"));
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(0, 4, 8, 8);
  m_listLayout->setSpacing(12);
  m_listLayout->addStretch(1);
  m_scroll->setWidget(m_list);
  layout->addWidget(m_scroll, 1);
  QScrollBar* bar = m_scroll->verticalScrollBar();
  connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int) { userScrolled(bar->sliderPosition()); });
  connect(bar, &QAbstractSlider::sliderMoved, this, [this](int position) { userScrolled(position); });
  connect(bar, &QAbstractSlider::rangeChanged, this, [this, bar] {
    if (m_followLatest) {
      scheduleScroll();
    } else if (m_keepFromEnd) {
      bar->setValue(bar->maximum() - *m_keepFromEnd);
      m_keepFromEnd.reset();
    }
  });
  m_latest = new TextButton(QStringLiteral("回到最新"), m_scroll);
  m_latest->setObjectName(QStringLiteral("backToLatest"));
  m_latest->setIcon(MaterialIcon::icon(MaterialIcon::arrowDownward, AppColors::color(AppColors::onSurface), 16));
  m_latest->setStyleSheet(
      QStringLiteral("QPushButton { background: #2c2c2e; color: #ffffff; border-radius: 16px; padding: 6px 14px; }"));
  m_latest->setVisible(false);
  connect(m_latest, &QAbstractButton::clicked, this, [this] {
    m_followLatest = true;
    m_latest->setVisible(false);
    scheduleScroll();
  });
  m_scroll->installEventFilter(this);
  m_scroll->viewport()->installEventFilter(this);

  // The composer.
  auto* inputRow = new QHBoxLayout;
  inputRow->setSpacing(8);
  m_composer = new AiComposer(column);
  connect(m_composer, &AiComposer::submitted, this, &AiTab::send);
  connect(m_composer, &QPlainTextEdit::textChanged, this, [this] { updateInput(); });
  inputRow->addWidget(m_composer, 1, Qt::AlignBottom);
  m_action = new QToolButton(column);
  m_action->setObjectName(QStringLiteral("sendButton"));
  m_action->setFixedSize(44, 44);
  m_action->setIconSize(QSize(22, 22));
  m_action->setCursor(Qt::PointingHandCursor);
  m_action->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 22px; background: #ffffff; }"
                     "QToolButton:disabled { background: #2c2c2e; }"));
  connect(m_action, &QToolButton::clicked, this, [this] {
    if (!m_controller) return;
    if (m_controller->running()) m_controller->cancel();
    else send();
  });
  inputRow->addWidget(m_action, 0, Qt::AlignBottom);
  layout->addLayout(inputRow);

  connect(&session, &PanelSession::changed, this, &AiTab::sessionChanged);
  sessionChanged();
}

AiTab::~AiTab() {
  if (m_window) disconnect(m_window, nullptr, this, nullptr);
  if (m_session) disconnect(m_session, nullptr, this, nullptr);
  if (m_controller) {
    disconnect(m_controller, nullptr, this, nullptr);
    m_controller->dispose();
    delete m_controller.data();
  }
}

bool AiTab::allowed() const {
  if (!m_session || !m_session->isConnected()) return false;
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  return info && !info->isReadonly && info->hasFullAccess;
}

QString AiTab::bindingKey() const {
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  if (!info) return {};
  // The identity is the base URL, the kind and the device id.
  return info->identity + u'|' + info->username.value_or(QStringLiteral("null")) + u'|' +
         (info->hasFullAccess ? QStringLiteral("true") : QStringLiteral("false"));
}

void AiTab::sessionChanged() {
  std::optional<QString> key;
  if (allowed() && !m_session->isDemo()) key = bindingKey();
  if (key != m_bindingKey || (key && !m_controller)) {
    dropController();
    m_bindingKey = key;
    m_composer->clear();
    m_followLatest = true;
    if (key) {
      QPointer<AiTab> self(this);
      std::unique_ptr<GlobalAiController> made = m_factory(*m_session, [self] { return self && self->allowed(); });
      m_controller = made.release();
      m_controller->setParent(this);
      connect(m_controller, &GlobalAiController::changed, this, &AiTab::changed);
      m_controller->initialize();
    }
  }
  rebuild();
}

void AiTab::dropController() {
  // The entries belong to the old conversation and may be running their own click handlers.
  for (QWidget* widget : std::as_const(m_entries)) {
    m_listLayout->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
  }
  m_entries.clear();
  m_order.clear();
  m_turn = nullptr;
  m_seenConversationId.reset();
  m_historyPending = true;
  m_historyHidden = 0;
  if (!m_controller) return;
  GlobalAiController* old = m_controller;
  m_controller = nullptr;
  disconnect(old, nullptr, this, nullptr);
  old->dispose();
  old->deleteLater();
}

void AiTab::changed() {
  if (!m_controller) return;
  if (m_controller->conversationId() != m_seenConversationId) {
    // Another conversation: what was typed for the old one goes.
    m_seenConversationId = m_controller->conversationId();
    m_followLatest = true;
    m_historyPending = true;
    m_composer->clear();
  }
  rebuild();
  if (m_followLatest) scheduleScroll();
}

void AiTab::rebuild() {
  if (m_session && m_session->isDemo()) {
    m_notice->setText(QStringLiteral("体验模式不提供 AI 助手，连接自己的面板后即可使用"));
    m_pages->setCurrentWidget(m_unavailable);
    return;
  }
  if (!allowed() || !m_controller) {
    m_notice->setText(QStringLiteral("全局 AI 只对面板账号登录，或「完整代理」授权的设备开放"));
    m_pages->setCurrentWidget(m_unavailable);
    return;
  }
  m_pages->setCurrentWidget(m_column);
  updateHeader();
  updateStatus();
  updateMessages();
  updateInput();
}

void AiTab::updateHeader() {
  if (!m_controller) return;
  const bool running = m_controller->running();
  m_conversationButton->setTitle(m_controller->title());
  m_conversationButton->setEnabled(!m_controller->loading() && !running);
  const bool yolo = m_controller->mode() == QStringLiteral("yolo");
  if (m_yoloSwitch->isChecked() != yolo) {
    const QSignalBlocker blocker(m_yoloSwitch);
    m_yoloSwitch->setChecked(yolo);
    m_yoloSwitch->update();
  }
  m_yoloSwitch->setEnabled(!running);
  m_running->setVisible(running);
}

void AiTab::updateStatus() {
  const std::optional<QString>& error = m_controller->error();
  m_errorRow->setVisible(error.has_value());
  if (error) {
    m_errorText->setText(*error);
    m_errorAction->setText(m_controller->running() ? QStringLiteral("重连") : QStringLiteral("重试"));
  }
  m_reconnecting->setVisible(m_controller->reconnecting());
  m_progress->setVisible(m_controller->loading());
}

void AiTab::updateMessages() {
  const GlobalAiController& c = *m_controller;
  Entries next{m_entries, {}, {}};
  auto bubble = [&](const QString& key, const QString& text, bool user) {
    auto* existing = dynamic_cast<Bubble*>(m_entries.value(key));
    Bubble* widget = existing && existing->user() == user ? existing : nullptr;
    if (widget) widget->setText(text);
    else widget = new Bubble(user, text);
    next.keep(key, widget);
  };

  const AiTurn* turn = c.turn();
  if (c.messages().isEmpty() && !turn && !c.loading()) {
    next.place<SurfaceText>(
        QStringLiteral("greeting"),
        [] {
          return new SurfaceText(QStringLiteral("你好，我是你的运维助手。"),
                                 QStringLiteral("可以问我节点状态、异常原因，或下一步怎么处理。"),
                                 AppColors::onSurface);
        },
        [](SurfaceText*) {});
  }
  const QList<AiMessage>& messages = c.messages();
  if (m_historyPending && !messages.isEmpty() && !c.loading()) {
    // A conversation opened: the newest messages first, the older ones in batches after the first frame.
    m_historyPending = false;
    m_historyHidden = std::max<qsizetype>(0, messages.size() - kFirstHistory);
  }
  m_historyHidden = std::min(m_historyHidden, messages.size());
  for (qsizetype i = m_historyHidden; i < messages.size(); ++i) {
    const AiMessage& message = messages[i];
    const QString key = QStringLiteral("history:") + message.id;
    if (message.card) {
      next.place<AiDataCardView>(
          key, [&] { return new AiDataCardView(message.card); },
          [&](AiDataCardView* view) { view->setCard(message.card); });
    } else {
      bubble(key, message.content, message.role == QStringLiteral("user"));
    }
  }

  if (turn != m_turn) {
    m_turn = turn;
    ++m_turnSerial;
  }
  if (turn) {
    const QString prefix = QStringLiteral("turn%1:").arg(m_turnSerial);
    const QString jobId = turn->jobId.value_or(QString());
    const bool running = c.running();
    bubble(prefix + QStringLiteral("question"), turn->question, true);
    if (!turn->reasoning.isEmpty()) {
      const QString text = turn->reasoning.join(QStringLiteral("\n\n"));
      next.place<ReasoningSection>(
          QStringLiteral("reasoning:") + jobId,
          [&] {
            auto* section = new ReasoningSection;
            section->setText(text);
            return section;
          },
          [&](ReasoningSection* section) { section->setText(text); });
    }
    for (const auto& [key, process] : turn->processes) {
      next.place<ProcessRow>(
          prefix + QStringLiteral("process:") + key,
          [&] {
            auto* row = new ProcessRow;
            row->set(process);
            return row;
          },
          [&](ProcessRow* row) { row->set(process); });
    }
    for (const auto& [key, card] : turn->cards) {
      next.place<AiDataCardView>(
          jobId + u':' + key, [&] { return new AiDataCardView(card); },
          [&](AiDataCardView* view) { view->setCard(card); });
    }
    for (const auto& [id, approval] : turn->approvals) {
      QPointer<GlobalAiController> owner(m_controller.data());
      QPointer<AiTab> self(this);
      auto decide = [self, owner, approval](bool run) {
        // Only the controller that showed the card takes its decision. The call notifies, and the tab
        // updates the card under this very callback: nothing of it is read afterwards.
        const AiApprovalPointer decided = approval;
        const QPointer<GlobalAiController> to = owner;
        if (!self || !to || self->m_controller != to) return;
        to->confirm(decided, run);
      };
      // One key holds one approval of one controller (the entries go with the controller), so the
      // callback made with the card stays right.
      next.place<AiConfirmationCard>(
          QStringLiteral("approval:") + id, [&] { return new AiConfirmationCard(approval, decide, running); },
          [&](AiConfirmationCard* card) { card->setApproval(approval, running); });
    }
    if (!turn->reply.isEmpty()) bubble(prefix + QStringLiteral("reply"), turn->reply, false);
    if (turn->errorText) {
      const QString text = *turn->errorText;
      next.place<SurfaceText>(
          prefix + QStringLiteral("error"), [&] { return new SurfaceText(text, {}, AppColors::secondaryText); },
          [&](SurfaceText* note) { note->setText(text); });
    }
    if (running && turn->reply.isEmpty() && turn->processes.isEmpty() && turn->approvals.isEmpty()) {
      next.place<QLabel>(
          prefix + QStringLiteral("thinking"),
          [] {
            QLabel* label = smallGrey(QStringLiteral("AI 正在思考"), nullptr);
            label->setObjectName(QStringLiteral("thinking"));
            return label;
          },
          [](QLabel*) {});
    }
  }

  // Entries no longer listed go; one may be running its own click handler, so later.
  for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
    if (next.kept.value(it.key()) == it.value()) continue;
    m_listLayout->removeWidget(it.value());
    it.value()->hide();
    it.value()->deleteLater();
  }
  m_entries = next.kept;
  const QStringList& order = next.order;
  if (order == m_order) return;
  m_order = order;
  // Put the widgets in order above the closing stretch, moving only those out of place.
  for (int i = 0; i < order.size(); ++i) {
    QWidget* widget = m_entries.value(order[i]);
    QLayoutItem* at = m_listLayout->itemAt(i);
    if (at && at->widget() == widget) continue;
    m_listLayout->removeWidget(widget);
    m_listLayout->insertWidget(i, widget);
    widget->show();
  }
}

void AiTab::updateInput() {
  if (!m_controller) return;
  const bool running = m_controller->running();
  m_composer->setEnabled(!m_controller->loading());
  if (running != m_actionStops) {
    // Icons are drawn from the font; made only when the button changes its job.
    m_actionStops = running;
    const QString tip = running ? QStringLiteral("停止") : QStringLiteral("发送");
    m_action->setIcon(MaterialIcon::icon(running ? kStop : MaterialIcon::arrowUpward, Qt::black, 22));
    m_action->setToolTip(tip);
    m_action->setAccessibleName(tip);
  }
  m_action->setEnabled(running ? !m_controller->cancelling() && m_controller->activeJobId().has_value()
                               : m_controller->canSend() && !AiTextSpace::isBlank(m_composer->toPlainText()));
}

void AiTab::send() {
  if (!m_controller || !m_controller->canSend() || m_composer->composing()) return;
  const QString text = m_composer->toPlainText();
  if (AiTextSpace::isBlank(text)) return;
  if (AiTextSpace::trimmed(text).size() <= GlobalAiController::kMaxQuestionLength) {
    m_composer->clear();
    m_followLatest = true;
    m_latest->setVisible(false);
  }
  // The controller trims it, and refuses a question that is too long with an error the row shows.
  m_controller->send(text);
  m_composer->setFocus(Qt::OtherFocusReason);
}

QStringList AiTab::entryKeys() const { return m_order; }

void AiTab::showOlder() {
  m_olderScheduled = false;
  if (!m_controller || m_historyHidden == 0) return;
  QScrollBar* bar = m_scroll->verticalScrollBar();
  // Entries put above keep what the user looks at in its place.
  if (!m_followLatest) m_keepFromEnd = bar->maximum() - bar->value();
  m_historyHidden = std::max<qsizetype>(0, m_historyHidden - kHistoryBatch);
  updateMessages();
}

void AiTab::scheduleScroll() {
  if (m_scrollScheduled) return;
  m_scrollScheduled = true;
  QTimer::singleShot(0, this, [this] {
    m_scrollScheduled = false;
    if (!m_followLatest || !m_scroll->isVisible()) return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

// A scroll by the user (wheel, keys, the bar dragged): following goes on only while the user moves
// toward the newest content and ends within `followDistance` of it.
void AiTab::userScrolled(int position) {
  QScrollBar* bar = m_scroll->verticalScrollBar();
  const bool towardEnd = position >= bar->value();
  const int distance = std::max(0, bar->maximum() - position);
  m_followLatest = towardEnd && distance < followDistance;
  m_latest->setVisible(!m_followLatest);
  if (m_latest->isVisible()) {
    placeLatestButton();
    m_latest->raise();
  }
}

void AiTab::placeLatestButton() {
  const QSize size = m_latest->sizeHint();
  const QRect view = m_scroll->viewport()->geometry();
  m_latest->setGeometry(view.right() - size.width() - 12, view.bottom() - size.height() - 12, size.width(),
                        size.height());
}

bool AiTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_scroll && event->type() == QEvent::Resize) placeLatestButton();
  // Each frame of the list brings the next batch of older messages, so the newest are seen first.
  if (watched == m_scroll->viewport() && event->type() == QEvent::Paint && m_historyHidden > 0 && !m_olderScheduled) {
    m_olderScheduled = true;
    QTimer::singleShot(0, this, &AiTab::showOlder);
  }
  return QWidget::eventFilter(watched, event);
}

void AiTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWindow* handle = window()->windowHandle();
  if (handle && handle != m_window) {
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    m_window = handle;
    m_windowHidden = false;
    connect(handle, &QWindow::visibilityChanged, this, &AiTab::followWindow);
  }
}

void AiTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden within the shell (another tab chosen), not the window minimised: YOLO ends here.
  if (event->spontaneous() || !m_controller) return;
  m_controller->resetMode();
  updateHeader();
}

// Minimised or hidden pauses following the job; shown again resumes it. A change of focus is neither.
void AiTab::followWindow() {
  if (!m_window) return;
  const QWindow::Visibility visibility = m_window->visibility();
  const bool hidden = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
  if (hidden == m_windowHidden) return;
  m_windowHidden = hidden;
  if (!m_controller) return;
  if (hidden) m_controller->pause();
  else m_controller->resume();
}

QCoro::Task<> AiTab::conversations(QPointer<GlobalAiController> controller) {
  if (!controller || controller != m_controller) co_return;
  QPointer<AiTab> self(this);
  auto* sheet = new AiConversationSheet(this, controller);
  std::optional<AiConversationSheet::Choice> choice;
  connect(sheet, &OverlaySurface::finished, sheet, [&choice, sheet](int) { choice = sheet->choice(); });
  QCoro::Task<int> showing = OverlaySurface::run(sheet);
  co_await std::move(showing);
  // The sheet has closed; a controller replaced meanwhile takes no choice.
  if (!choice || !self || !controller || self->m_controller != controller) co_return;
  switch (choice->action) {
    case AiConversationSheet::Action::create: controller->createConversation(); break;
    case AiConversationSheet::Action::select: controller->selectConversation(choice->conversation.sessionId); break;
    case AiConversationSheet::Action::rename: {
      QCoro::Task<> renaming = self->rename(controller, choice->conversation);
      co_await std::move(renaming);
      break;
    }
    case AiConversationSheet::Action::remove: {
      QCoro::Task<> removing = self->remove(controller, choice->conversation);
      co_await std::move(removing);
      break;
    }
  }
}

QCoro::Task<> AiTab::rename(QPointer<GlobalAiController> controller, AiConversation conversation) {
  QPointer<AiTab> self(this);
  auto* dialog = new AiRenameDialog(this, conversation.title);
  std::optional<QString> answer;
  connect(dialog, &OverlaySurface::finished, dialog, [&answer, dialog](int result) {
    if (result == OverlaySurface::accepted) answer = dialog->text();
  });
  QCoro::Task<int> asking = OverlaySurface::run(dialog);
  co_await std::move(asking);
  // A controller replaced meanwhile (another connection or access) takes no answer.
  if (!answer || !self || !controller || self->m_controller != controller) co_return;
  controller->renameConversation(conversation.sessionId, *answer);
}

QCoro::Task<> AiTab::remove(QPointer<GlobalAiController> controller, AiConversation conversation) {
  QPointer<AiTab> self(this);
  const QString title = conversation.title.isEmpty() ? QStringLiteral("未命名会话") : conversation.title;
  ModalDialog* dialog = ModalDialog::confirmation(this, QStringLiteral("删除会话"),
                                                  QStringLiteral("删除“") + title + QStringLiteral("”？"),
                                                  QStringLiteral("删除"), ModalDialog::Role::destructive);
  dialog->setObjectName(QStringLiteral("deleteConversationDialog"));
  QCoro::Task<bool> asking = ModalDialog::ask(dialog);
  const bool yes = co_await std::move(asking);
  if (!yes || !self || !controller || self->m_controller != controller) co_return;
  controller->deleteConversation(conversation.sessionId);
}
