/*
 * Shared widgets and builders for the billing page: labels that wrap, elide or shrink, cards,
 * tappable areas and list rows, pills, notices, KPI grids, share bars, the archive chevron, and
 * the stack and twoColumns helpers the sections are assembled with. The text widgets lay out
 * through wrappedLines and cache the result per width, because layouts ask for heightForWidth over
 * and over. A tooltip with the full text is set only when something was cut. TapArea turns a left
 * click released inside it, or Return, Enter or Space, into tapped, and ListRow builds on that.
 */
#include "ui/billing/billing_views.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/text_button.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace billing_view {

namespace {

QColor rgba(QRgb c) { return QColor::fromRgba(c); }

void setTextColor(QWidget* w, QRgb color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, rgba(color));
  p.setColor(QPalette::Text, rgba(color));
  w->setPalette(p);
}

}  // namespace

// maxLines 1 elides a single line, 0 or less places no limit, and any other value wraps at word
// boundaries (or anywhere a word is too long). The last allowed line then takes the rest of the
// text, elided. cut reports whether anything was dropped, and the width is raised to at least 1.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines, bool* cut) {
  const QFontMetricsF metrics(font);
  width = std::max(width, 1);
  *cut = false;
  if (maxLines == 1) {
    const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
    *cut = shown != text;
    return {shown};
  }
  QStringList out;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (maxLines > 0 && out.size() == maxLines - 1) {
      // The last allowed line takes the rest of the text, cut to fit.
      const QString rest = text.mid(line.textStart()).simplified();
      const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
      *cut = shown != rest;
      out.append(shown);
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  // An empty text still yields one empty line, so the height never drops below one line.
  if (out.isEmpty()) out.append(QString());
  return out;
}

// An empty text gives an empty tooltip, which clears any tooltip already set.
QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return QString();
  // Marked as rich text so that the escaped markup shows as written.
  return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// --- TextLabel -------------------------------------------------------------------------------------------

TextLabel::TextLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent, int maxLines)
    : QLabel(parent), m_maxLines(maxLines) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(AppTheme::fontOf(px, weight));
  setTextColor(this, color);
  // An Ignored width lets layouts give the label any width rather than its text width. Height for
  // width applies to every label except single-line ones, whose height is fixed.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(m_maxLines != 1);
  setSizePolicy(policy);
}

void TextLabel::changeEvent(QEvent* event) {
  // A font change invalidates the cache, because the same width can wrap differently in another
  // font.
  if (event->type() == QEvent::FontChange) m_cachedWidth = -1;
  QLabel::changeEvent(event);
}

void TextLabel::setColor(QRgb color) {
  setTextColor(this, color);
  update();
}

QStringList TextLabel::lines(int width, bool* cut) const {
  width = std::max(width, 1);
  // Layouts ask for the same width many times; laying text out is the costly part.
  if (m_cachedWidth != width || m_cachedText != text()) {
    m_cachedLines = wrappedLines(text(), font(), width, m_maxLines, &m_cachedCut);
    m_cachedWidth = width;
    m_cachedText = text();
  }
  if (cut) *cut = m_cachedCut;
  return m_cachedLines;
}

// The height is the line count at the width inside the margins, times one font line height, plus
// the top and bottom margins.
int TextLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int lineHeight = QFontMetrics(font()).height();
  return int(lines(width - m.left() - m.right()).size()) * lineHeight + m.top() + m.bottom();
}

QSize TextLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // The hint asks for the whole text on one line, 1 px extra, at the height that width gives.
  const int width = metrics.horizontalAdvance(text()) + 1 + m.left() + m.right();
  return {width, m_maxLines == 1 ? metrics.height() + m.top() + m.bottom() : heightForWidth(width)};
}

QSize TextLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // The minimum is no width and one line, so a narrow column can squeeze the label to a single
  // elided line.
  return {m.left() + m.right(), QFontMetrics(font()).height() + m.top() + m.bottom()};
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const QRect box = contentsRect();
  const int lineHeight = QFontMetrics(font()).height();
  int y = box.top();
  for (const QString& line : lines(box.width())) {
    // Each line is drawn as a single line in its own row, since wrapping and eliding were already
    // done by lines().
    p.drawText(QRect(box.left(), y, box.width(), lineHeight), int(alignment() | Qt::AlignVCenter) | Qt::TextSingleLine,
               line);
    y += lineHeight;
  }
}

void TextLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateToolTip();
}

// This runs on resize only: the tooltip carries the full text when the current width cuts it, and
// is cleared otherwise.
void TextLabel::updateToolTip() {
  bool cut = false;
  lines(contentsRect().width(), &cut);
  setToolTip(cut ? plainToolTip(text()) : QString());
}

// --- FitLabel --------------------------------------------------------------------------------------------

FitLabel::FitLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent)
    : QLabel(parent), m_px(px) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(AppTheme::fontOf(px, weight));
  setTextColor(this, color);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The height is fixed at the starting font size, so shrinking the text never changes the row
  // height.
  setFixedHeight(QFontMetrics(font()).height());
}

QSize FitLabel::minimumSizeHint() const { return {0, height()}; }

void FitLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  // The font steps down from m_px until the text fits, going no lower than one above max(m_px / 3,
  // 6). For 22 px that floor is 8 px, and whatever still does not fit at the smallest size is
  // elided.
  for (int px = m_px; px > std::max(m_px / 3, 6); --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).horizontalAdvance(text()) <= width()) break;
  }
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), int(alignment() | Qt::AlignVCenter) | Qt::TextSingleLine,
             QFontMetrics(f).elidedText(text(), Qt::ElideRight, width()));
}

// --- Card, TapArea, Pill ---------------------------------------------------------------------------------

Card::Card(QWidget* parent, int inset, int spacing) : QWidget(parent), m_column(new QVBoxLayout(this)) {
  m_column->setContentsMargins(inset, inset, inset, inset);
  m_column->setSpacing(spacing);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(rgba(AppColors::card));
  p.drawRoundedRect(QRectF(rect()), AppTheme::cornerRadius, AppTheme::cornerRadius);
}

TapArea::TapArea(QWidget* parent, bool surface, bool interactive)
    : QWidget(parent), m_surface(surface), m_interactive(interactive) {
  // A non-interactive area keeps the default cursor, takes no focus and gets no hover, so it never
  // shows a pressed, hovered or focus state.
  if (!interactive) return;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void TapArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = m_surface ? rgba(AppColors::card) : QColor(Qt::transparent);
  // A surface area turns from card colour to fill colour; a plain one turns from transparent to
  // the row hover colour.
  if (m_pressed || m_hovered) fill = m_surface ? rgba(AppColors::fill) : rgba(AppColors::rowHover);
  if (fill.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
  if (!FocusRing::visible(this)) return;
  p.setPen(QPen(rgba(AppColors::secondaryText), 2));
  p.setBrush(Qt::NoBrush);
  if (m_ringAround) {
    // Round the child only: the area's own edge would cross text that starts at it.
    const QRectF around = QRectF(m_ringAround->geometry());
    // The ring is a circle 2 px beyond the child's larger half-side: a 20 × 20 chevron gets a
    // radius of 12.
    const double radius = std::max(around.width(), around.height()) / 2 + 2;
    p.drawEllipse(around.center(), radius, radius);
  } else {
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  }
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and every click on a non-interactive area, go to QWidget without marking a
  // press.
  if (event->button() != Qt::LeftButton || !m_interactive) return QWidget::mousePressEvent(event);
  m_pressed = true;
  update();
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
  m_pressed = false;
  update();
  // A tap needs a press that began here and a release inside the rect, so dragging off and letting
  // go cancels it.
  if (rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void TapArea::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Auto-repeat is ignored, so holding a key taps once.
  if (m_interactive && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
      !event->isAutoRepeat()) {
    Q_EMIT tapped();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TapArea::enterEvent(QEnterEvent* event) {
  // Hover is only shown for interactive areas.
  m_hovered = m_interactive;
  update();
  QWidget::enterEvent(event);
}

void TapArea::leaveEvent(QEvent* event) {
  m_hovered = false;
  // Leaving also drops the press, so a press that leaves and returns cannot tap on release.
  m_pressed = false;
  update();
  QWidget::leaveEvent(event);
}

// --- ListRow ---------------------------------------------------------------------------------------------

namespace {

constexpr int kRowPadH = 8;
constexpr int kRowPadV = 8;
constexpr int kRowGap = 12;
constexpr int kLineGap = 3;

}  // namespace

ListRow::ListRow(Texts texts, bool divider, bool interactive, QWidget* parent)
    : TapArea(parent, false, interactive),
      m_texts(std::move(texts)),
      m_divider(divider),
      m_titleFont(AppTheme::fontOf(14)),
      m_trailingFont(AppTheme::fontOf(m_texts.trailingPx, m_texts.trailingBold ? QFont::Bold : QFont::Normal)),
      m_subtitleFont(AppTheme::fontOf(12)) {
  // The height comes from the width (heightForWidth); the least it can be is what the layouts may
  // count on, not the height at whatever width the row had when they last asked.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QStringList ListRow::subtitleLines(int width, bool* cut) const {
  if (m_texts.subtitle.isEmpty()) return {};
  // The subtitle wraps inside the horizontal padding, to at most two lines. The cache is keyed on
  // width alone because the subtitle never changes after construction.
  width = std::max(width - 2 * kRowPadH, 1);
  if (width != m_cachedWidth) {
    m_cachedLines = wrappedLines(m_texts.subtitle, m_subtitleFont, width, 2, &m_cachedCut);
    m_cachedWidth = width;
  }
  if (cut) *cut = m_cachedCut;
  return m_cachedLines;
}

int ListRow::heightWith(int lines) const {
  const int title = std::max(QFontMetrics(m_titleFont).height(), QFontMetrics(m_trailingFont).height());
  const int subtitle = lines * QFontMetrics(m_subtitleFont).height();
  // Padding top and bottom, the taller of the title and trailing lines, then a gap and the
  // subtitle lines when there are any, and 1 px for a divider.
  return 2 * kRowPadV + title + (lines ? kLineGap + subtitle : 0) + (m_divider ? 1 : 0);
}

int ListRow::heightForWidth(int width) const { return heightWith(int(subtitleLines(width).size())); }

// Before the first layout the width is 0, so the hint assumes 400 px.
QSize ListRow::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 400)}; }

// The minimum counts one subtitle line, the least any width can give a non-empty subtitle.
QSize ListRow::minimumSizeHint() const { return {200, heightWith(m_texts.subtitle.isEmpty() ? 0 : 1)}; }

void ListRow::resizeEvent(QResizeEvent* event) {
  TapArea::resizeEvent(event);
  const int trailing = QFontMetrics(m_trailingFont).horizontalAdvance(m_texts.trailing);
  // The title gets the width left after the trailing text and a 12 px gap; with no trailing text
  // it gets the whole padded width.
  const int room = width() - 2 * kRowPadH - (trailing ? trailing + kRowGap : 0);
  bool subtitleCut = false;
  subtitleLines(width(), &subtitleCut);
  const bool cut = QFontMetrics(m_titleFont).horizontalAdvance(m_texts.title) > room || subtitleCut;
  // The tooltip shows the title and subtitle whenever either one is cut at this width.
  setToolTip(cut ? plainToolTip(m_texts.subtitle.isEmpty() ? m_texts.title : m_texts.title + u'\n' + m_texts.subtitle)
                 : QString());
}

void ListRow::paintEvent(QPaintEvent* event) {
  TapArea::paintEvent(event);
  QPainter p(this);
  int top = 0;
  if (m_divider) {
    p.fillRect(QRectF(kRowPadH, 0, width() - 2 * kRowPadH, AppTheme::dividerThickness), rgba(AppColors::fill));
    // The divider line pushes the text 1 px down, matching the 1 px heightWith adds.
    top = 1;
  }
  const QFontMetrics titleMetrics(m_titleFont);
  const QFontMetrics trailingMetrics(m_trailingFont);
  const int lineHeight = std::max(titleMetrics.height(), trailingMetrics.height());
  const QRect first(kRowPadH, top + kRowPadV, width() - 2 * kRowPadH, lineHeight);
  const int trailing = trailingMetrics.horizontalAdvance(m_texts.trailing);
  if (trailing) {
    p.setFont(m_trailingFont);
    p.setPen(rgba(m_texts.trailingColor));
    p.drawText(first, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_texts.trailing);
  }
  const int room = first.width() - (trailing ? trailing + kRowGap : 0);
  p.setFont(m_titleFont);
  p.setPen(rgba(AppColors::primary));
  // A negative room is treated as 0, so a long trailing text hides the title instead of
  // overlapping it.
  p.drawText(QRect(first.left(), first.top(), std::max(room, 0), lineHeight),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             titleMetrics.elidedText(m_texts.title, Qt::ElideRight, std::max(room, 0)));
  const QStringList lines = subtitleLines(width());
  if (lines.isEmpty()) return;
  p.setFont(m_subtitleFont);
  p.setPen(rgba(AppColors::secondaryText));
  const int subtitleHeight = QFontMetrics(m_subtitleFont).height();
  int y = first.bottom() + 1 + kLineGap;
  for (const QString& line : lines) {
    p.drawText(QRect(first.left(), y, first.width(), subtitleHeight),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += subtitleHeight;
  }
}

Pill::Pill(const QString& text, bool selected, QWidget* parent) : QPushButton(text, parent), m_selected(selected) {
  setFont(AppTheme::fontOf(12, selected ? QFont::Medium : QFont::Normal));
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so a click does not leave a focus ring on the pill.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Pill::sizeHint() const {
  const QFontMetrics metrics(font());
  // 10 px of padding on each side of the text, at a fixed 26 px height, so the pill is fully
  // rounded.
  return {metrics.horizontalAdvance(text()) + 20, 26};
}

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px border on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  p.setPen(QPen(rgba(AppColors::fill), 1));
  p.setBrush(m_selected ? rgba(AppColors::primary) : (underMouse() ? rgba(AppColors::fill) : rgba(AppColors::card)));
  p.drawRoundedRect(box, radius, radius);
  if (FocusRing::visible(this)) {
    // Inside the edge, clear of the label, and dark on the white fill of the selected pill.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(rgba(m_selected ? AppColors::onPrimary : AppColors::secondaryText), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
  }
  p.setFont(font());
  p.setPen(m_selected ? rgba(AppColors::onPrimary) : rgba(AppColors::secondaryText));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// --- shared pieces ---------------------------------------------------------------------------------------

QLabel* sectionLabel(const QString& text, QWidget* parent) {
  auto* label = new TextLabel(text, 13, QFont::Medium, AppColors::secondaryText, parent);
  label->setObjectName(QStringLiteral("sectionLabel"));
  return label;
}

QLabel* loadingText(QWidget* parent) {
  auto* label = new TextLabel(QStringLiteral("加载中…"), 13, QFont::Normal, AppColors::secondaryText, parent);
  label->setObjectName(QStringLiteral("loading"));
  return label;
}

QLabel* emptyText(const QString& text, QWidget* parent) {
  // maxLines 0 lets the empty text wrap over as many lines as it needs.
  auto* label = new TextLabel(text, 13, QFont::Normal, AppColors::secondaryText, parent, 0);
  label->setObjectName(QStringLiteral("empty"));
  return label;
}

QLabel* moreText(qsizetype count, QWidget* parent) {
  auto* label =
      new TextLabel(QStringLiteral("另有 %1 台…").arg(count), 11, QFont::Normal, AppColors::missingText, parent);
  label->setObjectName(QStringLiteral("more"));
  return label;
}

QWidget* errorText(const QString& message, std::function<void()> retry, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("error"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* text = new TextLabel(message, 13, QFont::Normal, AppColors::warning, row, 0);
  text->setObjectName(QStringLiteral("errorMessage"));
  layout->addWidget(text, 1);
  auto* button = new TextButton(QStringLiteral("重试"), row);
  button->setObjectName(QStringLiteral("retry"));
  button->setFont(AppTheme::fontOf(13, QFont::Medium));
  // The message may wrap: its first line stands level with the button's text.
  constexpr int kPad = 6;
  // The button is one line of the message font tall plus 6 px above and below. The message has the
  // same 6 px top margin, so the two first lines line up.
  button->setFixedHeight(QFontMetrics(text->font()).height() + 2 * kPad);
  text->setContentsMargins(0, kPad, 0, kPad);
  QObject::connect(button, &QPushButton::clicked, row, [retry = std::move(retry)] {
    // An empty retry leaves the button doing nothing.
    if (retry) retry();
  });
  layout->addWidget(button, 0, Qt::AlignTop);
  return row;
}

namespace {

class NoticeBox : public QWidget {
 public:
  explicit NoticeBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rgba(AppColors::noticeBorder), 1));
    p.setBrush(rgba(AppColors::noticeFill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

QWidget* notice(const QString& text, QWidget* parent) {
  auto* box = new NoticeBox(parent);
  box->setObjectName(QStringLiteral("notice"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(12, 10, 12, 10);
  auto* label = new TextLabel(text, 12, QFont::Normal, AppColors::warning, box, 0);
  label->setObjectName(QStringLiteral("noticeText"));
  layout->addWidget(label);
  return box;
}

QWidget* pills(const QList<PillItem>& items, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("pills"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (const PillItem& item : items) {
    auto* pill = new Pill(item.label, item.selected, row);
    QObject::connect(pill, &QPushButton::clicked, row, [action = item.action] {
      if (action) action();
    });
    layout->addWidget(pill);
  }
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return row;
}

QWidget* kpiGrid(const QList<KpiItem>& cards, QWidget* parent) {
  auto* grid = new QWidget(parent);
  grid->setObjectName(QStringLiteral("kpiGrid"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(kGap);
  layout->setVerticalSpacing(kGap);
  // Two columns of equal stretch: item i goes to row i / 2 and column i % 2, so a fifth item sits
  // alone on the left of the third row.
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(1, 1);
  for (qsizetype i = 0; i < cards.size(); ++i) {
    const KpiItem& item = cards[i];
    auto* card = new Card(grid, 12, 4);
    card->setObjectName(QStringLiteral("kpiCard"));
    auto* title = new TextLabel(item.title, 12, QFont::Normal, AppColors::secondaryText, card, 2);
    title->setObjectName(QStringLiteral("kpiTitle"));
    card->column()->addWidget(title);
    auto* value = new FitLabel(item.value, 22, QFont::Bold, AppColors::primary, card);
    value->setObjectName(QStringLiteral("kpiValue"));
    card->column()->addWidget(value);
    // A blank keeps the height of a card without a subtitle.
    auto* subtitle =
        new TextLabel(item.subtitle.value_or(QStringLiteral(" ")), 11, QFont::Normal, AppColors::missingText, card);
    subtitle->setObjectName(QStringLiteral("kpiSubtitle"));
    card->column()->addWidget(subtitle);
    // The trailing stretch pushes spare height to the bottom when a neighbour in the same row is
    // taller.
    card->column()->addStretch(1);
    layout->addWidget(card, int(i / 2), int(i % 2));
  }
  return grid;
}

ShareBar::ShareBar(double share, QWidget* parent) : QWidget(parent), m_share(share) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShareBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track(rect());
  p.setBrush(rgba(AppColors::fill));
  p.drawRoundedRect(track, 2, 2);
  QRectF fill = track;
  // The share is clamped to 0 to 1, so the fill never leaves the track.
  fill.setWidth(track.width() * std::clamp(m_share, 0.0, 1.0));
  p.setBrush(rgba(AppColors::primary));
  p.drawRoundedRect(fill, 2, 2);
}

Chevron::Chevron(bool open, std::optional<bool> wasOpen, QWidget* parent) : QWidget(parent), m_angle(open ? 180 : 0) {
  setFixedSize(20, 20);
  // The chevron turns only when a previous state is given and differs from the current one;
  // otherwise it is drawn at rest. The animation deletes itself when it stops.
  if (wasOpen && *wasOpen != open) {
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(200);
    turn->setStartValue(*wasOpen ? 180.0 : 0.0);
    turn->setEndValue(open ? 180.0 : 0.0);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      m_angle = value.toDouble();
      update();
    });
    // The start angle is set at once, so the first paint does not show the end position before the
    // animation's first step.
    m_angle = turn->startValue().toDouble();
    turn->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void Chevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  // At 0 degrees the V points down (closed); at 180 it points up (open).
  p.rotate(m_angle);
  QPen pen(rgba(AppColors::secondaryText), 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  QPainterPath path;
  path.moveTo(-5, -2.5);
  path.lineTo(0, 2.5);
  path.lineTo(5, -2.5);
  p.drawPath(path);
}

QWidget* stack(const QList<QWidget*>& views, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kGap);
  for (QWidget* view : views) {
    // Null views are skipped. The trailing stretch keeps the views at the top when the column has
    // spare height.
    if (view) layout->addWidget(view);
  }
  layout->addStretch(1);
  return column;
}

QWidget* twoColumns(bool wide, const QList<QWidget*>& first, const QList<QWidget*>& second, QWidget* parent) {
  // In the narrow layout both lists stack into one column, first list above the second.
  if (!wide) return stack(first + second, parent);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("twoColumns"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  for (const QList<QWidget*>* views : {&first, &second}) {
    QWidget* column = stack(*views, row);
    // Equal halves whatever the contents ask for.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Each column is aligned to the top, so a short column does not stretch to match the other's
    // height.
    layout->addWidget(column, 1, Qt::AlignTop);
  }
  return row;
}

}  // namespace billing_view
