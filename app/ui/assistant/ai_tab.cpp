/*
 * The assistant page: a stacked layout that shows either a notice or the conversation column, with
 * a header, status rows, the message list and a composer. It holds one GlobalAiController for each
 * binding key worked out from the session, dropping it and making a new one when that key changes.
 * Whenever the controller signals a change, rebuild refreshes the header, status rows, entries and
 * input from the controller's state. Conversation actions run as coroutines over overlay sheets
 * and dialogs, and each checks after its awaits that the controller is still the current one.
 * Window visibility pauses or resumes following the job, and hiding the tab inside the shell
 * resets the mode.
 */
#include "ui/assistant/ai_tab.h"

#include "ai/ai_event_stream.h"
#include "ai/ai_text_space.h"
#include "ai/global_ai_api.h"
#include "ai/global_ai_controller.h"
#include "core/detached.h"
#include "core/panel_session.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/text_button.h"
#include "theme/toggle_switch.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_conversation_entries.h"
#include "ui/assistant/ai_conversation_sheet.h"
#include "ui/assistant/ai_message_list.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/plain_tool_tip.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace ai_tab {

namespace {

// Code points of glyphs in the MaterialIcon font, drawn through PlainLabel::icon,
// MaterialIcon::glyph and MaterialIcon::icon below.
constexpr char16_t kLockOutline = 0xe899;
constexpr char16_t kError = 0xe000;
constexpr char16_t kForum = 0xe0bf;  // the conversation button
constexpr char16_t kStop = 0xe047;

// A label in the secondary colour at the theme's small size, used for the running note and the
// reconnecting note.
QLabel* smallGrey(const QString& text, QWidget* parent) {
  return PlainLabel::make(text, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, parent);
}

}  // namespace

// The header's conversation button: an icon and the title on one line, cut with an ellipsis.
class ConversationButton : public QAbstractButton {
 public:
  explicit ConversationButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("conversationButton"));
    setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Expanding sideways so it takes the spare width of the header row (it is added with stretch
    // 1); the height stays at the 40 of the size hints.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::fontOf(15, QFont::Medium));
  }
  // Returns early on an unchanged title, because rebuild calls this on every controller change and
  // would otherwise reset the tooltip and accessible name and repaint each time.
  void setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    setToolTip(plainToolTip(title));
    update();
  }
  QSize sizeHint() const override { return {200, 40}; }
  // The minimum width of 80 lets the header squeeze the title down to little more than the icon;
  // paintEvent elides whatever no longer fits.
  QSize minimumSizeHint() const override { return {80, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card background shows only while enabled and hovered, pressed or showing the focus ring;
    // the half-pixel inset keeps the antialiased edge inside the widget.
    if (isEnabled() && (underMouse() || isDown() || FocusRing::visible(this))) {
      p.setPen(Qt::NoPen);
      p.setBrush(AppColors::color(AppColors::card));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    const QColor ink = AppColors::color(isEnabled() ? AppColors::onSurface : AppColors::disabledText);
    p.setPen(ink);
    p.setFont(MaterialIcon::font(20));
    // The icon cell spans x 8 to 31, since QRect::right() is left + width - 1.
    const QRect icon(8, 0, 24, height());
    p.drawText(icon, Qt::AlignCenter, MaterialIcon::glyph(kForum));
    p.setFont(font());
    // The title starts 8 px after the icon and leaves 8 px on the right: at width 200 the room
    // starts at 39 and is 200 - 31 - 16 = 153 wide, ending at 191. std::max keeps the width at 0
    // when the widget is narrower than 47.
    const QRect room(icon.right() + 8, 0, std::max(0, width() - icon.right() - 16), height());
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

// Holds the conversation column: the full width, or `columnWidth` centred from `columnFrom` on.
class MessageColumn : public QWidget {
 public:
  // The inner column is not in a layout; resizeEvent places it by hand.
  explicit MessageColumn(QWidget* parent) : QWidget(parent) {
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("conversationColumn"));
  }
  QWidget* column() const { return m_column; }
  QSize sizeHint() const override { return m_column->sizeHint(); }
  // Minimum width 0, so the column page never forces a width on the stacked layout; only the
  // column's height counts.
  QSize minimumSizeHint() const override { return {0, m_column->minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Below columnFrom the column fills the widget; from columnFrom on it is columnWidth wide,
    // with (width - columnWidth) / 2 on either side.
    const int w = width() >= AiTab::columnFrom ? AiTab::columnWidth : width();
    m_column->setGeometry((width() - w) / 2, 0, w, height());
  }

 private:
  QWidget* m_column;
};

}  // namespace ai_tab

using namespace ai_tab;

namespace {

// The default factory: a controller whose API and event stream are both built on the same session.
std::unique_ptr<GlobalAiController> makeController(PanelSession& session, std::function<bool()> isAvailable) {
  return std::make_unique<GlobalAiController>(std::make_unique<GlobalAiApi>(session), std::move(isAvailable),
                                              std::make_unique<AiEventStream>(session));
}

}  // namespace

// An empty factory falls back to makeController, so a caller only passes one to build controllers
// another way.
AiTab::AiTab(PanelSession& session, ControllerFactory factory, QWidget* parent)
    : QWidget(parent), m_session(&session), m_factory(factory ? std::move(factory) : makeController) {
  setObjectName(QStringLiteral("aiTab"));
  // Two pages, the notice and the conversation column; rebuild picks which one shows.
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
  // The current controller is passed as a QPointer, and the coroutine runs detached, so it can
  // later tell whether that controller was replaced or deleted while the sheet was open.
  connect(m_conversationButton, &QAbstractButton::clicked, this,
          [this] { Detached::start(conversations(m_controller)); });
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
  // While a job is running the button resumes following it (labelled as reconnect in
  // updateStatus); otherwise it initialises the controller again (retry).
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
  // A range of 0 to 0 makes the bar a busy indicator with no value; updateStatus shows it only
  // while the controller is loading.
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(2);
  m_progress->setStyleSheet(
      QStringLiteral("QProgressBar { border: none; background: %1; } QProgressBar::chunk { background: %2; }")
          .arg(AppColors::css(AppColors::fill), AppColors::css(AppColors::secondaryText)));
  layout->addWidget(m_progress);

  // The message list.
  m_list = new AiMessageList(column);
  layout->addWidget(m_list, 1);
  // Each frame of the list brings the next batch of older messages, so the newest are seen first.
  m_list->viewport()->installEventFilter(this);

  // The composer.
  auto* inputRow = new QHBoxLayout;
  inputRow->setSpacing(8);
  m_composer = new AiComposer(column);
  connect(m_composer, &AiComposer::submitted, this, &AiTab::send);
  // Each edit re-runs updateInput, so the send button turns on and off as the text stops or starts
  // being blank.
  connect(m_composer, &QPlainTextEdit::textChanged, this, [this] { updateInput(); });
  inputRow->addWidget(m_composer, 1, Qt::AlignBottom);
  m_action = new QToolButton(column);
  m_action->setObjectName(QStringLiteral("sendButton"));
  m_action->setFixedSize(44, 44);
  m_action->setIconSize(QSize(22, 22));
  m_action->setCursor(Qt::PointingHandCursor);
  m_action->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 22px; "
                                         "background: %1; outline: none; }"
                                         "QToolButton:disabled { background: %2; }"
                                         "QToolButton[focusRing=\"true\"] { border-color: %3; }")
                              .arg(AppColors::css(AppColors::primary), AppColors::css(AppColors::fill),
                                   AppColors::css(AppColors::secondaryText)));
  FocusRing::follow(m_action);
  // One button does two jobs: it cancels while a job runs and sends otherwise; updateInput sets
  // its icon, tip and enabled state to match.
  connect(m_action, &QToolButton::clicked, this, [this] {
    if (!m_controller) return;
    if (m_controller->running()) m_controller->cancel();
    else send();
  });
  inputRow->addWidget(m_action, 0, Qt::AlignBottom);
  layout->addLayout(inputRow);
  m_list->setFocusAfter({m_composer, m_action});

  connect(&session, &PanelSession::changed, this, &AiTab::sessionChanged);
  // Called last because it ends in rebuild, which touches every widget made above.
  sessionChanged();
}

AiTab::~AiTab() {
  // The window and session are disconnected first so that no slot of this tab runs while it is
  // being torn down.
  if (m_window) disconnect(m_window, nullptr, this, nullptr);
  if (m_session) disconnect(m_session, nullptr, this, nullptr);
  // The entries go before the controller, since their decision callback points at it.
  m_entries.reset();
  if (m_controller) {
    // Disconnected before dispose, so that anything dispose emits never reaches changed() on a
    // half-destroyed tab; the controller is then deleted at once rather than left to the child
    // cleanup.
    disconnect(m_controller, nullptr, this, nullptr);
    m_controller->dispose();
    delete m_controller.data();
  }
}

// Connected, with connection info that is not read-only and has full access; the controller's
// availability check calls back here.
bool AiTab::allowed() const {
  if (!m_session || !m_session->isConnected()) return false;
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  return info && !info->isReadonly && info->hasFullAccess;
}

// Joins identity, username (the literal "null" when there is none) and the full-access flag with
// '|'; for example, with no username and full access the key ends in "|null|true". It is empty
// when there is no connection info.
QString AiTab::bindingKey() const {
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  if (!info) return {};
  // The identity is the base URL, the kind and the device id.
  return info->identity + u'|' + info->username.value_or(QStringLiteral("null")) + u'|' +
         (info->hasFullAccess ? QStringLiteral("true") : QStringLiteral("false"));
}

bool AiTab::followsLatest() const { return m_list->followsLatest(); }

QStringList AiTab::entryKeys() const { return m_entries ? m_entries->keys() : QStringList(); }

QWidget* AiTab::entry(const QString& key) const { return m_entries ? m_entries->entry(key) : nullptr; }

// The key is empty while access is not allowed or the session is a demo. The controller is
// replaced only when the key differs, or when a key exists but no controller does, so a session
// change that keeps the same identity, user and access keeps the conversation.
void AiTab::sessionChanged() {
  std::optional<QString> key;
  if (allowed() && !m_session->isDemo()) key = bindingKey();
  if (key != m_bindingKey || (key && !m_controller)) {
    dropController();
    m_bindingKey = key;
    m_composer->clear();
    m_list->followLatest();
    if (key) {
      QPointer<AiTab> self(this);
      // The availability check holds the tab through a QPointer, so a controller that outlives the
      // tab (it is deleted later) gets false instead of touching freed memory.
      std::unique_ptr<GlobalAiController> made = m_factory(*m_session, [self] { return self && self->allowed(); });
      m_controller = made.release();
      m_controller->setParent(this);
      QPointer<GlobalAiController> owner(m_controller.data());
      // Only the controller that showed a card takes its decision.
      m_entries =
          std::make_unique<AiConversationEntries>(*m_list, [self, owner](const AiApprovalPointer& approval, bool run) {
            // Local copies, so the approval and the target stay valid for the confirm call even if
            // the entry that holds the originals is destroyed while the call runs.
            const AiApprovalPointer decided = approval;
            const QPointer<GlobalAiController> to = owner;
            if (!self || !to || self->m_controller != to) return;
            to->confirm(decided, run);
          });
      connect(m_controller, &GlobalAiController::changed, this, &AiTab::changed);
      // Initialised only after the changed connection, so its first state changes reach the tab.
      m_controller->initialize();
    }
  }
  rebuild();
}

// The old controller is deleted later, not at once, because this can run while that controller is
// still on the call stack.
void AiTab::dropController() {
  // The entries belong to the old conversation and may be running their own click handlers.
  m_entries.reset();
  // With no conversation seen, the next controller's first change counts as a newly opened
  // conversation in changed().
  m_seenConversationId.reset();
  if (!m_controller) return;
  GlobalAiController* old = m_controller;
  m_controller = nullptr;
  // Disconnected before dispose, so the old controller's last signals never rebuild the page.
  disconnect(old, nullptr, this, nullptr);
  old->dispose();
  old->deleteLater();
}

// On a change of conversation, including the first one after a new controller, the entries are
// told before rebuild updates them from the controller.
void AiTab::changed() {
  if (!m_controller) return;
  if (m_controller->conversationId() != m_seenConversationId) {
    // Another conversation: what was typed for the old one goes, and the list follows its end again.
    m_seenConversationId = m_controller->conversationId();
    m_list->followLatest();
    if (m_entries) m_entries->conversationOpened();
    m_composer->clear();
  }
  rebuild();
}

void AiTab::rebuild() {
  // Demo is checked first so it gets its own notice even when access would otherwise be allowed.
  if (m_session && m_session->isDemo()) {
    m_notice->setText(QStringLiteral("体验模式不提供 AI 助手，连接自己的面板后即可使用"));
    m_pages->setCurrentWidget(m_unavailable);
    return;
  }
  // Any other refusal, or a lost controller, shows the access notice instead.
  if (!allowed() || !m_controller) {
    m_notice->setText(QStringLiteral("全局 AI 只对面板账号登录，或「完整代理」授权的设备开放"));
    m_pages->setCurrentWidget(m_unavailable);
    return;
  }
  m_pages->setCurrentWidget(m_column);
  updateHeader();
  updateStatus();
  if (m_entries) m_entries->update(*m_controller);
  updateInput();
}

void AiTab::updateHeader() {
  if (!m_controller) return;
  const bool running = m_controller->running();
  m_conversationButton->setTitle(m_controller->title());
  // Switching conversations is blocked while the controller is loading or a job is running.
  m_conversationButton->setEnabled(!m_controller->loading() && !running);
  const bool yolo = m_controller->mode() == QStringLiteral("yolo");
  if (m_yoloSwitch->isChecked() != yolo) {
    // Blocking the switch's signals keeps this sync from firing toggled and sending setMode back
    // to the controller.
    const QSignalBlocker blocker(m_yoloSwitch);
    m_yoloSwitch->setChecked(yolo);
  }
  m_yoloSwitch->setEnabled(!running);
  m_running->setVisible(running);
}

void AiTab::updateStatus() {
  // No null check: this is reached only from rebuild, after it has made sure a controller exists.
  const std::optional<QString>& error = m_controller->error();
  m_errorRow->setVisible(error.has_value());
  if (error) {
    m_errorText->setText(*error);
    // While a job runs the action reads as reconnect, otherwise as retry, matching the click
    // handler.
    m_errorAction->setText(m_controller->running() ? QStringLiteral("重连") : QStringLiteral("重试"));
  }
  m_reconnecting->setVisible(m_controller->reconnecting());
  m_progress->setVisible(m_controller->loading());
}

void AiTab::updateInput() {
  if (!m_controller) return;
  const bool running = m_controller->running();
  const bool enabled = !m_controller->loading();
  QWidget* holder = m_column->column();
  if (!enabled && m_composer->isEnabled() && window()->focusWidget() == m_composer) {
    // Disabling the focused composer would pass the focus down the Tab chain (to the shell's rail), where
    // what the user types next is lost. The column keeps it meanwhile and hands it back.
    holder->setFocus(Qt::OtherFocusReason);
    m_refocusComposer = true;
  }
  m_composer->setEnabled(enabled);
  if (enabled && m_refocusComposer) {
    m_refocusComposer = false;
    // Unless the user has put the focus elsewhere meanwhile.
    if (window()->focusWidget() == holder) m_composer->setFocus(Qt::OtherFocusReason);
  }
  // m_actionStops records whether the button is currently the stop button, so the icon and tip
  // change only on a switch between stop and send.
  if (running != m_actionStops) {
    // Icons are drawn from the font; made only when the button changes its job.
    m_actionStops = running;
    const QString tip = running ? QStringLiteral("停止") : QStringLiteral("发送");
    m_action->setIcon(
        MaterialIcon::icon(running ? kStop : MaterialIcon::arrowUpward, AppColors::color(AppColors::onPrimary), 22));
    m_action->setToolTip(tip);
    m_action->setAccessibleName(tip);
  }
  // Stop needs a job id and no cancel already under way; send needs the controller's permission
  // and text that is not blank.
  m_action->setEnabled(running ? !m_controller->cancelling() && m_controller->activeJobId().has_value()
                               : m_controller->canSend() && !AiTextSpace::isBlank(m_composer->toPlainText()));
}

void AiTab::send() {
  // Nothing is sent while the composer reports composing, or while the controller cannot send.
  if (!m_controller || !m_controller->canSend() || m_composer->composing()) return;
  const QString text = m_composer->toPlainText();
  if (AiTextSpace::isBlank(text)) return;
  // The composer is cleared only when the trimmed text fits: at kMaxQuestionLength + 1 characters
  // the text stays in place for editing while the controller reports the error.
  if (AiTextSpace::trimmed(text).size() <= GlobalAiController::kMaxQuestionLength) {
    m_composer->clear();
    m_list->followLatest();
  }
  // The controller trims it, and refuses a question that is too long with an error the row shows.
  m_controller->send(text);
  // Focus goes back to the composer so the user can type the next question at once.
  m_composer->setFocus(Qt::OtherFocusReason);
}

void AiTab::showOlder() {
  // The flag is cleared first so that the next paint of the list can schedule another batch.
  m_olderScheduled = false;
  if (m_controller && m_entries) m_entries->showOlder(*m_controller);
}

bool AiTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::Paint && m_entries && m_entries->hidden() > 0 &&
      !m_olderScheduled) {
    m_olderScheduled = true;
    QTimer::singleShot(0, this, &AiTab::showOlder);
  }
  return QWidget::eventFilter(watched, event);
}

void AiTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window handle may exist only once the window is shown, and the tab may be moved to another
  // window, so visibility is followed on whichever handle is current, starting as not hidden.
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
  // resetMode drops YOLO back to the default, and updateHeader moves the switch to match.
  m_controller->resetMode();
  updateHeader();
}

// Minimised or hidden pauses following the job; shown again resumes it. A change of focus is neither.
void AiTab::followWindow() {
  if (!m_window) return;
  const QWindow::Visibility visibility = m_window->visibility();
  const bool hidden = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
  // Only a change between hidden and shown does anything: going from windowed to maximised, for
  // example, neither pauses nor resumes.
  if (hidden == m_windowHidden) return;
  m_windowHidden = hidden;
  if (!m_controller) return;
  if (hidden) m_controller->pause();
  else m_controller->resume();
}

QCoro::Task<> AiTab::conversations(QPointer<GlobalAiController> controller) {
  // A controller replaced before the sheet even opens gets no sheet.
  if (!controller || controller != m_controller) co_return;
  QPointer<AiTab> self(this);
  auto* sheet = new AiConversationSheet(this, controller);
  std::optional<AiConversationSheet::Choice> choice;
  // The choice lives in the coroutine frame, which stays alive across the await until the sheet
  // has finished.
  connect(sheet, &OverlaySurface::finished, sheet, [&choice, sheet](int) { choice = sheet->choice(); });
  QCoro::Task<int> showing = OverlaySurface::run(sheet);
  // From here on the tab is reached only through self, since it may have been destroyed while the
  // sheet was open.
  co_await std::move(showing);
  // The sheet has closed; a controller replaced meanwhile takes no choice.
  if (!choice || !self || !controller || self->m_controller != controller) co_return;
  switch (choice->action) {
    case AiConversationSheet::Action::create: controller->createConversation(); break;
    // Rename and remove below are awaited, so their dialogs open only after the sheet has closed.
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
    // Only an accepted dialog sets an answer; a cancelled one leaves it empty and nothing is
    // renamed.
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
  // A conversation with an empty title is named in the prompt as an untitled conversation.
  const QString title = conversation.title.isEmpty() ? QStringLiteral("未命名会话") : conversation.title;
  ModalDialog* dialog = ModalDialog::confirmation(this, QStringLiteral("删除会话"),
                                                  QStringLiteral("删除“") + title + QStringLiteral("”？"),
                                                  QStringLiteral("删除"), ModalDialog::Role::destructive);
  dialog->setObjectName(QStringLiteral("deleteConversationDialog"));
  QCoro::Task<bool> asking = ModalDialog::ask(dialog);
  const bool yes = co_await std::move(asking);
  // Declining the dialog, a destroyed tab or a replaced controller leaves the conversation in
  // place.
  if (!yes || !self || !controller || self->m_controller != controller) co_return;
  controller->deleteConversation(conversation.sessionId);
}
