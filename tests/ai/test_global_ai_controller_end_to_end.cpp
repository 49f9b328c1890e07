/*
 * Drives one assistant job through the controller against a loopback fake server. Canned JSON
 * answers are registered per method and path, and the controller loads the current conversation
 * and sends a question. It then follows the job's server-sent event stream while the test pushes
 * events in pieces. A confirmation event puts the turn into waiting; the test approves it and
 * later events finish the job. The job-status and history answers are swapped mid-test, so the
 * check after the last events sees the completed state.
 */
#include "ai/global_ai_controller.h"

#include "support/fake_assistant_server.h"
#include "support/manual_clock.h"
#include "support/scripted_panel_session.h"

#include <QTest>

#include <boost/json.hpp>

namespace {

// Every path below is built under this prefix, so registered answers and recorded requests match
// only if both use it.
const QString kBase = QStringLiteral("/api/admin/v1/global-ai");

// Wraps a payload in the success envelope {"success": true, "data": ...} with status 200, the
// shape the API side reads.
FakeAnswer ok(boost::json::value data) { return FakeAnswer::json(200, {{"success", true}, {"data", std::move(data)}}); }

// Formats one server-sent event: id, event and data lines, then the blank line that ends an event.
// For example, sseEvent("1", "x", "{}") gives "id: 1\nevent: x\ndata: {}\n\n".
QByteArray sseEvent(const char* id, const char* name, const QByteArray& data) {
  return "id: " + QByteArray(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace

// The controller with the real API and stream against the loopback assistant: a question, a streamed
// reply, a tool step, an approval confirmed, its result, the end, the history read again.
class GlobalAiControllerEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void scriptedJob() {
    FakeAssistantServer server;
    QVERIFY(server.listen());
    const QString question = QStringLiteral("东京节点负载高吗？");
    const QString messages = kBase + QStringLiteral("/conversations/s1/messages");
    const QString job = kBase + QStringLiteral("/jobs/job-1");
    server.setAnswer("GET", kBase + QStringLiteral("/conversations/current"),
                     ok({{"conversation", {{"sessionId", "s1"}, {"title", "巡检"}}}}));
    server.setAnswer("GET", kBase + QStringLiteral("/conversations"),
                     ok({{"currentSessionId", "s1"}, {"conversations", {{{"sessionId", "s1"}, {"title", "巡检"}}}}}));
    // The history starts empty, so the only content comes from the streamed turn.
    server.setAnswer("GET", messages, ok({{"messages", boost::json::array()}}));
    server.setAnswer("POST", messages, ok({{"jobId", "job-1"}}));
    server.setAnswer("GET", job, ok({{"status", "running"}}));
    server.setAnswer("POST", job + QStringLiteral("/confirm"), FakeAnswer::json(200, {{"success", true}}));
    server.streamEvents(job + QStringLiteral("/events"));

    ScriptedPanelSession session(server.baseUrl());
    ManualClock clock;
    GlobalAiController controller(
        std::make_unique<GlobalAiApi>(session), [] { return true; }, std::make_unique<AiEventStream>(session), &clock);
    controller.initialize();
    // QTRY_ keeps running the event loop until initialization has its answers and a conversation
    // id is set.
    QTRY_VERIFY(!controller.loading() && controller.conversationId());
    QCOMPARE(controller.title(), u"巡检");

    QVERIFY(controller.send(question));
    // Sending posts the message and then opens the job's event stream; waiting for one open stream
    // makes sure pushed events have a listener.
    QTRY_COMPARE(server.openStreams().size(), 1);
    QCOMPARE(server.requests("POST", messages).first().jsonBody(),
             (boost::json::value{{"message", question.toStdString()}, {"mode", "ask"}}));

    // The reply streams in pieces, a tool runs, then a command waits for the user.
    const qint64 expires = clock.now().addSecs(120).toMSecsSinceEpoch();
    QByteArray events =
        sseEvent("1", "global_ai.text_delta", R"({"channel":"assistant","delta":"我先看一下"})") + ": keep-alive\n\n" +
        sseEvent("2", "global_ai.tool_call", R"({"stepId":"st1","alias":"查询负载"})") +
        sseEvent("3", "global_ai.tool_step", R"({"stepId":"st1","ok":true,"message":"CPU 92%"})") +
        sseEvent("4", "global_ai.text_delta", R"({"channel":"assistant","delta":"负载偏高。"})") +
        sseEvent("5", "global_ai.confirmation_required",
                 QByteArray(R"({"approvalId":"ap-1","command":"systemctl restart app","commandHash":"h1",)") +
                     R"("targetSids":["n1"],"targetLabels":["东京-01"],"expiresAt":)" + QByteArray::number(expires) +
                     "}");
    // 17-byte pieces can cut through event lines and multi-byte characters, and the ": keep-alive"
    // comment line must be skipped; the checks below show all five events were still parsed.
    server.sendPieces(FakeAssistantServer::split(events, 17));
    QTRY_COMPARE(controller.turn()->phase, AiTurnPhase::waitingConfirm);
    // Per these checks, text that arrives before the tool step is kept as reasoning and text after
    // it as the reply.
    QCOMPARE(controller.turn()->reasoning, QStringList{QStringLiteral("我先看一下")});
    QCOMPARE(controller.turn()->reply, u"负载偏高。");
    QCOMPARE(controller.turn()->processes.find(QStringLiteral("st1"))->detail, u"CPU 92%");
    const AiApprovalPointer approval = *controller.turn()->approvals.find(QStringLiteral("ap-1"));
    // The title is built from the target labels, not from the sids.
    QCOMPARE(approval->title(), u"在 东京-01 上执行命令");

    controller.confirm(approval, true);
    QTRY_COMPARE(approval->state, AiApprovalState::accepted);
    // After the decision is posted, the controller reads the job status again.
    QTRY_VERIFY(server.count("GET", job) >= 1);  // the check after the decision
    // The confirm body is pinned byte for byte, including field order: approvalId, commandHash,
    // targetSids, allowed.
    QCOMPARE(server.requests("POST", job + QStringLiteral("/confirm")).first().body,
             QByteArray(R"({"approvalId":"ap-1","commandHash":"h1","targetSids":["n1"],"allowed":true})"));
    QCOMPARE(controller.turn()->phase, AiTurnPhase::running);

    // The command runs, its result arrives, the job ends; the panel's history now holds the turn.
    server.setAnswer("GET", job, ok({{"status", "completed"}, {"result", {{"assistantText", "负载偏高，已重启。"}}}}));
    server.setAnswer(
        "GET", messages,
        ok({{"messages",
             {{{"id", "m1"}, {"role", "user"}, {"kind", "chat"}, {"content", question.toStdString()}},
              {{"id", "m2"}, {"role", "assistant"}, {"kind", "chat"}, {"content", "负载偏高，已重启。"}}}}}));
    server.send(sseEvent("6", "global_ai.exec_start", R"({"command":"systemctl restart app"})") +
                sseEvent("7", "global_ai.tool_result",
                         R"({"commandHash":"h1","ok":true,"results":[{"target":"东京-01","ok":true}]})") +
                sseEvent("8", "global_ai.done", "{}"));
    QTRY_VERIFY(!controller.running() && !controller.loading());

    const AiTurn& turn = *controller.turn();
    QCOMPARE(turn.phase, AiTurnPhase::completed);
    QCOMPARE(turn.reply, u"负载偏高，已重启。");
    QVERIFY(approval->resultReceived);
    // Process rows appear in arrival order: the step id, then "exec:" plus the command, then
    // "result:" plus the commandHash.
    QCOMPARE(turn.processes.keys(), (QStringList{"st1", "exec:systemctl restart app", "result:h1"}));
    QCOMPARE(turn.processes.find(QStringLiteral("result:h1"))->detail, u"东京-01 · 成功");
    // Every process row must have stopped running once the job completed.
    for (const auto& [key, row] : turn.processes) QVERIFY2(!row.running, qPrintable(key));
    QVERIFY(controller.messages().isEmpty());  // the question and its answer are the turn's
    QCOMPARE(controller.error(), std::nullopt);
    // Following stopped: the stream was closed by the client.
    QTRY_COMPARE(server.openStreams().size(), 0);
    // Every request made by the API or the stream carried a bearer token from the shared session.
    for (const FakeRequest& request : server.requests())
      QVERIFY2(request.header("Authorization").startsWith("Bearer token-"), qPrintable(request.path));
    QCOMPARE(server.requests("GET", job + QStringLiteral("/events")).first().header("Accept"), "text/event-stream");
  }
};

// Runs the test with only a core application, no GUI.
QTEST_GUILESS_MAIN(GlobalAiControllerEndToEndTest)
#include "test_global_ai_controller_end_to_end.moc"
