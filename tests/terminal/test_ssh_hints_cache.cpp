// The SSH readiness cache against a loopback panel: what an answer means, what a failure says, at most
// six checks at once, shared waits, and one cache per panel connection.

#include "hints_test_support.h"

#include "support/fake_panel.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Wraps a data object in a success envelope.
boost::json::object answerWith(boost::json::object data) {
  return {{"success", true}, {"message", "ok"}, {"data", std::move(data)}};
}

// Gives sids n<first> up to n<first+count-1>, for example n1 to n20 for sidsFrom(1, 20).
QStringList sidsFrom(int first, int count) {
  QStringList sids;
  for (int i = first; i < first + count; ++i) sids.append(QStringLiteral("n%1").arg(i));
  return sids;
}

// Held requests by sid, in the order they arrived.
QStringList heldSids(const FakePanel& panel) {
  // The sid is the second-to-last path segment, because hints paths end in /<sid>/ssh-hints.
  // Closed exchanges are skipped, so answered checks drop out of the list.
  QStringList sids;
  for (FakeExchange* exchange : panel.heldExchanges()) {
    if (exchange && exchange->isOpen()) sids.append(exchange->request().path.section('/', -2, -2));
  }
  return sids;
}

// Completes a held request with a success envelope carrying hasCredential equal to configured,
// with an explicit Content-Length.
void answer(FakeExchange* exchange, bool configured) {
  const QByteArray body =
      QByteArray::fromStdString(boost::json::serialize(answerWith({{"hasCredential", configured}})));
  exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
  exchange->write(body);
  exchange->finish();
}

// Returns the first still-open held exchange for sid's hints path, or null when none is open.
FakeExchange* heldFor(const FakePanel& panel, const QString& sid) {
  for (FakeExchange* exchange : panel.heldExchanges()) {
    if (exchange && exchange->isOpen() && exchange->request().path == hintsPath(sid)) return exchange;
  }
  return nullptr;
}

}  // namespace

// cache() returns the cache of the session's current connection; the same pointer comes back until
// the connection switches.
class SshHintsCacheTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> panel;
  std::unique_ptr<HintsSession> session;

  SshHintsCache* cache() { return SshHintsCache::forSession(*session); }

 private Q_SLOTS:
  void init() {
    panel = std::make_unique<FakePanel>();
    QVERIFY(panel->listen());
    session = std::make_unique<HintsSession>(panel->baseUrl());
  }
  // The session goes first, before the panel it points at.
  void cleanup() {
    session.reset();
    panel.reset();
  }

  // An empty configured means the check fails with the message; otherwise the hint is answered
  // with that value and no message. hasCredential, whenever present, decides the result, even as
  // false or null. hasStoredSsh is read only when hasCredential is absent. Any other type or shape
  // fails with the generic text.
  void answersAreReadByTheirKeys_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<bool>>("configured");
    QTest::addColumn<QString>("message");
    const auto none = std::optional<bool>();
    QTest::newRow("credential decides over stored ssh")
        << QByteArray(R"({"success":true,"data":{"hasCredential":false,"hasStoredSsh":true}})") << std::optional(false)
        << QString();
    QTest::newRow("stored ssh alone") << QByteArray(R"({"success":true,"data":{"hasStoredSsh":true}})")
                                      << std::optional(true) << QString();
    QTest::newRow("credential null: present, so stored ssh is not read")
        << QByteArray(R"({"success":true,"data":{"hasCredential":null,"hasStoredSsh":true}})") << none
        << QStringLiteral("终端连接失败");
    QTest::newRow("credential as text") << QByteArray(R"({"success":true,"data":{"hasCredential":"true"}})") << none
                                        << QStringLiteral("终端连接失败");
    QTest::newRow("neither key") << QByteArray(R"({"success":true,"data":{"port":22}})") << none
                                 << QStringLiteral("终端连接失败");
    QTest::newRow("data not an object") << QByteArray(R"({"success":true,"data":[true]})") << none
                                        << QStringLiteral("终端连接失败");
    // A refusal with a known errorCode is shown with the client's own text for that code. A
    // refusal without one keeps the panel's message.
    QTest::newRow("refused with a terminal code")
        << QByteArray(R"({"success":false,"errorCode":"SSH_CONFIG_MISSING","message":"no ssh"})") << none
        << QStringLiteral("这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。");
    QTest::newRow("refused with its own text")
        << QByteArray(R"({"success":false,"message":"节点维护中"})") << none << QStringLiteral("节点维护中");
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << none << QStringLiteral("终端连接失败");
  }
  void answersAreReadByTheirKeys() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<bool>, configured);
    QFETCH(QString, message);
    panel->setAnswer("GET", hintsPath("a"), FakeAnswer::raw(200, body));
    SshHintsCache* hints = cache();
    hints->ensure({"a"});
    // Straight after ensure, before any answer arrives, the hint reads as checking.
    QCOMPARE(hints->hint("a"), SshHint::checking());
    QTRY_VERIFY(!hints->isPending("a"));
    QCOMPARE(hints->hint("a")->configured, configured);
    QCOMPARE(hints->hint("a")->message.value_or(QString()), message);
  }

  // An id of dots alone would ask another path of the panel once Qt drops dot segments: its check
  // fails as one that could not be made, without a request; dots within an id stay in its segment.
  void idsMadeOfDotsAreNeverAsked() {
    panel->setHandler([](const FakeRequest&) { return FakeAnswer::json(200, answerWith({{"hasCredential", true}})); });
    SshHintsCache* hints = cache();
    const QStringList sids{"..", ".", "a..b"};
    hints->ensure(sids);
    QTRY_VERIFY(std::none_of(sids.begin(), sids.end(), [&](const QString& sid) { return hints->isPending(sid); }));
    for (const char* sid : {"..", "."}) {
      QCOMPARE(hints->hint(sid)->configured, std::nullopt);
      QCOMPARE(hints->hint(sid)->message, std::optional<QString>(QStringLiteral("终端连接失败")));
    }
    QCOMPARE(hints->hint("a..b")->configured, std::optional(true));
    // Only a..b reaches the panel, so exactly one request is recorded.
    QCOMPARE(panel->requests().size(), 1);
    QCOMPARE(panel->requests().first().path, QStringLiteral("/api/admin/v1/ai/webssh/servers/a..b/ssh-hints"));
  }

  void failuresSayWhy_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // Expiry and revocation show the sign-in text; network, TLS and format failures show the
    // generic text. The read-only and too-many codes get their own texts. Otherwise a non-blank
    // panel message is shown as it is, and a blank one falls back to the generic text.
    const QString signedOut = QStringLiteral("登录已失效，请重新连接面板。");
    const QString failed = QStringLiteral("终端连接失败");
    QTest::newRow("expired") << int(PanelErrorKind::expired) << QString() << QStringLiteral("登录已过期") << signedOut;
    QTest::newRow("revoked") << int(PanelErrorKind::revoked) << QString() << QStringLiteral("x") << signedOut;
    QTest::newRow("network") << int(PanelErrorKind::network) << QString() << QStringLiteral("无法连接") << failed;
    QTest::newRow("tls") << int(PanelErrorKind::tls) << QString() << QStringLiteral("证书") << failed;
    QTest::newRow("format") << int(PanelErrorKind::format) << QString() << QStringLiteral("格式") << failed;
    QTest::newRow("forbidden, read-only code")
        << int(PanelErrorKind::forbidden) << QStringLiteral("ACCESS_SCOPE_READONLY") << QStringLiteral("no")
        << QStringLiteral("当前是只读授权，不能使用终端。");
    QTest::newRow("forbidden without code")
        << int(PanelErrorKind::forbidden) << QString() << QStringLiteral("没有权限执行这个操作")
        << QStringLiteral("没有权限执行这个操作");
    QTest::newRow("rejected, too many") << int(PanelErrorKind::rejected) << QStringLiteral("WEBSSH_NODE_LIMIT_REACHED")
                                        << QStringLiteral("limit")
                                        << QStringLiteral("同时打开的终端太多，请先关掉一些再试。");
    QTest::newRow("rejected, blank text")
        << int(PanelErrorKind::rejected) << QString() << QStringLiteral("  ") << failed;
  }
  void failuresSayWhy() {
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // An empty code column becomes no code at all.
    const PanelError error(PanelErrorKind(kind), message, code.isEmpty() ? std::nullopt : std::optional(code));
    QCOMPARE(sshHintFailureText(error), shown);
  }

  void theSidIsOneEncodedSegment() {
    // The slash, space and question mark are percent-encoded, so the sid stays inside one segment.
    QCOMPARE(sshHintsPath(QStringLiteral("a/b c?")),
             QStringLiteral("api/admin/v1/ai/webssh/servers/a%2Fb%20c%3F/ssh-hints"));
  }

  // Both scripted token attempts fail with expiry, so the check never reaches the panel and the
  // hint shows the sign-in text.
  void signInFailureOfTheTokenShowsOnTheHint() {
    session->tokenFailures = {PanelError(PanelErrorKind::expired, QStringLiteral("登录已过期")),
                              PanelError(PanelErrorKind::expired, QStringLiteral("登录已过期"))};
    SshHintsCache* hints = cache();
    hints->ensure({"a"});
    QTRY_VERIFY(!hints->isPending("a"));
    QCOMPARE(hints->hint("a"), SshHint::failed(QStringLiteral("登录已失效，请重新连接面板。")));
    QCOMPARE(panel->count("GET", hintsPath("a")), 0);
    QCOMPARE(session->reports.size(), 1);  // the request layer reported the expiry once
  }

  // With every request held, only six are sent. The other 14 wait in ensure order, and all 20 read
  // as checking.
  void atMostSixChecksRunAndEachEndStartsTheNext() {
    panel->setHandler([](const FakeRequest&) { return std::optional(FakeAnswer::hold()); });
    SshHintsCache* hints = cache();
    QSignalSpy changes(hints, &SshHintsCache::changed);
    const QStringList sids = sidsFrom(1, 20);
    hints->ensure(sids);
    QTRY_COMPARE(heldSids(*panel).size(), 6);
    QCOMPARE(heldSids(*panel), sids.mid(0, 6));  // first in, first asked
    QCOMPARE(hints->inFlightCount(), 6);
    QCOMPARE(hints->queuedCount(), 14);
    for (const QString& sid : sids) QVERIFY(hints->hint(sid)->isChecking());
    QTest::qWait(50);
    QCOMPARE(panel->requests().size(), 6);

    // Asking again for queued or running sids sends nothing more.
    hints->ensure(sids);
    QCOMPARE(hints->queuedCount(), 14);

    // Answering n1 frees one slot, which goes to n7 at the head of the queue. changed fires once,
    // for that answer.
    answer(heldFor(*panel, "n1"), true);
    QTRY_COMPARE(hints->hint("n1"), SshHint::answered(true));
    QTRY_COMPARE(panel->requests().size(), 7);
    QCOMPARE(panel->requests().last().path, hintsPath("n7"));
    QCOMPARE(hints->inFlightCount(), 6);
    QCOMPARE(changes.size(), 1);

    // The rest, answered as they come, until all 20 are done.
    int answered = 1;
    // Each pass answers the oldest open request. After a given number of answers, min(20, answered
    // + 6) requests have been sent, for example 13 after 7 answers and 20 from 14 on.
    while (answered < 20) {
      const QStringList open = heldSids(*panel);
      QVERIFY(!open.isEmpty());
      QVERIFY(open.size() <= 6);
      answer(heldFor(*panel, open.first()), answered % 2 == 0);
      ++answered;
      QTRY_COMPARE(panel->requests().size(), std::min(20, answered + 6));
    }
    QTRY_COMPARE(hints->inFlightCount(), 0);
    for (const QString& sid : sids) QVERIFY(hints->hint(sid)->configured.has_value());
    QCOMPARE(panel->requests().size(), 20);
  }

  // Answers do not start their successors from their own handling: the ones that ended start theirs
  // together in the next round, so a panel that answers at once does not keep the UI thread busy from
  // one answer to the next. Every sid is still asked once, never more than six at a time.
  void endedChecksStartTheirSuccessorsInTheNextRound() {
    panel->setHandler([](const FakeRequest&) { return std::optional(FakeAnswer::hold()); });
    SshHintsCache* hints = cache();
    const QStringList sids = sidsFrom(1, 12);
    hints->ensure(sids);
    QTRY_COMPARE(heldSids(*panel).size(), 6);
    // Each hintChanged schedules a zero-delay read of inFlightCount. The read runs after the
    // current handling, so it shows how many checks are running before successors start.
    QList<int> runningAfterAnAnswer;
    connect(hints, &SshHintsCache::hintChanged, this,
            [&] { QTimer::singleShot(0, this, [&] { runningAfterAnAnswer.append(hints->inFlightCount()); }); });
    for (FakeExchange* exchange : panel->heldExchanges()) {
      if (exchange && exchange->isOpen()) answer(exchange, true);
    }
    QTRY_COMPARE(runningAfterAnAnswer.size(), 6);
    // The first read sees fewer than six running, so successors were not started from inside
    // answer handling.
    QVERIFY2(runningAfterAnAnswer.first() < SshHintsCache::maxInFlight,
             qPrintable(QString::number(runningAfterAnAnswer.first())));
    // The next six, in whatever order their connections bring them.
    const auto heldSorted = [&] {
      QStringList held = heldSids(*panel);
      held.sort();
      return held;
    };
    QStringList next = sids.mid(6, 6);
    next.sort();
    QTRY_COMPARE(heldSorted(), next);
    QCOMPARE(hints->inFlightCount(), 6);
    QCOMPARE(hints->queuedCount(), 0);
  }

  // a and b are answered while c, d and e stay held. Two refreshes over all five then ask a and b
  // once more, 7 requests in total, and reuse the running checks. Both refreshes wait until every
  // one of the five ends.
  void refreshWaitsForRunningAndNewChecksAndSharesThem() {
    panel->setHandler([](const FakeRequest&) { return std::optional(FakeAnswer::hold()); });
    SshHintsCache* hints = cache();
    // Two answered, three still running.
    hints->ensure({"a", "b"});
    QTRY_COMPARE(heldSids(*panel).size(), 2);
    answer(heldFor(*panel, "a"), true);
    answer(heldFor(*panel, "b"), false);
    QTRY_VERIFY(!hints->isPending("a") && !hints->isPending("b"));
    hints->ensure({"c", "d", "e"});
    QTRY_COMPARE(heldSids(*panel).size(), 3);

    const QStringList all{"a", "b", "c", "d", "e"};
    bool firstDone = false, secondDone = false;
    QCoro::Task<> first = markWhenDone(hints->refresh(all), firstDone);
    QCoro::Task<> second = markWhenDone(hints->refresh(all), secondDone);
    // a and b are asked again (once, though two refreshes wait), the three running ones are not.
    QTRY_COMPARE(heldSids(*panel).size(), 5);
    QTest::qWait(50);
    QCOMPARE(panel->requests().size(), 7);
    for (const QString& sid : all) QVERIFY(hints->hint(sid)->isChecking());

    for (const char* sid : {"a", "b", "c", "d"}) answer(heldFor(*panel, sid), true);
    QTRY_COMPARE(heldSids(*panel).size(), 1);
    QTest::qWait(50);
    QVERIFY(!firstDone && !secondDone);  // e is still running
    answer(heldFor(*panel, "e"), true);
    QTRY_VERIFY(firstDone && secondDone);
    QCOMPARE(panel->requests().size(), 7);
  }

  // The queued empty data fails the first check, and the standing answer serves later ones. ensure
  // leaves the failed hint alone. retry starts a new check, and a second retry while it runs sends
  // nothing, so the panel sees 2 requests.
  void retryChecksAFailedSidOnceAndNotWhilePending() {
    panel->queueAnswer("GET", hintsPath("a"), FakeAnswer::raw(200, R"({"success":true,"data":{}})"));
    panel->setAnswer("GET", hintsPath("a"), FakeAnswer::json(200, answerWith({{"hasCredential", true}})));
    SshHintsCache* hints = cache();
    hints->ensure({"a"});
    QTRY_COMPARE(hints->hint("a"), SshHint::failed(QStringLiteral("终端连接失败")));
    // A hint stays until asked again: ensure does not re-check.
    hints->ensure({"a"});
    QTest::qWait(30);
    QCOMPARE(panel->count("GET", hintsPath("a")), 1);

    hints->retry("a");
    QVERIFY(hints->hint("a")->isChecking());
    hints->retry("a");  // pending: nothing more
    QTRY_COMPARE(hints->hint("a"), SshHint::answered(true));
    QCOMPARE(panel->count("GET", hintsPath("a")), 2);
  }

  // With a read-only session canQuery is false, ensure leaves no hint at all, and nothing is sent.
  void aReadonlyConnectionAsksNothing() {
    session->readonly = true;
    SshHintsCache* hints = cache();
    QVERIFY(!hints->canQuery());
    hints->ensure({"a", "b"});
    QCOMPARE(hints->hint("a"), std::nullopt);
    QTest::qWait(30);
    QCOMPARE(panel->requests().size(), 0);
  }

  void aNewConnectionStartsEmptyAndLateAnswersAreDropped() {
    panel->setHandler([](const FakeRequest&) { return std::optional(FakeAnswer::hold()); });
    SshHintsCache* old = cache();
    QCOMPARE(cache(), old);  // one cache per connection
    old->ensure({"a", "b", "c", "d", "e", "f", "g", "h"});
    QTRY_COMPARE(heldSids(*panel).size(), 6);

    // switchConnection hands back the previous connection, kept here as previous. The new cache
    // starts with no hints, and the old one can no longer query.
    const std::unique_ptr<PanelHttp> previous = session->switchConnection();
    SshHintsCache* fresh = cache();
    QVERIFY(fresh != old);
    QCOMPARE(fresh->hint("a"), std::nullopt);
    QVERIFY(!old->canQuery());

    // The old cache's answer comes after the switch: not kept, and the queued checks are dropped (by
    // the round after it, which may come a poll later).
    answer(heldFor(*panel, "a"), true);
    QTRY_VERIFY(!old->isPending("a"));
    QCOMPARE(old->hint("a"), std::nullopt);
    // The queued checks g and h are dropped without being sent, so the panel still has only the
    // first six requests.
    QTRY_COMPARE(old->queuedCount(), 0);
    QCOMPARE(old->hint("g"), std::nullopt);
    QVERIFY(!old->isPending("g"));
    QTest::qWait(30);
    QCOMPARE(panel->requests().size(), 6);

    // The cache goes with its connection; a refresh waiting on it ends then.
    bool done = false;
    fresh->ensure({"x"});
    QTRY_VERIFY(heldFor(*panel, "x"));
    QCoro::Task<> waiting = markWhenDone(fresh->refresh({"x"}), done);
    const QPointer<SshHintsCache> watched(fresh);
    // Switching again destroys the fresh cache, which the QPointer going null shows, and the
    // refresh waiting on x ends.
    session->switchConnection();
    QVERIFY(!watched);
    QTRY_VERIFY(done);
  }
};

QTEST_GUILESS_MAIN(SshHintsCacheTest)
#include "test_ssh_hints_cache.moc"
