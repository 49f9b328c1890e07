/*
 * Checks that AiSseParser turns server-sent event bytes into AiEvent values the same way however
 * the bytes are split, and how AiEventCursor and AiEvent read ids and data. Bodies go through
 * parseCut, which feeds pieces to one parser, combines every feed result and then records finish.
 * shown renders each event as one string, so a whole list compares in one QCOMPARE. feed reports
 * bad input by returning false and finish reports whether the body ended cleanly, so the tests
 * check both as well as the events.
 */
#include "ai/ai_event.h"

#include <QTest>

namespace {

// Events as one comparable text each: "<id or -> <name> [<data>]", the data's line feeds as "|".
QStringList shown(const QList<AiEvent>& events) {
  QStringList out;
  for (const AiEvent& event : events) {
    QString data = event.data();
    data.replace(u'\n', u'|');
    // A present but empty id renders as two quotes and an absent one as "-", so the "bare id is
    // the empty id" row can tell the two apart.
    const QString id = event.id() ? u'"' + *event.id() + u'"' : QStringLiteral("-");
    out.append(id + u' ' + event.event() + QStringLiteral(" [") + data + u']');
  }
  return out;
}

// Both flags start true; parseCut sets them only from the parser's own results, so false always
// means feed or finish reported a failure.
struct Parsed {
  QList<AiEvent> events;
  bool fed = true;
  bool finished = true;
};

// The bytes fed in pieces cut at the given positions.
Parsed parseCut(const QByteArray& bytes, QList<qsizetype> cuts) {
  Parsed parsed;
  AiSseParser parser;
  qsizetype from = 0;
  // The body size as the last cut makes the final piece run to the end: for a 10-byte body and
  // cuts {3} the pieces are [0,3) and [3,10), and with no cuts the whole body is one piece.
  cuts.append(bytes.size());
  for (const qsizetype cut : cuts) {
    // feed stands left of the && so every piece is still fed after a failure; once one result is
    // false, fed stays false.
    parsed.fed = parser.feed(QByteArrayView(bytes).sliced(from, cut - from), parsed.events) && parsed.fed;
    from = cut;
  }
  parsed.finished = parser.finish();
  return parsed;
}

Parsed parseWhole(const QByteArray& bytes) { return parseCut(bytes, {}); }

Parsed parseBytewise(const QByteArray& bytes) {
  QList<qsizetype> cuts;
  // Cuts 1 to size-1 give size pieces of one byte each.
  for (qsizetype i = 1; i < bytes.size(); ++i) cuts.append(i);
  return parseCut(bytes, cuts);
}

}  // namespace

class AiSseParserTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void framing_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("two data lines, no id") << QByteArray("data: a\ndata: b\n\n") << QStringList{"- message [a|b]"};
    QTest::newRow("the id belongs to its own event")
        << QByteArray("id: 7\nevent: global_ai.done\ndata: {}\n\ndata: x\n\n")
        << QStringList{"\"7\" global_ai.done [{}]", "- message [x]"};
    QTest::newRow("one space after the colon is dropped, a second stays")
        << QByteArray("data:x\n\ndata: x\n\ndata:  x\n\n")
        << QStringList{"- message [x]", "- message [x]", "- message [ x]"};
    QTest::newRow("bare data appends an empty line") << QByteArray("data\ndata\n\n") << QStringList{"- message [|]"};
    QTest::newRow("bare id is the empty id") << QByteArray("id\ndata: x\n\n") << QStringList{"\"\" message [x]"};
    QTest::newRow("an empty event line means message")
        << QByteArray("event:\ndata: x\n\n") << QStringList{"- message [x]"};
    QTest::newRow("a BOM on the first line only")
        << QByteArray(
               "\xEF\xBB\xBF"
               "data: a\n\n\xEF\xBB\xBF"
               "data: b\n\n")
        << QStringList{"- message [a]"};  // the second line's field is "\uFEFFdata": unknown
    QTest::newRow("a BOM inside a value stays")
        << QByteArray(
               "\xEF\xBB\xBF"
               "data: \xEF\xBB\xBF"
               "b\n\nid: \xEF\xBB\xBF\ndata: \xEF\xBB\xBF\xEF\xBB\xBF"
               "c\n\n")
        << QStringList{QStringLiteral("- message [\uFEFFb]"), QStringLiteral("\"\uFEFF\" message [\uFEFF\uFEFFc]")};
    QTest::newRow("comments and retry give nothing")
        << QByteArray(": keep-alive\nretry: 1000\n:\n\ndata: x\n\n") << QStringList{"- message [x]"};
    QTest::newRow("unknown fields are ignored")
        << QByteArray("foo: 1\ndata: x\nbar\n\n") << QStringList{"- message [x]"};
    QTest::newRow("two empty lines emit once") << QByteArray("data: x\n\n\n\n") << QStringList{"- message [x]"};
    QTest::newRow("an event without data is nothing")
        << QByteArray("id: 3\nevent: e\n\ndata: y\n\n") << QStringList{"- message [y]"};
    // The NUL byte is joined on with + because a string literal would end at it.
    QTest::newRow("an id holding U+0000 is ignored, the earlier one stands")
        << QByteArray("id: 5\nid: 6") + '\0' + QByteArray("x\ndata: x\n\n") << QStringList{"\"5\" message [x]"};
    QTest::newRow("data without an empty line at the end is dropped")
        << QByteArray("data: x\n\ndata: cut") << QStringList{"- message [x]"};
    // In "data: c\n\r" the LF ends the data line and the lone CR is the empty line that sends the
    // event.
    QTest::newRow("CR, LF and CR LF all end lines")
        << QByteArray("data: a\rdata: b\r\n\r\ndata: c\n\r") << QStringList{"- message [a|b]", "- message [c]"};
    QTest::newRow("only the first colon splits")
        << QByteArray("data: {\"a\":\"b:c\"}\n\n") << QStringList{"- message [{\"a\":\"b:c\"}]"};
    QTest::newRow("Chinese text") << QByteArray("event: 回复\ndata: 你好，世界\n\n")
                                  << QStringList{QStringLiteral("- 回复 [你好，世界]")};
  }
  void framing() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    const Parsed whole = parseWhole(body);
    QVERIFY(whole.fed);
    QVERIFY(whole.finished);
    QCOMPARE(shown(whole.events), events);
    // Byte by byte the framing is the same.
    QCOMPARE(shown(parseBytewise(body).events), events);
  }

  // Where a piece ends must not matter: between CR and LF, inside a three-byte character, inside the BOM.
  void chunking_data() {
    QTest::addColumn<QList<qsizetype>>("cuts");
    // sample() begins with the three BOM bytes, so the cuts {1, 2} below put each of them in its
    // own piece.
    const QByteArray body = sample();
    QTest::newRow("whole") << QList<qsizetype>{};
    // indexOf finds the CR, so +1 ends the first piece right after it and the LF starts the next
    // piece.
    QTest::newRow("between CR and LF") << QList<qsizetype>{body.indexOf("\r\n") + 1};
    // +3 points at the LF of the second pair, splitting the empty line's own line end.
    QTest::newRow("between the CR LF of an empty line") << QList<qsizetype>{body.indexOf("\r\n\r\n") + 3};
    // The two cuts put each of the three UTF-8 bytes of 你 in its own piece.
    QTest::newRow("inside a three-byte character") << QList<qsizetype>{body.indexOf("你") + 1, body.indexOf("你") + 2};
    QTest::newRow("inside the BOM") << QList<qsizetype>{1, 2};
    QList<qsizetype> every;
    for (qsizetype i = 1; i < body.size(); ++i) every.append(i);
    QTest::newRow("byte by byte") << every;
  }
  void chunking() {
    QFETCH(QList<qsizetype>, cuts);
    const Parsed parsed = parseCut(sample(), cuts);
    QVERIFY(parsed.fed);
    QVERIFY(parsed.finished);
    // The ": ping" comment gives nothing, and "data: a\rdata: b\n\n" is one event because the lone
    // CR ends only the first data line.
    QCOMPARE(shown(parsed.events), (QStringList{"\"1\" global_ai.text_delta [{\"delta\":\"你好\"}]", "- message [a|b]",
                                                QStringLiteral("\"3\" global_ai.card [{\"title\":\"负载\"}]")}));
  }

  void malformedBytes() {
    // Events that ended before the bad byte arrive; the bad byte fails at once, and nothing after it counts.
    for (const QByteArray& bad : {QByteArray("\xFF"), QByteArray("\xC0\xAF"), QByteArray("\xED\xA0\x80")}) {
      AiSseParser parser;
      QList<AiEvent> events;
      QVERIFY(!parser.feed("data: a\n\ndata: b" + bad + "\n\ndata: c\n\n", events));
      QCOMPARE(shown(events), QStringList{"- message [a]"});
      events.clear();
      // Once failed the parser stays failed: a valid body afterwards still returns false and adds
      // no event, and finish fails too.
      QVERIFY(!parser.feed("data: d\n\n", events));
      QVERIFY(events.isEmpty());
      QVERIFY(!parser.finish());
    }
    // Fed one byte at a time, the failure comes with the bad byte itself, before any line end.
    AiSseParser parser;
    QList<AiEvent> events;
    // E4 BD is a valid start of a three-byte character; 'x' is no continuation byte, so the
    // failure must come with 'x' itself.
    const QByteArray body(
        "data: a\n\ndata: \xE4\xBD"
        "x\n\n");
    qsizetype failedAt = -1;
    // The loop stops at the first false feed, so failedAt is the index of the one byte whose piece
    // failed.
    for (qsizetype i = 0; i < body.size() && failedAt < 0; ++i) {
      if (!parser.feed(QByteArrayView(body).sliced(i, 1), events)) failedAt = i;
    }
    QCOMPARE(failedAt, body.indexOf('x'));
    QCOMPARE(shown(events), QStringList{"- message [a]"});
  }

  void cutCharacterAtTheEnd() {
    // A body that stops inside a character is malformed, although every byte so far was acceptable.
    AiSseParser parser;
    QList<AiEvent> events;
    // The two trailing bytes are accepted as an unfinished character; only finish can see that the
    // body stopped inside it.
    QVERIFY(parser.feed("data: a\n\ndata: \xE4\xBD", events));
    QCOMPARE(shown(events), QStringList{"- message [a]"});
    QVERIFY(!parser.finish());

    AiSseParser whole;
    // With the third byte A0 the character is complete and finish succeeds.
    QVERIFY(whole.feed("data: \xE4\xBD\xA0\n\n", events));
    QVERIFY(whole.finish());
  }

  // The rows show sequence accepting only plain ASCII digits, leading zeros allowed, up to
  // 9007199254740991; a sign, dot, blank, letter, full-width digit or larger value gives nothing,
  // which value_or below turns into -1.
  void sequences_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("hasId");
    QTest::addColumn<qint64>("expected");  // -1 for nothing

    QTest::newRow("no id") << QString() << false << qint64(-1);
    QTest::newRow("empty") << "" << true << qint64(-1);
    QTest::newRow("digits") << "41" << true << qint64(41);
    QTest::newRow("leading zeros") << "007" << true << qint64(7);
    QTest::newRow("many leading zeros") << "0000000000000000000000000001" << true << qint64(1);
    QTest::newRow("digits then a letter") << "12a" << true << qint64(-1);
    QTest::newRow("negative") << "-1" << true << qint64(-1);
    QTest::newRow("fraction") << "1.5" << true << qint64(-1);
    QTest::newRow("blank") << " 1" << true << qint64(-1);
    QTest::newRow("full-width digit") << QStringLiteral("１") << true << qint64(-1);
    QTest::newRow("2^53 - 1") << "9007199254740991" << true << qint64(9007199254740991);
    QTest::newRow("2^53") << "9007199254740992" << true << qint64(-1);
    QTest::newRow("far beyond") << "99999999999999999999999" << true << qint64(-1);
  }
  void sequences() {
    QFETCH(QString, id);
    QFETCH(bool, hasId);
    QFETCH(qint64, expected);
    const auto sequence = AiEventCursor::sequence(hasId ? std::optional<QString>(id) : std::nullopt);
    QCOMPARE(sequence.value_or(-1), expected);
  }

  // remember stores an id under a job key; headers gives Last-Event-ID only for that key, and
  // forget empties it again.
  void cursorHeaders() {
    AiEventCursor cursor;
    QVERIFY(cursor.headers(QStringLiteral("job")).isEmpty());
    cursor.remember(QStringLiteral("job"), QStringLiteral("41"));
    QCOMPARE(cursor.headers(QStringLiteral("job")), (PanelHeaders{{"Last-Event-ID", "41"}}));
    QVERIFY(cursor.headers(QStringLiteral("other")).isEmpty());
    cursor.forget(QStringLiteral("job"));
    QVERIFY(cursor.headers(QStringLiteral("job")).isEmpty());
  }

  // payload gives the data only when it parses as a JSON object; an array or broken JSON gives an
  // empty object. needsResync holds for the replay_gap and resync_required names and not for
  // others.
  void payloads() {
    QCOMPARE(AiEvent(std::nullopt, "e", R"({"a":1})").payload(), (boost::json::object{{"a", 1}}));
    QVERIFY(AiEvent(std::nullopt, "e", "[1]").payload().empty());
    QVERIFY(AiEvent(std::nullopt, "e", "{").payload().empty());
    QVERIFY(AiEvent(std::nullopt, "replay_gap", "").needsResync());
    QVERIFY(AiEvent(std::nullopt, "resync_required", "").needsResync());
    QVERIFY(!AiEvent(std::nullopt, "global_ai.done", "").needsResync());
  }

 private:
  // Mixes a BOM, CR LF, lone CR and LF line ends, a comment line and multi-byte text, so each cut
  // in chunking_data lands on one of those cases.
  static QByteArray sample() {
    return QByteArray("\xEF\xBB\xBF") +
           "id: 1\r\nevent: global_ai.text_delta\r\ndata: {\"delta\":\"你好\"}\r\n\r\n"
           ": ping\r\ndata: a\rdata: b\n\n"
           "id: 3\nevent: global_ai.card\ndata: {\"title\":\"负载\"}\n\n";
  }
};

QTEST_GUILESS_MAIN(AiSseParserTest)
#include "test_ai_sse_parser.moc"
