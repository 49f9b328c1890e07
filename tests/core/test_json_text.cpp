/*
 * Checks JsonText. parseObject turns bytes into a boost::json object and replaces each lone UTF-16
 * surrogate escape with U+FFFD instead of refusing the document, while bytes that are not JSON or
 * not UTF-8 still give nothing. The file also checks the nesting-depth limit of parse and the
 * round trip between QString and JSON strings.
 */
#include "core/json_text.h"

#include <QTest>

class JsonTextTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // expected: the "n" member's text, or "-" when the bytes give no document.
  void parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray(R"({"n":"node"})") << QStringLiteral("node");
    QTest::newRow("a pair stays a pair") << QByteArray(R"({"n":"\ud83d\ude00"})") << QString::fromUtf8("😀");
    QTest::newRow("leading half at the end")
        << QByteArray(R"({"n":"node-\ud83d"})") << QStringView(u"node-\uFFFD").toString();
    QTest::newRow("leading half before text") << QByteArray(R"({"n":"\uD83Dx"})") << QStringView(u"\uFFFDx").toString();
    QTest::newRow("leading half before another escape")
        << QByteArray(R"({"n":"\ud83d\u0041"})") << QStringView(u"\uFFFDA").toString();
    // The first high half has no low half after it and becomes U+FFFD; the second pairs with the
    // low half that follows.
    QTest::newRow("two leading halves, then a pair")
        << QByteArray(R"({"n":"\ud83d\ud83d\ude00"})") << QString::fromUtf8("\xEF\xBF\xBD😀");
    QTest::newRow("trailing half alone") << QByteArray(R"({"n":"\ude00!"})") << QStringView(u"\uFFFD!").toString();
    // Lone halves in member names are replaced as well, so the document still parses.
    QTest::newRow("in a member name too") << QByteArray(R"({"\ud83d":1,"n":"k"})") << QStringLiteral("k");
    // The escaped backslash makes the rest plain text, so nothing is replaced.
    QTest::newRow("an escaped backslash is no escape") << QByteArray(R"({"n":"\\ud83d"})") << QStringLiteral("\\ud83d");
    // The missing closing brace is still a parse failure; replacing lone halves does not rescue
    // any other error.
    QTest::newRow("not JSON stays nothing") << QByteArray(R"({"n":"\ud83d")") << QStringLiteral("-");
    QTest::newRow("malformed UTF-8 stays nothing") << QByteArray("{\"n\":\"\xff\"}") << QStringLiteral("-");
  }
  void parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const std::optional<boost::json::object> object = JsonText::parseObject(bytes);
    QString got = QStringLiteral("-");
    if (object) {
      const boost::json::value* n = object->if_contains("n");
      QVERIFY(n && n->is_string());
      got = JsonText::toQString(n->get_string());
    }
    QCOMPARE(got, expected);
  }

  // Five nested arrays pass a limit of 5 and fail a limit of 4, so the limit counts levels and
  // includes the outermost one.
  void depthLimit() {
    const QByteArray nested = QByteArray(5, '[') + QByteArray(5, ']');
    QVERIFY(JsonText::parse(nested, 5));
    QVERIFY(!JsonText::parse(nested, 4));
  }

  void textsRoundTrip() {
    const QString text = QString::fromUtf8("面板 \"q\" 😀");
    QCOMPARE(JsonText::toQString(JsonText::fromQString(text)), text);
    // An empty optional becomes JSON null.
    QVERIFY(JsonText::fromOptional(std::nullopt).is_null());
  }
};

QTEST_GUILESS_MAIN(JsonTextTest)
#include "test_json_text.moc"
