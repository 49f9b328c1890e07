#include "ui/assistant/ai_rich_text.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/terminal_theme.h"

#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kHeadingLargePx = 17;  // levels 1 and 2
constexpr int kHeadingPx = 16;
constexpr int kCodePx = AppTheme::bodyPx - 1;
constexpr int kCodePadding = 10;
constexpr int kQuoteBar = 3;
constexpr int kQuoteIndent = 13;
constexpr int kItemGap = 4;
// Text longer than this is taken to want the whole width, so its natural width is not measured.
constexpr qsizetype kMeasuredLength = 300;
constexpr int kWide = 4096;

// The body style of every block: white text of normal weight at 1.5 times the line height.
struct Base {
  QTextCharFormat chars;
  QTextBlockFormat block;
  int markerWidth = 0;  // the fixed marker column of list items
};

const Base& base() {
  static const Base b = [] {
    Base out;
    out.chars.setFontFamilies(AppTheme::fontFamilies());
    out.chars.setProperty(QTextFormat::FontPixelSize, AppTheme::bodyPx);
    out.chars.setFontWeight(QFont::Normal);
    out.chars.setForeground(AppColors::color(AppColors::onSurface));
    out.block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    out.markerWidth =
        qCeil(QFontMetricsF(AppTheme::fontOf(AppTheme::bodyPx)).horizontalAdvance(QStringLiteral("00."))) + 8;
    return out;
  }();
  return b;
}

QTextCharFormat greyChars() {
  QTextCharFormat f = base().chars;
  f.setForeground(AppColors::color(AppColors::secondaryText));
  return f;
}

QTextCharFormat codeChars() {
  QTextCharFormat f = base().chars;
  f.setFontFamilies(TerminalTheme::fontFamilies());
  f.setFontFixedPitch(true);
  f.setProperty(QTextFormat::FontPixelSize, kCodePx);
  return f;
}

// Line breaks inside one block's entry stay in its text block, under its indent.
QString keptBreaks(QString text) {
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}

void insertSpans(QTextCursor& cursor, const QString& text, const QTextCharFormat& surrounding) {
  for (const AiRichText::Span& span : AiRichText::inlineSpans(text)) {
    QTextCharFormat f = surrounding;
    if (span.kind == AiRichText::SpanKind::bold) {
      f.setFontWeight(QFont::DemiBold);
    } else if (span.kind == AiRichText::SpanKind::code) {
      f.setFontFamilies(TerminalTheme::fontFamilies());
      f.setFontFixedPitch(true);
      f.setBackground(AppColors::color(AppColors::fill));
    }
    cursor.insertText(keptBreaks(span.text), f);
  }
}

// Starts a text block for the next piece: the document's first one is already there.
void startBlock(QTextCursor& cursor, bool first, const QTextBlockFormat& format, const QTextCharFormat& chars) {
  if (first) {
    cursor.setBlockFormat(format);
    cursor.setBlockCharFormat(chars);
  } else {
    cursor.insertBlock(format, chars);
  }
}

// One block at the cursor; blocks after the first of a document keep the column's gap above them.
void fill(QTextCursor& cursor, const AiBlock& block, bool first) {
  const Base& b = base();
  QTextBlockFormat format = b.block;
  format.setTopMargin(first ? 0 : AiRichText::blockGap);
  const QString& entry = block.lines.isEmpty() ? QString() : block.lines.first();
  switch (block.kind) {
    case AiBlockKind::paragraph:
      startBlock(cursor, first, format, b.chars);
      insertSpans(cursor, entry, b.chars);
      break;
    case AiBlockKind::heading: {
      QTextCharFormat f = b.chars;
      f.setFontWeight(QFont::DemiBold);
      f.setProperty(QTextFormat::FontPixelSize, block.level <= 2 ? kHeadingLargePx : kHeadingPx);
      startBlock(cursor, first, format, f);
      insertSpans(cursor, entry, f);
      break;
    }
    case AiBlockKind::quote: {
      format.setLeftMargin(kQuoteIndent);
      const QTextCharFormat grey = greyChars();
      startBlock(cursor, first, format, grey);
      insertSpans(cursor, entry, grey);
      break;
    }
    case AiBlockKind::unordered:
    case AiBlockKind::ordered: {
      // A hanging indent: the marker sits in the first line's indent and a tab takes the text to the
      // column where the item's further lines start.
      format.setLeftMargin(b.markerWidth);
      format.setTextIndent(-b.markerWidth);
      format.setTabPositions({QTextOption::Tab(b.markerWidth, QTextOption::LeftTab)});
      const QTextCharFormat marker = greyChars();
      for (qsizetype i = 0; i < block.lines.size(); ++i) {
        if (i > 0) format.setTopMargin(kItemGap);
        startBlock(cursor, first && i == 0, format, b.chars);
        const QString mark =
            block.kind == AiBlockKind::unordered ? QStringLiteral("•") : QString::number(block.numbers.value(i)) + u'.';
        cursor.insertText(mark + u'\t', marker);
        insertSpans(cursor, block.lines[i], b.chars);
      }
      break;
    }
    case AiBlockKind::code:
      startBlock(cursor, first, format, codeChars());
      cursor.insertText(entry, codeChars());  // plain text: each line its own text block
      break;
  }
}

// Consecutive blocks other than code share one document, so there are few views and a selection can
// run across them; each code block has a view of its own that scrolls sideways.
enum class Look { text, code };

Look lookOf(AiBlockKind kind) { return kind == AiBlockKind::code ? Look::code : Look::text; }

// Read-only text that can be selected and copied, as tall as its text at the width it has.
class BlockView : public QTextEdit {
 public:
  BlockView(Look look, QWidget* parent) : QTextEdit(parent), m_look(look) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);  // Tab does not stop at every reply
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(AppTheme::fontOf(AppTheme::bodyPx));
    QPalette p = palette();
    if (look == Look::code) {
      setLineWrapMode(QTextEdit::NoWrap);
      setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      doc->setDocumentMargin(kCodePadding);
      p.setColor(QPalette::Base, AppColors::color(AppColors::surface));
      horizontalScrollBar()->setStyleSheet(QStringLiteral(
          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0px; border: none; }"
          "QScrollBar::handle:horizontal { background-color: #3A3A3C; border: none; border-radius: 4px;"
          " min-width: 32px; }"
          "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; border: none;"
          " background: none; }"
          "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    } else {
      setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      doc->setDocumentMargin(0);
      p.setColor(QPalette::Base, Qt::transparent);
    }
    setPalette(p);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(1);
  }

  Look look() const { return m_look; }

  // Shows these blocks, rebuilding only from the first one that changed; code that only grew is
  // appended to. A selection is kept where the text still reaches.
  void setBlocks(const QList<AiBlock>& blocks) {
    qsizetype same = 0;
    while (same < blocks.size() && same < m_blocks.size() && blocks[same] == m_blocks[same]) ++same;
    if (same == blocks.size() && same == m_blocks.size()) return;

    QTextDocument* doc = document();
    if (m_look == Look::code && same == 0 && !m_blocks.isEmpty() &&
        blocks.first().lines.value(0).startsWith(m_blocks.first().lines.value(0))) {
      QTextCursor end(doc);
      end.movePosition(QTextCursor::End);
      end.insertText(blocks.first().lines.value(0).sliced(m_blocks.first().lines.value(0).size()), codeChars());
    } else {
      // As numbers: a cursor would follow the edit below.
      const QTextCursor selection = textCursor();
      const bool selected = selection.hasSelection();
      const int anchor = selection.anchor();
      const int position = selection.position();

      // From the end of the last block kept (or the start) to the end.
      QTextCursor cursor(doc);
      if (same > 0) cursor.setPosition(same < m_starts.size() ? m_starts[same] - 1 : doc->characterCount() - 1);
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      m_starts.resize(same);
      for (qsizetype i = same; i < blocks.size(); ++i) {
        m_starts.append(i == 0 ? 0 : cursor.position() + 1);
        fill(cursor, blocks[i], i == 0);
      }

      if (selected) {
        const int last = doc->characterCount() - 1;
        QTextCursor kept(doc);
        kept.setPosition(qMin(anchor, last));
        kept.setPosition(qMin(position, last), QTextCursor::KeepAnchor);
        setTextCursor(kept);
      }
    }
    m_blocks = blocks;
    measureNatural();
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextDocument* doc = document();
    if (m_look == Look::code) {
      int height = qCeil(doc->size().height());
      if (m_natural > width) height += horizontalScrollBar()->sizeHint().height();
      return height;
    }
    if (doc->textWidth() != width) doc->setTextWidth(width);  // each call would lay it out again
    return qCeil(doc->size().height());
  }
  QSize sizeHint() const override { return {m_natural, heightForWidth(width() > 0 ? width() : m_natural)}; }
  QSize minimumSizeHint() const override { return {0, 1}; }

 protected:
  // The thin bar beside each quote.
  void paintEvent(QPaintEvent* event) override {
    QTextEdit::paintEvent(event);
    QPainter painter;
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
      if (m_blocks[i].kind != AiBlockKind::quote) continue;
      const QTextLayout* layout = document()->findBlock(m_starts[i]).layout();
      if (layout == nullptr) continue;
      const QRectF box = layout->boundingRect().translated(layout->position());
      if (!painter.isActive()) painter.begin(viewport());
      painter.fillRect(QRectF(0, box.top(), kQuoteBar, box.height()), AppColors::color(AppColors::fill));
    }
  }

  // The page scrolls under a vertical wheel; only a code box wider than its view takes a sideways one.
  // Ctrl+wheel would zoom a read-only text edit on its own.
  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->angleDelta();
    if (m_look == Look::code && std::abs(delta.x()) > std::abs(delta.y()) && horizontalScrollBar()->maximum() > 0) {
      QAbstractScrollArea::wheelEvent(event);
      return;
    }
    event->ignore();
  }

 private:
  void measureNatural() {
    QTextDocument* doc = document();
    if (m_look == Look::code) {
      m_natural = qCeil(doc->idealWidth());  // laid out unwrapped anyway
      return;
    }
    if (doc->characterCount() > kMeasuredLength) {
      m_natural = kWide;
      return;
    }
    const qreal width = doc->textWidth();
    if (width >= 0) doc->setTextWidth(-1);  // unwrapped
    m_natural = qCeil(doc->idealWidth());
    if (width >= 0) doc->setTextWidth(width);
  }

  const Look m_look;
  QList<AiBlock> m_blocks;
  QList<int> m_starts;  // where each block begins in the document
  int m_natural = 0;
};

}  // namespace

AiRichText::AiRichText(const QString& text, QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(blockGap);
  setText(text);
}

void AiRichText::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  const QList<AiBlock> blocks = parseAiBlocks(text);
  // The views in order; each compares its blocks with what it shows, so those before the change stay.
  qsizetype view = 0;
  for (qsizetype i = 0; i < blocks.size(); ++view) {
    const Look look = lookOf(blocks[i].kind);
    qsizetype end = i + 1;
    while (look == Look::text && end < blocks.size() && lookOf(blocks[end].kind) == Look::text) ++end;
    const QList<AiBlock> part = blocks.sliced(i, end - i);
    i = end;
    if (view < m_views.size() && static_cast<BlockView*>(m_views[view])->look() == look) {
      static_cast<BlockView*>(m_views[view])->setBlocks(part);
      continue;
    }
    auto* shown = new BlockView(look, this);
    shown->setBlocks(part);
    if (view < m_views.size()) {
      delete m_views[view];
      m_views[view] = shown;
    } else {
      m_views.append(shown);
    }
    m_layout->insertWidget(int(view), shown);
  }
  while (m_views.size() > view) delete m_views.takeLast();
  updateGeometry();
}

QList<AiRichText::Span> AiRichText::inlineSpans(const QString& text) {
  static const QRegularExpression inlinePattern = [] {
    QRegularExpression re(QStringLiteral(R"(\*\*(.+?)\*\*|__(.+?)__|`([^`]+)`|\[([^\]]+)\]\([^)]*\))"));
    re.optimize();
    return re;
  }();
  QList<Span> spans;
  qsizetype at = 0;
  for (QRegularExpressionMatchIterator it = inlinePattern.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.capturedStart() > at) spans.append({SpanKind::plain, text.sliced(at, m.capturedStart() - at)});
    if (m.hasCaptured(1)) {
      spans.append({SpanKind::bold, m.captured(1)});
    } else if (m.hasCaptured(2)) {
      spans.append({SpanKind::bold, m.captured(2)});
    } else if (m.hasCaptured(3)) {
      spans.append({SpanKind::code, m.captured(3)});
    } else {
      spans.append({SpanKind::link, m.captured(4)});
    }
    at = m.capturedEnd();
  }
  if (at < text.size()) spans.append({SpanKind::plain, text.sliced(at)});
  return spans;
}
