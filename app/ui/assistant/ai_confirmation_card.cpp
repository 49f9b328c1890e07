/*
 * Turns an AiApproval into what a confirmation card shows, and builds the widgets that show it.
 * The ai_confirmation functions are pure: each reads the approval, the live flag and a given time,
 * and returns a colour, text, count or verdict. AiCommandBox splits a command into plain runs and
 * placeholder runs and draws them with two formats. It records where each run starts in its
 * document, so a copied selection maps back to the original characters. AiConfirmationCard builds
 * its layout once; refresh then rewrites every label and button from the approval and the clock on
 * construction, on setApproval and on every tick.
 */
#include "ui/assistant/ai_confirmation_card.h"

#include "core/panel_clock.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/terminal_theme.h"
#include "theme/text_button.h"
#include "ui/assistant/ai_card_surface.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/tick_source.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Colours per risk level; the medium colour is also used when the card has no approval.
constexpr QRgb kHigh = AppColors::error;
constexpr QRgb kLow = AppColors::secondaryText;
constexpr QRgb kMedium = AppColors::warning;

}  // namespace

namespace ai_confirmation {

namespace {

// Characters that must not reach the eye as they are: controls (but line feed and tab), and those
// that draw nothing or reorder the text around them.
bool hidden(char32_t c) {
  if (c == u'\n' || c == u'\t') return false;
  // C0 controls, DEL and the C1 range.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;  // line and paragraph separators: breaks no shell sees
  // The format category holds the zero-width and direction-control characters.
  return QChar::category(c) == QChar::Other_Format;
}

// C0 controls and DEL by their short names (<ESC>), anything else by its code point (<U+202E>): plain
// ASCII, so every face can draw it.
QString placeholder(char32_t c) {
  static const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  // Any c below 0x20 is a valid index into the 32 names.
  if (c < 0x20) return u'<' + QLatin1String(names[c]) + u'>';
  if (c == 0x7F) return QStringLiteral("<DEL>");
  // Upper-case hex, padded to at least four digits: 0x85 gives <U+0085>, while a code point above
  // 0xFFFF keeps all its digits.
  return QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

}  // namespace

Risk risk(const AiApproval& approval) {
  const QString level = approval.risk();
  // Any value other than the two compared strings, the empty one included, is medium.
  if (level == u"high") return {kHigh, QStringLiteral("高风险")};
  if (level == u"low") return {kLow, QStringLiteral("低风险")};
  return {kMedium, QStringLiteral("中风险")};
}

qint64 remainingSeconds(const AiApproval& approval, const QDateTime& now) {
  const qint64 ms = now.msecsTo(approval.expiresAt());
  if (ms <= 0) return 0;
  // Partial seconds round up: 1500 ms gives 2, 1000 ms gives 1, 1 ms gives 1. The cap bounds the
  // width of the countdown text.
  return std::min<qint64>(ms / 1000 + (ms % 1000 != 0 ? 1 : 0), 999'999);
}

bool decidable(const AiApproval& approval, bool live, const QDateTime& now) {
  return live && !approval.expired(now) && approval.state == AiApprovalState::pending;
}

QString stateLine(const AiApproval& approval, bool live, const QDateTime& now) {
  switch (approval.state) {
    case AiApprovalState::pending:
      // An expired pending approval gets its own line instead of a zero countdown.
      if (approval.expired(now)) return QStringLiteral("确认已过期，请重新发起操作");
      return QStringLiteral("剩余 %1 秒").arg(remainingSeconds(approval, now));
    case AiApprovalState::submitting: return QStringLiteral("正在提交");
    case AiApprovalState::accepted:
      if (approval.resultReceived) return QStringLiteral("已收到执行结果");
      // Outside a live turn no result will come, so the waiting wording is dropped.
      return live ? QStringLiteral("已提交，等待结果") : QStringLiteral("已提交");
    case AiApprovalState::denied: return QStringLiteral("好的，未执行该命令。");
    case AiApprovalState::unavailable: return QStringLiteral("确认已失效");
    case AiApprovalState::uncertain: return QStringLiteral("提交结果未确认");
  }
  // Reached only for a value outside the enumerators; it yields an empty line.
  return {};
}

QString runLabel(const AiApproval& approval, bool live) {
  // A run decision being submitted, or an accepted approval, counts as running; a skip being
  // submitted does not.
  const bool running = (approval.state == AiApprovalState::submitting && approval.decision == true) ||
                       approval.state == AiApprovalState::accepted;
  return live && !approval.resultReceived && running ? QStringLiteral("正在执行") : QStringLiteral("执行");
}

QString targets(const AiApproval& approval) {
  const QStringList labels = approval.targetLabels();
  const QStringList sids = approval.targetSids();
  const QString sep = QStringLiteral("、");
  if (labels.isEmpty() && sids.isEmpty()) return {};
  if (labels.isEmpty()) return QStringLiteral("目标：") + sids.join(sep);
  // Labels {a, b} with ids {1, 2} show only the labels. Labels {a} with ids {1, 2} give
  // "目标：a（ID：1、2）", and with no ids the ID part reads 无.
  if (labels.size() == sids.size()) return QStringLiteral("目标：") + labels.join(sep);
  return QStringLiteral("目标：%1（ID：%2）")
      .arg(labels.join(sep), sids.isEmpty() ? QStringLiteral("无") : sids.join(sep));
}

QList<CommandPiece> commandPieces(const QString& command) {
  QList<CommandPiece> pieces;
  qsizetype plainFrom = 0;
  // Appends the plain run from plainFrom up to `to`, skipping an empty run between two hidden
  // characters.
  const auto flush = [&](qsizetype to) {
    if (to > plainFrom) pieces.append({command.mid(plainFrom, to - plainFrom), plainFrom, to - plainFrom, false});
  };
  // For "ls", ESC, "x" the pieces are ("ls", 0, 2), ("<ESC>", 2, 1, placeholder) and ("x", 3, 1).
  for (qsizetype i = 0; i < command.size();) {
    char32_t c = command[i].unicode();
    qsizetype n = 1;
    // A valid surrogate pair is read as one code point of two units; a lone surrogate is taken as
    // one unit on its own.
    if (command[i].isHighSurrogate() && i + 1 < command.size() && command[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(command[i], command[i + 1]);
      n = 2;
    }
    if (hidden(c)) {
      flush(i);
      // start and length are in UTF-16 units, so the placeholder for a pair covers both of its
      // units.
      pieces.append({placeholder(c), i, n, true});
      plainFrom = i + n;
    }
    i += n;
  }
  flush(command.size());
  return pieces;
}

QString visibleCommand(const QString& command) {
  QString out;
  for (const CommandPiece& piece : commandPieces(command)) out += piece.shown;
  return out;
}

}  // namespace ai_confirmation

namespace {

constexpr int kCommandPx = 13;
constexpr int kCommandMargin = 10;
constexpr QRgb kDisabledLabel = AppColors::missingText;
constexpr QRgb kCommandBackground = AppColors::surface;
constexpr QRgb kPlaceholderBackground = AppColors::raised;

}  // namespace

// Read-only but selectable and focusable, so the command can be selected and copied with the
// keyboard as well as the mouse.
AiCommandBox::AiCommandBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);  // a long token cannot run out of sight
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(TerminalTheme::font(kCommandPx));
  // The same margin is added twice to the height in fitHeight.
  document()->setDocumentMargin(kCommandMargin);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, AppColors::color(kCommandBackground));
  pal.setColor(QPalette::Text, AppColors::color(AppColors::primary));
  setPalette(pal);
  fitHeight();
}

void AiCommandBox::setCommand(const QString& command) {
  // An unchanged command returns here, so the document, the selection and the scroll position stay
  // as they are. An empty command has no pieces, so it is cleared again on each call.
  if (command == m_command && !m_pieces.isEmpty()) return;
  m_command = command;
  m_pieces = ai_confirmation::commandPieces(command);
  m_shownStarts.clear();

  QTextCharFormat plain;
  plain.setForeground(AppColors::color(AppColors::primary));
  QTextCharFormat marked;
  marked.setForeground(AppColors::color(AppColors::warning));
  marked.setBackground(AppColors::color(kPlaceholderBackground));

  document()->clear();
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  for (const ai_confirmation::CommandPiece& piece : m_pieces) {
    // m_shownStarts runs parallel to m_pieces: entry i is the document position where piece i
    // begins.
    m_shownStarts.append(cursor.position());
    cursor.insertText(piece.shown, piece.placeholder ? marked : plain);
  }
  cursor.endEditBlock();
  fitHeight();
}

// With the pieces "ls", "<ESC>" and "x" shown at 0, 2 and 7, the range 1 to 4 gives "s" followed
// by the whole escape character.
QString AiCommandBox::originalOf(int shownFrom, int shownTo) const {
  QString out;
  for (qsizetype i = 0; i < m_pieces.size(); ++i) {
    const ai_confirmation::CommandPiece& piece = m_pieces[i];
    const int start = m_shownStarts[i];
    const int from = std::max(shownFrom, start);
    const int to = std::min<int>(shownTo, start + int(piece.shown.size()));
    if (from >= to) continue;
    if (piece.placeholder) out += m_command.mid(piece.start, piece.length);
    else out += m_command.mid(piece.start + (from - start), to - from);
  }
  return out;
}

QMimeData* AiCommandBox::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  auto* mime = new QMimeData;
  // Copying and dragging carry the original characters, not the placeholders.
  mime->setText(originalOf(cursor.selectionStart(), cursor.selectionEnd()));
  return mime;
}

void AiCommandBox::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fitHeight();
}

void AiCommandBox::fitHeight() {
  // The text's height at the current width, up to the cap; beyond it the box scrolls.
  qreal height = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    height += blockBoundingRect(block).height();
  // Blocks totalling 39.2 px give 40 plus 20 of margin; with no frame set, the frame adds nothing,
  // so the result is 60.
  const int wanted = int(std::ceil(height)) + 2 * kCommandMargin + 2 * frameWidth();
  // At least one line plus margins, and at most maxHeight; beyond that the scroll bar appears.
  const int fixed = std::clamp(wanted, fontMetrics().lineSpacing() + 2 * kCommandMargin, maxHeight);
  // Setting only on a difference makes repeated calls from resizeEvent and setCommand do nothing
  // when nothing changed.
  if (fixed != this->height() || minimumHeight() != fixed) setFixedHeight(fixed);
}

AiConfirmationCard::AiConfirmationCard(AiApprovalPointer approval, std::function<void(bool run)> onDecision, bool live,
                                       QWidget* parent, PanelClock* clock, TickSource* ticks)
    : QWidget(parent),
      m_approval(std::move(approval)),
      m_onDecision(std::move(onDecision)),
      m_live(live),
      m_clock(clock ? clock : &PanelClock::system()) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  m_shield = PlainLabel::icon(MaterialIcon::shield, 18, kMedium, content);
  m_title = PlainLabel::make({}, AppTheme::bodyPx, QFont::Medium, AppColors::primary, content);
  m_title->setWordWrap(true);
  m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_risk = PlainLabel::make({}, AppTheme::smallPx, QFont::Medium, kMedium, content);
  head->addWidget(m_shield, 0, Qt::AlignTop);
  head->addWidget(m_title, 1);
  head->addWidget(m_risk, 0, Qt::AlignTop);
  column->addLayout(head);

  m_targets = PlainLabel::make({}, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, content);
  m_targets->setWordWrap(true);
  m_targets->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(m_targets);

  m_command = new AiCommandBox(content);
  column->addWidget(m_command);

  m_state = PlainLabel::make({}, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, content);
  column->addWidget(m_state);
  m_error = PlainLabel::make({}, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, content);
  m_error->setWordWrap(true);
  column->addWidget(m_error);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  m_skip = new TextButton(QStringLiteral("不执行"), content);
  m_run = new TextButton(QStringLiteral("执行"), content);
  for (PushButton* b : {m_skip, m_run}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(b, 1);
  }
  connect(m_skip, &QPushButton::clicked, this, [this] { decide(false); });
  connect(m_run, &QPushButton::clicked, this, [this] { decide(true); });
  column->addLayout(buttons);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The surface reparents content, so the card's layout holds only the surface.
  outer->addWidget(new AiCardSurface(content, this));

  // Fills every label before the first tick arrives.
  refresh();
  // Renews the countdown; runs for as long as the card, after expiry and after a decision too.
  m_ticker = (ticks ? *ticks : TickSource::system()).every(1s, [this] { refresh(); });
}

AiConfirmationCard::~AiConfirmationCard() = default;

void AiConfirmationCard::setApproval(AiApprovalPointer approval, bool live) {
  m_approval = std::move(approval);
  m_live = live;
  refresh();
}

void AiConfirmationCard::setOnDecision(std::function<void(bool run)> onDecision) {
  m_onDecision = std::move(onDecision);
}

void AiConfirmationCard::setButtonColor(PushButton* button, QRgb rgb, QRgb* shown) {
  // refresh runs every second, so the cached colour keeps the style sheet from being set again
  // when the colour is unchanged.
  if (*shown == rgb) return;
  *shown = rgb;
  // The disabled rule repeats the colour and background, so a disabled button shows the colour
  // chosen in refresh rather than the style's default look.
  button->setStyleSheet(
      QStringLiteral("TextButton { color: %1; background-color: %2; }"
                     "TextButton:hover { background-color: %3; }"
                     "TextButton:disabled { color: %1; background-color: %2; }")
          .arg(AppColors::css(rgb), AppColors::css(AppColors::fill), AppColors::css(AppColors::raised)));
}

void AiConfirmationCard::refresh() {
  const QDateTime now = m_clock->now();
  const AiApproval* a = m_approval.get();
  // Without an approval the shield and badge take the medium colour and the badge text is empty.
  const ai_confirmation::Risk risk = a ? ai_confirmation::risk(*a) : ai_confirmation::Risk{kMedium, {}};
  PlainLabel::setColor(m_shield, risk.color);
  PlainLabel::setColor(m_risk, risk.color);
  m_risk->setText(risk.label);
  m_title->setText(a ? a->title() : QString());

  const QString targets = a ? ai_confirmation::targets(*a) : QString();
  m_targets->setText(targets);
  m_targets->setVisible(!targets.isEmpty());

  // The same command on each tick takes setCommand's early return, so the reader's selection
  // survives.
  m_command->setCommand(a ? a->command() : QString());
  m_state->setText(a ? ai_confirmation::stateLine(*a, m_live, now) : QString());
  const QString error = a && a->error ? *a->error : QString();
  m_error->setText(error);
  m_error->setVisible(!error.isEmpty());

  // Worked out again on each tick, so the buttons turn off at expiry with no outside call.
  const bool enabled = a && ai_confirmation::decidable(*a, m_live, now);
  m_skip->setEnabled(enabled);
  m_run->setEnabled(enabled);
  m_run->setText(a ? ai_confirmation::runLabel(*a, m_live) : QStringLiteral("执行"));
  setButtonColor(m_skip, enabled ? AppColors::primary : kDisabledLabel, &m_skipColor);
  // The run button takes the risk colour only while enabled.
  setButtonColor(m_run, enabled ? risk.color : kDisabledLabel, &m_runColor);
}

void AiConfirmationCard::decide(bool run) {
  // Checked again at the click: the approval may have expired or changed state since the last tick
  // enabled the buttons.
  if (!m_approval || !ai_confirmation::decidable(*m_approval, m_live, m_clock->now())) return;
  // The callback may remove this card: nothing of it is touched afterwards.
  const std::function<void(bool)> onDecision = m_onDecision;
  // With no handler set the click does nothing.
  if (!onDecision) return;
  try {
    onDecision(run);
  } catch (...) {
    // An exception from the handler is logged here and goes no further up through the button's
    // click signal.
    qWarning("assistant: a decision handler failed");
  }
}
