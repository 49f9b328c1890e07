#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The assistant answers in a loose mix of Markdown, light HTML and text whose line breaks sometimes
// arrive escaped. These pure functions turn such a text into blocks of a small Markdown subset; the view
// (ui/assistant/ai_rich_text) lays them out.

enum class AiBlockKind { paragraph, heading, quote, unordered, ordered, code };

// "AiBlockKind." and the value's name.
QString aiBlockKindText(AiBlockKind kind);

struct AiBlock {
  AiBlockKind kind = AiBlockKind::paragraph;
  // Paragraph, heading, quote and code: one entry, the block's text (source lines joined with line
  // feeds). Lists: one entry per item.
  QStringList lines;
  // A heading's number of "#" (1 to 6); 0 for the other kinds.
  int level = 0;
  // Ordered lists: the number written before each item; unordered lists: 0 per item; else empty.
  QList<int> numbers;

  friend bool operator==(const AiBlock&, const AiBlock&) = default;
};

// Line breaks of every written form become line feeds; a text holding a tag loses its tags (line
// breaks, list items and bold kept in Markdown form) and has its four entities decoded.
QString normalizeAiText(const QString& text);

// The blocks of the normalised text, in text order, in one pass over its lines.
QList<AiBlock> parseAiBlocks(const QString& text);
