/*
 * Tests AiHttp, GlobalAiApi and AiBoundSession against a FakeAssistantServer through a
 * ScriptedPanelSession. They check how JSON requests are built and how answers map to PanelError
 * kinds, messages and status codes. They also check that a refused token is renewed once and then
 * reported. Further cases cover same-origin redirects, encoding and refusal of ids, detection of a
 * replaced client even during a token fetch, aborting on close, time limits and certificate
 * verification. HeldTokenSession pauses token fetches and LogCapture collects Qt log output, while
 * init gives each test a fresh server and session.
 */
#include "ai/ai_bound_session.h"
#include "ai/ai_http.h"
#include "ai/global_ai_api.h"
#include "core/panel_wait.h"

#include "support/fake_assistant_server.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"
#include "support/scripted_panel_session.h"
#include "support/silent_server.h"

#include <QTest>

#include <boost/json.hpp>

using namespace std::chrono_literals;

namespace {

const QString kConversations = QStringLiteral("/api/admin/v1/global-ai/conversations");
// Message expected once the session's client has been replaced or removed after a caller bound to
// it.
const QString kSwitchedText = QStringLiteral("连接已切换");
// Message expected for an answer that lacks the expected shape.
const QString kIncompatibleText = QStringLiteral("面板返回格式不兼容");

// 300 ms on every phase makes the stalled-server cases fail quickly instead of waiting out the
// default limits.
AiHttpOptions shortLimits() {
  AiHttpOptions options;
  options.connectTimeout = 300ms;
  options.headTimeout = 300ms;
  options.bodyTimeout = 300ms;
  options.streamIdleTimeout = 300ms;
  return options;
}

// Builds a 200 JSON answer with success true plus the extra members. A member of extra named
// success would overwrite it.
FakeAnswer ok(boost::json::object extra = {}) {
  boost::json::object body{{"success", true}};
  for (const auto& m : extra) body[m.key()] = m.value();
  return FakeAnswer::json(200, body);
}

// A session whose token requests wait until the test releases them.
class HeldTokenSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;
  // Records whether a forced token was asked for, then parks on a PanelWait that lives in this
  // coroutine frame until release() settles it. The token is read only after release, so a test
  // can replace the client while the fetch is paused.
  QCoro::Task<QString> bearerToken(bool force) override {
    tokenRequests.append(force);
    PanelWait wait;
    m_wait = &wait;
    co_await wait.settled();
    // Cleared before returning, so waiting() turns false and release() never touches a wait whose
    // frame is gone.
    m_wait = nullptr;
    co_return currentToken();
  }
  bool waiting() const { return m_wait != nullptr; }
  void release() {
    if (m_wait) m_wait->settle();
  }

 private:
  PanelWait* m_wait = nullptr;
};

// Every message Qt's logging gets while it lives.
class LogCapture {
 public:
  // Empties the shared list and installs a capture-less lambda as the handler. Being capture-less,
  // the handler can reach only the static list and not this object.
  LogCapture() {
    s_lines.clear();
    m_previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { s_lines.append(text); });
  }
  // Puts back whichever handler was installed before, so later tests log normally again.
  ~LogCapture() { qInstallMessageHandler(m_previous); }
  static QStringList lines() { return s_lines; }

 private:
  // Static because the handler is a plain function pointer and has no other way to reach it.
  static inline QStringList s_lines;
  QtMessageHandler m_previous;
};

// listing and patching wrap their calls as QCoro::Task<>, so switchWhileTheTokenIsFetched can hold
// all three kinds of call in one variable.
QCoro::Task<> listing(GlobalAiApi& api) {
  QCoro::Task<AiConversationList> listed = api.conversations();
  co_await std::move(listed);
}

QCoro::Task<> patching(AiHttp& http) {
  QCoro::Task<PanelEnvelope> patched = http.json("PATCH", kConversations + QStringLiteral("/s1"));
  co_await std::move(patched);
}

}  // namespace

class AiHttpTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init() {
    server = std::make_unique<FakeAssistantServer>();
    QVERIFY(server->listen());
    session = std::make_unique<ScriptedPanelSession>(server->baseUrl());
  }
  void cleanup() {
    session.reset();
    server.reset();
  }

  void refusedTokenIsRetriedOnceWithAForcedOne() {
    const QString path = kConversations + QStringLiteral("/s1");
    // The queued 401 answers only the first PATCH. The retry gets the ok() answer set on the next
    // line.
    server->queueAnswer("PATCH", path, FakeAnswer::json(401, {{"message", "expired"}}));
    server->setAnswer("PATCH", path, ok());
    LogCapture log;
    AiHttp http(*session);
    const auto outcome = runTask(http.json("PATCH", path, boost::json::object{{"title", "新名字"}}));
    QVERIFY(outcome.succeeded());
    const QList<FakeRequest> sent = server->requests("PATCH", path);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].header("Authorization"), "Bearer token-1");
    QCOMPARE(sent[1].header("Authorization"), "Bearer token-2");
    // The first token request is not forced. The one made after the 401 is.
    QCOMPARE(session->tokenRequests, (QList<bool>{false, true}));
    QVERIFY(session->reports.isEmpty());
    for (const FakeRequest& request : sent) {
      QCOMPARE(request.header("Accept"), "application/json");
      QCOMPARE(request.header("Content-Type"), "application/json");
      // Both attempts send the same compact body, with the non-ASCII title as raw UTF-8 rather
      // than escaped.
      QCOMPARE(request.body, QByteArray(R"({"title":"新名字"})"));
    }
    // Nothing of the exchange reaches a log.
    for (const QString& line : LogCapture::lines()) QVERIFY2(!line.contains(u"token-"), qPrintable(line));
  }

  void refusedTwiceIsReportedOnce() {
    const QString path = kConversations + QStringLiteral("/s1");
    // Every DELETE gets a 401, so the retry is refused as well. That second refusal must become an
    // expired error carrying the message, errorCode and 401, and reach the session as exactly one
    // report.
    server->setAnswer("DELETE", path, FakeAnswer::json(401, {{"message", "令牌已撤销"}, {"errorCode", "revoked"}}));
    AiHttp http(*session);
    const auto outcome = runTask(http.json("DELETE", path));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), u"令牌已撤销");
    QCOMPARE(outcome.error->code(), u"revoked");
    QCOMPARE(outcome.error->statusCode(), 401);
    QCOMPARE(server->count("DELETE", path), 2);
    QCOMPARE(session->reports.size(), 1);
    QCOMPARE(session->reports.first().message(), u"令牌已撤销");
    // A DELETE without a body says nothing of a content type.
    QVERIFY(!server->requests().first().hasHeader("Content-Type"));
  }

  // A 2xx needs success true or status ok. An empty, memberless or malformed body at 200 is
  // rejected with the incompatible text. Error statuses use the body's message or a generic
  // failure text, 403 maps to forbidden, and the other statuses shown map to rejected.
  void answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");  // "ok", or kind, message and status of the failure

    QTest::newRow("200, success") << 200 << QByteArray(R"({"success":true})") << "ok";
    QTest::newRow("201, status ok") << 201 << QByteArray(R"({"status":"ok"})") << "ok";
    QTest::newRow("200, empty body") << 200 << QByteArray() << "rejected 面板返回格式不兼容 200";
    QTest::newRow("200, no success member") << 200 << QByteArray("{}") << "rejected 面板返回格式不兼容 200";
    QTest::newRow("200, refused with a message")
        << 200 << QByteArray(R"({"success":false,"message":"会话不存在"})") << "rejected 会话不存在 200";
    QTest::newRow("200, malformed UTF-8")
        << 200 << QByteArray("{\"success\":true,\"m\":\"\xFF\"}") << "rejected 面板返回格式不兼容 200";
    QTest::newRow("403, no message") << 403 << QByteArray() << "forbidden 请求失败 403";
    QTest::newRow("403, a message") << 403 << QByteArray(R"({"message":"无权限"})") << "forbidden 无权限 403";
    QTest::newRow("404, not JSON") << 404 << QByteArray("<html>") << "rejected 请求失败 404";
    QTest::newRow("500, a message") << 500 << QByteArray(R"({"message":"x"})") << "rejected x 500";
    QTest::newRow("409, a message") << 409 << QByteArray(R"({"message":"冲突","errorCode":"busy"})")
                                    << "rejected 冲突 409";
  }
  void answers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    const QString path = kConversations + QStringLiteral("/s1");
    server->setAnswer("PATCH", path, FakeAnswer::raw(status, body));
    AiHttp http(*session);
    const auto result = runTask(http.json("PATCH", path, boost::json::object{{"title", "t"}}));
    // finished confirms the task completed at all before success or error is examined.
    QVERIFY(result.finished);
    if (outcome == u"ok") {
      QVERIFY(result.succeeded());
    } else {
      QVERIFY(result.error);
      // The expected text joins the second dot-separated part of the kind's name, the message and
      // the status, for example 'rejected x 500'. A missing status would show as 0.
      QCOMPARE(QStringLiteral("%1 %2 %3")
                   .arg(panelErrorKindText(result.error->kind()).section(u'.', 1), result.error->message())
                   .arg(result.error->statusCode().value_or(0)),
               outcome);
    }
    QCOMPARE(server->count("PATCH", path), 1);  // only a 401 is retried
    QVERIFY(session->reports.isEmpty());
  }

  void redirectsStayWithinTheOrigin() {
    // Same origin: followed, the token along.
    const QString path = kConversations + QStringLiteral("/s1");
    server->setAnswer("DELETE", path,
                      FakeAnswer::raw(307, {}).withHeader("Location", (kConversations + "/s2").toLatin1()));
    server->setAnswer("DELETE", kConversations + QStringLiteral("/s2"), ok());
    AiHttp http(*session);
    // The 307 to a same-server path is followed, and the last request carries the original token.
    QVERIFY(runTask(http.json("DELETE", path)).succeeded());
    QCOMPARE(server->requests().last().header("Authorization"), "Bearer token-1");

    // Another origin (another host name for the same port): not followed, nothing sent there.
    FakeAssistantServer other;
    QVERIFY(other.listen());
    other.setAnswer("DELETE", QStringLiteral("/x"), ok());
    server->setAnswer("DELETE", path,
                      FakeAnswer::raw(302, {}).withHeader(
                          "Location", QStringLiteral("http://localhost:%1/x").arg(other.port()).toLatin1()));
    const auto refused = runTask(http.json("DELETE", path));
    QVERIFY(refused.error);
    // The refused cross-origin redirect surfaces as a network error, not as the redirect status.
    QCOMPARE(refused.error->kind(), PanelErrorKind::network);
    QCOMPARE(other.requests().size(), 0);
  }

  void idIsOneSegment() {
    const AiApprovalPointer approval = AiApproval::parse(
        boost::json::parse(R"({"approvalId":"ap","command":"ls","commandHash":"h","targetSids":[],"expiresAt":1})"));
    // 'a/b c%' must be sent as the single segment a%2Fb%20c%25, so the slash cannot add a segment
    // and the percent cannot start an escape.
    server->setAnswer("PATCH", kConversations + QStringLiteral("/a%2Fb%20c%25"), ok());
    server->setAnswer("GET", kConversations + QStringLiteral("/a%2Fb%20c%25/messages"),
                      ok({{"data", boost::json::object()}}));
    GlobalAiApi api(*session);
    QVERIFY(runTask(api.rename(QStringLiteral("a/b c%"), QStringLiteral("t"))).succeeded());
    QVERIFY(runTask(api.history(QStringLiteral("a/b c%"))).succeeded());
    const QList<FakeRequest> sent = server->requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].path, kConversations + QStringLiteral("/a%2Fb%20c%25"));
    QCOMPARE(sent[1].path, kConversations + QStringLiteral("/a%2Fb%20c%25/messages"));
    // history asks for at most 200 messages through the query string.
    QCOMPARE(sent[1].rawQuery, u"limit=200");

    // Ids that would address another path are refused before anything is sent.
    for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
      const auto renamed = runTask(api.rename(id, QStringLiteral("t")));
      QVERIFY(renamed.error);
      QCOMPARE(renamed.error->kind(), PanelErrorKind::format);
      QCOMPARE(renamed.error->message(), kIncompatibleText);
      QVERIFY(runTask(api.remove(id)).error);
      QVERIFY(runTask(api.history(id)).error);
      QVERIFY(runTask(api.job(id)).error);
      QVERIFY(runTask(api.confirm(id, approval, true)).error);
    }
    // Every refused call was stopped before sending, so only the two valid calls reached the
    // server.
    QCOMPARE(server->requests().size(), 2);
    // A dot inside an id is an ordinary character.
    server->setAnswer("GET", QStringLiteral("/api/admin/v1/global-ai/jobs/.a."), ok({{"data", {{"status", "x"}}}}));
    QVERIFY(runTask(api.job(QStringLiteral(".a."))).succeeded());
  }

  void apiAnswers() {
    GlobalAiApi api(*session);
    // send: the job id must be non-empty text.
    const QString messages = kConversations + QStringLiteral("/s1/messages");
    server->queueAnswer("POST", messages, ok({{"data", {{"jobId", "job-7"}}}}));
    // After the good answer come an empty jobId, a numeric jobId and no data at all. Each of these
    // three must fail with the incompatible text.
    server->queueAnswer("POST", messages, ok({{"data", {{"jobId", ""}}}}));
    server->queueAnswer("POST", messages, ok({{"data", {{"jobId", 7}}}}));
    server->queueAnswer("POST", messages, ok());
    QCOMPARE(runTask(api.send("s1", "你好", "yolo")).value, QStringLiteral("job-7"));
    // Message and mode are serialized in that order.
    QCOMPARE(server->requests().last().body, QByteArray(R"({"message":"你好","mode":"yolo"})"));
    for (int i = 0; i < 3; ++i) {
      const auto refused = runTask(api.send("s1", "x", "ask"));
      QVERIFY(refused.error);
      QCOMPARE(refused.error->message(), kIncompatibleText);
    }

    // history: the panel's order, only visible messages.
    server->setAnswer(
        "GET", messages,
        ok({{"data",
             {{"messages",
               boost::json::array{{{"id", "1"}, {"role", "user"}, {"kind", "chat"}, {"content", "q"}},
                                  {{"id", "2"}, {"role", "tool"}, {"kind", "chat"}, {"content", "x"}},
                                  5,
                                  {{"id", "3"}, {"role", "assistant"}, {"kind", "text"}, {"content", "a"}}}}}}}));
    const auto history = runTask(api.history("s1"));
    QVERIFY(history.succeeded());
    QStringList ids;
    for (const AiMessage& message : *history.value) ids.append(message.id);
    // The tool-role message and the bare number 5 are dropped without failing the call. The user
    // and assistant messages keep the panel's order.
    QCOMPARE(ids, QStringList({"1", "3"}));

    // conversations: a current id that is neither text nor null makes the list unreadable.
    server->queueAnswer("GET", kConversations, ok({{"data", {{"currentSessionId", 5}}}}));
    server->queueAnswer("GET", kConversations, ok({{"data", 3}}));
    server->queueAnswer(
        "GET", kConversations,
        ok({{"data", {{"currentSessionId", "s1"}, {"conversations", boost::json::array{{{"sessionId", "s1"}}}}}}}));
    // Queued answers are used in order: a numeric currentSessionId, then data that is not an
    // object, then a valid list holding one conversation.
    QCOMPARE(runTask(api.conversations()).error->kind(), PanelErrorKind::format);
    QCOMPARE(runTask(api.conversations()).error->kind(), PanelErrorKind::format);
    QCOMPARE(runTask(api.conversations()).value->conversations.size(), 1);

    // current: no conversation object gives the empty one.
    server->setAnswer("GET", kConversations + QStringLiteral("/current"), ok({{"data", {{"conversation", 1}}}}));
    QCOMPARE(runTask(api.current()).value->sessionId, QString());

    // job: a 404 that reads as success but holds no job keeps its status (the job is gone).
    const QString job = QStringLiteral("/api/admin/v1/global-ai/jobs/j1");
    // First call: a 404 with an empty object. Second call: a 200 with one. Both fail, but only the
    // 404 keeps its status code, and the 200 reports none.
    server->queueAnswer("GET", job, FakeAnswer::json(404, boost::json::object()));
    server->queueAnswer("GET", job, FakeAnswer::json(200, boost::json::object()));
    const auto gone = runTask(api.job("j1"));
    QCOMPARE(gone.error->statusCode(), 404);
    QCOMPARE(gone.error->message(), kIncompatibleText);
    QCOMPARE(runTask(api.job("j1")).error->statusCode(), std::nullopt);

    // confirm: the panel's own values, in order.
    const AiApprovalPointer approval = AiApproval::parse(boost::json::parse(
        R"({"approvalId":"ap","command":"ls","commandHash":"h","targetSids":["s1"],"expiresAt":1,"extra":1})"));
    server->setAnswer("POST", QStringLiteral("/api/admin/v1/global-ai/jobs/j1/confirm"), ok());
    QVERIFY(runTask(api.confirm("j1", approval, true)).succeeded());
    // Only approvalId, commandHash and targetSids are taken from the approval, followed by
    // allowed. command, expiresAt and the extra member are left out.
    QCOMPARE(server->requests().last().body,
             QByteArray(R"({"approvalId":"ap","commandHash":"h","targetSids":["s1"],"allowed":true})"));
  }

  void boundSessionRefusesAfterASwitch() {
    // GlobalAiApi and AiBoundSession are created while the first client is current. Replacing or
    // removing that client afterwards must make all their calls fail with the switched text.
    GlobalAiApi api(*session);
    AiBoundSession bound(*session);
    server->setAnswer("GET", kConversations, ok({{"data", {{"conversations", boost::json::array()}}}}));
    QVERIFY(runTask(api.conversations()).succeeded());
    // Counted after the one good call, to show that the switched calls fetch no token at all.
    const int tokensBefore = int(session->tokenRequests.size());

    // Another connection (the same panel, a new client): every call fails and nothing is sent.
    session->client = std::make_unique<PanelHttp>(server->baseUrl());
    for (int round = 0; round < 2; ++round) {
      const auto listed = runTask(api.conversations());
      QVERIFY(listed.error);
      QCOMPARE(listed.error->kind(), PanelErrorKind::expired);
      QCOMPARE(listed.error->message(), kSwitchedText);
      QCOMPARE(runTask(api.rename("s1", "t")).error->message(), kSwitchedText);
      QCOMPARE(runTask(bound.bearerToken()).error->message(), kSwitchedText);
      QCOMPARE(runTask(bound.reportUnauthorized(PanelError(PanelErrorKind::expired, "x"))).error->message(),
               kSwitchedText);
      // http() reports the switch by throwing rather than through a failed task.
      QVERIFY_THROWS_EXCEPTION(PanelError, bound.http());
      // Without any connection it counts as switched as well.
      session->client.reset();
    }
    // Only the conversations call made before the switch reached the server.
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(int(session->tokenRequests.size()), tokensBefore);
    QVERIFY(session->reports.isEmpty());
  }

  void switchWhileTheTokenIsFetched() {
    // Each round starts a call that parks inside bearerToken, replaces the client while it waits,
    // then releases it. The call must notice the switch after the token arrives and fail without
    // sending anything.
    HeldTokenSession held(server->baseUrl());
    server->setAnswer("GET", kConversations, ok({{"data", boost::json::object()}}));
    server->setAnswer("PATCH", kConversations + QStringLiteral("/s1"), ok());
    AiHttp plain(held);
    // Through PanelApi, through AiHttp over the bound session, and through AiHttp over the live one.
    for (int which = 0; which < 3; ++which) {
      GlobalAiApi api(held);  // bound to the client current now
      QCoro::Task<> task = which == 0 ? listing(api) : which == 1 ? api.rename("s1", "t") : patching(plain);
      // Waits until the call is really parked in bearerToken, so the client is replaced mid-fetch.
      QTRY_VERIFY(held.waiting());
      held.client = std::make_unique<PanelHttp>(server->baseUrl());
      held.release();
      const auto outcome = runTask(std::move(task));
      QVERIFY(outcome.error);
      QCOMPARE(outcome.error->message(), kSwitchedText);
    }
    QCOMPARE(server->requests().size(), 0);
  }

  void closeAbortsWhatIsInFlight() {
    const QString path = kConversations + QStringLiteral("/s1");
    server->setAnswer("PATCH", path, FakeAnswer::stall());
    AiHttp http(*session);
    QCoro::Task<PanelEnvelope> stalled = http.json("PATCH", path);
    QTRY_COMPARE(server->count("PATCH", path), 1);
    // Aborts the stalled PATCH, which then fails as a network error. Later calls on the same
    // AiHttp fail at once, and the server count stays at 1.
    http.close();
    const auto outcome = runTask(std::move(stalled), 2s);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
    QCOMPARE(outcome.error->message(), kNetworkFailureText);
    QCOMPARE(runTask(http.json("PATCH", path)).error->message(), kNetworkFailureText);
    QCOMPARE(server->count("PATCH", path), 1);

    // The API: after close, its requests fail and nothing more is sent.
    GlobalAiApi api(*session);
    QCoro::Task<> renaming = api.rename("s1", "t");
    QTRY_COMPARE(server->count("PATCH", path), 2);
    // The in-flight rename fails as a network error. After close, further API calls report the
    // switched text and send nothing.
    api.close();
    QCOMPARE(runTask(std::move(renaming), 2s).error->kind(), PanelErrorKind::network);
    QCOMPARE(runTask(api.conversations()).error->message(), kSwitchedText);
    QCOMPARE(server->requests().size(), 2);
  }

  void timeLimits() {
    const QString path = kConversations + QStringLiteral("/s1");
    AiHttp http(*session, shortLimits());
    // No head.
    server->setAnswer("PATCH", path, FakeAnswer::stall());
    QCOMPARE(runTask(http.json("PATCH", path)).error->message(), kNetworkFailureText);
    // A head, then only part of the body.
    server->setAnswer("PATCH", path, FakeAnswer::partial(200, "{\"succ", 40));
    QCOMPARE(runTask(http.json("PATCH", path)).error->message(), kNetworkFailureText);
    // A connection whose TLS handshake never ends.
    SilentServer silent;
    QVERIFY(silent.listen());
    // An https URL to a server that never speaks keeps the handshake open. The call must still
    // fail with the network text within 3 s.
    ScriptedPanelSession stuck(silent.url(QStringLiteral("https")));
    AiHttp stuckHttp(stuck, shortLimits());
    QCOMPARE(runTask(stuckHttp.json("DELETE", path), 3s).error->message(), kNetworkFailureText);
  }

  void certificateRule() {
    const TestCertificate& certificate = TestCertificate::shared();
    // Skipped, naming the problem, when the shared test certificate is unusable.
    if (!certificate.isValid()) QSKIP(qPrintable(certificate.problem()));
    FakeAssistantServer tls;
    QVERIFY(tls.listenTls(certificate));
    const QString path = kConversations + QStringLiteral("/s1");
    tls.setAnswer("DELETE", path, ok());
    ScriptedPanelSession strict(tls.baseUrl());
    AiHttp verifying(strict);
    // With default verification, the test certificate is refused as a tls error before any request
    // reaches the server.
    const auto refused = runTask(verifying.json("DELETE", path));
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind(), PanelErrorKind::tls);
    QCOMPARE(tls.requests().size(), 0);

    ScriptedPanelSession trusting(tls.baseUrl());
    // A PanelHttp created with true as its second argument accepts the same certificate, and the
    // request goes through.
    trusting.client = std::make_unique<PanelHttp>(tls.baseUrl(), true);
    AiHttp accepting(trusting);
    QVERIFY(runTask(accepting.json("DELETE", path)).succeeded());
    QCOMPARE(tls.requests().size(), 1);
  }

 private:
  std::unique_ptr<FakeAssistantServer> server;
  std::unique_ptr<ScriptedPanelSession> session;
};

QTEST_GUILESS_MAIN(AiHttpTest)
#include "test_ai_http.moc"
