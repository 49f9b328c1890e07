/*
 * Checks the session controller's restore, password sign-in, two-factor, pairing, sign-out and
 * demonstration-start paths against a fake panel and fake secure storage supplied by a per-test
 * Fixture. Each test drives the controller's coroutine operations to completion with runTask. It
 * then checks the resulting phase, the error text, how many times changed fired, the requests the
 * fake panel recorded and what storage holds. Data-driven tests pair a _data table with a body
 * that reads its columns through QFETCH. Two tests replace the fixture's pieces, one with a
 * plugin-backed store and others with their own demonstration panel factory.
 */
#include "support/session_fixture.h"

#include "core/native_plugins.h"
#include "experience/experience_panel.h"

#include "support/fake_request.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

using namespace session_test;

namespace {

// A platform store that takes writes and answers every delete with "not found", on a later turn.
struct MissingEntryStore final : SecureStorageService {
  // Counts remove calls so a test can confirm that sign-out deleted the entry exactly once.
  int removes = 0;
  // Delivers the result through a zero-delay single-shot timer, so done runs on a later event-loop
  // turn and never inside the read, write or remove call; the payload is the status with an empty
  // second field.
  static void answer(Done done, Status status) {
    QTimer::singleShot(0, [done = std::move(done), status] { done({status, {}}); });
  }
  // Every read reports notFound, so this store never yields a saved connection.
  void read(const QString&, Done done) override { answer(std::move(done), Status::notFound); }
  void write(const QString&, const QString&, Done done) override { answer(std::move(done), Status::ok); }
  // Deletes always answer notFound, the case the controller must treat as success rather than a
  // storage failure.
  void remove(const QString&, Done done) override {
    ++removes;
    answer(std::move(done), Status::notFound);
  }
} missingEntryStore;

// Bodies are compared as serialized text, so both the key order and the values must match;
// boost::json::object keeps keys in insertion order.
QByteArray jsonText(const boost::json::value& value) {
  return QByteArray::fromStdString(boost::json::serialize(value));
}

// The pairing code is padded with spaces so tests can check that it is trimmed to "code-1";
// expiresAt is in seconds since the epoch, and passing another type exercises the
// incompatible-type rejection.
QString pairingText(const QString& base, qint64 expiresAt, const char* type = "quorvik-panel-pairing") {
  return QString::fromUtf8(jsonText(boost::json::object{
      {"type", type}, {"panelBaseUrl", base.toStdString()}, {"pairingCode", " code-1 "}, {"expiresAt", expiresAt}}));
}

}  // namespace

// Every slot runs between init and cleanup, so each test starts from its own Fixture held in f.
class SessionControllerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

 private Q_SLOTS:
  void init() {
    f = std::make_unique<Fixture>();
    // The fake panel must be listening, or every request-based check below would fail for an
    // unrelated reason.
    QVERIFY(f->listening);
  }
  // Destroying the fixture between tests closes its sockets, so no test sees another's recorded
  // requests.
  void cleanup() { f.reset(); }

  void phaseTextForm() {
    QCOMPARE(sessionPhaseText(SessionPhase::twoFactor), QStringLiteral("SessionPhase.twoFactor"));
    // These comparisons depend on the declared order of the enumerators, with restoring before
    // signedOut and twoFactor before connected.
    QVERIFY(SessionPhase::restoring < SessionPhase::signedOut && SessionPhase::twoFactor < SessionPhase::connected);
  }

  void restore_data() {
    QTest::addColumn<bool>("withEntry");
    QTest::newRow("no entry") << false;
    QTest::newRow("saved connection") << true;
  }
  void restore() {
    QFETCH(bool, withEntry);
    // The saved account expires 600 seconds after the fixture's clock, so it is still valid when
    // restored.
    const StoredConnection saved = f->account(f->now.addSecs(600));
    if (withEntry) f->save(saved);
    QCOMPARE(f->session->phase(), SessionPhase::restoring);
    // Before restore finishes there is no connection, so asking for the client throws rather than
    // returning an empty one.
    QVERIFY_THROWS_EXCEPTION(SessionNotConnected, f->session->http());
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    QVERIFY(runTask(f->session->restore()).succeeded());
    // Restore emits changed exactly once, whether it finds an entry or not.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->session->phase(), withEntry ? SessionPhase::connected : SessionPhase::signedOut);
    QCOMPARE(f->session->connection().has_value(), withEntry);
    if (withEntry) {
      QCOMPARE(*f->session->connection(), saved);
      QCOMPARE(f->session->http().baseUrl(), saved.baseUrl());
    }
    QCOMPARE(f->session->error(), std::nullopt);
    QCOMPARE(f->panel->requests().size(), 0);  // nothing is sent
  }

  void passwordSignIn_data() {
    QTest::addColumn<QString>("address");  // "panel": the fake panel's address
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("answer");  // 0 ok, 1 two-factor, 2 refused, 3 refused without message, 4 HTTP 401
    QTest::addColumn<SessionPhase>("phase");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sentUser");  // empty: nothing is sent
    // An empty sentUser marks rows that the input checks reject before any request reaches the
    // panel.
    QTest::newRow("ok, user name trimmed") << "panel"
                                           << " root "
                                           << "pw" << 0 << SessionPhase::connected << ""
                                           << "root";
    QTest::newRow("blank user name is admin") << "panel"
                                              << "  "
                                              << "pw" << 0 << SessionPhase::connected << ""
                                              << "admin";
    QTest::newRow("blank password is sent as it is") << "panel"
                                                     << "root"
                                                     << "  " << 0 << SessionPhase::connected << ""
                                                     << "root";
    QTest::newRow("two-factor") << "panel"
                                << "root"
                                << "pw" << 1 << SessionPhase::twoFactor << ""
                                << "root";
    QTest::newRow("refused") << "panel"
                             << "root"
                             << "pw" << 2 << SessionPhase::signedOut << "密码错误"
                             << "root";
    QTest::newRow("refused without message") << "panel"
                                             << "root"
                                             << "pw" << 3 << SessionPhase::signedOut << "登录失败"
                                             << "root";
    QTest::newRow("HTTP 401") << "panel"
                              << "root"
                              << "pw" << 4 << SessionPhase::signedOut << "登录已过期"
                              << "root";
    // The ftp scheme is refused locally, so this row expects no login request at all.
    QTest::newRow("unusable address") << "ftp://x"
                                      << "root"
                                      << "pw" << 0 << SessionPhase::signedOut << "面板地址无效"
                                      << "";
    QTest::newRow("empty password") << "panel"
                                    << "root"
                                    << "" << 0 << SessionPhase::signedOut << "请输入面板登录密码"
                                    << "";
  }
  void passwordSignIn() {
    QFETCH(QString, address);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(int, answer);
    QFETCH(SessionPhase, phase);
    QFETCH(QString, error);
    QFETCH(QString, sentUser);
    // The answer column indexes this array, so its order must match the legend in
    // passwordSignIn_data.
    const FakeAnswer answers[] = {loginOk("tok-1"), loginNeedsCode(), refused("密码错误"),
                                  jsonAnswer(200, {{"success", false}}), FakeAnswer::raw(401, "")};
    f->panel->setAnswer("POST", kLogin, answers[answer]);
    QSignalSpy changed(f->session.get(), &SessionController::changed);

    // The "panel" placeholder is swapped for the fixture's real address, while other addresses are
    // passed through unchanged.
    const auto outcome = runTask(
        f->session->connectWithPassword(address == "panel" ? f->address() : address, false, username, password));
    QVERIFY(outcome.succeeded());  // sign-in operations never fail themselves
    QCOMPARE(f->session->phase(), phase);
    QCOMPARE(f->session->error().value_or(QString()), error);

    const auto logins = f->panel->requests("POST", kLogin);
    if (sentUser.isEmpty()) {
      QCOMPARE(logins.size(), 0);
      QCOMPARE(changed.size(), 1);  // straight to signedOut with the check's text
      return;
    }
    QCOMPARE(logins.size(), 1);
    // The password goes out twice, as password and originalPassword, while the user name is the
    // trimmed form or admin when blank.
    QCOMPARE(jsonText(logins[0].jsonBody()),
             jsonText(boost::json::object{{"username", sentUser.toStdString()},
                                          {"password", password.toStdString()},
                                          {"originalPassword", password.toStdString()}}));
    // A login carries no bearer token, even if one exists from earlier.
    QVERIFY(!logins[0].hasHeader("Authorization"));
    QCOMPARE(changed.size(), 2);  // connecting, then the outcome

    if (phase == SessionPhase::connected) {
      const StoredConnection& connection = *f->session->connection();
      QVERIFY(connection.kind() == ConnectionKind::account);
      QCOMPARE(connection.username(), std::optional<QString>(sentUser));
      QCOMPARE(connection.password(), std::optional<QString>(password));
      QCOMPARE(connection.accessToken(), std::optional<QString>("tok-1"));
      QCOMPARE(connection.displayName(), std::optional<QString>("root"));
      // The test expects the token to expire 3600 seconds after the fixture's clock.
      QCOMPARE(connection.accessTokenExpiresAt(), std::optional<QDateTime>(f->now.addSecs(3600)));
      QCOMPARE(f->saved(), f->session->connection());
      QCOMPARE(f->session->http().baseUrl(), f->panel->baseUrl());
    } else {
      QCOMPARE(f->session->connection(), std::nullopt);
      QCOMPARE(f->saved(), std::nullopt);
      QVERIFY_THROWS_EXCEPTION(SessionNotConnected, f->session->http());
    }
  }

  void twoFactorStep() {
    // The temporary token given here must come back in the verify body checked further down.
    f->panel->setAnswer("POST", kLogin, loginNeedsCode("tmp-9"));
    runTask(f->session->connectWithPassword(f->address(), false, "root", "pw"));
    QCOMPARE(f->session->phase(), SessionPhase::twoFactor);

    // A code of blanks sends nothing, keeps the step and says so.
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    runTask(f->session->verifyTwoFactor("   "));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->session->phase(), SessionPhase::twoFactor);
    QCOMPARE(f->session->error(), std::optional<QString>("请输入两步验证码"));
    QCOMPARE(f->panel->count("POST", kVerify), 0);

    // A refused code returns to the step with the panel's message; another code can follow.
    f->panel->queueAnswer("POST", kVerify, refused("验证码错误"));
    runTask(f->session->verifyTwoFactor("000"));
    QCOMPARE(f->session->phase(), SessionPhase::twoFactor);
    QCOMPARE(f->session->error(), std::optional<QString>("验证码错误"));

    f->panel->setAnswer("POST", kVerify, loginOk("tok-2"));
    runTask(f->session->verifyTwoFactor(" 123 "));
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->session->error(), std::nullopt);
    const auto verifications = f->panel->requests("POST", kVerify);
    // Two verifications reached the panel, the refused one and the accepted one; the blank code
    // sent nothing.
    QCOMPARE(verifications.size(), 2);
    QCOMPARE(jsonText(verifications[1].jsonBody()), QByteArray(R"({"tempToken":"tmp-9","code":"123"})"));
    QCOMPARE(f->saved(), f->session->connection());
    // The password from the first step is still stored with the token issued by the verification.
    QCOMPARE(f->saved()->password(), std::optional<QString>("pw"));
    QCOMPARE(f->saved()->accessToken(), std::optional<QString>("tok-2"));

    // Once through, the pending sign-in is gone.
    runTask(f->session->verifyTwoFactor("123"));
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>("两步验证已失效，请重新登录"));
  }

  void cancellingTheTwoFactorStepDeletesTheEntry() {
    // An entry saved beforehand must be deleted when the user backs out of the two-factor step.
    f->save(f->account(f->now.addSecs(600)));
    f->panel->setAnswer("POST", kLogin, loginNeedsCode());
    runTask(f->session->connectWithPassword(f->address(), false, "root", "pw"));
    QCOMPARE(f->session->phase(), SessionPhase::twoFactor);
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    runTask(f->session->cancelTwoFactor());
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::nullopt);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->saved(), std::nullopt);
    // Cancelling also drops the pending sign-in, so a later code is refused with the expired-step
    // text.
    runTask(f->session->verifyTwoFactor("1"));
    QCOMPARE(f->session->error(), std::optional<QString>("两步验证已失效，请重新登录"));
  }

  void pairing_data() {
    QTest::addColumn<QString>("address");  // "panel": the fake panel's address
    QTest::addColumn<QString>("input");    // "text": a pairing text naming the panel; "expired", "typed": others
    QTest::addColumn<int>("answer");       // 0 ok, 1 invalid code, 2 revoked device
    QTest::addColumn<SessionPhase>("phase");
    QTest::addColumn<QString>("error");
    QTest::newRow("one-time code") << "panel"
                                   << " code-1 " << 0 << SessionPhase::connected << "";
    // A pairing text's own panelBaseUrl wins, so an unusable typed address does not matter.
    QTest::newRow("pairing text, typed address ignored") << "ftp://nothing"
                                                         << "text" << 0 << SessionPhase::connected << "";
    // A leading byte-order mark before the JSON must be tolerated.
    QTest::newRow("pairing text after a byte-order mark") << "ftp://nothing"
                                                          << "marked" << 0 << SessionPhase::connected << "";
    QTest::newRow("empty input") << "panel"
                                 << "  " << 0 << SessionPhase::signedOut << "请粘贴配对文本或输入一次性授权码";
    QTest::newRow("code without address")
        << ""
        << "code-1" << 0 << SessionPhase::signedOut << "只输入授权码时，需要同时填写面板地址";
    // The text expires exactly at the fixture's current second, and that counts as expired.
    QTest::newRow("expired text") << "panel"
                                  << "expired" << 0 << SessionPhase::signedOut
                                  << "配对文本已过期，请在网页面板重新生成";
    QTest::newRow("text of another type") << "panel"
                                          << "typed" << 0 << SessionPhase::signedOut << "配对文本类型不兼容";
    QTest::newRow("refused code") << "panel"
                                  << "code-1" << 1 << SessionPhase::signedOut
                                  << "配对码无效或已过期。请在网页面板重新生成后重试。";
  }
  void pairing() {
    QFETCH(QString, address);
    QFETCH(QString, input);
    QFETCH(int, answer);
    QFETCH(SessionPhase, phase);
    QFETCH(QString, error);
    // The answer column indexes this array, and the rows only use indices 0 and 1.
    const FakeAnswer answers[] = {redeemOk("readonly"),
                                  jsonAnswer(400, {{"success", false}, {"errorCode", "PAIRING_CODE_INVALID"}})};
    f->panel->setAnswer("POST", kRedeem, answers[answer]);
    const qint64 nowSecs = f->now.toSecsSinceEpoch();
    // The input placeholders are replaced by generated pairing texts that point at the fake panel.
    if (input == "text") input = pairingText(f->address(), nowSecs + 60);
    if (input == "marked") input = QString(QChar(0xFEFF)) + pairingText(f->address(), nowSecs + 60);
    if (input == "expired") input = pairingText(f->address(), nowSecs);
    if (input == "typed") input = pairingText(f->address(), nowSecs + 60, "other");

    runTask(f->session->connectWithPairing(address == "panel" ? f->address() : address, true, input));
    QCOMPARE(f->session->phase(), phase);
    QCOMPARE(f->session->error().value_or(QString()), error);
    if (phase != SessionPhase::connected) {
      QCOMPARE(f->saved(), std::nullopt);
      return;
    }
    const auto redeems = f->panel->requests("POST", kRedeem);
    QCOMPARE(redeems.size(), 1);
    // The padded code from the input is sent trimmed.
    QCOMPARE(redeems[0].jsonBody().at("pairingCode").as_string(), "code-1");
    const StoredConnection& connection = *f->session->connection();
    QVERIFY(connection.kind() == ConnectionKind::device);
    QCOMPARE(connection.baseUrl(), f->panel->baseUrl());
    QVERIFY(connection.allowsInsecureTls());  // the screen's flag, also for a pairing text
    // The device id, token and scope checked here come from the redeemOk answer.
    QCOMPARE(connection.deviceId(), std::optional<QString>("7"));
    QCOMPARE(connection.deviceToken(), std::optional<QString>("dev-token"));
    QCOMPARE(connection.accessScope(), std::optional<QString>("readonly"));
    QVERIFY(connection.isReadonly());
    QCOMPARE(f->saved(), connection);
  }

  // Only the newest attempt reaches the phase: an older answer that arrives late is dropped.
  void aNewerAttemptSupersedesAnOlderOne() {
    // The first login is held by the fake panel, and any later login gets the standing ok answer.
    f->panel->queueAnswer("POST", kLogin, FakeAnswer::hold());
    f->panel->setAnswer("POST", kLogin, loginOk("tok-second"));
    QSignalSpy held(f->panel.get(), &FakePanel::exchangeHeld);
    auto first = f->session->connectWithPassword(f->address(), false, "first", "pw");
    // Waiting for the held exchange ensures the second attempt starts only after the first request
    // has reached the panel.
    QVERIFY(held.wait(10000));
    QVERIFY(runTask(f->session->connectWithPassword(f->address(), false, "second", "pw")).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::connected);

    // The held exchange is released by hand with a two-factor answer, which would move the phase
    // if it were still honoured.
    FakeExchange* exchange = f->panel->heldExchanges().value(0);
    QVERIFY(exchange);
    const QByteArray body =
        jsonText(boost::json::object{{"status", 1}, {"data", {{"requireTwoFactor", true}, {"tempToken", "t"}}}});
    exchange->writeHead(200,
                        {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
    exchange->write(body);
    exchange->finish();
    // The old attempt finishes successfully, but its answer leaves the phase, the connection and
    // the saved entry from the second attempt untouched.
    QVERIFY(runTask(std::move(first)).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->session->connection()->username(), std::optional<QString>("second"));
    QCOMPARE(f->saved()->username(), std::optional<QString>("second"));
  }

  void signOut() {
    QVERIFY(f->connectWith(f->account(f->now.addSecs(600))));
    QPointer<PanelHttp> client = &f->session->http();
    QSignalSpy changed(f->session.get(), &SessionController::changed);
    QVERIFY(runTask(f->session->signOut()).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::nullopt);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->saved(), std::nullopt);
    QVERIFY(!client || client->isClosed());
    QVERIFY_THROWS_EXCEPTION(SessionNotConnected, f->session->http());
    // After sign-out a token request returns an error value rather than throwing.
    const auto token = runTask(f->session->bearerToken());
    QVERIFY(token.error);
    QCOMPARE(token.error->message(), QStringLiteral("尚未连接面板"));
  }

  // A failing secure storage never keeps the user in: the phase changes at once and the failure is
  // shown afterwards.
  void leavingDespiteFailingStorage_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("messageStart");
    const int denied = int(SecureStorageService::Status::accessDenied);
    QTest::newRow("sign-out") << "signOut" << denied << "";
    QTest::newRow("back from the two-factor step") << "cancel" << denied << "";
    QTest::newRow("session ended by the panel") << "expired" << denied << "登录已失效，请重新连接面板。\n";
  }
  void leavingDespiteFailingStorage() {
    QFETCH(QString, action);
    QFETCH(int, failure);
    QFETCH(QString, messageStart);
    if (action == "cancel") {
      f->panel->setAnswer("POST", kLogin, loginNeedsCode());
      runTask(f->session->connectWithPassword(f->address(), false, "root", "pw"));
      QCOMPARE(f->session->phase(), SessionPhase::twoFactor);
    } else {
      QVERIFY(f->connectWith(f->account(f->now.addSecs(600))));
    }
    f->storage->setFailure(SecureStorageService::Status(failure));

    QCoro::Task<> task = action == "signOut" ? f->session->signOut()
                         : action == "cancel"
                             ? f->session->cancelTwoFactor()
                             : f->session->reportUnauthorized(PanelError(PanelErrorKind::expired, QStringLiteral("x")));
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);  // before the storage has answered
    QVERIFY_THROWS_EXCEPTION(SessionNotConnected, f->session->http());
    QVERIFY(runTask(std::move(task)).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QVERIFY(f->session->error());
    QVERIFY(f->session->error()->startsWith(messageStart));
    QVERIFY(f->session->error()->size() > messageStart.size());  // the storage's own text follows
  }

  // The platform store reports a delete of a missing entry as "not found": that is no failure.
  void aMissingEntryIsNoFailure() {
    // The lookup hands out the missing-entry store for the secure storage plugin name and nothing
    // for any other name.
    NativePlugins::setLookup([](const char* name) -> void* {
      return qstrcmp(name, kSecureStoragePluginName) == 0 ? static_cast<SecureStorageService*>(&missingEntryStore)
                                                          : nullptr;
    });
    SessionController::Options options;
    options.storage = std::make_shared<PluginSecureStorage>();
    // This session is built locally around the plugin storage, but it still signs in against the
    // fixture's panel.
    SessionController session(std::move(options));
    f->panel->setAnswer("POST", kLogin, loginOk("tok"));
    runTask(session.connectWithPassword(f->address(), false, "root", "pw"));
    QCOMPARE(session.phase(), SessionPhase::connected);
    runTask(session.signOut());
    // The lookup is cleared before the assertions, so a failing QCOMPARE that returns early cannot
    // leave it installed for later tests.
    NativePlugins::setLookup(nullptr);
    QCOMPARE(session.phase(), SessionPhase::signedOut);
    QCOMPARE(session.error(), std::nullopt);
    QCOMPARE(missingEntryStore.removes, 1);
  }

  // A failing save leaves the sign-in refused with the storage's message, never stuck in connecting.
  void failingSaveEndsTheAttempt() {
    // The panel accepts the login and only the save fails, so the failure must come from storage.
    f->panel->setAnswer("POST", kLogin, loginOk("tok"));
    f->storage->setFailure(SecureStorageService::Status::accessDenied);
    runTask(f->session->connectWithPassword(f->address(), false, "root", "pw"));
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QVERIFY(f->session->error() && !f->session->error()->isEmpty());
    QCOMPARE(f->session->connection(), std::nullopt);
  }

  void demonstrationStartFailure() {
    f->session = f->makeSession([]() -> QCoro::Task<std::unique_ptr<ExperiencePanel>> {
      // The throw happens inside the coroutine, and the unreachable co_return is what makes the
      // lambda a coroutine, so the exception is carried by the task.
      throw std::runtime_error("cannot bind");
      co_return std::unique_ptr<ExperiencePanel>();
    });
    runTask(f->session->enterExperience());
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>("体验模式启动失败，请重试"));
    // A failed start leaves no demonstration panel behind.
    QCOMPARE(f->session->demoPanel(), nullptr);
  }

  // A password sign-in started while the panel is still starting wins; the panel is closed.
  void supersededDemonstrationStartClosesItsPanel() {
    QUrl started;
    f->session = f->makeSession([&started]() -> QCoro::Task<std::unique_ptr<ExperiencePanel>> {
      // The 50 ms wait keeps the demonstration start pending while the password sign-in runs to
      // completion.
      QTimer timer;
      timer.start(50);
      co_await timer;
      QCoro::Task<std::unique_ptr<ExperiencePanel>> starting = ExperiencePanel::start();
      std::unique_ptr<ExperiencePanel> panel = co_await std::move(starting);
      // started records the panel's address so the test can check afterwards that it stopped
      // listening.
      started = panel->baseUrl();
      co_return panel;
    });
    f->panel->setAnswer("POST", kLogin, loginOk("tok"));
    // The demonstration task is started but not awaited until after the password sign-in.
    auto demo = f->session->enterExperience();
    QVERIFY(runTask(f->session->connectWithPassword(f->address(), false, "root", "pw")).succeeded());
    // The superseded start still completes without error, but its panel must not replace the real
    // connection.
    QVERIFY(runTask(std::move(demo)).succeeded());
    QVERIFY(started.isValid());
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->session->demoPanel(), nullptr);
    QCOMPARE(f->session->connection()->baseUrl(), f->panel->baseUrl());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(started.port()));
    // A refused connection shows that the superseded panel was closed.
    QVERIFY(!probe.waitForConnected(1000));
  }
};

QTEST_GUILESS_MAIN(SessionControllerTest)
#include "test_session_controller.moc"
