/*
 * Runs PanelApi against a local FakePanel through ScriptedSession, which hands out HTTP clients in
 * turn, makes bearer tokens on demand, and records each token request and each unauthorised
 * report. The tests cover which answers are accepted, how a request is formed, the single retry
 * with a forced token after an expired answer, and the report made when that retry is refused or
 * the renewal is revoked. They also cover the cases that get no retry, failures that pass
 * unchanged, and a task that outlives its PanelApi and its session.
 */
#include "auth/session_controller.h"
#include "core/panel_api.h"
#include "core/panel_http.h"
#include "core/panel_session.h"

#include "support/fake_panel.h"
#include "support/memory_secure_storage.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QTest>

#include <stdexcept>

// Lets QCOMPARE print a SessionPhase through sessionPhaseText when two phases differ; QTest
// deletes the returned buffer, so the text is copied with qstrdup.
template <>
inline char* QTest::toString(const SessionPhase& phase) {
  return qstrdup(sessionPhaseText(phase).toLatin1().constData());
}

namespace {

// Thrown by the scripted session's `http` while it has no client.
struct NoConnection : std::logic_error {
  // A type of its own, so a test can check that exactly this exception came through PanelApi.
  NoConnection() : std::logic_error("no client") {}
};

// A session that scripts the three members PanelApi may use.
class ScriptedSession : public PanelSession {
 public:
  QList<PanelHttp*> clients;  // http() hands them out in turn, the last one again and again
  // Counts http() calls and picks the client by that count, clamped to the last entry: with two
  // clients, calls 0, 1 and 2 give the first, the second and the second again. It is mutable
  // because http() is const.
  mutable int httpReads = 0;
  QList<bool> tokenRequests;  // the force flag of each call
  // Returns old unless forced and fresh when forced, so the Authorization header shows which token
  // each request carried.
  std::function<QString(bool force)> token = [](bool force) {
    return force ? QStringLiteral("fresh") : QStringLiteral("old");
  };
  QList<PanelError> reports;
  // When set, reportUnauthorized throws it after recording the report.
  std::optional<PanelError> reportFailure;

  PanelHttp& http() const override {
    if (clients.isEmpty()) throw NoConnection();
    return *clients.at(std::min<qsizetype>(httpReads++, clients.size() - 1));
  }
  // The force flag is recorded before `token` runs, so a token that throws is still counted; the
  // throw surfaces when the task is awaited.
  QCoro::Task<QString> bearerToken(bool force) override {
    tokenRequests.append(force);
    co_return token(force);
  }
  QCoro::Task<> reportUnauthorized(PanelError error) override {
    reports.append(error);
    if (reportFailure) throw *reportFailure;
    co_return;
  }
};

FakeAnswer rawJson(int status, const char* body) { return FakeAnswer::raw(status, QByteArray(body)); }

}  // namespace

class PanelApiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<PanelHttp> m_http;
  std::unique_ptr<ScriptedSession> m_session;

 private Q_SLOTS:
  // Runs before every test function and data row, so queued answers, recorded requests and
  // counters never carry over.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_http = std::make_unique<PanelHttp>(m_panel->baseUrl());
    m_session = std::make_unique<ScriptedSession>();
    m_session->clients = {m_http.get()};
  }
  // Tears down in the reverse order of init; the session holds a pointer to m_http, so it goes
  // first.
  void cleanup() {
    m_session.reset();
    m_http.reset();
    m_panel.reset();
  }

  // An answer is accepted unless a success or status member is present and holds no success value;
  // with neither member, even a 404 or a 500 passes with its body. A null success counts as
  // present and fails. A refusal takes its message from the body or a default, its code from code
  // or errorCode, and keeps the HTTP status.
  void acceptance_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");
    QTest::newRow("success") << 200 << QByteArray(R"({"success":true,"data":1})") << true << ""
                             << "";
    QTest::newRow("neither key, even from a 404") << 404 << QByteArray(R"({"data":[1,2]})") << true << ""
                                                  << "";
    QTest::newRow("neither key from a 500") << 500 << QByteArray(R"({"items":[]})") << true << ""
                                            << "";
    QTest::newRow("status ok") << 200 << QByteArray(R"({"status":"ok","data":1})") << true << ""
                               << "";
    QTest::newRow("status 1") << 200 << QByteArray(R"({"status":1})") << true << ""
                              << "";
    QTest::newRow("success false") << 200 << QByteArray(R"({"success":false})") << false << "请求失败"
                                   << "";
    QTest::newRow("success false with message")
        << 200 << QByteArray(R"({"success":false,"message":"x"})") << false << "x"
        << "";
    QTest::newRow("status fail with code")
        << 200 << QByteArray(R"({"status":"fail","code":"E1"})") << false << "请求失败"
        << "E1";
    QTest::newRow("a null success still counts as present")
        << 200 << QByteArray(R"({"success":null,"data":1})") << false << "请求失败"
        << "";
    QTest::newRow("refusal keeps status and code")
        << 400 << QByteArray(R"({"success":false,"errorCode":"X","message":"bad"})") << false << "bad"
        << "X";
  }
  void acceptance() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    QFETCH(QString, code);
    m_panel->setAnswer("GET", "/api/thing", FakeAnswer::raw(status, body));
    const auto outcome = runTask(PanelApi(*m_session).get("api/thing"));
    QVERIFY(outcome.finished);
    if (accepted) {
      QVERIFY(outcome.succeeded());
      QCOMPARE(outcome.value->statusCode, status);
      // The body is passed on unchanged: serialising it again gives back the compact bytes that
      // were sent.
      QCOMPARE(QByteArray::fromStdString(boost::json::serialize(outcome.value->body)), body);
    } else {
      QVERIFY(outcome.error);
      QCOMPARE(outcome.error->kind(), PanelErrorKind::rejected);
      QCOMPARE(outcome.error->message(), message);
      QCOMPARE(outcome.error->code().value_or(QString()), code);
      QCOMPARE(outcome.error->statusCode(), std::optional<int>(status));
    }
    // A refusal is not an expired answer, so there is one unforced token, no retry and no report.
    QCOMPARE(m_session->tokenRequests, QList<bool>{false});
    QVERIFY(m_session->reports.isEmpty());
  }

  // Slashes around the path are trimmed, query items keep their order and values, and a POST
  // without a body sends an empty object.
  void sendsTheTokenQueryAndBody() {
    m_panel->setAnswer("GET", "/api/list", rawJson(200, R"({"success":true})"));
    m_panel->setAnswer("POST", "/api/act", rawJson(200, R"({"success":true})"));
    QVERIFY(runTask(PanelApi(*m_session).get("/api/list/", {{"limit", "40"}, {"cursor", "a+b"}})).succeeded());
    QVERIFY(runTask(PanelApi(*m_session).post("api/act")).succeeded());
    const FakeRequest get = m_panel->requests("GET", "/api/list").value(0);
    QCOMPARE(get.header("Authorization"), QByteArray("Bearer old"));
    QCOMPARE(get.queryItems(), (QList<std::pair<QString, QString>>{{"limit", "40"}, {"cursor", "a+b"}}));
    const FakeRequest post = m_panel->requests("POST", "/api/act").value(0);
    QCOMPARE(post.header("Authorization"), QByteArray("Bearer old"));
    QCOMPARE(post.body, QByteArray("{}"));
  }

  // One refusal, then a forced token that the panel takes: the second answer, no report.
  void refusedOnceThenAccepted_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("get") << QByteArray("GET");
    QTest::newRow("post") << QByteArray("POST");
  }
  // The queued 401 is served once and the set answer after it, so the retry with the forced token
  // is accepted, and each attempt calls http() once.
  void refusedOnceThenAccepted() {
    QFETCH(QByteArray, method);
    m_panel->queueAnswer(method, "/api/x", rawJson(401, R"({"message":"token old"})"));
    m_panel->setAnswer(method, "/api/x", rawJson(200, R"({"success":true,"data":2})"));
    PanelApi api(*m_session);
    const auto outcome = runTask(method == "GET" ? api.get("api/x") : api.post("api/x", {{"a", 1}}));
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->body.at("data").as_int64(), 2);
    QCOMPARE(m_session->tokenRequests, (QList<bool>{false, true}));
    const auto requests = m_panel->requests(method, "/api/x");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer old"));
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer fresh"));
    QVERIFY(m_session->reports.isEmpty());
    QCOMPARE(m_session->httpReads, 2);
  }

  // The second refusal is the one reported, with its message and code, and then it is thrown; no
  // third request follows.
  void refusedTwiceIsReportedThenThrown() {
    m_panel->queueAnswer("GET", "/api/x", rawJson(401, R"({"message":"first"})"));
    m_panel->setAnswer("GET", "/api/x", rawJson(401, R"({"message":"second","code":"TOKEN_BAD"})"));
    const auto outcome = runTask(PanelApi(*m_session).get("api/x"));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), QStringLiteral("second"));
    QCOMPARE(m_session->reports.size(), 1);
    QCOMPARE(m_session->reports[0].message(), QStringLiteral("second"));
    QCOMPARE(m_session->reports[0].code(), std::optional<QString>("TOKEN_BAD"));
    QCOMPARE(m_panel->count("GET", "/api/x"), 2);
  }

  // A forced token that fails as revoked (the device was withdrawn) is reported as well.
  void revokedRenewalIsReported() {
    m_panel->setAnswer("GET", "/api/x", rawJson(401, R"({})"));
    // The forced renewal throws revoked, so no second request is sent, and the revoked error is
    // both reported and thrown.
    m_session->token = [](bool force) -> QString {
      if (force) throw PanelError(PanelErrorKind::revoked, QStringLiteral("gone"));
      return QStringLiteral("old");
    };
    const auto outcome = runTask(PanelApi(*m_session).get("api/x"));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::revoked);
    QCOMPARE(m_session->reports.size(), 1);
    QCOMPARE(m_session->reports[0].kind(), PanelErrorKind::revoked);
    QCOMPARE(m_panel->count("GET", "/api/x"), 1);
  }

  void aFailingReportReplacesTheError() {
    m_panel->setAnswer("GET", "/api/x", rawJson(401, R"({})"));
    // The report's own failure is what the caller sees, in place of the 401.
    m_session->reportFailure = PanelError(PanelErrorKind::expired, QStringLiteral("连接已切换"));
    const auto outcome = runTask(PanelApi(*m_session).get("api/x"));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->message(), QStringLiteral("连接已切换"));
  }

  // Only `expired` earns the retry; a GET's own repetition after `network` stays inside PanelHttp.
  void noRetryUnlessExpired_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("answer");  // 0: 403, 1: no answer in time, 2: not JSON
    QTest::addColumn<PanelErrorKind>("kind");
    QTest::addColumn<int>("sent");
    QTest::newRow("get forbidden") << QByteArray("GET") << 0 << PanelErrorKind::forbidden << 1;
    // PanelHttp repeats a GET after a network failure by itself, so two requests reach the panel
    // while PanelApi still asks for no forced token.
    QTest::newRow("get network, repeated by the client") << QByteArray("GET") << 1 << PanelErrorKind::network << 2;
    QTest::newRow("post network") << QByteArray("POST") << 1 << PanelErrorKind::network << 1;
    QTest::newRow("get format") << QByteArray("GET") << 2 << PanelErrorKind::format << 1;
  }
  void noRetryUnlessExpired() {
    QFETCH(QByteArray, method);
    QFETCH(int, answer);
    QFETCH(PanelErrorKind, kind);
    QFETCH(int, sent);
    const FakeAnswer scripted = answer == 0   ? rawJson(403, R"({"success":false})")
                                : answer == 1 ? FakeAnswer::stall()
                                              : FakeAnswer::raw(200, "<html>");
    m_panel->setAnswer(method, "/api/x", scripted);
    // A stalled answer fails as `network` at the attempt's limit: short, but long enough for each
    // attempt to reach the panel first on a loaded machine.
    PanelHttpOptions options;
    options.requestTimeout = std::chrono::seconds(2);
    PanelHttp limited(m_panel->baseUrl(), false, options);
    // Every attempt in this test then goes through the client with the short limit.
    m_session->clients = {&limited};
    PanelApi api(*m_session);
    const auto outcome = runTask(method == "GET" ? api.get("api/x") : api.post("api/x"));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), kind);
    QCOMPARE(m_session->tokenRequests, QList<bool>{false});
    QVERIFY(m_session->reports.isEmpty());
    QCOMPARE(m_panel->count(method, "/api/x"), sent);
  }

  // A token failure that is no PanelError, and a session without a connection, pass unchanged.
  void otherFailuresPassUnchanged() {
    // A token failure that is not a PanelError ends the call with that same exception and without
    // a forced retry.
    m_session->token = [](bool) -> QString { throw std::runtime_error("broken"); };
    auto outcome = runTask(PanelApi(*m_session).get("api/x"));
    QVERIFY(outcome.otherFailure);
    QCOMPARE(m_session->tokenRequests, QList<bool>{false});

    m_session->token = [](bool) { return QStringLiteral("t"); };
    // Without clients http() throws NoConnection, and rethrowing the captured failure proves it is
    // that very type.
    m_session->clients.clear();
    outcome = runTask(PanelApi(*m_session).get("api/x"));
    QVERIFY(outcome.otherFailure);
    QVERIFY_THROWS_EXCEPTION(NoConnection, std::rethrow_exception(outcome.otherFailure));
  }

  // Each attempt reads `http` again: the retry goes to the client that is current by then.
  void eachAttemptReadsTheClientAgain() {
    FakePanel second;
    QVERIFY(second.listen());
    PanelHttp secondHttp(second.baseUrl());
    // The first http() call gets the first panel, which answers 401; the retry reads http() again,
    // gets the second panel and is accepted there, with one request each.
    m_session->clients = {m_http.get(), &secondHttp};
    m_panel->setAnswer("GET", "/api/x", rawJson(401, R"({})"));
    second.setAnswer("GET", "/api/x", rawJson(200, R"({"success":true})"));
    QVERIFY(runTask(PanelApi(*m_session).get("api/x")).succeeded());
    QCOMPARE(m_panel->count("GET", "/api/x"), 1);
    QCOMPARE(second.count("GET", "/api/x"), 1);
  }

  // The API may be a temporary, and the session may go while a request is in flight.
  void outlivesItsApiObjectAndItsSession() {
    m_panel->setAnswer("GET", "/api/x", rawJson(401, R"({})"));
    // The PanelApi temporary is gone after this line, and the session is destroyed before runTask
    // drives the task.
    auto task = PanelApi(*m_session).get("api/x");
    m_session.reset();
    const auto outcome = runTask(std::move(task));
    // The call still ends as expired, with the same message as in sessionWithoutConnection.
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), QStringLiteral("尚未连接面板"));
  }

  // A plain session that is not connected: one forced attempt, a report that does nothing.
  void sessionWithoutConnection() {
    // A SessionController with in-memory storage and empty remaining options that never connected:
    // the POST fails as expired, and no request reaches the fake panel.
    SessionController session(SessionController::Options{std::make_shared<MemorySecureStorage>(), {}, {}, {}, {}});
    const auto outcome = runTask(PanelApi(session).post("api/x"));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), QStringLiteral("尚未连接面板"));
    // The failed call leaves the phase at restoring.
    QCOMPARE(session.phase(), SessionPhase::restoring);
    QCOMPARE(m_panel->requests().size(), 0);
  }
};

QTEST_GUILESS_MAIN(PanelApiTest)
#include "test_panel_api.moc"
