/*
 * Tests PanelEndpoint, which turns typed panel addresses into URLs and builds request addresses
 * from them. parse trims and normalizes the typed text into a QUrl, or refuses it. http and
 * websocket join a base URL, a path and ordered query parameters. display renders a short text,
 * join merges two path strings, and encodeComponent and segment percent-encode single components.
 * Each slot pair is data-driven: the _data slot declares columns and rows, and the matching slot
 * fetches each row and compares. Several tests feed an encoded result back through http to prove
 * that the wire form keeps it intact.
 */
#include "core/panel_endpoint.h"
#include "core/panel_error.h"

#include <QTest>

// Registers QueryParameters as a metatype so it can serve as a QTest column type;
// addColumn<QueryParameters> needs this.
Q_DECLARE_METATYPE(QueryParameters)

class TestPanelEndpoint : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void parse_data();
  void parse();
  void http_data();
  void http();
  void websocket_data();
  void websocket();
  void display_data();
  void display();
  void join_data();
  void join();
  void encodeComponent_data();
  void encodeComponent();
  void segment_data();
  void segment();
};

void TestPanelEndpoint::parse_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");  // empty: nothing
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("blanks") << "   \t "
                          << "";
  // Text without a scheme gets https prepended before it is checked.
  QTest::newRow("bare host") << "example.com"
                             << "https://example.com";
  // Surrounding blanks are trimmed and a trailing slash is dropped, so this row ends the same as
  // the bare host.
  QTest::newRow("bare host, blanks and slash") << "  example.com/  "
                                               << "https://example.com";
  QTest::newRow("bare host and port") << "192.168.1.2:8080"
                                      << "https://192.168.1.2:8080";
  // A scheme other than http or https is refused rather than rewritten.
  QTest::newRow("ftp") << "ftp://example.com"
                       << "";
  QTest::newRow("scheme only") << "http://"
                               << "";
  QTest::newRow("blank in host") << "https://exa mple.com"
                                 << "";
  QTest::newRow("bad port") << "http://example.com:abc"
                            << "";
  // 65536 lies past the 16-bit port range, so the whole address is refused.
  QTest::newRow("port out of range") << "http://example.com:65536"
                                     << "";
  QTest::newRow("unclosed IPv6") << "https://[::1"
                                 << "";
  QTest::newRow("written-out 443, slashes, query, fragment") << "HTTPS://Example.COM:443/panel///?q=1#top"
                                                             << "https://example.com/panel";
  QTest::newRow("written-out 80") << "http://h:80/"
                                  << "http://h";
  QTest::newRow("other port kept") << "https://h:8443"
                                   << "https://h:8443";
  // Default ports are dropped per scheme: 443 goes only with https and 80 only with http, so 443
  // on http stays.
  QTest::newRow("443 on http kept") << "http://h:443"
                                    << "http://h:443";
  QTest::newRow("user information dropped") << "https://user:pw@h/x"
                                            << "https://h/x";
  // "//a//b//" becomes "/a//b": the doubled leading slash is reduced to one, trailing slashes go,
  // and inner doubled slashes stay.
  QTest::newRow("inner slashes kept") << "https://h//a//b//"
                                      << "https://h/a//b";
  QTest::newRow("IPv6") << "https://[::1]:8443/p"
                        << "https://[::1]:8443/p";
  // A bare host with a path still gets https, and the blank appears as %20 in the fully encoded
  // form.
  QTest::newRow("blank in path") << "h/my panel"
                                 << "https://h/my%20panel";
}

void TestPanelEndpoint::parse() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  const std::optional<QUrl> url = PanelEndpoint::parse(text);
  // An empty expected value means parse must return nullopt; the failure text prints whatever URL
  // was wrongly produced.
  if (expected.isEmpty()) {
    QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
    return;
  }
  QVERIFY(url);
  // FullyEncoded output is compared so that rows can spell out escapes such as %20 exactly.
  QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
}

void TestPanelEndpoint::http_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QueryParameters>("query");
  QTest::addColumn<QString>("expected");
  const QueryParameters none;
  QTest::newRow("plain") << "https://h/p"
                         << "x" << none << "https://h/p/x";
  QTest::newRow("leading slash") << "https://h/p"
                                 << "/x" << none << "https://h/p/x";
  QTest::newRow("both slashes") << "https://h/p"
                                << "//x//" << none << "https://h/p/x";
  QTest::newRow("empty path") << "https://h/p"
                              << "" << none << "https://h/p";
  QTest::newRow("two empty parts") << "https://h"
                                   << "" << none << "https://h/";
  QTest::newRow("no base path") << "http://127.0.0.1:8080"
                                << "api/v1/x/" << none << "http://127.0.0.1:8080/api/v1/x";
  QTest::newRow("empty query adds nothing") << "https://h"
                                            << "x" << QueryParameters{} << "https://h/x";
  // Parameters keep the order given, b before a, rather than being sorted.
  QTest::newRow("query in order") << "https://h"
                                  << "x" << QueryParameters{{"b", "2"}, {"a", "1"}} << "https://h/x?b=2&a=1";
  // Each query delimiter and blank in a value is percent-encoded, including + as %2B, so the value
  // stays one parameter that decodes back unchanged.
  QTest::newRow("query delimiters survive")
      << "https://h"
      << "x" << QueryParameters{{"cursor", "a+b & c=d #e/f"}} << "https://h/x?cursor=a%2Bb%20%26%20c%3Dd%20%23e%2Ff";
  // Keys are encoded the same way as values, and non-ASCII text appears as its UTF-8 bytes.
  QTest::newRow("query key encoded") << "https://h"
                                     << "x" << QueryParameters{{"k y", "中"}} << "https://h/x?k%20y=%E4%B8%AD";
  // An escape already present in the path, %2F, is kept as is: it is neither decoded into a
  // separator nor encoded twice.
  QTest::newRow("encoded segment kept") << "https://h/p"
                                        << "files/a%2Fb/list" << none << "https://h/p/files/a%2Fb/list";
  // The blank, ? and # inside the path are encoded so they cannot start a query or fragment, while
  // the / stays a separator.
  QTest::newRow("characters a path cannot hold") << "https://h"
                                                 << "a b/c?d#e" << none << "https://h/a%20b/c%3Fd%23e";
  // A % not followed by two hex digits becomes %25, while the valid escape %2F in the same path is
  // kept.
  QTest::newRow("lone percent") << "https://h"
                                << "100%/a%2Fb" << none << "https://h/100%25/a%2Fb";
  QTest::newRow("non-ASCII segment") << "https://h"
                                     << "节点" << none << "https://h/%E8%8A%82%E7%82%B9";
}

void TestPanelEndpoint::http() {
  QFETCH(QString, base);
  QFETCH(QString, path);
  QFETCH(QueryParameters, query);
  QFETCH(QString, expected);
  QCOMPARE(PanelEndpoint::http(QUrl(base), path, query).toString(QUrl::FullyEncoded), expected);
}

// websocket maps https to wss and http to ws, keeps the port and base path, and trims slashes the
// way http does.
void TestPanelEndpoint::websocket_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("expected");
  QTest::newRow("https with port") << "https://h:8443/p"
                                   << "ws/stats"
                                   << "wss://h:8443/p/ws/stats";
  QTest::newRow("https default port") << "https://h"
                                      << "/ws/stats/"
                                      << "wss://h/ws/stats";
  QTest::newRow("http") << "http://127.0.0.1:9000"
                        << "ws"
                        << "ws://127.0.0.1:9000/ws";
  QTest::newRow("encoded segment") << "http://h"
                                   << "servers/a%2Fb/ws"
                                   << "ws://h/servers/a%2Fb/ws";
}

void TestPanelEndpoint::websocket() {
  QFETCH(QString, base);
  QFETCH(QString, path);
  QFETCH(QString, expected);
  QCOMPARE(PanelEndpoint::websocket(QUrl(base), path).toString(QUrl::FullyEncoded), expected);
}

void TestPanelEndpoint::display_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("expected");
  // display drops the scheme and keeps host, port and path.
  QTest::newRow("host") << "https://panel.example.com"
                        << "panel.example.com";
  QTest::newRow("port and path") << "https://h:8443/p"
                                 << "h:8443/p";
  QTest::newRow("IPv6") << "http://[::1]:8080"
                        << "[::1]:8080";
  // This row is built from parse's output, so display sees a URL that already lost its :443 and
  // trailing slash. The row assumes that parse accepts this text.
  const std::optional<QUrl> parsed = PanelEndpoint::parse(QStringLiteral("https://h:443/p/"));
  QTest::newRow("default port never shown") << parsed->toString() << "h/p";
}

void TestPanelEndpoint::display() {
  QFETCH(QString, base);
  QFETCH(QString, expected);
  QCOMPARE(PanelEndpoint::display(QUrl(base)), expected);
}

void TestPanelEndpoint::join_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  QTest::addColumn<QString>("expected");
  // Joining two empty parts yields "/" rather than an empty string, and input made only of slashes
  // collapses the same way.
  QTest::newRow("empty") << ""
                         << ""
                         << "/";
  QTest::newRow("slashes only") << "///"
                                << "/"
                                << "/";
  QTest::newRow("base only") << "/p/"
                             << ""
                             << "/p";
  QTest::newRow("both") << "/p"
                        << "/a/b/"
                        << "/p/a/b";
}

void TestPanelEndpoint::join() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(QString, expected);
  QCOMPARE(PanelEndpoint::join(first, second), expected);
}

void TestPanelEndpoint::encodeComponent_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");
  // Unreserved marks pass through unencoded: letters, digits and - _ . ! ~ * ' ( ).
  QTest::newRow("kept marks") << "aZ09-_.!~*'()"
                              << "aZ09-_.!~*'()";
  // Every delimiter is encoded, / included as %2F, so the result can sit inside one path segment
  // or one query value.
  QTest::newRow("delimiters") << "a/b c+d&e=f#g?h"
                              << "a%2Fb%20c%2Bd%26e%3Df%23g%3Fh";
  QTest::newRow("non-ASCII") << "节"
                             << "%E8%8A%82";
  // A literal percent sign becomes %25, so encoding already encoded text changes it again.
  QTest::newRow("percent") << "50%"
                           << "50%25";
}

void TestPanelEndpoint::encodeComponent() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QCOMPARE(PanelEndpoint::encodeComponent(text), expected);
  // Joined as one segment, it stays one segment on the way out.
  const QUrl url = PanelEndpoint::http(QUrl(QStringLiteral("https://h")), QStringLiteral("x/") + expected);
  QCOMPARE(url.toString(QUrl::FullyEncoded).section(QLatin1Char('/'), 4), expected);
}

void TestPanelEndpoint::segment_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("expected");  // empty: refused
  QTest::newRow("empty") << ""
                         << "";
  // Ids made only of dots ("." "..", "...") are refused, while the rows below accept dots mixed
  // with other characters.
  QTest::newRow("dot") << "."
                       << "";
  QTest::newRow("dot dot") << ".."
                           << "";
  QTest::newRow("three dots") << "..."
                              << "";
  QTest::newRow("dots inside") << "a..b"
                               << "a..b";
  QTest::newRow("leading dot") << ".hidden"
                               << ".hidden";
  // Already escaped text is escaped again: %2E becomes %252E, so the panel receives literal
  // percent signs rather than dots.
  QTest::newRow("escaped dots") << "%2E%2E"
                                << "%252E%252E";
  // The slash becomes %2F, so "../x" is accepted as one segment; it is not refused because it is
  // not made only of dots.
  QTest::newRow("slash") << "../x"
                         << "..%2Fx";
  QTest::newRow("blank and percent") << "a/b c%"
                                     << "a%2Fb%20c%25";
}

void TestPanelEndpoint::segment() {
  QFETCH(QString, id);
  QFETCH(QString, expected);
  const std::optional<QString> encoded = PanelEndpoint::segment(id);
  if (expected.isEmpty()) {
    QVERIFY(!encoded);
    // requireSegment is the throwing variant. For a refused id it must raise a format PanelError
    // with the fixed text, and QFAIL fires if it returns instead.
    try {
      PanelEndpoint::requireSegment(id);
      QFAIL("an id that names no segment was accepted");
    } catch (const PanelError& error) {
      QCOMPARE(error.kind(), PanelErrorKind::format);
      QCOMPARE(error.message(), QStringLiteral("面板返回格式不兼容"));
    }
    return;
  }
  // value_or turns a wrongly refused id into an empty-string mismatch instead of dereferencing an
  // empty optional.
  QCOMPARE(encoded.value_or(QString()), expected);
  QCOMPARE(PanelEndpoint::requireSegment(id), expected);
  // What reaches the wire is still that one segment, with nothing taken away.
  const QUrl url = PanelEndpoint::http(QUrl(QStringLiteral("https://h/base")), QStringLiteral("x/") + expected + "/y");
  // The encoded id placed between x/ and /y comes out unchanged, so for example %252E%252E is not
  // decoded to ".." where path normalization could remove it.
  QCOMPARE(url.toString(QUrl::FullyEncoded), QStringLiteral("https://h/base/x/") + expected + "/y");
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPanelEndpoint)
#include "test_panel_endpoint.moc"
