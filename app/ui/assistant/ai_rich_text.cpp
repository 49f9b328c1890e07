#include "ui/assistant/ai_rich_text.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/terminal_theme.h"
#include "ui/assistant/ai_text_view.h"

#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>
#include <optional>

namespace {

constexpr int kHeadingLargePx = 17;  // levels 1 and 2
constexpr int kHeadingPx = 16;
constexpr int kCodePx = AppTheme::bodyPx - 1;
constexpr int kCodePadding = 10;
constexpr int kQuoteBar = 3;
constexpr int kQuoteIndent = 13;
constexpr int kItemGap = 4;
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

void insertSpans(QTextCursor& cursor, const QList<AiRichText::Span>& spans, const QTextCharFormat& surrounding) {
  for (const AiRichText::Span& span : spans) {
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

void insertSpans(QTextCursor& cursor, const QString& text, const QTextCharFormat& surrounding) {
  insertSpans(cursor, AiRichText::inlineSpans(text), surrounding);
}

// The spans a text that only grew at its end adds to those shown: nothing when the spans shown are not
// how the longer text starts (a marker closed later turned earlier text bold, say).
std::optional<QList<AiRichText::Span>> addedSpans(const QString& before, const QString& after) {
  if (!after.startsWith(before)) return std::nullopt;
  const QList<AiRichText::Span> was = AiRichText::inlineSpans(before);
  QList<AiRichText::Span> now = AiRichText::inlineSpans(after);
  if (was.isEmpty()) return now;
  const qsizetype last = was.size() - 1;
  if (now.size() < was.size()) return std::nullopt;
  for (qsizetype i = 0; i < last; ++i) {
    if (now[i] != was[i]) return std::nullopt;
  }
  if (now[last].kind != was[last].kind || !now[last].text.startsWith(was[last].text)) return std::nullopt;
  now[last].text.remove(0, was[last].text.size());
  now.remove(0, now[last].text.isEmpty() ? last + 1 : last);
  return now;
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

// The character format a block's text takes around its spans.
QTextCharFormat charsOf(const AiBlock& block) {
  switch (block.kind) {
    case AiBlockKind::heading: {
      QTextCharFormat f = base().chars;
      f.setFontWeight(QFont::DemiBold);
      f.setProperty(QTextFormat::FontPixelSize, block.level <= 2 ? kHeadingLargePx : kHeadingPx);
      return f;
    }
    case AiBlockKind::quote: return greyChars();
    case AiBlockKind::code: return codeChars();
    default: return base().chars;
  }
}

// One block at the cursor, a list from its item `fromItem` on; blocks after the first of a document keep
// the column's gap above them.
void fill(QTextCursor& cursor, const AiBlock& block, bool first, qsizetype fromItem = 0) {
  const Base& b = base();
  QTextBlockFormat format = b.block;
  format.setTopMargin(first ? 0 : AiRichText::blockGap);
  const QString& entry = block.lines.isEmpty() ? QString() : block.lines.first();
  const QTextCharFormat chars = charsOf(block);
  switch (block.kind) {
    case AiBlockKind::paragraph:
    case AiBlockKind::heading:
      startBlock(cursor, first, format, chars);
      insertSpans(cursor, entry, chars);
      break;
    case AiBlockKind::quote:
      format.setLeftMargin(kQuoteIndent);
      startBlock(cursor, first, format, chars);
      insertSpans(cursor, entry, chars);
      break;
    case AiBlockKind::unordered:
    case AiBlockKind::ordered: {
      // A hanging indent: the marker sits in the first line's indent and a tab takes the text to the
      // column where the item's further lines start.
      format.setLeftMargin(b.markerWidth);
      format.setTextIndent(-b.markerWidth);
      format.setTabPositions({QTextOption::Tab(b.markerWidth, QTextOption::LeftTab)});
      const QTextCharFormat marker = greyChars();
      for (qsizetype i = fromItem; i < block.lines.size(); ++i) {
        if (i > 0) format.setTopMargin(kItemGap);
        startBlock(cursor, first && i == 0, format, chars);
        const QString mark =
            block.kind == AiBlockKind::unordered ? QStringLiteral("•") : QString::number(block.numbers.value(i)) + u'.';
        cursor.insertText(mark + u'\t', marker);
        insertSpans(cursor, block.lines[i], chars);
      }
      break;
    }
    case AiBlockKind::code:
      startBlock(cursor, first, format, chars);
      cursor.insertText(entry, chars);  // plain text: each line its own text block
      break;
  }
}

// What the last block of `now` adds to the last block of `was` when all else is the same and it only grew
// at its end (text appended to its last item, items added after it); nothing otherwise.
bool appendGrowth(QTextCursor& end, const AiBlock& was, const AiBlock& now) {
  if (was.kind != now.kind || was.level != now.level || now.lines.size() < was.lines.size() || was.lines.isEmpty())
    return false;
  const qsizetype item = was.lines.size() - 1;  // the item that may have grown
  for (qsizetype i = 0; i < item; ++i) {
    if (now.lines[i] != was.lines[i]) return false;
  }
  if (now.numbers.mid(0, was.numbers.size()) != was.numbers) return false;
  std::optional<QList<AiRichText::Span>> added;
  if (now.kind == AiBlockKind::code) {
    if (now.lines[item].startsWith(was.lines[item]))
      added = QList<AiRichText::Span>{{AiRichText::SpanKind::plain, now.lines[item].sliced(was.lines[item].size())}};
  } else {
    added = addedSpans(was.lines[item], now.lines[item]);
  }
  if (!added) return false;
  if (now.kind == AiBlockKind::code) end.insertText(added->first().text, codeChars());
  else insertSpans(end, *added, charsOf(now));
  if (now.lines.size() > was.lines.size()) fill(end, now, false, was.lines.size());
  return true;
}

// Consecutive blocks other than code share one view, so there are few views and a selection can run
// across them; each code block has a view of its own that scrolls sideways.
enum class Look { text, code };

Look lookOf(AiBlockKind kind) { return kind == AiBlockKind::code ? Look::code : Look::text; }

class BlockView : public AiTextView {
 public:
  BlockView(Look look, QWidget* parent) : AiTextView(look == Look::code ? Wrap::none : Wrap::anywhere, parent) {
    if (look == Look::code) {
      document()->setDocumentMargin(kCodePadding);
      QPalette p = palette();
      p.setColor(QPalette::Base, AppColors::color(AppColors::surface));
      setPalette(p);
      viewport()->setAutoFillBackground(true);
    }
  }

  Look look() const { return wrap() == Wrap::none ? Look::code : Look::text; }

  // Shows these blocks, rebuilding only from the first one that changed; code that only grew is
  // appended to. A selection is kept where the text still reaches.
  void setBlocks(const QList<AiBlock>& blocks) {
    qsizetype same = 0;
    while (same < blocks.size() && same < m_blocks.size() && blocks[same] == m_blocks[same]) ++same;
    if (same == blocks.size() && same == m_blocks.size()) return;

    QTextDocument* doc = document();
    // As numbers: the view's cursor would follow the edit below (text added where a selection ends
    // would join it).
    const QTextCursor selection = textCursor();
    const bool selected = selection.hasSelection();
    const int anchor = selection.anchor();
    const int position = selection.position();
    // One edit: the document lays the changed blocks out once at its end, not after every span.
    QTextCursor edit(doc);
    edit.beginEditBlock();
    edit.movePosition(QTextCursor::End);
    int changedFrom = edit.position();  // the first character of what changes
    // Most updates of a streamed reply add to its last block: those append, and only the lines they
    // touch are laid out and painted again.
    const bool appended = same + 1 == m_blocks.size() && blocks.size() == m_blocks.size() &&
                          appendGrowth(edit, m_blocks[same], blocks[same]);
    if (!appended) {
      // From the end of the last block kept (or the start) to the end.
      QTextCursor cursor(doc);
      if (same > 0) cursor.setPosition(same < m_starts.size() ? m_starts[same] - 1 : doc->characterCount() - 1);
      changedFrom = cursor.position();
      // Removing the line break after the last block kept joins it with what followed, and an empty
      // block (a bare ">" or "## ") would take the format of the block after it.
      const QTextBlockFormat keptFormat = cursor.blockFormat();
      const QTextCharFormat keptChars = cursor.blockCharFormat();
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      if (same > 0) {
        cursor.setBlockFormat(keptFormat);
        cursor.setBlockCharFormat(keptChars);
      }
      m_starts.resize(same);
      for (qsizetype i = same; i < blocks.size(); ++i) {
        m_starts.append(i == 0 ? 0 : cursor.position() + 1);
        fill(cursor, blocks[i], i == 0);
      }
    }
    edit.endEditBlock();
    if (selected) {
      const int last = doc->characterCount() - 1;
      QTextCursor kept(doc);
      kept.setPosition(qMin(anchor, last));
      kept.setPosition(qMin(position, last), QTextCursor::KeepAnchor);
      setTextCursor(kept);
    }
    // Painted lines keep their shaped glyphs: the list repaints them as it scrolls, and shaping them
    // anew every time would cost more than the text's layout.
    for (QTextBlock block = doc->findBlock(changedFrom); block.isValid(); block = block.next())
      block.layout()->setCacheEnabled(true);
    m_blocks = blocks;
    m_natural.reset();
  }

  // Text longer than a short line is taken to want the whole width: it is not measured.
  int natural() {
    if (!m_natural) {
      m_natural =
          look() == Look::text && document()->characterCount() > AiTextView::kMeasuredLength ? kWide : naturalWidth();
    }
    return *m_natural;
  }

 protected:
  // The thin bar beside each quote.
  void paintEvent(QPaintEvent* event) override {
    AiTextView::paintEvent(event);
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

 private:
  QList<AiBlock> m_blocks;
  QList<int> m_starts;  // where each block begins in the document
  std::optional<int> m_natural;
};

}  // namespace

AiRichText::AiRichText(const QString& text, QWidget* parent) : QWidget(parent) { setText(text); }

void AiRichText::setText(const QString& text) {
  if (text == m_text && !m_views.isEmpty()) return;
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
    if (isVisible()) shown->show();
  }
  while (m_views.size() > view) delete m_views.takeLast();
  m_laidWidth = -1;
}

int AiRichText::heightAt(int width) {
  if (width == m_laidWidth) return m_height;
  int y = 0;
  for (qsizetype i = 0; i < m_views.size(); ++i) {
    auto* view = static_cast<BlockView*>(m_views[i]);
    if (i > 0) y += blockGap;
    const int h = view->heightAt(width);
    const QRect at(0, y, width, h);
    if (view->geometry() != at) view->setGeometry(at);
    y += h;
  }
  m_laidWidth = width;
  m_height = y;
  return y;
}

QList<QTextEdit*> AiRichText::views() const {
  QList<QTextEdit*> out;
  for (QWidget* view : m_views) out.append(static_cast<BlockView*>(view));
  return out;
}

int AiRichText::naturalWidth() {
  int natural = 0;
  for (QWidget* view : std::as_const(m_views)) natural = std::max(natural, static_cast<BlockView*>(view)->natural());
  return natural;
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
