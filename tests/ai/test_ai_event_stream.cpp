/*
 * Drives AiEventStream against a FakeAssistantServer that serves the job-1 event path as a
 * server-sent-event stream, with a ScriptedPanelSession supplying bearer tokens. Each test opens a
 * subscription and scripts what the server sends or how the connection ends. It then drains the
 * subscription through runTask and compares the collected event lines and the final PanelError.
 * init builds server, session and stream in that order and cleanup destroys them in reverse. The
 * cases cover framing, resumption, token renewal, content types, idle time-outs, broken bodies,
 * cancellation, disconnect and replacement of an open stream.
 */
#include "ai/ai_event_stream.h"

#include "support/fake_assistant_server.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"
#include "support/scripted_panel_session.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Event path of job job-1. init registers it as a streaming endpoint, and tests read its requests
// back.
const QString kEvents = QStringLiteral("/api/admin/v1/global-ai/jobs/job-1/events");

// Outcome of draining one subscription: the events it delivered in order, and the PanelError that
// ended it, which is empty when the stream finished normally.
struct Drained {
  QStringList events;  // "<id or -> <name> <data>"
  std::optional<PanelError> error;
};

// Every event until the end or the failure.
QCoro::Task<Drained> drain(AiEventSubscription& subscription) {
  Drained out;
  try {
    // Stops when next() yields an empty optional, the normal end. A thrown PanelError also stops
    // the loop, and the events collected before it are kept.
    for (;;) {
      QCoro::Task<std::optional<AiEvent>> taking = subscription.next();
      const std::optional<AiEvent> event = co_await std::move(taking);
      if (!event) break;
      // Each event is written as its id ('-' when it has none), name and data separated by spaces.
      // For example, id 2, name global_ai.done and data {} give '2 global_ai.done {}'.
      out.events.append(event->id().value_or(QStringLiteral("-")) + u' ' + event->event() + u' ' + event->data());
    }
  } catch (const PanelError& error) {
    out.error = error;
  }
  co_return out;
}

// Two events using two line-ending styles, \n for the first and \r\n for the second. The line
// starting with a colon between them is a comment and must yield no event. The first event's data
// holds non-ASCII text, so a byte-level split can land inside a character.
const QByteArray kSample =
    "id: 1\nevent: global_ai.text_delta\ndata: {\"channel\":\"assistant\",\"delta\":\"你好\"}\n\n"
    ": keep-alive\n\n"
    "id: 2\r\nevent: global_ai.done\r\ndata: {}\r\n\r\n";
// What drain must report for kSample: the comment yields nothing, and both line-ending styles give
// the same fields.
const QStringList kSampleEvents{QStringLiteral("1 global_ai.text_delta {\"channel\":\"assistant\",\"delta\":\"你好\"}"),
                                QStringLiteral("2 global_ai.done {}")};

}  // namespace

class AiEventStreamTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init() {
    server = std::make_unique<FakeAssistantServer>();
    QVERIFY(server->listen());
    // By default kEvents answers with an open event stream. Tests that need another answer replace
    // it with setAnswer or override the first request with queueAnswer.
    server->streamEvents(kEvents);
    session = std::make_unique<ScriptedPanelSession>(server->baseUrl());
    // Built with the 600 ms idle limit from options().
    stream = std::make_unique<AiEventStream>(*session, options());
  }
  void cleanup() {
    // Reverse order of construction: the stream goes first, then the session it was built from,
    // then the server.
    stream.reset();
    session.reset();
    server.reset();
  }

  void eventsSplitAtAnyByte() {
    const auto subscription = stream->open(QStringLiteral("job-1"));
    // Waits until the request has reached the server, so the pieces go into an open stream rather
    // than ahead of it.
    QTRY_COMPARE(server->openStreams().size(), 1);
    // The sample goes out in small pieces with 2 ms pauses, so field names, line ends and
    // characters can arrive split across reads.
    server->sendPieces(FakeAssistantServer::split(kSample, 3), 2ms);
    server->endStreams();
    const auto drained = runTask(drain(*subscription));
    QVERIFY(drained.succeeded());
    QCOMPARE(drained.value->events, kSampleEvents);
    QVERIFY(!drained.value->error);

    // With no remembered id, the stream request carries no Last-Event-ID and uses the first bearer
    // token.
    const FakeRequest request = server->requests().first();
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.header("Accept"), "text/event-stream");
    QCOMPARE(request.header("Authorization"), "Bearer token-1");
    QVERIFY(!request.hasHeader("Last-Event-ID"));
  }

  void resumesAfterTheRememberedId() {
    // The remembered cursor for job-1 must come back as the Last-Event-ID header when that job's
    // stream opens.
    stream->cursor().remember(QStringLiteral("job-1"), QStringLiteral("41"));
    const auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    QCOMPARE(server->requests().last().header("Last-Event-ID"), "41");
  }

  void refusedTokenIsRenewedOnce() {
    // The queued 401 answers only the first request. The retry falls back to the streaming answer
    // set in init.
    server->queueAnswer("GET", kEvents, FakeAnswer::json(401, {}));
    const auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    server->send(kSample);
    server->endStreams();
    const auto drained = runTask(drain(*subscription));
    QCOMPARE(drained.value->events, kSampleEvents);
    // Exactly one retry, using the renewed token. No unauthorized report reaches the session.
    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(server->requests().last().header("Authorization"), "Bearer token-2");
    QVERIFY(session->reports.isEmpty());
  }

  // Content-type matching ignores case and parameters. A JSON type or a missing type fails the
  // stream with a format error before any event.
  void contentTypes_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("capitals and a charset") << QByteArray("TEXT/EVENT-STREAM; charset=utf-8") << true;
    QTest::newRow("JSON") << QByteArray("application/json") << false;
    QTest::newRow("none") << QByteArray() << false;
  }
  void contentTypes() {
    QFETCH(QByteArray, contentType);
    QFETCH(bool, accepted);
    // Every row sends the full sample with status 200, so only the content type decides the
    // result.
    server->setAnswer("GET", kEvents, FakeAnswer::raw(200, kSample, contentType));
    const auto subscription = stream->open(QStringLiteral("job-1"));
    const auto drained = runTask(drain(*subscription));
    // succeeded() holds even when a PanelError ended the stream, because drain catches it itself.
    QVERIFY(drained.succeeded());
    if (accepted) {
      QCOMPARE(drained.value->events, kSampleEvents);
      QVERIFY(!drained.value->error);
    } else {
      QVERIFY(drained.value->events.isEmpty());
      QVERIFY(drained.value->error);
      QCOMPARE(drained.value->error->kind(), PanelErrorKind::format);
      QCOMPARE(drained.value->error->message(), u"面板返回格式不兼容");
    }
  }

  void refusal() {
    // A 404 with a JSON message surfaces as a rejected error carrying the server's message and
    // status.
    server->setAnswer("GET", kEvents, FakeAnswer::json(404, {{"message", "任务不存在"}}));
    const auto subscription = stream->open(QStringLiteral("job-1"));
    const auto drained = runTask(drain(*subscription));
    QCOMPARE(drained.value->error->kind(), PanelErrorKind::rejected);
    QCOMPARE(drained.value->error->message(), u"任务不存在");
    QCOMPARE(drained.value->error->statusCode(), 404);
  }

  // Pings come every 200 ms, a third of the 600 ms idle limit, so the six of them span 1.2 s,
  // twice the limit. The stream must survive this and then fail with a network error once nothing
  // arrives for a whole limit.
  void commentsKeepTheStreamAliveUntilSilence() {
    const auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    server->send("data: first\n\n");
    // Comments only, each well inside the idle limit, for longer than the limit.
    for (int i = 0; i < 6; ++i) server->sendPieces({": ping\n"}, options().streamIdleTimeout / 3);
    server->send("data: second\n\n");
    // Then silence.
    const auto drained = runTask(drain(*subscription), 5s);
    QVERIFY(drained.succeeded());
    // An event without an id shows as '-', and one without an event field gets the name 'message'.
    QCOMPARE(drained.value->events, (QStringList{"- message first", "- message second"}));
    QVERIFY(drained.value->error);
    QCOMPARE(drained.value->error->kind(), PanelErrorKind::network);
    QCOMPARE(drained.value->error->message(), kNetworkFailureText);
  }

  // A body that ends cleanly in the middle of an event drops that event without error. Malformed
  // or truncated UTF-8, and a connection broken off short of the declared length, fail with the
  // network text after the earlier events.
  void brokenBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");  // break the connection off instead of ending the body
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("fails");

    QTest::newRow("malformed UTF-8 after an event")
        << QByteArray("data: a\n\ndata: \xC3\x28\n\ndata: c\n\n") << false << QStringList{"- message a"} << true;
    QTest::newRow("ends inside a character")
        << QByteArray("data: a\n\ndata: \xE4\xBD") << false << QStringList{"- message a"} << true;
    QTest::newRow("ends inside an event")
        << QByteArray("data: a\n\ndata: b\n") << false << QStringList{"- message a"} << false;
    QTest::newRow("broken off inside an event")
        << QByteArray("data: a\n\ndata: b\n") << true << QStringList{"- message a"} << true;
  }
  void brokenBodies() {
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(QStringList, events);
    QFETCH(bool, fails);
    // A declared length makes a connection that breaks off a body cut short, not its end.
    if (drop) server->streamEvents(kEvents, "text/event-stream", {{"Content-Length", "1000"}});
    const auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    server->sendPieces({body}, 20ms);
    if (drop) {
      // Broken off once the client has read the events before the break: what it has not read yet
      // goes with the connection.
      QTRY_COMPARE(subscription->queuedCount(), int(events.size()));
      server->dropStreams();
    } else {
      // A clean end. For the 'ends inside an event' row, this must not count as a failure.
      server->endStreams();
    }
    const auto drained = runTask(drain(*subscription));
    QCOMPARE(drained.value->events, events);
    QCOMPARE(bool(drained.value->error), fails);
    // Every failing row reports the generic network text, including both UTF-8 rows.
    if (fails) QCOMPARE(drained.value->error->message(), kNetworkFailureText);
  }

  void cancellingAbortsTheRequest() {
    auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    server->send("data: a\n\ndata: b\n\n");
    QTRY_COMPARE(subscription->queuedCount(), 2);
    // Cancelled, it delivers nothing more, also not what was queued.
    subscription->cancel();
    // drain collects nothing even though two events were queued before the cancel.
    QCOMPARE(runTask(drain(*subscription)).value->events, QStringList());
    // Its request is aborted: the server sees the connection go.
    QTRY_COMPARE(server->openStreams().size(), 0);

    // Destroying a subscription does the same.
    subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    subscription.reset();
    QTRY_COMPARE(server->openStreams().size(), 0);
  }

  void disconnectFailsTheListener() {
    const auto subscription = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    // Disconnecting the stream object ends the open subscription with the network text and closes
    // its connection on the server side.
    stream->disconnect();
    const auto drained = runTask(drain(*subscription));
    QCOMPARE(drained.value->error->message(), kNetworkFailureText);
    QTRY_COMPARE(server->openStreams().size(), 0);
  }

  // Opening job-2 while job-1 is open fails the first subscription with a network error. The
  // server sees two streams but keeps only one open.
  void aNewStreamClosesTheOpenOne() {
    server->streamEvents(QStringLiteral("/api/admin/v1/global-ai/jobs/job-2/events"));
    const auto first = stream->open(QStringLiteral("job-1"));
    QTRY_COMPARE(server->openStreams().size(), 1);
    const auto second = stream->open(QStringLiteral("job-2"));
    const auto drained = runTask(drain(*first));
    QCOMPARE(drained.value->error->kind(), PanelErrorKind::network);
    QTRY_COMPARE(server->streamCount(), 2);
    QTRY_COMPARE(server->openStreams().size(), 1);
    // With only job-2's stream left open, this data reaches just the second subscription.
    server->send("data: two\n\n");
    server->endStreams();
    QCOMPARE(runTask(drain(*second)).value->events, QStringList{"- message two"});
  }

  void refusedId() {
    // An id of '..' would change the request path, so it is refused as a format error and no
    // request goes out.
    const auto subscription = stream->open(QStringLiteral(".."));
    const auto drained = runTask(drain(*subscription));
    QCOMPARE(drained.value->error->kind(), PanelErrorKind::format);
    QCOMPARE(server->requests().size(), 0);
  }

 private:
  // The short idle limit keeps the silence test brief. Every other field keeps the value
  // AiHttpOptions gives it.
  static AiHttpOptions options() {
    AiHttpOptions options;
    options.streamIdleTimeout = 600ms;
    return options;
  }

  std::unique_ptr<FakeAssistantServer> server;
  std::unique_ptr<ScriptedPanelSession> session;
  std::unique_ptr<AiEventStream> stream;
};

QTEST_GUILESS_MAIN(AiEventStreamTest)
#include "test_ai_event_stream.moc"
