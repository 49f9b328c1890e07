/*
 * Checks GlobalAiController, which loads conversations, sends questions, follows a job's event
 * stream into an AiTurn, and checks, polls, reconnects, confirms and cancels through the panel
 * API. Harness builds one controller over a fake API and a fake stream whose shared state objects
 * the test both reads and drives, plus a ManualClock and an availability flag. The fakes log each
 * call as text, can hold a call until it is released, and give queued failures per call name.
 * Waits end only when the test advances the clock, which records every sleep asked for, so the
 * 5-second poll, the check after done and reconnection backoff can be told apart; settles waits
 * for asynchronous results.
 */
#include "ai/global_ai_controller.h"

#include "ai_controller_fakes.h"

#include "support/manual_clock.h"
#include "support/panel_qtest.h"
#include "support/token_session.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The text of injected network failures, compared with the error the controller shows.
const QString kNetworkText = QStringLiteral("网络断开");

// The result text must be a JSON object, since as_object is taken of it.
AiJob jobWith(const char* status, const char* result = "{}") {
  return AiJob{QString::fromLatin1(status), boost::json::parse(result).as_object(), {}};
}

AiMessage chat(const char* id, const char* role, const QString& content) {
  return AiMessage{QString::fromLatin1(id), QString::fromLatin1(role), QStringLiteral("chat"), content, nullptr};
}

// The expiry goes in as milliseconds since the epoch; the hash may be empty.
QString approvalJson(const QString& id, const QString& hash, const QDateTime& expiresAt) {
  return QStringLiteral(R"({"approvalId":"%1","command":"systemctl restart nginx","commandHash":"%2",)"
                        R"("targetSids":["n1"],"expiresAt":%3})")
      .arg(id, hash)
      .arg(expiresAt.toMSecsSinceEpoch());
}

QString delta(const char* text) {
  return QStringLiteral(R"({"channel":"assistant","delta":"%1"})").arg(QString::fromUtf8(text));
}

// Keeps only the waits that are not the 5-second poll.
QList<std::chrono::milliseconds> withoutPolls(const QList<std::chrono::milliseconds>& sleeps) {
  QList<std::chrono::milliseconds> out;
  for (const auto sleep : sleeps) {
    // Every 5 s sleep is dropped: {5s, 1s, 5s} becomes {1s}.
    if (sleep != 5s) out.append(sleep);
  }
  return out;
}

// One controller over the fakes, a manual clock and an availability switch.
struct Harness {
  Harness() {
    // The cursor is taken from the fake stream before it moves into the controller.
    auto fakeStream = std::make_unique<FakeAiStream>(unused, stream);
    cursor = &fakeStream->cursor();
    // The availability lambda reads the field at each call, so setting available changes canSend
    // at once.
    controller = std::make_unique<GlobalAiController>(
        std::make_unique<FakeAiApi>(unused, api), [this] { return available; }, std::move(fakeStream), &clock);
    // Counts every changed signal, so tests can check that something happened without any
    // notification.
    QObject::connect(controller.get(), &GlobalAiController::changed, [this] { ++notifications; });
  }

  // Loaded, with a question running and its stream open.
  bool ask(const QString& question = QStringLiteral("东京节点为什么慢？")) {
    controller->initialize();
    // Fails while the load still runs or when send refuses; otherwise waits for the stream to
    // open.
    if (controller->loading() || !controller->send(question)) return false;
    return QTest::qWaitFor([this] { return stream->isOpen(); });
  }
  // Waits until the controller has taken what was pushed: the condition holds.
  static bool settles(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

  // Given as the first argument to both fakes.
  TokenSession unused{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  std::shared_ptr<FakeAiCalls> api = std::make_shared<FakeAiCalls>();
  std::shared_ptr<FakeStreamState> stream = std::make_shared<FakeStreamState>();
  ManualClock clock;
  bool available = true;
  int notifications = 0;
  AiEventCursor* cursor = nullptr;  // the stream's, while the controller lives
  std::unique_ptr<GlobalAiController> controller;
};

}  // namespace

class GlobalAiControllerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initializeLoads() {
    Harness h;
    // The fake's current conversation is s1, so its history is the one loaded.
    h.api->histories[QStringLiteral("s1")] = {chat("m1", "user", QStringLiteral("你好"))};
    h.controller->initialize();
    // No call is held, so initialize has finished when it returns.
    QVERIFY(!h.controller->loading());
    QCOMPARE(h.api->calls, (QStringList{"current", "conversations", "history s1"}));
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s1"));
    QCOMPARE(h.controller->title(), u"日常巡检");
    QCOMPARE(h.controller->messages().size(), 1);
    QVERIFY(h.controller->canSend());

    // The panel without a current conversation: an empty id is none (no ".../conversations//messages").
    Harness none;
    // A current conversation with an empty id: no history is asked for and sending is refused.
    none.api->current = AiConversation{};
    none.controller->initialize();
    QCOMPARE(none.api->calls, (QStringList{"current", "conversations"}));
    QCOMPARE(none.controller->conversationId(), std::nullopt);
    QCOMPARE(none.controller->title(), u"全局会话");
    QVERIFY(!none.controller->canSend());
    QVERIFY(!none.controller->send(QStringLiteral("在吗")));

    // A failure shows as the error, and a retry clears it.
    Harness failing;
    // The first conversations call fails with the rejection text; the second initialize succeeds
    // and clears the error.
    failing.api->failures[QStringLiteral("conversations")] = {PanelError(PanelErrorKind::rejected, "列表失败")};
    failing.controller->initialize();
    QCOMPARE(failing.controller->error(), QStringLiteral("列表失败"));
    QVERIFY(!failing.controller->loading());
    failing.controller->initialize();
    QCOMPARE(failing.controller->error(), std::nullopt);
  }

  void questionLength() {
    Harness h;
    h.controller->initialize();
    // Blank text is refused without an error.
    QVERIFY(!h.controller->send(QStringLiteral("  \n ")));
    QCOMPARE(h.controller->error(), std::nullopt);
    // 8001 characters fail with the length message and nothing is sent.
    QVERIFY(!h.controller->send(QString(8001, u'问')));
    QCOMPARE(h.controller->error(), QStringLiteral("问题不能超过 8000 字"));
    QCOMPARE(h.api->count(QStringLiteral("send")), 0);
    // Exactly 8000 after trimming is accepted; the log entry "send <conversation> <mode> <text>"
    // shows the trimmed text.
    QVERIFY(h.controller->send(QStringLiteral("  ") + QString(8000, u'问') + QStringLiteral("\n")));
    QCOMPARE(h.api->calls.last(), QStringLiteral("send s1 ask ") + QString(8000, u'问'));
    QCOMPARE(h.controller->error(), std::nullopt);
    QCOMPARE(h.controller->turn()->question, QString(8000, u'问'));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::running);
    // j1 is the job id the fake hands out first.
    QCOMPARE(h.controller->activeJobId(), QStringLiteral("j1"));
  }

  void canSend() {
    Harness h;
    // held keeps "current" from answering until release, so loading stays true in between.
    h.api->held.insert(QStringLiteral("current"));
    h.controller->initialize();
    QVERIFY(h.controller->loading());
    QVERIFY(!h.controller->canSend());  // loading
    h.api->release(QStringLiteral("current"));
    QVERIFY(Harness::settles([&h] { return !h.controller->loading(); }));
    QVERIFY(h.controller->canSend());
    h.available = false;
    QVERIFY(!h.controller->canSend());  // not available
    h.available = true;
    QVERIFY(h.controller->send(QStringLiteral("q")));
    QVERIFY(!h.controller->canSend());  // running
    QVERIFY(!h.controller->send(QStringLiteral("again")));
    // The mode cannot change while a turn runs.
    h.controller->setMode(QStringLiteral("yolo"));
    QCOMPARE(h.controller->mode(), u"ask");
  }

  void postingFails() {
    Harness h;
    h.api->failures[QStringLiteral("send")] = {PanelError(PanelErrorKind::rejected, "模型不可用")};
    h.controller->initialize();
    // send still returns true: the question was taken and the failure lands on the turn.
    QVERIFY(h.controller->send(QStringLiteral("q")));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::failed);
    QCOMPARE(h.controller->turn()->errorText, QStringLiteral("模型不可用"));
    QVERIFY(h.stream->opened.isEmpty());
    // The mode applies to the next question.
    h.controller->setMode(QStringLiteral("yolo"));
    h.controller->setMode(QStringLiteral("YOLO"));
    QCOMPARE(h.controller->mode(), u"yolo");
    QVERIFY(h.controller->send(QStringLiteral("q2")));
    QCOMPARE(h.api->calls.last(), u"send s1 yolo q2");
  }

  void eventIds() {
    Harness h;
    QVERIFY(h.ask());
    const QString job = QStringLiteral("j1");
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("a"), QStringLiteral("5"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"a"; }));
    // A numeric id becomes the cursor's place for the job.
    QCOMPARE(h.cursor->lastId(job), QStringLiteral("5"));
    const int before = h.notifications;
    // Seen already (not above 5): skipped without a word.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("x"), QStringLiteral("5"));
    // "004" reads as 4, not above 5, so it is skipped like the repeated 5.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("x"), QStringLiteral("004"));
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("b"), QStringLiteral("6"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"ab"; }));
    // Of the three pushes only "b" was applied, so one notification came.
    QCOMPARE(h.notifications, before + 1);
    QCOMPARE(h.cursor->lastId(job), QStringLiteral("6"));
    // An id that is no number, or none at all: applied, the cursor stays.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("c"), QStringLiteral("step-3"));
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("d"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"abcd"; }));
    QCOMPARE(h.cursor->lastId(job), QStringLiteral("6"));
    // An empty id forgets the job's place, so a low id counts again.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("e"), QString());
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"abcde"; }));
    QCOMPARE(h.cursor->lastId(job), std::nullopt);
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("f"), QStringLiteral("2"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"abcdef"; }));
    QCOMPARE(h.cursor->lastId(job), QStringLiteral("2"));
  }

  void resyncEvents() {
    Harness h;
    QVERIFY(h.ask());
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("部分"), QStringLiteral("1"));
    QVERIFY(Harness::settles([&h] { return !h.controller->turn()->reply.isEmpty(); }));
    // Counted so the reload the gap starts can be seen.
    const int histories = h.api->count(QStringLiteral("history"));
    // A gap: the reply is dropped and not trusted, the job and the history are read again.
    h.stream->push(QStringLiteral("replay_gap"), QStringLiteral("{}"), QStringLiteral("2"));
    // The gap starts one job check, and the cursor still moves to the gap's id 2.
    QVERIFY(Harness::settles([&h] { return h.api->jobCalls == 1; }));
    QVERIFY(Harness::settles([&h] { return h.cursor->lastId(QStringLiteral("j1")) == u"2"; }));
    QCOMPARE(h.controller->turn()->reply, QString());
    QVERIFY(h.controller->turn()->replyStale);
    QCOMPARE(h.api->count(QStringLiteral("history")), histories + 1);
    // While stale the delta is skipped, yet its id 3 still moves the cursor.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("忽略"), QStringLiteral("3"));
    QVERIFY(Harness::settles([&h] { return h.cursor->lastId(QStringLiteral("j1")) == u"3"; }));
    QCOMPARE(h.controller->turn()->reply, QString());
    // New text after a tool call; a resync with the final snapshot keeps it, and its low id is no bar.
    h.stream->push(QStringLiteral("global_ai.tool_call"), R"({"stepId":"s","alias":"查"})", QStringLiteral("4"));
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("新的"), QStringLiteral("5"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"新的"; }));
    // The terminal snapshot resync starts a second check; afterwards the cursor reads 1, though it
    // stood at 5, and the reply and its trust stay.
    h.stream->push(QStringLiteral("resync_required"), R"({"reason":"terminal_snapshot"})", QStringLiteral("1"));
    QVERIFY(Harness::settles([&h] { return h.api->jobCalls == 2; }));
    QVERIFY(Harness::settles([&h] { return h.cursor->lastId(QStringLiteral("j1")) == u"1"; }));
    QCOMPARE(h.controller->turn()->reply, u"新的");
    QVERIFY(!h.controller->turn()->replyStale);
  }

  void checksAfterDone() {
    Harness h;
    const QString question = QStringLiteral("东京节点为什么慢？");
    // The lambda gets the number of earlier job calls: the first check sees running, every later
    // one completed with the answer.
    h.api->job = [](int before) {
      return before < 1 ? jobWith("running") : jobWith("completed", R"({"assistantText":"已恢复。"})");
    };
    QVERIFY(h.ask(question));
    const int disconnects = h.stream->disconnects;
    h.stream->push(QStringLiteral("global_ai.done"), QStringLiteral("{}"), QStringLiteral("9"));
    // The first check at once: the job still runs, the turn waits for the next one.
    QVERIFY(Harness::settles([&h] { return h.api->jobCalls == 1; }));
    // The check after done asks for one 250 ms wait, besides any polls.
    QVERIFY(
        Harness::settles([&h] { return withoutPolls(h.clock.sleeps()) == QList<std::chrono::milliseconds>{250ms}; }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::finalizing);
    // The history the coming load returns: the question and the answer.
    h.api->histories[QStringLiteral("s1")] = {chat("u1", "user", question), chat("a1", "assistant", "已恢复。")};
    const int calls = int(h.api->calls.size());
    // The 250 ms wait ends and the second check finds the job completed.
    h.clock.advance(250ms);
    QVERIFY(Harness::settles([&h] { return !h.controller->loading() && !h.controller->running(); }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::completed);
    QCOMPARE(h.controller->turn()->reply, u"已恢复。");
    QCOMPARE(h.api->calls.mid(calls), (QStringList{"job j1", "history s1", "conversations"}));
    QVERIFY(h.stream->disconnects > disconnects);  // following stopped
    QVERIFY(h.controller->messages().isEmpty());   // the question and answer are the turn's
    QVERIFY(!h.controller->reconnecting());
    // No third or fourth check, and no poll.
    h.clock.advance(10s);
    QTest::qWait(20);
    // Two checks in all: the one at done and the one after 250 ms.
    QCOMPARE(h.api->jobCalls, 2);
    QCOMPARE(h.stream->opened.size(), 1);
  }

  void lostStreamReconnects() {
    Harness h;
    QVERIFY(h.ask());
    // The first open sends an empty Last-Event-ID, as no id was seen yet.
    QCOMPARE(h.stream->lastEventIds.last(), QByteArray());
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("a"), QStringLiteral("3"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->reply == u"a"; }));
    // Broken off while the job runs: the failure shows, one check, then a reconnection after 1 s from
    // the remembered id.
    h.stream->fail(kNetworkText);
    QVERIFY(Harness::settles([&h] { return h.controller->reconnecting(); }));
    QCOMPARE(h.controller->error(), kNetworkText);
    QCOMPARE(h.api->jobCalls, 1);
    QCOMPARE(withoutPolls(h.clock.sleeps()), QList<std::chrono::milliseconds>{1s});
    // 1 ms short of the 1 s wait: no reconnection yet.
    h.clock.advance(999ms);
    QTest::qWait(20);
    QCOMPARE(h.stream->opened.size(), 1);
    h.clock.advance(1ms);
    QVERIFY(Harness::settles([&h] { return h.stream->opened.size() == 2; }));
    // The reconnection sends the last id seen, 3.
    QCOMPARE(h.stream->lastEventIds.last(), QByteArray("3"));
    // Ended again and again with no event between: 2 s, then 4 s.
    h.stream->end();
    // The second non-poll sleep is the 2 s backoff.
    QVERIFY(Harness::settles([&h] { return withoutPolls(h.clock.sleeps()).size() == 2; }));
    h.clock.advance(2s);
    QVERIFY(Harness::settles([&h] { return h.stream->opened.size() == 3; }));
    h.stream->end();
    QVERIFY(Harness::settles([&h] { return withoutPolls(h.clock.sleeps()).size() == 3; }));
    h.clock.advance(4s);
    QVERIFY(Harness::settles([&h] { return h.stream->opened.size() == 4; }));
    // A handled event ends the reconnecting state (the failure stays shown) and starts the count again.
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("b"), QStringLiteral("4"));
    QVERIFY(Harness::settles([&h] { return !h.controller->reconnecting(); }));
    QCOMPARE(h.controller->error(), kNetworkText);
    h.stream->end();
    QVERIFY(Harness::settles([&h] { return h.controller->reconnecting(); }));
    // After the handled event the backoff starts over at 1 s.
    QCOMPARE(withoutPolls(h.clock.sleeps()), (QList<std::chrono::milliseconds>{1s, 2s, 4s, 1s}));
    // Each reopen sent 3; id 4 came during the fourth connection and no fifth has opened, since
    // the clock was not advanced.
    QCOMPARE(h.stream->lastEventIds, (QList<QByteArray>{"", "3", "3", "3"}));
  }

  // how picks the path, state and error are the stored approval's expected state and error text,
  // and sent lists the expected confirm calls as "confirm <job> <approval> <decision>".
  void confirmations_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("run") << "run"
                         << "accepted"
                         << "" << QStringList{"confirm j1 ap-1 true"};
    QTest::newRow("skip") << "skip"
                          << "denied"
                          << "" << QStringList{"confirm j1 ap-1 false"};
    // A network failure leaves the approval uncertain, with the failure text.
    QTest::newRow("lost on the way") << "network"
                                     << "uncertain"
                                     << "网络断开" << QStringList{"confirm j1 ap-1 true"};
    // A rejection and a TLS failure both leave it unavailable, with the failure text.
    QTest::newRow("refused by the panel") << "refused"
                                          << "unavailable"
                                          << "确认已失效" << QStringList{"confirm j1 ap-1 true"};
    QTest::newRow("a certificate failure") << "tls"
                                           << "unavailable"
                                           << "证书" << QStringList{"confirm j1 ap-1 true"};
    // Confirming another parsed object with the same id sends nothing and leaves the stored one
    // pending.
    QTest::newRow("another object with the same id") << "copy"
                                                     << "pending"
                                                     << "" << QStringList{};
    // An approval whose expiry is the current instant is not sent.
    QTest::newRow("expired") << "expired"
                             << "pending"
                             << "" << QStringList{};
    // A second decision while the first is submitting is dropped; the first, true, stands.
    QTest::newRow("decided twice") << "twice"
                                   << "accepted"
                                   << "" << QStringList{"confirm j1 ap-1 true"};
  }
  void confirmations() {
    QFETCH(QString, how);
    QFETCH(QString, state);
    QFETCH(QString, error);
    QFETCH(QStringList, sent);
    Harness h;
    QVERIFY(h.ask());
    // "expired" puts the expiry at now exactly; every other row gives 60 s more.
    const QDateTime expiresAt = how == u"expired" ? h.clock.now() : h.clock.now().addSecs(60);
    const QString json = approvalJson(QStringLiteral("ap-1"), QStringLiteral("h1"), expiresAt);
    h.stream->push(QStringLiteral("global_ai.confirmation_required"), json, QStringLiteral("1"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->phase == AiTurnPhase::waitingConfirm; }));
    // The stored object, whose state and error the row checks.
    const AiApprovalPointer stored = *h.controller->turn()->approvals.find(QStringLiteral("ap-1"));

    if (how == u"network")
      h.api->failures[QStringLiteral("confirm")] = {PanelError(PanelErrorKind::network, kNetworkText)};
    if (how == u"refused")
      h.api->failures[QStringLiteral("confirm")] = {PanelError(PanelErrorKind::rejected, "确认已失效")};
    if (how == u"tls") h.api->failures[QStringLiteral("confirm")] = {PanelError(PanelErrorKind::tls, "证书")};
    if (how == u"copy") {
      h.controller->confirm(AiApproval::parse(boost::json::parse(json.toStdString())), true);
    } else if (how == u"twice") {
      // Holding confirm keeps the first call out while the second decision arrives.
      h.api->held.insert(QStringLiteral("confirm"));
      h.controller->confirm(stored, true);
      QCOMPARE(stored->state, AiApprovalState::submitting);
      QCOMPARE(stored->decision, true);
      h.controller->confirm(stored, false);
      h.api->release(QStringLiteral("confirm"));
    } else {
      h.controller->confirm(stored, how != u"skip");
    }
    // For copy and expired the state never left pending, so this holds at once; the short wait
    // then lets late work land.
    QVERIFY(Harness::settles([&stored] { return stored->state != AiApprovalState::submitting; }));
    QTest::qWait(20);
    QCOMPARE(aiApprovalStateText(stored->state).section(u'.', 1), state);
    QCOMPARE(stored->error.value_or(QString()), error);
    QStringList confirms;
    for (const QString& call : h.api->calls) {
      if (call.startsWith(u"confirm")) confirms.append(call);
    }
    QCOMPARE(confirms, sent);
    // A decision that reached the panel, or might have, is followed by a check of the job.
    QCOMPARE(h.api->jobCalls, sent.isEmpty() ? 0 : 1);
    // Only a decided approval puts the turn back to running.
    if (state == u"accepted" || state == u"denied") QCOMPARE(h.controller->turn()->phase, AiTurnPhase::running);
  }

  void oneJobCheckAtATime() {
    Harness h;
    QVERIFY(h.ask());
    h.api->held.insert(QStringLiteral("job"));
    h.clock.advance(5s);  // the poll's check goes out and waits
    QVERIFY(Harness::settles([&h] { return h.api->waiting(QStringLiteral("job")) == 1; }));
    // Behind it: another poll (answered by the one in flight) and two refresh checks (a resync, a resume).
    h.clock.advance(5s);
    h.stream->push(QStringLiteral("replay_gap"), QStringLiteral("{}"), QStringLiteral("1"));
    h.controller->resume();
    QTest::qWait(50);
    // Only the first check has gone out; the others wait behind it.
    QCOMPARE(h.api->jobCalls, 1);
    h.api->releaseWaiting(QStringLiteral("job"));
    // Each release lets exactly one more check out: the second poll started none of its own,
    // leaving the resync's and the resume's.
    QVERIFY(Harness::settles([&h] { return h.api->jobCalls == 2 && h.api->waiting(QStringLiteral("job")) == 1; }));
    QTest::qWait(50);
    QCOMPARE(h.api->jobCalls, 2);
    h.api->releaseWaiting(QStringLiteral("job"));
    QVERIFY(Harness::settles([&h] { return h.api->jobCalls == 3 && h.api->waiting(QStringLiteral("job")) == 1; }));
    // release stops holding, so the third check answers and none follows it.
    h.api->release(QStringLiteral("job"));
    QVERIFY(Harness::settles([&h] { return h.api->jobsInFlight == 0; }));
    QTest::qWait(50);
    QCOMPARE(h.api->jobCalls, 3);
    // Never more than one check in flight at a time.
    QCOMPARE(h.api->mostJobsInFlight, 1);
  }

  void polledResultLeavesAnUndecidedApprovalPending() {
    Harness h;
    // Every check reports a running job with one result and no hash.
    h.api->job = [](int) { return jobWith("running", R"({"results":[{"target":"东京","ok":true}]})"); };
    QVERIFY(h.ask());
    const QString json = approvalJson(QStringLiteral("ap-1"), QString(), h.clock.now().addSecs(600));
    h.stream->push(QStringLiteral("global_ai.confirmation_required"), json, QStringLiteral("1"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->phase == AiTurnPhase::waitingConfirm; }));
    const AiApprovalPointer approval = *h.controller->turn()->approvals.find(QStringLiteral("ap-1"));
    h.clock.advance(5s);  // a poll sees the job's results, which name no command hash
    // Polled results without a hash are keyed "result:job-result".
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->processes.contains("result:job-result"); }));
    QCOMPARE(h.controller->turn()->processes.find("result:job-result")->detail, u"东京 · 成功");
    // The polled result leaves the undecided approval pending and without a result.
    QCOMPARE(approval->state, AiApprovalState::pending);
    QVERIFY(!approval->resultReceived);
    // A streamed result without a hash is the panel's own word on it: the rule as it stands.
    h.stream->push(QStringLiteral("global_ai.tool_result"), R"({"results":[]})", QStringLiteral("2"));
    QVERIFY(Harness::settles([&approval] { return approval->resultReceived; }));
    QCOMPARE(approval->state, AiApprovalState::accepted);
  }

  void pauseAndResume() {
    Harness h;
    QVERIFY(h.ask());
    const int notified = h.notifications;
    // pause closes the stream at once.
    h.controller->pause();
    QVERIFY(!h.stream->isOpen());
    // A minute of clock time while paused.
    h.clock.advance(60s);
    QTest::qWait(20);
    QCOMPARE(h.notifications, notified);  // pausing says nothing, and the closed stream is no failure
    QCOMPARE(h.controller->error(), std::nullopt);
    QCOMPARE(h.api->jobCalls, 0);          // no poll
    QCOMPARE(h.stream->opened.size(), 1);  // no reconnection
    // Back: the job is checked first, then followed again.
    h.controller->resume();
    QVERIFY(Harness::settles([&h] { return h.stream->opened.size() == 2; }));
    // The job check comes before the stream opens again.
    QCOMPARE(h.api->jobCalls, 1);
    // Back after the job ended: the check finds that, and nothing is opened.
    h.controller->pause();
    // The job now reports completed, so the check on resume ends the turn.
    h.api->job = [](int) { return jobWith("completed"); };
    h.controller->resume();
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::completed);
    QTest::qWait(20);
    // No third open after the ended job.
    QCOMPARE(h.stream->opened.size(), 2);
  }

  void disposeWhileEverythingWaits() {
    Harness h;
    QVERIFY(h.ask());
    // Both job and history calls are held, so neither answers before dispose.
    h.api->held.insert(QStringLiteral("job"));
    h.api->held.insert(QStringLiteral("history"));
    h.stream->push(QStringLiteral("global_ai.confirmation_required"),
                   approvalJson(QStringLiteral("ap-1"), QStringLiteral("h1"), h.clock.now().addSecs(600)),
                   QStringLiteral("1"));
    // A request out (the check after "done"), the stream waiting on it, the poll asleep.
    h.stream->push(QStringLiteral("global_ai.done"), QStringLiteral("{}"), QStringLiteral("2"));
    QVERIFY(Harness::settles([&h] { return h.api->waiting(QStringLiteral("job")) == 1; }));
    // A poll sleep is still pending at dispose.
    QVERIFY(h.clock.pendingSleeps() > 0);
    const int notified = h.notifications;
    h.controller->dispose();
    // dispose closes the API and the stream.
    QVERIFY(h.api->closed);
    QVERIFY(!h.stream->isOpen());
    // What waited comes back: nothing is applied, nothing announced.
    h.api->job = [](int) { return jobWith("completed", R"({"assistantText":"晚到的"})"); };
    h.api->release(QStringLiteral("job"));
    h.api->release(QStringLiteral("history"));
    h.clock.advance(60s);
    QTest::qWait(50);
    QCOMPARE(h.notifications, notified);
    // The turn stays finalizing and empty: nothing returned after dispose was applied.
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::finalizing);
    QCOMPARE(h.controller->turn()->reply, QString());
    // Later calls are refused quietly.
    h.controller->initialize();
    QVERIFY(!h.controller->send(QStringLiteral("x")));
    h.controller->resume();
    h.controller->selectConversation(QStringLiteral("s2"));
    const AiApprovalPointer approval = *h.controller->turn()->approvals.find(QStringLiteral("ap-1"));
    h.controller->confirm(approval, true);
    h.controller->cancel();
    QTest::qWait(20);
    // The approval stays pending and no confirm or cancel call went out.
    QCOMPARE(approval->state, AiApprovalState::pending);
    QCOMPARE(h.api->count(QStringLiteral("confirm")), 0);
    QCOMPARE(h.api->count(QStringLiteral("cancel")), 0);
    // The one "current" call is from ask; initialize after dispose made none.
    QCOMPARE(h.api->count(QStringLiteral("current")), 1);
    QCOMPARE(h.api->count(QStringLiteral("select")), 0);
    QCOMPARE(h.notifications, notified);

    // Deleted while a request and a reconnection wait; they end afterwards without harm.
    Harness late;
    QVERIFY(late.ask());
    late.api->held.insert(QStringLiteral("job"));
    // The stream ends, starting a held job check and a reconnection wait.
    late.stream->end();
    QVERIFY(Harness::settles([&late] { return late.api->waiting(QStringLiteral("job")) == 1; }));
    // The controller is destroyed while both wait.
    late.controller.reset();
    late.api->release(QStringLiteral("job"));
    late.clock.advance(60s);
    QTest::qWait(50);
    // No reconnection opens after the controller is gone.
    QCOMPARE(late.stream->opened.size(), 1);
  }

  void jobErrorEndsTheTurn() {
    Harness h;
    QVERIFY(h.ask());
    // A running step row s exists when the error comes.
    h.stream->push(QStringLiteral("global_ai.tool_call"), R"({"stepId":"s","alias":"查询"})", QStringLiteral("1"));
    const int histories = h.api->count(QStringLiteral("history"));
    const int disconnects = h.stream->disconnects;
    h.stream->push(QStringLiteral("job.error"), R"({"message":"模型超时"})", QStringLiteral("2"));
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::failed);
    QCOMPARE(h.controller->turn()->errorText, QStringLiteral("模型超时"));
    // The error stops the step's row.
    QVERIFY(!h.controller->turn()->processes.find("s")->running);
    // The error reloads the history once.
    QCOMPARE(h.api->count(QStringLiteral("history")), histories + 1);
    QVERIFY(h.stream->disconnects > disconnects);
    h.clock.advance(60s);
    QTest::qWait(20);
    // No poll and no reconnection after the turn ended.
    QCOMPARE(h.api->jobCalls, 0);
    QCOMPARE(h.stream->opened.size(), 1);
  }

  // A turn ended by the job's own error shows that error alone: a transport failure from before it no
  // longer stands in the error row as if it were the reason.
  void jobErrorReplacesAnOlderFailure() {
    Harness h;
    QVERIFY(h.ask());
    h.stream->fail(kNetworkText);
    QVERIFY(Harness::settles([&h] { return h.controller->reconnecting(); }));
    QCOMPARE(h.controller->error(), kNetworkText);
    h.clock.advance(1s);
    QVERIFY(Harness::settles([&h] { return h.stream->opened.size() == 2; }));
    h.stream->push(QStringLiteral("job.error"), R"({"message":"模型超时"})", QStringLiteral("2"));
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));
    // The turn holds the job's message; the earlier network failure is no longer the controller's
    // error.
    QCOMPARE(h.controller->turn()->errorText, QStringLiteral("模型超时"));
    QCOMPARE(h.controller->error(), std::nullopt);

    // A failure after it, of the history refresh the error starts, is shown.
    Harness again;
    QVERIFY(again.ask());
    // This time the history reload the error starts fails, and that failure is shown.
    again.api->failures[QStringLiteral("history")] = {PanelError(PanelErrorKind::network, kNetworkText)};
    again.stream->push(QStringLiteral("job.error"), R"({"message":"模型超时"})", QStringLiteral("1"));
    QVERIFY(Harness::settles([&again] { return !again.controller->running() && !again.controller->loading(); }));
    QCOMPARE(again.controller->error(), kNetworkText);
  }

  // A card without a card id is keyed by its event while it streams and by its message in the history:
  // still one card, in its place, once the history has it; cards with ids keep theirs.
  void aCardWithoutAnIdStaysOneCard() {
    Harness h;
    // Checks report completed, so done ends the turn.
    h.api->job = [](int) { return jobWith("completed"); };
    QVERIFY(h.ask(QStringLiteral("续费")));
    const char* renewals = R"({"v":1,"kind":"renewals","count":1,"items":[{"name":"东京-01","daysLeft":3}]})";
    const char* load = R"({"v":1,"kind":"load_trend","points":[{"ts":1,"cpu":1},{"ts":2,"cpu":2}]})";
    // The first card has no cardId; the second has c2.
    h.stream->push(QStringLiteral("global_ai.card"), QStringLiteral(R"({"card":%1})").arg(renewals),
                   QStringLiteral("1"));
    h.stream->push(QStringLiteral("global_ai.card"), QStringLiteral(R"({"cardId":"c2","card":%1})").arg(load),
                   QStringLiteral("2"));
    QVERIFY(Harness::settles([&h] { return h.controller->turn()->cards.size() == 2; }));
    // Keys as streamed; the first is the key taken from the event.
    const QStringList streamed = h.controller->turn()->cards.keys();
    // Builds a tool message with a parsed card; an empty cardId string gives a card without an id.
    const auto card = [](const char* id, const char* json, const char* cardId) {
      AiMessage message{QString::fromLatin1(id), QStringLiteral("tool"), QStringLiteral("card"), {}, nullptr};
      message.card = AiCard::parse(boost::json::parse(json), QString::fromLatin1(cardId));
      return message;
    };
    // The history holds the renewals card twice without an id, as m2 and m4, with c2 between them.
    h.api->histories[QStringLiteral("s1")] = {chat("m1", "user", QStringLiteral("续费")), card("m2", renewals, ""),
                                              card("m3", load, "c2"), card("m4", renewals, ""),
                                              chat("m5", "assistant", QStringLiteral("好的"))};
    h.stream->push(QStringLiteral("global_ai.done"), QStringLiteral("{}"), QStringLiteral("3"));
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));
    // The first card without an id took the streamed one's place; the second, new, came under its message.
    QCOMPARE(h.controller->turn()->cards.keys(),
             (QStringList{streamed[0], QStringLiteral("c2"), QStringLiteral("m4")}));
    // The reply is the history's assistant message.
    QCOMPARE(h.controller->turn()->reply, QStringLiteral("好的"));
  }

  void failingChecks() {
    Harness h;
    QVERIFY(h.ask());
    // A failing check shows its failure; the turn goes on and the poll tries again.
    h.api->failures[QStringLiteral("job")] = {PanelError(PanelErrorKind::rejected, "面板繁忙", std::nullopt, 500),
                                              PanelError(PanelErrorKind::rejected, "任务不存在", std::nullopt, 404)};
    h.clock.advance(5s);
    // A 500 shows its message and the turn keeps running.
    QVERIFY(Harness::settles([&h] { return h.controller->error() == u"面板繁忙"; }));
    QVERIFY(h.controller->running());
    // A job that is gone ends the turn with the panel's message.
    h.clock.advance(5s);
    QVERIFY(Harness::settles([&h] { return !h.controller->running(); }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::failed);
    QCOMPARE(h.controller->turn()->errorText, QStringLiteral("任务不存在"));
    QVERIFY(!h.stream->isOpen());
    h.clock.advance(60s);
    QTest::qWait(20);
    // Two checks, then none: the poll stopped with the turn.
    QCOMPARE(h.api->jobCalls, 2);
  }

  void cancelling() {
    Harness h;
    QVERIFY(h.ask());
    // Holding cancel makes the second cancel arrive while the first is out.
    h.api->held.insert(QStringLiteral("cancel"));
    h.controller->cancel();
    QVERIFY(h.controller->cancelling());
    h.controller->cancel();
    h.api->release(QStringLiteral("cancel"));
    QVERIFY(Harness::settles([&h] { return !h.controller->cancelling(); }));
    // The second cancel sent no call of its own.
    QCOMPARE(h.api->count(QStringLiteral("cancel")), 1);
    QCOMPARE(h.api->jobCalls, 1);  // the check after it found the job still running
    QVERIFY(h.controller->running());
    h.api->job = [](int) { return jobWith("canceled"); };
    // The next poll sees canceled.
    h.clock.advance(5s);
    QVERIFY(Harness::settles([&h] { return !h.controller->running(); }));
    QCOMPARE(h.controller->turn()->phase, AiTurnPhase::canceled);
    // A cancel still out when the view reloads ends unseen; the next question starts without it.
    h.api->job = [](int) { return jobWith("running"); };
    QVERIFY(h.controller->send(QStringLiteral("q2")));
    QVERIFY(Harness::settles([&h] { return h.stream->isOpen(); }));
    // A cancel is held across the reload initialize starts.
    h.api->held.insert(QStringLiteral("cancel"));
    h.controller->cancel();
    h.controller->initialize();
    h.api->release(QStringLiteral("cancel"));
    QVERIFY(Harness::settles([&h] { return !h.controller->loading(); }));
    QVERIFY(h.controller->send(QStringLiteral("q3")));
    // The late cancel answer does not mark the new turn cancelling.
    QVERIFY(!h.controller->cancelling());
  }

  void conversationChanges() {
    Harness h;
    h.api->histories[QStringLiteral("s1")] = {chat("m1", "user", QStringLiteral("旧问题"))};
    h.api->histories[QStringLiteral("s2")] = {chat("x1", "user", QStringLiteral("另一个"))};
    QVERIFY(h.ask());
    // Nothing changes while a turn runs.
    h.controller->selectConversation(QStringLiteral("s2"));
    QCOMPARE(h.api->count(QStringLiteral("select")), 0);
    // job.error ends the turn, so conversation changes are allowed again.
    h.stream->push(QStringLiteral("job.error"), QStringLiteral("{}"), QStringLiteral("1"));
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));

    // Renaming another conversation keeps this one, reloads its history and drops the finished turn.
    h.api->calls.clear();
    h.controller->renameConversation(QStringLiteral("s2"), QStringLiteral("新名字"));
    QCOMPARE(h.api->calls, (QStringList{"rename s2 新名字", "history s1", "conversations"}));
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s1"));
    QCOMPARE(h.controller->turn(), nullptr);
    // One message: s1's history, without the dropped turn.
    QCOMPARE(h.controller->messages().size(), 1);
    QVERIFY(!h.controller->loading());

    h.controller->selectConversation(QStringLiteral("s2"));
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s2"));
    QCOMPARE(h.controller->messages().first().id, u"x1");
    // The title comes from the fake's list entry for s2.
    QCOMPARE(h.controller->title(), u"未命名会话");

    // Deleting shows the one the panel calls current afterwards.
    h.api->calls.clear();
    // After the removal the panel's current conversation is asked for; the fake answers s1.
    h.controller->deleteConversation(QStringLiteral("s2"));
    QCOMPARE(h.api->calls, (QStringList{"remove s2", "current", "history s1", "conversations"}));
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s1"));

    h.controller->createConversation();
    // The fake creates s3 with no messages.
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s3"));
    QVERIFY(h.controller->messages().isEmpty());
    QCOMPARE(h.controller->title(), u"全局会话");  // not in the list the fake gives

    // A failure shows; the shown conversation stays.
    h.api->failures[QStringLiteral("select")] = {PanelError(PanelErrorKind::rejected, "会话不存在")};
    // The failing select leaves s3 shown and loading off.
    h.controller->selectConversation(QStringLiteral("s9"));
    QCOMPARE(h.controller->error(), QStringLiteral("会话不存在"));
    QCOMPARE(h.controller->conversationId(), QStringLiteral("s3"));
    QVERIFY(!h.controller->loading());
  }

  void previousAnswerKeptWhenItsHistoryIsMissing() {
    Harness h;
    h.api->job = [](int) { return jobWith("completed"); };
    QVERIFY(h.ask(QStringLiteral("第一个问题")));
    h.stream->push(QStringLiteral("global_ai.card"), R"({"cardId":"c1","card":{"v":1,"kind":"renewals"}})",
                   QStringLiteral("1"));
    h.stream->push(QStringLiteral("global_ai.text_delta"), delta("第一个回答"), QStringLiteral("2"));
    h.api->failures[QStringLiteral("history")] = {PanelError(PanelErrorKind::network, kNetworkText)};
    // done ends the turn, but its history reload fails, so the answer lives only in the turn.
    h.stream->push(QStringLiteral("global_ai.done"), QStringLiteral("{}"), QStringLiteral("3"));
    QVERIFY(Harness::settles([&h] { return !h.controller->running() && !h.controller->loading(); }));
    QCOMPARE(h.controller->error(), kNetworkText);
    // Sending the next question turns the previous turn into local messages: the question, the
    // card and the reply.
    QVERIFY(h.controller->send(QStringLiteral("第二个问题")));
    QStringList shown;
    // section(0, 1) keeps the first two dash fields of an id, such as "local-user".
    for (const AiMessage& message : h.controller->messages())
      shown.append(QStringLiteral("%1 %2 %3 %4")
                       .arg(message.id.section(u'-', 0, 1), message.role, message.content,
                            message.card ? message.card->title : QStringLiteral("-")));
    // The renewals card without a title shows 即将到期.
    QCOMPARE(shown, (QStringList{"local-user user 第一个问题 -", "local-card tool  即将到期",
                                 "local-reply assistant 第一个回答 -"}));
    // From its fourth dash field on, the local card's id holds its card id c1.
    QCOMPARE(h.controller->messages()[1].id.section(u'-', 3), u"c1");
  }
};

QTEST_GUILESS_MAIN(GlobalAiControllerTest)
#include "test_global_ai_controller.moc"
