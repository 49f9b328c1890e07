/*
 * Tests parseAiBlocks, which splits text into paragraph, heading, quote, code and list blocks,
 * together with normalizeAiText, which rewrites line breaks and a few HTML tags first, and
 * AiTextSpace, the single whitespace set both of them rely on. Expected blocks are built with
 * small helpers and compared whole with QCOMPARE, which needs AiBlock registered as a metatype and
 * a toString overload for failure messages. The blocks cases also show that normalization runs
 * before block splitting, since tags and carriage returns in the input come out as list items,
 * bold markers and plain line breaks.
 */
#include "ai/ai_rich_text_parser.h"
#include "ai/ai_text_space.h"

#include <QRegularExpression>
#include <QTest>

// Registration lets AiBlock, and QList<AiBlock>, be used as a QTest data column.
Q_DECLARE_METATYPE(AiBlock)

namespace {

// AiBlock is built in field order: kind, lines, level, numbers; a paragraph, quote or code block
// holds its text as one entry, with line breaks inside it.
AiBlock para(const QString& text) { return {AiBlockKind::paragraph, {text}, 0, {}}; }
AiBlock heading(int level, const QString& text) { return {AiBlockKind::heading, {text}, level, {}}; }
AiBlock quote(const QString& text) { return {AiBlockKind::quote, {text}, 0, {}}; }
AiBlock code(const QString& text) { return {AiBlockKind::code, {text}, 0, {}}; }
// Unordered lists carry a zero in numbers for each item, so numbers and lines stay the same
// length.
AiBlock bullets(const QStringList& items) { return {AiBlockKind::unordered, items, 0, QList<int>(items.size(), 0)}; }
// Keeps the numbers exactly as given, because the parser does not renumber items.
AiBlock numbered(const QList<std::pair<int, QString>>& items) {
  AiBlock b{AiBlockKind::ordered, {}, 0, {}};
  for (const auto& [number, text] : items) {
    b.numbers.append(number);
    b.lines.append(text);
  }
  return b;
}

}  // namespace

// QCOMPARE finds this overload to print blocks when a comparison fails; the buffer comes from
// qstrdup, and QTest frees it after printing.
char* toString(const AiBlock& b) {
  QStringList numbers;
  for (int n : b.numbers) numbers.append(QString::number(n));
  const QString text = QStringLiteral("%1 level %2 numbers [%3] lines [%4]")
                           .arg(aiBlockKindText(b.kind))
                           .arg(b.level)
                           .arg(numbers.join(u','), b.lines.join(QStringLiteral("|")));
  return qstrdup(text.toUtf8().constData());
}

class TestAiRichTextParser : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void blocks_data();
  void blocks();
  void normalizer_data();
  void normalizer();
  void spaceSet();
  void spacePatternsAgreeWithTrimming();
};

void TestAiRichTextParser::blocks_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QList<AiBlock>>("expected");

  QTest::newRow("empty") << QString() << QList<AiBlock>{};
  // Lines made only of tabs, ideographic spaces or a byte-order mark count as blank.
  QTest::newRow("blank lines only") << QStringLiteral("\n  \n\t\n\u3000\n\uFEFF\n") << QList<AiBlock>{};
  // Any run of blank lines is a single separator.
  QTest::newRow("blank lines separate, several count once")
      << QStringLiteral("a\n\n\n\nb") << QList<AiBlock>{para("a"), para("b")};
  // Paragraph lines keep their line breaks and indentation.
  QTest::newRow("paragraph lines are not reflowed")
      << QStringLiteral("第一行\n  第二行\n第三行") << QList<AiBlock>{para("第一行\n  第二行\n第三行")};

  // Code fences.
  QTest::newRow("fence with a language, blank line inside")
      << QStringLiteral("```bash\nls -l\n\n  cd /tmp\n```\nafter")
      << QList<AiBlock>{code("ls -l\n\n  cd /tmp"), para("after")};
  // An unclosed fence runs to the end, so heading and list markers inside it are literal text.
  QTest::newRow("unclosed fence takes the rest")
      << QStringLiteral("intro\n```\n# not a heading\n- not an item")
      << QList<AiBlock>{para("intro"), code("# not a heading\n- not an item")};
  // The closing fence may be indented, and any text after its backquotes is dropped.
  QTest::newRow("indented fence, text after the closing backquotes dropped")
      << QStringLiteral("  ```py\nx = 1\n   ```end\ny") << QList<AiBlock>{code("x = 1"), para("y")};
  QTest::newRow("empty fence") << QStringLiteral("```\n```") << QList<AiBlock>{code("")};
  QTest::newRow("fence ends a paragraph") << QStringLiteral("a\n```\nb\n```") << QList<AiBlock>{para("a"), code("b")};
  // Escaped \n and \r\n sequences are turned into real line breaks during normalization, before
  // the fence is found.
  QTest::newRow("escaped line breaks inside code become real ones")
      << QStringLiteral("```\\nline1\\r\\nline2\\n```") << QList<AiBlock>{code("line1\nline2")};

  // Headings.
  QTest::newRow("closing hashes dropped") << QStringLiteral("## 标题 ##") << QList<AiBlock>{heading(2, "标题")};
  // Up to three leading blanks are allowed before the hashes; four make a paragraph, as a later
  // row shows.
  QTest::newRow("levels 1 and 6, up to three blanks before")
      << QStringLiteral("   # one\n###### six  ") << QList<AiBlock>{heading(1, "one"), heading(6, "six")};
  // The trailing run of hashes is cut even when it touches the text ("C#" gives "C"), hashes in
  // the middle are kept, a line of only closing hashes gives an empty heading, and ideographic
  // spaces are trimmed too.
  QTest::newRow("closing hashes and blanks cut, hashes inside kept")
      << QStringLiteral("# C#\n## a # b ##  \n# ###\n### x\u3000#\u3000")
      << QList<AiBlock>{heading(1, "C"), heading(2, "a # b"), heading(1, ""), heading(3, "x")};
  QTest::newRow("no blank after the hashes") << QStringLiteral("#标签") << QList<AiBlock>{para("#标签")};
  QTest::newRow("seven hashes") << QStringLiteral("####### x") << QList<AiBlock>{para("####### x")};
  QTest::newRow("four blanks before") << QStringLiteral("    # x") << QList<AiBlock>{para("    # x")};
  QTest::newRow("a heading interrupts a paragraph and is one line")
      << QStringLiteral("text\n# H\nmore") << QList<AiBlock>{para("text"), heading(1, "H"), para("more")};

  // Lists.
  QTest::newRow("four digits is no item") << QStringLiteral("2024. 年") << QList<AiBlock>{para("2024. 年")};
  // A leading zero still gives 1, ")" works like ".", and repeated numbers are kept as written.
  QTest::newRow("leading zero, bracket, repeated numbers")
      << QStringLiteral("01. a\n7) b\n1. c\n1. d")
      << QList<AiBlock>{numbered({{1, "a"}, {7, "b"}, {1, "c"}, {1, "d"}})};
  QTest::newRow("bold at line start is a paragraph")
      << QStringLiteral("**注意** 这里") << QList<AiBlock>{para("**注意** 这里")};
  // A marker with no blank after it is not an item, so "-e" becomes a continuation line of the
  // previous item.
  QTest::newRow("markers need a blank after them")
      << QStringLiteral("* a\n• b\n+ c\n- d\n-e") << QList<AiBlock>{bullets({"a", "b", "c", "d\n-e"})};
  // Switching from ordered to unordered markers starts a new list block.
  QTest::newRow("ordered then unordered with no blank line")
      << QStringLiteral("1. one\n- dash") << QList<AiBlock>{numbered({{1, "one"}}), bullets({"dash"})};
  // Continuation lines join the item whether or not they are indented, each one trimmed.
  QTest::newRow("indented continuation joins the item trimmed")
      << QStringLiteral("- a\n  more text  \ncontinued\n- b")
      << QList<AiBlock>{bullets({"a\nmore text\ncontinued", "b"})};
  QTest::newRow("blank line ends the list, the indented line is a paragraph")
      << QStringLiteral("- a\n\n  more") << QList<AiBlock>{bullets({"a"}), para("  more")};
  QTest::newRow("a quote ends a list") << QStringLiteral("- a\n> q") << QList<AiBlock>{bullets({"a"}), quote("q")};

  // Quotes.
  QTest::newRow("a lone marker is an empty quote line")
      << QStringLiteral("> a\n>\n>  b") << QList<AiBlock>{quote("a\n\n b")};
  QTest::newRow("an unquoted line starts a paragraph")
      << QStringLiteral("> a\nb") << QList<AiBlock>{quote("a"), para("b")};
  QTest::newRow("an item behind the marker stays quote text")
      << QStringLiteral("> 1. x") << QList<AiBlock>{quote("1. x")};

  // The one whitespace set.
  QTest::newRow("ideographic space after the hash")
      << QStringLiteral("#\u3000标题\u3000") << QList<AiBlock>{heading(1, "标题")};
  QTest::newRow("no-break space after a marker, ideographic continuation")
      << QStringLiteral("-\u00A0项目\n\u3000\u3000续行") << QList<AiBlock>{bullets({"项目\n续行"})};
  QTest::newRow("a line of a byte-order mark separates")
      << QStringLiteral("1.\u2003一\n\uFEFF\n段落") << QList<AiBlock>{numbered({{1, "一"}}), para("段落")};
  // Only ASCII digits start an ordered item.
  QTest::newRow("full-width digits number nothing") << QStringLiteral("１. x") << QList<AiBlock>{para("１. x")};
  // A zero-width space is not whitespace, so the dash has no blank after it and is no marker.
  QTest::newRow("zero-width space is no blank") << QStringLiteral("-\u200Bx") << QList<AiBlock>{para("-\u200Bx")};

  // Normalised first.
  QTest::newRow("carriage returns") << QStringLiteral("a\r\nb\rc") << QList<AiBlock>{para("a\nb\nc")};
  // HTML list items and bold tags are turned into Markdown markers before blocks are split.
  QTest::newRow("list item tags") << QStringLiteral("<ul><li>一</li><li>二</li></ul>")
                                  << QList<AiBlock>{bullets({"一", "二"})};
  QTest::newRow("bold tags") << QStringLiteral("<p><b>x</b> y</p>") << QList<AiBlock>{para("**x** y")};
}

void TestAiRichTextParser::blocks() {
  QFETCH(QString, text);
  QFETCH(QList<AiBlock>, expected);
  QCOMPARE(parseAiBlocks(text), expected);
}

void TestAiRichTextParser::normalizer_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");

  // CRLF, lone CR, escaped \r\n and escaped \n all become one line break.
  QTest::newRow("line breaks of every form")
      << QStringLiteral("a\r\nb\rc\\r\\nd\\ne") << QStringLiteral("a\nb\nc\nd\ne");
  // An escaped \r that is not followed by an escaped \n is left as written.
  QTest::newRow("an escaped carriage return alone stays") << QStringLiteral("a\\rb") << QStringLiteral("a\\rb");
  // Entities are decoded only when the text contains a tag, as the next rows show.
  QTest::newRow("entities stay without a tag")
      << QStringLiteral("A &amp; B &lt;x&gt;&nbsp;") << QStringLiteral("A &amp; B &lt;x&gt;&nbsp;");
  // A "<" followed by a blank or a digit does not start a tag.
  QTest::newRow("comparison signs are no tag") << QStringLiteral("x < 3 && y > 2") << QStringLiteral("x < 3 && y > 2");
  QTest::newRow("blank and digit after the sign") << QStringLiteral("< 3 >") << QStringLiteral("< 3 >");
  // &amp; is decoded last, so "&amp;lt;" becomes "&lt;" rather than "<"; &nbsp; becomes a blank,
  // and the closing p becomes a line break.
  QTest::newRow("entities decoded once, ampersand last")
      << QStringLiteral("<p>x &amp;lt; y&nbsp;&gt;</p>") << QStringLiteral("x &lt; y >\n");
  QTest::newRow("bold tags in any case") << QStringLiteral("<b>x</b> <STRONG>y</Strong>")
                                         << QStringLiteral("**x** **y**");
  // Line break tags may have blanks and a closing slash, in any case.
  QTest::newRow("line break tags") << QStringLiteral("a<br>b<BR/>c< br / >d") << QStringLiteral("a\nb\nc\nd");
  // Closing div, heading and p tags become line breaks, even with a blank before the name.
  QTest::newRow("closing block tags") << QStringLiteral("<div>a</div><h2>t</H2><p>p</ p>")
                                      << QStringLiteral("a\nt\np\n");
  // An opening li becomes "- " whatever its attributes, and the closing tag becomes a line break.
  QTest::newRow("list items, with attributes")
      << QStringLiteral("<li>a</li><li class=\"x\">b</li>") << QStringLiteral("- a\n- b\n");
  // Tag names that only begin with li, such as link or list, are dropped like any other tag.
  QTest::newRow("tags that only begin with li are dropped")
      << QStringLiteral("<link rel=\"x\"><list>a") << QStringLiteral("a");
  // Other tags are removed along with everything between their angle brackets, while the text
  // between tags is kept; "< y >" goes too, because a letter follows the "<".
  QTest::newRow("other tags dropped with what they hold between the signs")
      << QStringLiteral("a <img src=\"file:///etc/passwd\"> b <a href=\"https://x\">c</a> < y >z")
      << QStringLiteral("a  b c z");
  // A tag may span a line break and is still removed whole.
  QTest::newRow("a tag spanning lines") << QStringLiteral("a<span\nclass=x>b") << QStringLiteral("ab");
}

void TestAiRichTextParser::normalizer() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QCOMPARE(normalizeAiText(text), expected);
}

// Checks the whitespace set code unit by code unit: the listed spaces, including the byte-order
// mark, are in it, while NEL, the zero-width characters and the word joiner are not.
void TestAiRichTextParser::spaceSet() {
  const QList<char16_t> spaces{0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0xA0,   0x1680, 0x2000,
                               0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  const QList<char16_t> others{u'a', u'0', 0x85, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0x3001, 0xFFFF, 0x1F};
  for (char16_t c : spaces) QVERIFY2(AiTextSpace::isSpace(c), qPrintable(QString::number(c, 16)));
  for (char16_t c : others) QVERIFY2(!AiTextSpace::isSpace(c), qPrintable(QString::number(c, 16)));

  // trimmed and leftTrimmed cut with the same set from both ends or the left only, and return
  // views, hence toString.
  QCOMPARE(AiTextSpace::trimmed(u"\uFEFF\u3000 a b\u00A0\t").toString(), QStringLiteral("a b"));
  QCOMPARE(AiTextSpace::leftTrimmed(u"\u2028 a ").toString(), QStringLiteral("a "));
  // isBlank is true only when every code unit is in the set, so a zero-width space alone is not
  // blank.
  QVERIFY(AiTextSpace::isBlank(u"\u3000\uFEFF\u202F"));
  QVERIFY(!AiTextSpace::isBlank(u"\u200B"));
}

// "\s" in the patterns is the same set as the trimming: every code unit either matches the class and
// is trimmed, or neither.
void TestAiRichTextParser::spacePatternsAgreeWithTrimming() {
  // pattern rewrites \s into the explicit class; the anchors make the expression match exactly one
  // code unit.
  const QRegularExpression space(QStringLiteral("^") + AiTextSpace::pattern(u"\\s") + QStringLiteral("$"));
  QVERIFY2(space.isValid(), qPrintable(space.errorString()));
  // Walks the whole Basic Multilingual Plane, skipping surrogate code units, which cannot stand
  // alone in a QString.
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;  // lone surrogates
    const QString one{QChar(char16_t(c))};
    if (space.match(one).hasMatch() != AiTextSpace::isSpace(char16_t(c)))
      QFAIL(qPrintable(QStringLiteral("U+%1").arg(unsigned(c), 4, 16, QLatin1Char('0'))));
  }
  // Only an unescaped \s is rewritten; \d and an escaped backslash followed by s are left alone.
  QCOMPARE(AiTextSpace::pattern(u"a\\s+\\d\\\\s"),
           QStringLiteral("a") + AiTextSpace::patternClass() + QStringLiteral("+\\d\\\\s"));
}

// Builds a main with no application object, since these tests need neither events nor a GUI.
QTEST_APPLESS_MAIN(TestAiRichTextParser)
#include "test_ai_rich_text_parser.moc"
