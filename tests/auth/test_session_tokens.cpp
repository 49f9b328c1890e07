/*
 * Exercises how SessionController hands out bearer tokens against a fake panel. It covers when a
 * saved token is reused, how concurrent callers share one renewal, and what each kind of renewal
 * failure does to the phase, the error text, the changed signal and the saved entry. init builds a
 * fresh Fixture for every slot and row and cleanup drops it, so scripted answers, the fixture
 * clock and storage never carry over. Answers are scripted with setAnswer and queueAnswer, and the
 * tests rely on a queued answer being served before the standing one. Tasks are all created first
 * and awaited afterwards through runTask, which lets several callers wait on one renewal.
 */
#include "support/session_fixture.h"

#include "support/fake_request.h"
#include "support/panel_qtest.h"

#include <QTest>

using namespace session_test;

class SessionTokensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

  // Awaits the given tasks one after another and returns their outcomes in creation order,
  // whatever order they finish in; the tasks are built before this call, so all of them can be
  // waiting on the same renewal at once.
  QList<TaskOutcome<QString>> runAll(std::vector<QCoro::Task<QString>> tasks) {
    QList<TaskOutcome<QString>> outcomes;
    for (auto& task : tasks) outcomes.append(runTask(std::move(task)));
    return outcomes;
  }

 private Q_SLOTS:
  void init() {
    f = std::make_unique<Fixture>();
    // Every slot talks to the fake panel, so a fixture that failed to listen stops the slot here
    // instead of producing misleading request failures.
    QVERIFY(f->listening);
  }
  // Resetting destroys the session and fake panel before the next init creates new ones.
  void cleanup() { f.reset(); }

  void notConnected() {
    // No connectWith has run, so even a forced call fails at once with the expired kind and a
    // fixed message.
    const auto outcome = runTask(f->session->bearerToken(true));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), QStringLiteral("尚未连接面板"));
  }

  // A saved token is used while more than 30 seconds of it remain.
  void cachedTokenBoundary_data() {
    // The margin is strict: with 31 s left the saved token is returned and no login is sent, while
    // exactly 30 s left already renews, as does a token that expired 5 s ago.
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("31 s left") << 31 << false;
    QTest::newRow("30 s left") << 30 << true;
    QTest::newRow("expired") << -5 << true;
  }
  void cachedTokenBoundary() {
    QFETCH(int, secondsLeft);
    QFETCH(bool, renewed);
    f->panel->setAnswer("POST", kLogin, loginOk("tok-new"));
    // The saved account's token expires secondsLeft seconds after the fixture clock, so each row
    // places the expiry on one side of the 30 s margin.
    QVERIFY(f->connectWith(f->account(f->now.addSecs(secondsLeft))));
    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.succeeded());
    QCOMPARE(*outcome.value, renewed ? QStringLiteral("tok-new") : QStringLiteral("saved-token"));
    // A login count of 0 for the reused row shows the saved token was returned without touching
    // the panel.
    QCOMPARE(f->panel->count("POST", kLogin), renewed ? 1 : 0);
  }

  // Ten callers of a stale token share one login; none of them hears of the renewal.
  void concurrentCallersShareOneRefresh() {
    // The answer carries a 7200 s lifetime and a new display name, both of which must reach the
    // stored connection.
    f->panel->setAnswer("POST", kLogin, loginOk("tok-new", 7200, "renamed"));
    // An account saved with no expiry has no usable token, so the first call must renew.
    QVERIFY(f->connectWith(f->account(std::nullopt)));
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    std::vector<QCoro::Task<QString>> tasks;
    // Callers with i of 0, 3, 6 and 9 force renewal and the rest do not; forced and unforced
    // callers alike must join the single login.
    for (int i = 0; i < 10; ++i) tasks.push_back(f->session->bearerToken(i % 3 == 0));
    for (const auto& outcome : runAll(std::move(tasks))) {
      QVERIFY(outcome.succeeded());
      QCOMPARE(*outcome.value, QStringLiteral("tok-new"));
    }
    QCOMPARE(f->panel->count("POST", kLogin), 1);
    // The one login is sent with the saved username and password.
    const auto login = f->panel->requests("POST", kLogin).value(0).jsonBody();
    QCOMPARE(login.at("username").as_string(), "root");
    QCOMPARE(login.at("password").as_string(), "secret");
    // A renewal that only updates the token, name and expiry emits no changed signal.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(f->session->connection()->accessToken(), std::optional<QString>("tok-new"));
    QCOMPARE(f->session->connection()->displayName(), std::optional<QString>("renamed"));
    // The new expiry is the fixture clock plus the 7200 s lifetime from the answer.
    QCOMPARE(f->session->connection()->accessTokenExpiresAt(), std::optional<QDateTime>(f->now.addSecs(7200)));
    // The renewed connection is also what storage now holds.
    QCOMPARE(f->saved(), f->session->connection());

    // Now cached: no further login.
    QCOMPARE(*runTask(f->session->bearerToken()).value, QStringLiteral("tok-new"));
    QCOMPARE(f->panel->count("POST", kLogin), 1);
  }

  void forcedRenewsAValidTokenAndJoinsARunningRefresh() {
    f->panel->setAnswer("POST", kLogin, loginOk("tok-new"));
    // 600 s left is well above the margin, so only the forced calls have a reason to log in.
    QVERIFY(f->connectWith(f->account(f->now.addSecs(600))));
    std::vector<QCoro::Task<QString>> tasks;
    tasks.push_back(f->session->bearerToken(true));
    tasks.push_back(f->session->bearerToken(true));
    tasks.push_back(f->session->bearerToken());  // the cached one, while the refresh runs
    // Both forced calls share one login and get the new token; the unforced call, started while
    // that login is pending, does not wait for it and returns the still-valid saved token.
    const auto outcomes = runAll(std::move(tasks));
    QCOMPARE(*outcomes[0].value, QStringLiteral("tok-new"));
    QCOMPARE(*outcomes[1].value, QStringLiteral("tok-new"));
    QCOMPARE(*outcomes[2].value, QStringLiteral("saved-token"));
    QCOMPARE(f->panel->count("POST", kLogin), 1);
  }

  // A failed refresh reaches every caller and is not reused.
  void failedRefreshIsNotReused() {
    // The queued malformed body answers the first login; the standing answer serves any later one.
    f->panel->queueAnswer("POST", kLogin, FakeAnswer::raw(200, "not json"));
    f->panel->setAnswer("POST", kLogin, loginOk("tok-new"));
    QVERIFY(f->connectWith(f->account(std::nullopt)));
    std::vector<QCoro::Task<QString>> tasks;
    tasks.push_back(f->session->bearerToken());
    tasks.push_back(f->session->bearerToken());
    for (const auto& outcome : runAll(std::move(tasks))) {
      QVERIFY(outcome.error);
      // Both callers get the same format failure from the one login they shared.
      QCOMPARE(outcome.error->kind(), PanelErrorKind::format);
    }
    // A malformed answer is not a refusal, so the session stays connected.
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(*runTask(f->session->bearerToken()).value, QStringLiteral("tok-new"));
    // The third call starts a new login instead of reusing the failed one, which is why two logins
    // are counted.
    QCOMPARE(f->panel->count("POST", kLogin), 2);
  }

  void renewalAsksForACode() {
    // The login answers that a second-step code is needed and hands back a temporary token that
    // verifyTwoFactor uses later.
    f->panel->setAnswer("POST", kLogin, loginNeedsCode("tmp-r"));
    const StoredConnection saved = f->account(std::nullopt);
    QVERIFY(f->connectWith(saved));
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.error);
    // The caller gets an expired failure with a fixed message, while the session moves to
    // twoFactor with its own prompt and emits changed once.
    QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
    QCOMPARE(outcome.error->message(), QStringLiteral("需要两步验证"));
    QCOMPARE(f->session->phase(), SessionPhase::twoFactor);
    QCOMPARE(f->session->error(), std::optional<QString>("登录已过期，请输入两步验证码继续"));
    QCOMPARE(changed.size(), 1);
    // Neither the in-memory connection nor the saved entry is dropped while the code is awaited.
    QCOMPARE(f->session->connection(), saved);  // kept, and so is the entry
    QCOMPARE(f->saved(), saved);

    f->panel->setAnswer("POST", kVerify, loginOk("tok-2"));
    // The code is sent to the verify endpoint together with the temporary token from the renewal
    // answer, and the token that answer returns is saved.
    runTask(f->session->verifyTwoFactor("42"));
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->panel->requests("POST", kVerify).value(0).jsonBody().at("tempToken").as_string(), "tmp-r");
    QCOMPARE(f->saved()->accessToken(), std::optional<QString>("tok-2"));
  }

  void refusedRenewalEndsTheSession() {
    // A refusal ends the session: phase signedOut, the panel's message extended into the session's
    // error text, and the saved entry deleted.
    f->panel->setAnswer("POST", kLogin, refused("密码已修改"));
    QVERIFY(f->connectWith(f->account(std::nullopt)));
    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::rejected);
    QCOMPARE(outcome.error->message(), QStringLiteral("密码已修改"));
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>("密码已修改，请重新登录"));
    QCOMPARE(f->saved(), std::nullopt);
  }

  // A failure envelope with a 5xx status during renewal is a fault of the panel, not a refusal of the
  // saved credentials: it is passed on as a failure that is no sign-out, the connection and its saved
  // entry stay, and the next request renews again. A refusal with any other status ends the session.
  void renewalFailures_data() {
    QTest::addColumn<bool>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("failure");  // kind|message|status of what the caller gets
    // The 5xx rows share this body; the 503 row leaves out the message to show the fallback text
    // used then.
    const QByteArray fault = R"({"success":false,"message":"面板内部错误，请稍后重试"})";
    QTest::newRow("account, 500") << false << 500 << fault << false << "rejected|面板内部错误，请稍后重试|500";
    QTest::newRow("account, 503 without message")
        << false << 503 << QByteArray(R"({"success":false})") << false << "rejected|登录失败|503";
    QTest::newRow("account, refused on 200")
        << false << 200 << QByteArray(R"({"success":false,"message":"密码错误"})") << true << "rejected|密码错误|-";
    QTest::newRow("account, refused on 400")
        << false << 400 << QByteArray(R"({"success":false,"message":"密码错误"})") << true << "rejected|密码错误|-";
    QTest::newRow("device, 500") << true << 500 << fault << false << "rejected|面板内部错误，请稍后重试|500";
    // An errorCode meaning revocation is still only a panel fault when it comes with a 5xx status,
    // so this row keeps the session and reports the envelope's message with status 502.
    QTest::newRow("device, revoked code on 502")
        << true << 502 << QByteArray(R"({"success":false,"errorCode":"DEVICE_REVOKED","message":"网关错误"})") << false
        << "rejected|网关错误|502";
    // Without a message, a device failure falls back to a different default text than an account
    // failure.
    QTest::newRow("device, missing token code on 500")
        << true << 500 << QByteArray(R"({"success":false,"errorCode":"DEVICE_TOKEN_REQUIRED"})") << false
        << "rejected|App 连接授权失败|500";
    // The revocation code on 200 or 410, including the APP_DEVICE_REVOKED spelling, gives the
    // revoked kind with a fixed message and ends the session; failures that end the session carry
    // no status.
    QTest::newRow("device, revoked on 200")
        << true << 200 << QByteArray(R"({"success":false,"errorCode":"DEVICE_REVOKED"})") << true
        << "revoked|这台设备的 App 授权已被删除，请在网页面板重新生成配对码。|-";
    QTest::newRow("device, revoked on 410")
        << true << 410 << QByteArray(R"({"success":false,"errorCode":"APP_DEVICE_REVOKED"})") << true
        << "revoked|这台设备的 App 授权已被删除，请在网页面板重新生成配对码。|-";
  }
  void renewalFailures() {
    QFETCH(bool, device);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ends);
    QFETCH(QString, failure);
    const char* path = device ? kDeviceSession : kLogin;
    // The queued failure answers the first renewal and the standing success answer serves the
    // retry, on the login or device-session path as the row selects.
    f->panel->queueAnswer("POST", path, FakeAnswer::raw(status, body));
    f->panel->setAnswer("POST", path, device ? deviceSession("dev-access", "full") : loginOk("tok-new"));
    const StoredConnection saved = device ? f->device() : f->account(std::nullopt);
    QVERIFY(f->connectWith(saved));
    QSignalSpy changed(f->session.get(), &SessionController::changed);

    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.error);
    const PanelError& error = *outcome.error;
    // Builds kind|message|status for one comparison: the kind's text is cut to what follows its
    // last dot, and an absent status is written as -.
    const QString got = panelErrorKindText(error.kind()).section(QLatin1Char('.'), -1) + QLatin1Char('|') +
                        error.message() + QLatin1Char('|') +
                        (error.statusCode() ? QString::number(*error.statusCode()) : QStringLiteral("-"));
    QCOMPARE(got, failure);
    if (ends) {
      QCOMPARE(f->session->phase(), SessionPhase::signedOut);
      QCOMPARE(f->saved(), std::nullopt);
      // Rows that end the session only check sign-out and deletion of the saved entry.
      return;
    }
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(f->session->error(), std::nullopt);
    // The saved entry is unchanged, so a later start would still find the same credentials.
    QCOMPARE(f->saved(), std::optional<StoredConnection>(saved));
    // The next attempt renews.
    const auto again = runTask(f->session->bearerToken());
    QVERIFY(again.succeeded());
    QCOMPARE(*again.value, device ? QStringLiteral("dev-access") : QStringLiteral("tok-new"));
    // Two requests on the path show the failed renewal was not kept and the retry went to the
    // panel again.
    QCOMPARE(f->panel->count("POST", path), 2);
  }

  // A device fetches its first session with its first token; a new scope is saved and told once.
  void deviceSessionAndScope_data() {
    QTest::addColumn<QString>("scope");  // "-": the answer carries none
    QTest::addColumn<bool>("scopeChanges");
    // Only a different non-empty scope counts as a change; the same scope, no scope or an empty
    // one leaves the saved full scope in place.
    QTest::newRow("same scope") << "full" << false;
    QTest::newRow("no scope") << "-" << false;
    QTest::newRow("empty scope") << "" << false;
    QTest::newRow("scope taken away") << "readonly" << true;
  }
  void deviceSessionAndScope() {
    QFETCH(QString, scope);
    QFETCH(bool, scopeChanges);
    const QByteArray scopeBytes = scope.toUtf8();
    // "-" becomes a null pointer so the answer is built without a scope member.
    f->panel->setAnswer("POST", kDeviceSession,
                        deviceSession("dev-access", scope == "-" ? nullptr : scopeBytes.constData()));
    const StoredConnection saved = f->device(QStringLiteral("full"));
    QVERIFY(f->connectWith(saved));
    // Storage writes are counted from here, after connecting, so only writes caused by the token
    // call are compared.
    const int writes = f->storage->changeCount();
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.succeeded());
    QCOMPARE(*outcome.value, QStringLiteral("dev-access"));
    // The device-session request carries the device's saved token.
    QCOMPARE(f->panel->requests("POST", kDeviceSession).value(0).jsonBody().at("deviceToken").as_string(), "dev-token");
    QCOMPARE(changed.size(), scopeChanges ? 1 : 0);
    // A changed scope is written to storage exactly once and emitted once; otherwise neither
    // happens.
    QCOMPARE(f->storage->changeCount() - writes, scopeChanges ? 1 : 0);
    QCOMPARE(f->session->connection()->accessScope(), std::optional<QString>(scopeChanges ? scope : "full"));
    QCOMPARE(f->saved()->accessScope(), f->session->connection()->accessScope());

    // The device session is cached for its lifetime less 30 s.
    QCOMPARE(*runTask(f->session->bearerToken()).value, QStringLiteral("dev-access"));
    // Moving the fixture clock 571 s on passes the cached window, so the third call posts a second
    // device session while the second was still served from cache.
    f->now = f->now.addSecs(571);
    QCOMPARE(*runTask(f->session->bearerToken()).value, QStringLiteral("dev-access"));
    QCOMPARE(f->panel->count("POST", kDeviceSession), 2);
  }

  // A scope change is told even when the storage cannot keep it.
  void scopeChangeIsToldDespiteFailingStorage() {
    f->panel->setAnswer("POST", kDeviceSession, deviceSession("dev-access", "readonly"));
    QVERIFY(f->connectWith(f->device(QStringLiteral("full"))));
    // Storage starts failing only after connecting, so the connect itself still saves.
    f->storage->setFailure(SecureStorageService::Status::accessDenied);
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    runTask(f->session->bearerToken());
    // changed is emitted once and the connection in memory becomes readonly even though the write
    // fails.
    QCOMPARE(changed.size(), 1);
    QVERIFY(f->session->connection()->isReadonly());
  }

  void revokedDeviceEndsTheSession() {
    // A 401 carrying the revocation code ends the session outright.
    f->panel->setAnswer("POST", kDeviceSession, jsonAnswer(401, {{"success", false}, {"errorCode", "DEVICE_REVOKED"}}));
    QVERIFY(f->connectWith(f->device()));
    const auto outcome = runTask(f->session->bearerToken());
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::revoked);
    const QString message = QStringLiteral("这台设备的 App 授权已被删除，请在网页面板重新生成配对码。");
    QCOMPARE(outcome.error->message(), message);
    // Unlike a refusal, the session's error text is the very message the caller receives, and the
    // saved entry is deleted.
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>(message));
    QCOMPARE(f->saved(), std::nullopt);
  }

  void reportUnauthorized_data() {
    QTest::addColumn<PanelErrorKind>("kind");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");  // empty: nothing happens
    // Only revoked and expired reports sign out, each with its own fixed text in place of the
    // reported message x; the other kinds, and any kind while signed out, leave phase, signal and
    // saved entry alone.
    QTest::newRow("revoked") << PanelErrorKind::revoked << true << "这台设备的 App 授权已被删除，请重新配对。";
    QTest::newRow("expired") << PanelErrorKind::expired << true << "登录已失效，请重新连接面板。";
    QTest::newRow("forbidden") << PanelErrorKind::forbidden << true << "";
    QTest::newRow("network") << PanelErrorKind::network << true << "";
    QTest::newRow("rejected") << PanelErrorKind::rejected << true << "";
    QTest::newRow("revoked while signed out") << PanelErrorKind::revoked << false << "";
    QTest::newRow("expired while signed out") << PanelErrorKind::expired << false << "";
  }
  void reportUnauthorized() {
    QFETCH(PanelErrorKind, kind);
    QFETCH(bool, connected);
    QFETCH(QString, message);
    const StoredConnection saved = f->account(f->now.addSecs(600));
    if (connected) {
      QVERIFY(f->connectWith(saved));
    } else {
      // restore runs while storage is empty, so there is nothing to restore; saving afterwards
      // gives the row an entry that must survive the report.
      runTask(f->session->restore());
      f->save(saved);
    }
    const SessionPhase before = f->session->phase();
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    // The report itself succeeds in every row, whether or not it acts.
    QVERIFY(runTask(f->session->reportUnauthorized(PanelError(kind, QStringLiteral("x")))).succeeded());
    // An empty expected message marks a row where the report must change nothing.
    if (message.isEmpty()) {
      QCOMPARE(f->session->phase(), before);
      QCOMPARE(changed.size(), 0);
      QCOMPARE(f->saved(), saved);
      return;
    }
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>(message));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->saved(), std::nullopt);
  }
};

QTEST_GUILESS_MAIN(SessionTokensTest)
#include "test_session_tokens.moc"
