/*
 * Tests AiRichText, which turns a reply's markdown-like text into a column of read-only QTextEdit
 * views. Paragraphs, headings, lists and quotes share one view, and each fenced code block gets
 * its own. The checks cover the inline span parser on its own, the blocks and character formats of
 * a full sample reply, tags and links that stay inert text, and rendering by growing prefixes that
 * must match rendering the whole text. They also cover reuse of views and selections while text
 * streams in, and the heights and positions of the stacked views. The helpers `runs` and `runOf`
 * read each document's fragments back, and `dump` compares two renderings through
 * `rich_text_dump`.
 */
#include "ui/assistant/ai_rich_text.h"
#include "ui/assistant/ai_text_view.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include "support/rich_text_dump.h"

#include <QApplication>
#include <QLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

// Registers Span with the meta-type system, so the data columns and QFETCH can carry lists of
// Span.
Q_DECLARE_METATYPE(AiRichText::Span)

char* toString(const AiRichText::Span& span) {
  static const char* const kinds[] = {"plain", "bold", "code", "link"};
  return qstrdup(QStringLiteral("%1(%2)").arg(kinds[int(span.kind)], span.text).toUtf8().constData());
}

namespace {

using Kind = AiRichText::SpanKind;

// Wraps `views()`, so each check names the views in the order they are stacked.
QList<QTextEdit*> views(const AiRichText& text) { return text.views(); }

// One fragment of a document with its own character format. `mono` is true when the first font
// family differs from the theme's first family. `px` reads the pixel size, which is 0 when no size
// is set.
struct Run {
  QString text;
  QTextCharFormat format;
  bool mono() const { return format.fontFamilies().toStringList().value(0) != AppTheme::fontFamilies().value(0); }
  int px() const { return format.property(QTextFormat::FontPixelSize).toInt(); }
  QRgb colour() const { return format.foreground().color().rgba(); }
};

// Walks every block and, inside each block, every fragment in document order.
QList<Run> runs(const QTextDocument* doc) {
  QList<Run> out;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) out.append({it.fragment().text(), it.fragment().charFormat()});
  return out;
}

// The run that holds the text: runs of one format are merged.
const Run* runOf(const QList<Run>& runs, const QString& text) {
  for (const Run& r : runs)
    if (r.text.contains(text)) return &r;
  // Returns the first run that contains the text, or nullptr when none does, so callers check the
  // result before they use it.
  return nullptr;
}

// Gives one string for a whole rendering, so a streamed result and a whole one compare in a single
// QCOMPARE.
QString dump(const AiRichText& text) { return rich_text_dump::of(views(text)); }

// The sample reply holds an h2 with closing hashes and a paragraph with bold, code and a link. It
// also has a single line break, a numbered item with a continuation line, a "2)" item, a bullet
// and a quote with an empty line. After those come a fenced code block with a blank line and
// literal `**`, then an h3 and a last paragraph, which the checks below expect as three views.
const QString kReply = QStringLiteral(
    "## 排查结果 ##\n"
    "节点 **web-1** 的 `nginx` 进程占用过高，见 [监控](https://panel/x)。\n"
    "第二行\n"
    "\n"
    "1. 查看日志\n"
    "   继续说明\n"
    "2) 重启服务\n"
    "- 备注\n"
    "> 引用一\n"
    ">\n"
    "> 引用二\n"
    "```bash\n"
    "journalctl -u nginx --since \"10 min ago\" | tail -n 200 | grep -i error\n"
    "\n"
    "systemctl restart nginx && echo **done**\n"
    "```\n"
    "### 结论\n"
    "完成。");

}  // namespace

class TestAiRichText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The theme is applied once, so the fonts, sizes and colours read back from the documents can be
  // compared with the AppTheme and AppColors values.
  void initTestCase() { buildAppTheme().apply(*qApp); }
  void inlineSpans_data();
  void inlineSpans();
  void rendersBlocksWithTheirFormats();
  void markupStaysText();
  void streamedRendersLikeWhole_data();
  void streamedRendersLikeWhole();
  void streamingKeepsViewsAndSelections();
  void column();
};

// Each row pairs an input with the exact span list the parser must return, including the plain
// text between the marked spans.
void TestAiRichText::inlineSpans_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QList<AiRichText::Span>>("expected");
  using S = AiRichText::Span;
  QTest::newRow("empty") << QString() << QList<S>{};
  QTest::newRow("plain") << QStringLiteral("普通文字") << QList<S>{{Kind::plain, "普通文字"}};
  QTest::newRow("bold of both kinds, inside a word")
      << QStringLiteral("a**b**c __d__")
      << QList<S>{{Kind::plain, "a"}, {Kind::bold, "b"}, {Kind::plain, "c "}, {Kind::bold, "d"}};
  QTest::newRow("code") << QStringLiteral("运行 `ls -l` 即可")
                        << QList<S>{{Kind::plain, "运行 "}, {Kind::code, "ls -l"}, {Kind::plain, " 即可"}};
  // The link keeps only its text and drops the target. The target ends at the first ')', so the
  // ')' left over from "(b))" stays in the plain text that follows.
  QTest::newRow("link text only") << QStringLiteral("见[文档](https://e.com/a_(b)) 后")
                                  << QList<S>{{Kind::plain, "见"}, {Kind::link, "文档"}, {Kind::plain, ") 后"}};
  // The first two backquotes pair up, and the third has no partner, so it stays plain.
  QTest::newRow("third backquote stays") << QStringLiteral("`foo`bar`")
                                         << QList<S>{{Kind::code, "foo"}, {Kind::plain, "bar`"}};
  // Once bold opens, the backquotes inside it are literal, so no span is nested in another.
  QTest::newRow("no nesting") << QStringLiteral("**a `b` c**") << QList<S>{{Kind::bold, "a `b` c"}};
  // The backquote starts before the asterisks, so the whole `**x**` becomes code text.
  QTest::newRow("leftmost match wins") << QStringLiteral("`**x**`") << QList<S>{{Kind::code, "**x**"}};
  // Single `*` and `_` are not emphasis. A `**` or `[x](y` without its closing part stays as
  // typed.
  QTest::newRow("emphasis and open markers stay")
      << QStringLiteral("*em* _u_ **open [x](y") << QList<S>{{Kind::plain, "*em* _u_ **open [x](y"}};
  // Four asterisks leave no text between the markers, so no bold span is made.
  QTest::newRow("four asterisks") << QStringLiteral("****") << QList<S>{{Kind::plain, "****"}};
  QTest::newRow("bold does not cross a line") << QStringLiteral("**a\nb**") << QList<S>{{Kind::plain, "**a\nb**"}};
}

void TestAiRichText::inlineSpans() {
  QFETCH(QString, text);
  QFETCH(QList<AiRichText::Span>, expected);
  // The whole span list is compared at once, and `toString` above prints both lists when they
  // differ.
  QCOMPARE(AiRichText::inlineSpans(text), expected);
}

// Returns the text of each block of a view, one entry per block.
QStringList blockTexts(const QTextEdit* view) {
  QStringList out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) out.append(b.text());
  return out;
}

// Returns the block format of each block of a view, in the same order as `blockTexts`.
QList<QTextBlockFormat> blockFormats(const QTextEdit* view) {
  QList<QTextBlockFormat> out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) out.append(b.blockFormat());
  return out;
}

void TestAiRichText::rendersBlocksWithTheirFormats() {
  // In the expected texts the markers are gone, and a single newline inside a block becomes U+2028
  // instead of a new block. "2)" is shown as "2.", "-" becomes a bullet, and each marker is
  // followed by a tab. Inside the code view the blank line stays as an empty block of its own.
  AiRichText text(kReply);
  // The blocks before the code share one view, the code has its own, then the rest.
  const QList<QTextEdit*> v = views(text);
  QCOMPARE(v.size(), 3);
  QCOMPARE(blockTexts(v[0]), (QStringList{QStringLiteral("排查结果"),
                                          QStringLiteral("节点 web-1 的 nginx 进程占用过高，见 监控。\u2028第二行"),
                                          QStringLiteral("1.\t查看日志\u2028继续说明"), QStringLiteral("2.\t重启服务"),
                                          QStringLiteral("•\t备注"), QStringLiteral("引用一\u2028\u2028引用二")}));
  QCOMPARE(blockTexts(v[1]),
           (QStringList{QStringLiteral("journalctl -u nginx --since \"10 min ago\" | tail -n 200 | grep -i error"),
                        QString(), QStringLiteral("systemctl restart nginx && echo **done**")}));
  QCOMPARE(blockTexts(v[2]), (QStringList{QStringLiteral("结论"), QStringLiteral("完成。")}));
  // Every view is read-only and can be selected by mouse and keyboard only. No fragment carries an
  // anchor, an href or an image.
  for (QTextEdit* view : v) {
    QVERIFY(view->isReadOnly());
    QCOMPARE(view->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (const Run& r : runs(view->document())) {
      QVERIFY2(!r.format.isAnchor() && r.format.anchorHref().isEmpty(), qPrintable(r.text));
      QVERIFY2(!r.format.isImageFormat(), qPrintable(r.text));
    }
  }

  // One gap above each block but the first; list items closer together.
  const QList<QTextBlockFormat> f = blockFormats(v[0]);
  // Gaps restart in each view: the first block of v[0] and the first block of v[2] have no top
  // margin.
  QCOMPARE(f[0].topMargin(), 0.0);
  for (int i : {1, 2, 4, 5}) QCOMPARE(f[i].topMargin(), double(AiRichText::blockGap));
  // Block 3 is the second list item, so it gets a positive gap smaller than blockGap and sits
  // closer to the item above.
  QVERIFY(f[3].topMargin() > 0 && f[3].topMargin() < AiRichText::blockGap);
  QCOMPARE(blockFormats(v[2])[0].topMargin(), 0.0);
  for (const QTextBlockFormat& b : f) QCOMPARE(b.lineHeight(), 150.0);

  const Run* h2 = runOf(runs(v[0]->document()), "排查结果");
  QVERIFY(h2);
  // An h2 is 17 px and an h3 is 16 px, both at weight 600, and the paragraph under the h3 is back
  // to weight 400.
  QCOMPARE(h2->format.fontWeight(), 600);
  QCOMPARE(h2->px(), 17);
  const Run* h3 = runOf(runs(v[2]->document()), "结论");
  QVERIFY(h3);
  QCOMPARE(h3->format.fontWeight(), 600);
  QCOMPARE(h3->px(), 16);
  QCOMPARE(runOf(runs(v[2]->document()), "完成")->format.fontWeight(), 400);

  // In the paragraph, bold changes only the weight and code switches to the monospace family on
  // the fill background. A link looks like the text around it: the same weight, not monospace, and
  // the same onSurface colour.
  const QList<Run> body = runs(v[0]->document());
  const Run* lead = runOf(body, "节点 ");
  const Run* bold = runOf(body, "web-1");
  const Run* code = runOf(body, "nginx");
  const Run* link = runOf(body, "监控");
  QVERIFY(lead && bold && code && link);
  QCOMPARE(lead->format.fontWeight(), 400);
  QCOMPARE(lead->px(), AppTheme::bodyPx);
  QCOMPARE(lead->colour(), AppColors::onSurface);
  QCOMPARE(bold->format.fontWeight(), 600);
  QVERIFY(!bold->mono());
  QVERIFY(code->mono());
  QCOMPARE(code->format.background().color().rgba(), AppColors::fill);
  QCOMPARE(link->format.fontWeight(), 400);
  QVERIFY(!link->mono());
  QCOMPARE(link->colour(), AppColors::onSurface);

  // Markers in grey in a fixed column (a hanging indent), the item's text beside them.
  QCOMPARE(runOf(body, "2.\t")->colour(), AppColors::secondaryText);
  QCOMPARE(runOf(body, "•\t")->colour(), AppColors::secondaryText);
  QCOMPARE(runOf(body, "重启服务")->colour(), AppColors::onSurface);
  // Blocks 2 to 4 are the list items. They share one left margin, a negative first-line indent of
  // the same size and a first tab stop at that margin. The marker therefore hangs in the margin
  // and the tab puts the item's text at one column.
  for (int i : {2, 3, 4}) {
    QVERIFY(f[i].leftMargin() > 0);
    QCOMPARE(f[i].leftMargin(), f[2].leftMargin());
    QCOMPARE(f[i].textIndent(), -f[i].leftMargin());
    QCOMPARE(f[i].tabPositions().value(0).position, f[i].leftMargin());
  }

  // The quote in grey, indented.
  QCOMPARE(runOf(body, "引用一")->colour(), AppColors::secondaryText);
  // The quote is indented without a hanging first line.
  QVERIFY(f[5].leftMargin() > 0);
  QCOMPARE(f[5].textIndent(), 0.0);

  // The code view does not wrap, and all its text is monospace at one pixel under the body size.
  QCOMPARE(v[1]->lineWrapMode(), QTextEdit::NoWrap);
  for (const Run& r : runs(v[1]->document())) {
    QVERIFY(r.mono());
    QCOMPARE(r.px(), AppTheme::bodyPx - 1);
  }
  QVERIFY(runOf(runs(v[1]->document()), "**done**"));  // no inline spans in code
  QCOMPARE(v[0]->lineWrapMode(), QTextEdit::WidgetWidth);
  QCOMPARE(v[2]->lineWrapMode(), QTextEdit::WidgetWidth);
}

// Tags and entities become text, links and images stay inert text: no HTML parser sees the reply.
void TestAiRichText::markupStaysText() {
  // The input holds a literal `<b>` tag, escaped tags, an image link to a local file and a link
  // with a script target.
  AiRichText text(
      QStringLiteral("<b>粗</b> &lt;img src=\"x.png\"&gt; &lt;a href=\"https://y\"&gt;z&lt;/a&gt;\n"
                     "![图](file:///etc/passwd) [点此](javascript:alert(1))"));
  const QList<QTextEdit*> v = views(text);
  QCOMPARE(v.size(), 1);
  QTextDocument* doc = v[0]->document();
  // `<b>粗</b>` shows only its text, in bold (checked below). The entities become the characters
  // `<` and `>` and stay visible as typed. The image syntax leaves "!" and its text. The link ends
  // at its first ')', so one ')' stays behind.
  QCOMPARE(doc->toPlainText(), QStringLiteral("粗 <img src=\"x.png\"> <a href=\"https://y\">z</a>\n!图 点此)"));
  QCOMPARE(runOf(runs(doc), "粗")->format.fontWeight(), 600);
  for (const Run& r : runs(doc)) {
    QVERIFY(!r.format.isAnchor());
    QVERIFY(!r.format.isImageFormat());
  }
  // Links must not be clickable either, so the mouse-link flag is off.
  QVERIFY(!(v[0]->textInteractionFlags() & Qt::LinksAccessibleByMouse));
}

void TestAiRichText::streamedRendersLikeWhole_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("step");
  // The whole sample is fed in steps of 1, 3, 7 and 40 characters, so block boundaries fall at
  // many different points.
  for (int step : {1, 3, 7, 40}) QTest::addRow("reply, %d at a time", step) << kReply << step;
  // Each delta can turn the block before it into another kind: "`" a paragraph, "```" code; "1" a
  // paragraph, "1. " an item; "#" a paragraph, "# " a heading; ">" a quote.
  QTest::addRow("kinds changing under the stream")
      << QStringLiteral("a\n`x`\n```\ncode **1**\n```\n1. b\n#c\n# d\n> e\n- f") << 1;
  // A block rebuilt under an empty one keeps the empty one's format.
  QTest::addRow("after an empty quote") << QStringLiteral(">\n**bold**") << 1;
  // Each of these rows starts with an empty heading, item or quote that the next characters may
  // rebuild.
  QTest::addRow("after an empty heading") << QStringLiteral("## \n**bold**") << 1;
  QTest::addRow("after an empty item") << QStringLiteral("- \n**bold**") << 1;
}

void TestAiRichText::streamedRendersLikeWhole() {
  QFETCH(QString, text);
  QFETCH(int, step);
  AiRichText streamed;
  // The last pass uses `qMin`, so the full text is always the final call. With 10 characters and a
  // step of 3, the prefixes are 3, 6, 9 and 10 characters long.
  for (qsizetype n = step; n < text.size() + step; n += step) streamed.setText(text.first(qMin(n, text.size())));
  const AiRichText whole(text);
  QCOMPARE(dump(streamed), dump(whole));
  // `findChildren` counts every QTextEdit still parented to the widget, so a view that was
  // replaced but not removed would show up here.
  QCOMPARE(streamed.findChildren<QTextEdit*>().size(), views(whole).size());  // no view left behind

  // Another reply in its place, then none.
  streamed.setText(QStringLiteral("```\n新的\n```"));
  QCOMPARE(dump(streamed), dump(AiRichText(QStringLiteral("```\n新的\n```"))));
  // Empty text leaves neither listed views nor child QTextEdits.
  streamed.setText({});
  QVERIFY(views(streamed).isEmpty());
  QVERIFY(streamed.findChildren<QTextEdit*>().isEmpty());
}

void TestAiRichText::streamingKeepsViewsAndSelections() {
  // Puts a selection from `from` to `to` into the view's cursor, with the anchor at `from`.
  const auto select = [](QTextEdit* view, int from, int to) {
    QTextCursor c(view->document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
  };
  AiRichText text(QStringLiteral("第一段\n\n第二"));
  const QList<QTextEdit*> before = views(text);
  QCOMPARE(before.size(), 1);
  // In the document "第一段" then "第二", position 3 is the block separator, so the range 1 to 6 spans
  // both blocks. `selectedText` shows that separator as U+2029.
  select(before[0], 1, 6);  // from the first paragraph into the one that grows
  const QString selected = QStringLiteral("一段\u2029第二");
  QCOMPARE(before[0]->textCursor().selectedText(), selected);

  text.setText(QStringLiteral("第一段\n\n第二段继续"));
  QCOMPARE(views(text), before);  // the same view, updated in place
  // The blank line between the paragraphs is not kept as text: the plain text joins the two blocks
  // with one newline.
  QCOMPARE(before[0]->document()->toPlainText(), QStringLiteral("第一段\n第二段继续"));
  QCOMPARE(before[0]->textCursor().selectedText(), selected);

  // A fence that is still open already gets its own view, and the next prefix extends that view
  // instead of making another.
  text.setText(QStringLiteral("第一段\n\n第二段继续\n```\nls"));
  text.setText(QStringLiteral("第一段\n\n第二段继续\n```\nls -l\npwd"));
  QList<QTextEdit*> after = views(text);
  QCOMPARE(after.size(), 2);
  QCOMPARE(after[0], before[0]);
  QCOMPARE(before[0]->textCursor().selectedText(), selected);
  select(after[1], 0, 5);
  // The closing fence and a trailing newline keep both views and both selections.
  text.setText(QStringLiteral("第一段\n\n第二段继续\n```\nls -l\npwd\ncd /\n```\n"));
  QCOMPARE(views(text), after);
  QCOMPARE(after[1]->document()->toPlainText(), QStringLiteral("ls -l\npwd\ncd /"));
  QCOMPARE(after[1]->textCursor().selectedText(), QStringLiteral("ls -l"));
  QCOMPARE(before[0]->textCursor().selectedText(), selected);

  // A shorter text keeps the selection where it still reaches.
  text.setText(QStringLiteral("第一段\n\n第"));
  QCOMPARE(views(text), before);
  QCOMPARE(before[0]->textCursor().selectedText(), QStringLiteral("一段\u2029第"));
}

// One even gap between blocks, none around them; each block as tall as its text at the width given.
void TestAiRichText::column() {
  // With no text there are no views and the height is 0 at any width.
  AiRichText empty;
  QVERIFY(views(empty).isEmpty());
  QCOMPARE(empty.heightAt(300), 0);

  // A short paragraph and a 300-character one share the first view, and 200 unbroken characters of
  // code get the second.
  AiRichText text(QStringLiteral("短\n\n") + QString(300, u'长') + QStringLiteral("\n```\n") + QString(200, u'x') +
                  QStringLiteral("\n```"));
  const QList<QTextEdit*> v = views(text);
  QCOMPARE(v.size(), 2);
  auto* wraps = static_cast<AiTextView*>(v[0]);
  auto* code = static_cast<AiTextView*>(v[1]);
  QVERIFY(wraps->heightAt(200) > wraps->heightAt(700));  // text wraps
  // At 300 px the code line is wider than the view, so `heightAt` adds the horizontal scroll bar's
  // height. At 5000 px no bar is needed.
  QCOMPARE(code->heightAt(5000) + code->horizontalScrollBar()->sizeHint().height(), code->heightAt(300));
  QCOMPARE(code->document()->begin().layout()->lineCount(), 1);  // code scrolls instead of wrapping

  const int width = 400;
  // `heightAt` on the whole text gives the total column height. After resizing to it, the views
  // are stacked with one blockGap between them, and the last view ends exactly at that height.
  const int height = text.heightAt(width);
  text.resize(width, height);
  text.show();
  QCOMPARE(v[0]->y(), 0);
  QCOMPARE(v[1]->y(), v[0]->geometry().bottom() + 1 + AiRichText::blockGap);
  QCOMPARE(v[1]->geometry().bottom() + 1, height);
  for (QTextEdit* view : v) {
    QCOMPARE(view->width(), width);
    QCOMPARE(view->height(), static_cast<AiTextView*>(view)->heightAt(width));
  }
  // Laid out where it is shown: the wrapped text's document is as wide as its view.
  QCOMPARE(v[0]->document()->textWidth(), qreal(width));

  // A short reply asks for little width, a long one for more than a bubble has.
  QVERIFY(AiRichText(QStringLiteral("好的")).naturalWidth() < 100);
  QVERIFY(AiRichText(QString(400, u'字')).naturalWidth() > 1000);
  // The widest line unwrapped, whatever width a view inside its bubble has before it is shown: one line
  // at that width, more at any less.
  for (const QString& line : {QStringLiteral("please give me a short summary of all my nodes today"),
                              QStringLiteral("昨天哪台机器负载最高？")}) {
    QWidget bubble;
    // A view made inside a bubble that has never been shown still reports a natural width at which
    // its line just fits. Giving it 16 px less forces a second line.
    auto* view = new AiTextView(AiTextView::Wrap::anywhere, &bubble);
    view->setPlainText(line);
    const int natural = view->naturalWidth();
    const int oneLine = view->heightAt(2000);
    QCOMPARE(view->heightAt(natural), oneLine);
    QVERIFY2(view->heightAt(natural - 16) > oneLine, qPrintable(line));
  }
}

// QTEST_MAIN makes the QApplication, and `initTestCase` needs it to apply the theme.
QTEST_MAIN(TestAiRichText)
#include "test_ai_rich_text.moc"
