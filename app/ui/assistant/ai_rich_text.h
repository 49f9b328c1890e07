#pragma once

#include "ai/ai_rich_text_parser.h"

#include <QList>
#include <QString>
#include <QWidget>

class QTextEdit;

// An assistant reply as selectable rich text: its blocks in a column with one even gap between them.
// Blocks other than code share a view (a selection can run across them), each code block has a view of
// its own that scrolls sideways. The documents are built with text cursors and formats from our own
// parse, never from HTML: links are inert text and nothing is loaded. setText parses the whole text
// again but renders only from the first block that changed, so a streamed reply costs its growing tail
// and a selection above it survives. The owner lays it out: `heightAt` places the views at a width and
// says how tall they are there, and the owner gives the widget that width and height.
class AiRichText : public QWidget {
  Q_OBJECT

 public:
  enum class SpanKind { plain, bold, code, link };
  struct Span {
    SpanKind kind = SpanKind::plain;
    QString text;
    friend bool operator==(const Span&, const Span&) = default;
  };

  explicit AiRichText(const QString& text = {}, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  int heightAt(int width);
  // The widest line unwrapped; long text counts as wanting any width.
  int naturalWidth();
  // The views of the blocks, top to bottom.
  QList<QTextEdit*> views() const;

  // Bold (** or __), inline code (`) and link text ([text](target), the target dropped), the rest plain;
  // markers do not nest.
  static QList<Span> inlineSpans(const QString& text);

  static constexpr int blockGap = 10;

 private:
  QString m_text;
  QList<QWidget*> m_views;
  int m_laidWidth = -1;  // the width the views were placed at, until the text changes
  int m_height = 0;
};
