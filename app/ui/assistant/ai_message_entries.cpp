/*
 * Builds the widgets that stand for conversation entries: message bubbles, a text note, a foldable
 * reasoning section and a tool step row. AiBubble holds either a plain view (the user's) or rich
 * text (the assistant's) and caches the row width it last laid out for, together with the height
 * found there. setText clears that cache, heightAt measures and then calls place to position the
 * content, and resizeEvent lays out again only for a width it has not measured. Every setter
 * compares before writing, so repeated updates with unchanged values leave the widgets alone.
 */
#include "ui/assistant/ai_message_entries.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/assistant/ai_rich_text.h"
#include "ui/assistant/ai_text_view.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char16_t kMoreHoriz = 0xe5d3;
constexpr char16_t kClose = 0xe5cd;
constexpr char16_t kInfoOutline = 0xe88f;
constexpr char16_t kExpandMore = 0xe5cf;
constexpr char16_t kExpandLess = 0xe5ce;

constexpr int kDetailPx = 13;

// Plain text the user can select and copy, wrapping anywhere inside a word wider than its view.
AiTextView* plainView(const QString& text, int px, QRgb rgb, QWidget* parent) {
  auto* view = new AiTextView(AiTextView::Wrap::anywhere, parent);
  view->setFont(AppTheme::fontOf(px));
  QPalette palette = view->palette();
  palette.setColor(QPalette::Text, AppColors::color(rgb));
  view->setPalette(palette);
  view->setPlainText(text);
  return view;
}

// Rewrites the view only when the text differs, so an update that repeats the same text leaves the
// view as it is.
void setPlain(AiTextView* view, const QString& text) {
  if (view->toPlainText() != text) view->setPlainText(text);
}

}  // namespace

// Exactly one of m_plain and m_rich is created, and the other methods tell a user's bubble from a
// reply's by which one is set.
AiBubble::AiBubble(bool user, const QString& text, QWidget* parent) : QWidget(parent), m_user(user) {
  setObjectName(QStringLiteral("bubble"));
  if (user) {
    m_plain = plainView({}, AppTheme::bodyPx, AppColors::onSurface, this);
    m_plain->setObjectName(QStringLiteral("userText"));
  } else {
    m_rich = new AiRichText({}, this);
  }
  setText(text);
}

void AiBubble::setText(const QString& text) {
  // The constructor's first call always passes this test, even for empty text, because m_laidWidth
  // starts at -1.
  if (text == m_text && m_laidWidth >= 0) return;
  m_text = text;
  if (m_plain) {
    setPlain(m_plain, text);
    // Text over kMeasuredLength is not measured and counts as userWidth wide; shorter text takes
    // its unwrapped width plus 2.
    m_natural = text.size() > AiTextView::kMeasuredLength ? userWidth : m_plain->naturalWidth() + 2;
  } else {
    m_rich->setText(text);
  }
  // Forces the next heightAt to measure again, even at the width it last used.
  m_laidWidth = -1;
}

// A reply takes the bubble's whole width: it grows while it streams, and a bubble that hugged it would
// change its width, and the reply its line breaks, under the reader's eyes. A question hugs its text.
int AiBubble::boxWidth(int width) {
  if (m_rich) return std::max(0, std::min(width, assistantWidth));
  // Worked example: a natural width of 100 gives m_natural 102, so a row 800 wide gets min(800,
  // 560, 102 + 28) = 130.
  return std::max(0, std::min({width, userWidth, m_natural.value_or(userWidth) + 2 * padX}));
}

int AiBubble::heightAt(int width) {
  // Only the row width decides the cache: the same width returns the stored height without
  // measuring.
  if (width == m_laidWidth) return m_height;
  m_boxWidth = boxWidth(width);
  // At least 1, so a row narrower than the padding never asks the text for a zero width.
  const int inner = std::max(1, m_boxWidth - 2 * padX);
  const int text = m_rich ? m_rich->heightAt(inner) : m_plain->heightAt(inner);
  m_laidWidth = width;
  m_height = text + 2 * padY;
  // Runs after m_laidWidth, m_boxWidth and m_height are set, because place reads all three.
  place();
  return m_height;
}

// A user's box sits against the right edge: a widget 800 wide with a box 130 wide starts the box
// at x 670.
QRect AiBubble::box() const { return {m_user ? width() - m_boxWidth : 0, 0, m_boxWidth, height()}; }

void AiBubble::place() {
  QWidget* content = m_rich ? static_cast<QWidget*>(m_rich) : m_plain;
  // Placed as laid out: at the width measured, whatever height the bubble has for a moment.
  const QRect inner(m_user ? m_laidWidth - m_boxWidth + padX : padX, padY, std::max(1, m_boxWidth - 2 * padX),
                    std::max(1, m_height - 2 * padY));
  // Skips setGeometry when nothing moved, so each layout pass does not resize the content again.
  if (content->geometry() != inner) content->setGeometry(inner);
}

void AiBubble::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list may give the bubble a width other than the one it measured; the bubble then lays out
  // again at its real width.
  if (width() != m_laidWidth) heightAt(width());
}

void AiBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(m_user ? AppColors::fill : AppColors::card));
  p.drawRoundedRect(QRectF(box()), 14, 14);
}

AiSurfaceText::AiSurfaceText(const QString& text, const QString& note, QRgb color) : AiCardSurface(new QWidget) {
  auto* column = new QVBoxLayout(child());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  m_text = PlainLabel::make(text, AppTheme::bodyPx, QFont::Normal, color, child());
  m_text->setWordWrap(true);
  // ClickFocus lacks TabFocus, so the text can still be selected but is no Tab stop when the list
  // orders focus.
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_text->setFocusPolicy(Qt::ClickFocus);
  column->addWidget(m_text);
  // The note label exists only for a non-empty note; setText changes the main text alone.
  if (!note.isEmpty()) {
    QLabel* small = PlainLabel::make(note, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, child());
    small->setWordWrap(true);
    column->addWidget(small);
  }
}

void AiSurfaceText::setText(const QString& text) {
  if (m_text->text() != text) m_text->setText(text);
}

AiReasoningSection::AiReasoningSection() : AiCardSurface(new QWidget) {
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
  m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                              .arg(AppColors::css(AppColors::secondaryText)));
  column->addWidget(m_toggle, 0, Qt::AlignLeft);
  m_body = plainView({}, kDetailPx, AppColors::secondaryText, child());
  m_body->setObjectName(QStringLiteral("reasoningBody"));
  m_body->setVisible(false);
  column->addWidget(m_body);
  // The button is the connection's context, so the connection ends when the button is destroyed.
  QObject::connect(m_toggle, &QToolButton::clicked, m_toggle, [this] { setOpen(!m_open); });
  // Sets the closed chevron; the constructor's own hiding of the body alone would leave the button
  // without an icon.
  setOpen(false);
}

void AiReasoningSection::setText(const QString& text) { setPlain(m_body, text); }

void AiReasoningSection::setOpen(bool open) {
  m_open = open;
  m_body->setVisible(open);
  m_toggle->setIcon(MaterialIcon::icon(open ? kExpandLess : kExpandMore, AppColors::color(AppColors::secondaryText)));
}

AiProcessRow::AiProcessRow() : AiCardSurface(new QWidget) {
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
  m_status = PlainLabel::make({}, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, child());
  m_status->setObjectName(QStringLiteral("processStatus"));
  row->addWidget(m_status);
  column->addLayout(row);
  m_detail = plainView({}, kDetailPx, AppColors::secondaryText, child());
  m_detail->setObjectName(QStringLiteral("processDetail"));
  column->addWidget(m_detail);
}

void AiProcessRow::set(const AiProcess& process) {
  char16_t glyph = kInfoOutline;
  QRgb color = AppColors::secondaryText;
  QString status = QStringLiteral("历史记录");
  // Running takes precedence over the result; a failure comes next, then a success, and anything
  // else keeps the 历史记录 defaults.
  if (process.running) {
    glyph = kMoreHoriz;
    status = QStringLiteral("正在执行");
  } else if (process.ok == false) {
    glyph = kClose;
    color = AppColors::error;
    status = QStringLiteral("失败");
  } else if (process.ok == true) {
    glyph = MaterialIcon::check;
    status = QStringLiteral("成功");
  }
  // m_glyph starts at 0, so the first call always writes the icon; later calls skip it while glyph
  // and colour stay the same.
  if (m_glyph != glyph || m_color != color) {
    m_glyph = glyph;
    m_color = color;
    m_icon->setText(MaterialIcon::glyph(glyph));
    PlainLabel::setColor(m_icon, color);
  }
  if (m_title->text() != process.title) m_title->setText(process.title);
  if (m_status->text() != status) m_status->setText(status);
  setPlain(m_detail, process.detail);
  // With an empty detail the row shrinks to its title line.
  m_detail->setVisible(!process.detail.isEmpty());
}
