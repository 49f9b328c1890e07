#include "ai/ai_rich_text_parser.h"

#include "ai/ai_text_space.h"

#include <QRegularExpression>

namespace {

QRegularExpression spacePattern(QStringView withBackslashS,
                                QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption) {
  QRegularExpression re(AiTextSpace::pattern(withBackslashS), options);
  re.optimize();
  return re;
}

// Each tested against one line (no line feed in it), so "^" and "$" are that line's ends. Digits are
// written as [0-9]: only ASCII digits number a list item. The heading's group 2 still holds the closing
// hashes: headingText cuts them in one pass, where a lazy group before "\s*#*\s*$" would try every
// split of a long run of hashes.
const QRegularExpression& headingPattern() {
  static const QRegularExpression re = spacePattern(uR"(^\s{0,3}(#{1,6})\s+(.*)$)");
  return re;
}
const QRegularExpression& orderedPattern() {
  static const QRegularExpression re = spacePattern(uR"(^\s*([0-9]{1,3})[.)]\s+(.*)$)");
  return re;
}
const QRegularExpression& unorderedPattern() {
  static const QRegularExpression re = spacePattern(uR"(^\s*[-*+•]\s+(.*)$)");
  return re;
}
const QRegularExpression& quotePattern() {
  static const QRegularExpression re = spacePattern(uR"(^\s*>\s?(.*)$)");
  return re;
}

// The heading's text without trailing blanks, closing hashes and the blanks before them.
QString headingText(QStringView rest) {
  const auto cut = [&rest](auto drop) {
    while (!rest.isEmpty() && drop(rest.back().unicode())) rest.chop(1);
  };
  cut([](char16_t c) { return AiTextSpace::isSpace(c); });
  cut([](char16_t c) { return c == u'#'; });
  cut([](char16_t c) { return AiTextSpace::isSpace(c); });
  return rest.toString();
}

bool isFence(const QString& line) { return AiTextSpace::leftTrimmed(line).startsWith(u"```"); }

// Which block a line can start, by its first character after the blanks: each pattern begins with
// blanks and then its own character, so only that one pattern can match.
enum class Lead { none, fence, heading, ordered, unordered, quote };

Lead leadOf(const QString& line) {
  const QStringView rest = AiTextSpace::leftTrimmed(line);
  if (rest.isEmpty()) return Lead::none;
  const char16_t c = rest.front().unicode();
  if (rest.startsWith(u"```")) return Lead::fence;
  if (c == u'#') return Lead::heading;
  if (c >= u'0' && c <= u'9') return Lead::ordered;
  if (c == u'-' || c == u'*' || c == u'+' || c == u'•') return Lead::unordered;
  if (c == u'>') return Lead::quote;
  return Lead::none;
}

bool isStart(const QString& line) {
  switch (leadOf(line)) {
    case Lead::none: return false;
    case Lead::fence: return true;
    case Lead::heading: return headingPattern().match(line).hasMatch();
    case Lead::ordered: return orderedPattern().match(line).hasMatch();
    case Lead::unordered: return unorderedPattern().match(line).hasMatch();
    case Lead::quote: return quotePattern().match(line).hasMatch();
  }
  return false;
}

QString stripTags(QString text) {
  constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
  static const QRegularExpression lineBreak = spacePattern(uR"(<\s*br\s*/?\s*>)", caseless);
  static const QRegularExpression blockEnd = spacePattern(uR"(<\s*/\s*(p|div|li|h[1-6])\s*>)", caseless);
  // "li" as the whole tag name: <link> or <list> is no list item and is dropped with the other tags.
  static const QRegularExpression itemStart = spacePattern(uR"(<\s*li(?![A-Za-z0-9])[^>]*>)", caseless);
  static const QRegularExpression bold = spacePattern(uR"(<\s*/?\s*(strong|b)\s*>)", caseless);
  static const QRegularExpression anyTag(QStringLiteral("<[^>]+>"));
  text.replace(lineBreak, QStringLiteral("\n"));
  text.replace(blockEnd, QStringLiteral("\n"));
  text.replace(itemStart, QStringLiteral("- "));
  text.replace(bold, QStringLiteral("**"));
  text.remove(anyTag);
  // Decoded once each, "&amp;" last: "&amp;lt;" stays the text "&lt;".
  text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return text;
}

class BlockParser {
 public:
  explicit BlockParser(const QString& text) : m_lines(text.split(u'\n')) {}

  QList<AiBlock> run() {
    while (m_i < m_lines.size()) {
      const QString& line = m_lines[m_i];
      if (AiTextSpace::isBlank(line)) {
        ++m_i;  // blank lines only separate blocks
        continue;
      }
      const Lead lead = leadOf(line);
      if (lead == Lead::fence) {
        code();
        continue;
      }
      if (lead == Lead::heading) {
        if (const QRegularExpressionMatch m = headingPattern().match(line); m.hasMatch()) {
          m_blocks.append(
              AiBlock{AiBlockKind::heading, {headingText(m.capturedView(2))}, int(m.capturedLength(1)), {}});
          ++m_i;
          continue;
        }
      }
      if (lead == Lead::ordered && orderedPattern().match(line).hasMatch()) {
        list(AiBlockKind::ordered, orderedPattern(), 2);
      } else if (lead == Lead::unordered && unorderedPattern().match(line).hasMatch()) {
        list(AiBlockKind::unordered, unorderedPattern(), 1);
      } else if (lead == Lead::quote && quotePattern().match(line).hasMatch()) {
        quote();
      } else {
        paragraph();
      }
    }
    return std::move(m_blocks);
  }

 private:
  // Everything up to the next fence line, unchanged; what follows the backquotes is dropped.
  void code() {
    QStringList body;
    ++m_i;
    while (m_i < m_lines.size() && !isFence(m_lines[m_i])) body.append(m_lines[m_i++]);
    ++m_i;  // past the closing fence, or past the end when there is none
    m_blocks.append(AiBlock{AiBlockKind::code, {body.join(u'\n')}, 0, {}});
  }

  void list(AiBlockKind kind, const QRegularExpression& item, int textGroup) {
    AiBlock block{kind, {}, 0, {}};
    while (m_i < m_lines.size()) {
      const QString& line = m_lines[m_i];
      if (const QRegularExpressionMatch m = item.match(line); m.hasMatch()) {
        block.lines.append(m.captured(textGroup));
        block.numbers.append(kind == AiBlockKind::ordered ? m.captured(1).toInt() : 0);
      } else if (AiTextSpace::isBlank(line) || isStart(line)) {
        break;
      } else {
        QString& previous = block.lines.last();
        previous += u'\n';
        previous += AiTextSpace::trimmed(line);
      }
      ++m_i;
    }
    m_blocks.append(std::move(block));
  }

  void quote() {
    QStringList texts;
    while (m_i < m_lines.size()) {
      const QRegularExpressionMatch m = quotePattern().match(m_lines[m_i]);
      if (!m.hasMatch()) break;
      texts.append(m.captured(1));
      ++m_i;
    }
    m_blocks.append(AiBlock{AiBlockKind::quote, {texts.join(u'\n')}, 0, {}});
  }

  void paragraph() {
    QStringList texts{m_lines[m_i++]};
    while (m_i < m_lines.size() && !AiTextSpace::isBlank(m_lines[m_i]) && !isStart(m_lines[m_i]))
      texts.append(m_lines[m_i++]);
    m_blocks.append(AiBlock{AiBlockKind::paragraph, {texts.join(u'\n')}, 0, {}});
  }

  const QStringList m_lines;
  qsizetype m_i = 0;
  QList<AiBlock> m_blocks;
};

}  // namespace

QString aiBlockKindText(AiBlockKind kind) {
  switch (kind) {
    case AiBlockKind::paragraph: return QStringLiteral("AiBlockKind.paragraph");
    case AiBlockKind::heading: return QStringLiteral("AiBlockKind.heading");
    case AiBlockKind::quote: return QStringLiteral("AiBlockKind.quote");
    case AiBlockKind::unordered: return QStringLiteral("AiBlockKind.unordered");
    case AiBlockKind::ordered: return QStringLiteral("AiBlockKind.ordered");
    case AiBlockKind::code: return QStringLiteral("AiBlockKind.code");
  }
  return {};
}

QString normalizeAiText(const QString& text) {
  // Each step looks for its one character first: a streamed reply is normalised again on every delta.
  QString out = text;
  if (out.contains(u'\r')) {
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
  }
  if (out.contains(u'\\')) {
    out.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  }
  static const QRegularExpression tag = spacePattern(uR"(<\s*/?\s*[A-Za-z][^>]*>)");
  if (!out.contains(u'<') || !tag.match(out).hasMatch()) return out;  // entities stay as written too
  return stripTags(std::move(out));
}

QList<AiBlock> parseAiBlocks(const QString& text) { return BlockParser(normalizeAiText(text)).run(); }
