/*
 * Checks how AiTurn folds stream events into what the tab shows: phase, reply, reasoning, process
 * rows, cards, approvals and an error. Each events_data row is a list of Steps run in order on a
 * fresh turn. A step either applies an AiEvent or imitates the controller, by marking the reply
 * stale or by moving an approval to submitting with the turn running. summary renders the whole
 * turn as lines, so one QCOMPARE checks all of it. mergeKeepsTheStoredObject checks that merging
 * an approval whose id is already held keeps the held object.
 */
#include "ai/ai_turn.h"

#include <QTest>

namespace {

// One step of a case: an event ("name", its data and its id; an id "-" is none), or a change made
// by the controller: "(stale)" marks the reply stale, "(submit <approval id>)" starts submitting.
struct Step {
  QString name;
  QString data;
  // "-" is the default, so steps that give no id apply events that carry none.
  QString id = QStringLiteral("-");
};
using Steps = QList<Step>;

// kApproval carries the command hash h1 and one target; kSecondApproval has an empty hash, which
// the rows with hashless results match against.
const char* kApproval =
    R"({"approvalId":"ap-1","command":"reboot","commandHash":"h1","targetSids":["s1"],"expiresAt":4102444800000})";
const char* kSecondApproval =
    R"({"approvalId":"ap-2","command":"uptime","commandHash":"","targetSids":[],"expiresAt":4102444800000})";

// Keeps the second dot-separated field of the phase text, which is the part the expected lines
// hold.
QString phaseName(AiTurnPhase phase) { return aiTurnPhaseText(phase).section(u'.', 1); }

QString stateName(AiApprovalState state) { return aiApprovalStateText(state).section(u'.', 1); }

// The turn as lines of text, in the order the tab shows it.
QStringList summary(const AiTurn& turn) {
  QStringList out{QStringLiteral("phase=") + phaseName(turn.phase)};
  // A stale reply gets its line even when empty, with " (stale)" after it.
  if (!turn.reply.isEmpty() || turn.replyStale)
    out.append(QStringLiteral("reply=") + turn.reply + (turn.replyStale ? QStringLiteral(" (stale)") : QString()));
  if (!turn.reasoning.isEmpty()) out.append(QStringLiteral("reasoning=") + turn.reasoning.join(u'|'));
  for (const auto& [key, row] : turn.processes) {
    QString detail = row.detail;
    detail.replace(u'\n', u'|');
    // Detail line feeds show as "|"; ok prints "-" when unset, and running prints running or
    // stopped.
    out.append(QStringLiteral("row %1: %2 / %3 / %4 / %5")
                   .arg(key, row.title, detail,
                        row.ok ? (*row.ok ? QStringLiteral("ok") : QStringLiteral("failed")) : QStringLiteral("-"),
                        row.running ? QStringLiteral("running") : QStringLiteral("stopped")));
  }
  for (const auto& [key, card] : turn.cards) out.append(QStringLiteral("card %1: %2").arg(key, card->title));
  // Each approval prints its state, plus " result" once resultReceived is set.
  for (const auto& [id, approval] : turn.approvals)
    out.append(
        QStringLiteral("approval %1: %2%3")
            .arg(id, stateName(approval->state), approval->resultReceived ? QStringLiteral(" result") : QString()));
  if (turn.errorText) out.append(QStringLiteral("error=") + *turn.errorText);
  return out;
}

}  // namespace

Q_DECLARE_METATYPE(Steps)

class AiTurnTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void events_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("turn");

    // Only the assistant channel appends, and a delta that is not a string (5) is skipped.
    QTest::newRow("assistant fragments append; other channels do not")
        << Steps{{"global_ai.text_delta", R"({"channel":"assistant","delta":"你好"})"},
                 {"global_ai.text_delta", R"({"channel":"reasoning","delta":"…"})"},
                 {"global_ai.text_delta", R"({"channel":"assistant","delta":"，世界"})"},
                 {"global_ai.text_delta", R"({"channel":"assistant","delta":5})"}}
        << QStringList{"phase=sending", "reply=你好，世界"};
    QTest::newRow("fragments while stale change nothing")
        << Steps{{"global_ai.text_delta", R"({"channel":"assistant","delta":"a"})"},
                 {"(stale)", ""},
                 {"global_ai.text_delta", R"({"channel":"assistant","delta":"b"})"}}
        << QStringList{"phase=sending", "reply=a (stale)"};
    // Traced: the first tool call moves " 先查一下 " into reasoning and clears the reply; the second
    // st1 call keeps the first alias; the blank "  " is not moved into reasoning at the st2 call,
    // and "好了" is kept because that call also ended staleness.
    QTest::newRow("a tool call moves the reply aside and ends staleness")
        << Steps{{"global_ai.text_delta", R"({"channel":"assistant","delta":" 先查一下 "})"},
                 {"global_ai.tool_call", R"({"stepId":"st1","alias":"查询节点"})"},
                 {"global_ai.tool_call", R"({"stepId":"st1","alias":"另一个名字"})"},
                 {"global_ai.text_delta", R"({"channel":"assistant","delta":"  "})"},
                 {"(stale)", ""},
                 {"global_ai.tool_call", R"({"stepId":"st2","alias":"第二步"})"},
                 {"global_ai.text_delta", R"({"channel":"assistant","delta":"好了"})"}}
        << QStringList{"phase=sending", "reply=好了", "reasoning= 先查一下 ", "row st1: 查询节点 /  / - / running",
                       "row st2: 第二步 /  / - / running"};
    // st1 keeps its announced title over the step's alias "x" and takes the message as detail; the
    // string "true" leaves ok unset, and a step never announced still gets a stopped row.
    QTest::newRow("tool steps: failure with a message, a text flag, an unannounced step")
        << Steps{{"global_ai.tool_call", R"({"stepId":"st1","alias":"查询"})"},
                 {"global_ai.tool_step", R"({"stepId":"st1","alias":"x","ok":false,"message":"超时"})"},
                 {"global_ai.tool_step", R"({"stepId":"st2","alias":"检查","ok":"true"})"}}
        << QStringList{"phase=sending", "row st1: 查询 / 超时 / failed / stopped", "row st2: 检查 /  / - / stopped"};
    // The kind pie makes no card; the second c1 carries its card as JSON text, which is read and
    // replaces c1 in place; a card without cardId is keyed by its whole event data.
    QTest::newRow("cards: another kind adds nothing, the same id replaces in place, no id keys by data")
        << Steps{{"global_ai.card", R"({"cardId":"c1","card":{"v":1,"kind":"renewals","title":"一"}})"},
                 {"global_ai.card", R"({"cardId":"c2","card":{"v":1,"kind":"pie"}})"},
                 {"global_ai.card", R"({"card":{"v":1,"kind":"renewals","title":"无编号"}})"},
                 {"global_ai.card",
                  "{\"cardId\":\"c1\",\"card\":\"{\\\"v\\\":1,\\\"kind\\\":\\\"renewals\\\",\\\"title\\\":\\\"二\\\"}"
                  "\"}"}}
        << QStringList{"phase=sending", "card c1: 二",
                       R"(card {"card":{"v":1,"kind":"renewals","title":"无编号"}}: 无编号)"};
    // ap-9's data, with only an id and a command, yields no approval and leaves the phase alone.
    QTest::newRow("an approval makes the turn wait; an unreadable one is nothing")
        << Steps{{"global_ai.confirmation_required", kApproval},
                 {"global_ai.waiting_confirm", R"({"approvalId":"ap-9","command":"x"})"}}
        << QStringList{"phase=waitingConfirm", "approval ap-1: pending"};
    // The repeated request leaves the submitting state and the running phase as they were.
    QTest::newRow("a second request for an approval being submitted keeps it and does not wait")
        << Steps{{"global_ai.confirmation_required", kApproval},
                 {"(submit ap-1)", ""},
                 {"global_ai.waiting_confirm", kApproval}}
        << QStringList{"phase=running", "approval ap-1: submitting"};
    // exec_start adds an "exec:<command>" row; the result with hash h1 is keyed "result:h1" with
    // one detail line per result (target and ok as "东京 · 成功", a message alone, the non-object 7 as
    // 失败) and marks ap-1 accepted with its result, while ap-2 stays pending.
    QTest::newRow("a command starts and its result arrives")
        << Steps{{"global_ai.confirmation_required", kApproval},
                 {"global_ai.confirmation_required", kSecondApproval},
                 {"global_ai.exec_start", R"({"command":"reboot"})"},
                 {"global_ai.tool_result",
                  R"({"commandHash":"h1","ok":true,"results":[{"target":"东京","ok":true},{"message":"已重启"},7]})"}}
        << QStringList{"phase=running", "row exec:reboot: 正在执行 / reboot / - / stopped",
                       "row result:h1: 命令记录 / 东京 · 成功|已重启|失败 / ok / stopped",
                       "approval ap-1: accepted result", "approval ap-2: pending"};
    // With no hash the row is keyed by the event id e5, a results value that is not a list gives
    // an empty detail, and the phase stays waitingConfirm.
    QTest::newRow("a result without a hash matches an approval without one (the stream's rule)")
        << Steps{{"global_ai.confirmation_required", kSecondApproval},
                 {"global_ai.tool_result", R"({"ok":false,"results":"none"})", "e5"}}
        << QStringList{"phase=waitingConfirm", "row result:e5: 命令记录 /  / failed / stopped",
                       "approval ap-2: accepted result"};
    // With neither hash nor id (the empty id counts as none) the key is the number of rows so far:
    // one row gives result:1, then two rows give result:2.
    QTest::newRow("results without hash or id are keyed by the row count")
        << Steps{{"global_ai.tool_call", R"({"stepId":"st1","alias":"a"})"},
                 {"global_ai.tool_result", R"({"results":[{"target":"n1","ok":false}]})"},
                 {"global_ai.tool_result", R"({"results":[{"target":"n2","ok":true}]})", ""}}
        << QStringList{"phase=sending", "row st1: a /  / - / running",
                       "row result:1: 命令记录 / n1 · 失败 / - / stopped",
                       "row result:2: 命令记录 / n2 · 成功 / - / stopped"};
    // A cancel stops every running row, makes pending approvals unavailable and, with no message,
    // uses the default error text.
    QTest::newRow("job.error canceled without a message ends everything")
        << Steps{{"global_ai.tool_call", R"({"stepId":"st1","alias":"a"})"},
                 {"global_ai.confirmation_required", kApproval},
                 {"job.error", R"({"canceled":true})"}}
        << QStringList{"phase=canceled", "row st1: a /  / - / stopped", "approval ap-1: unavailable", "error=请求失败"};
    // The string "true" is not counted as canceled, so the message fails the turn instead.
    QTest::newRow("job.error with a message fails; canceled must be JSON true")
        << Steps{{"job.error", R"({"message":"模型不可用","canceled":"true"})"}}
        << QStringList{"phase=failed", "error=模型不可用"};
    // The pending approval keeps the turn from completing, and it stays pending.
    QTest::newRow("done while waiting for the user is finalizing")
        << Steps{{"global_ai.confirmation_required", kApproval}, {"global_ai.done", "{}"}}
        << QStringList{"phase=finalizing", "approval ap-1: pending"};
    // The approval merged after the failure is added, but the phase stays failed.
    QTest::newRow("an approval merged after the end does not reopen the turn")
        << Steps{{"job.error", "{}"}, {"global_ai.confirmation_required", kApproval}}
        << QStringList{"phase=failed", "approval ap-1: pending", "error=请求失败"};
    // A "message" event is not one the turn handles, and data that is not JSON is dropped.
    QTest::newRow("unknown events and events with unreadable data change nothing")
        << Steps{{"message", R"({"channel":"assistant","delta":"x"})"}, {"global_ai.text_delta", "not json"}}
        << QStringList{"phase=sending"};
  }
  void events() {
    QFETCH(Steps, steps);
    QFETCH(QStringList, turn);
    // The question text is set here; summary does not show it.
    AiTurn subject(QStringLiteral("重启 nginx"));
    for (const Step& step : steps) {
      if (step.name == u"(stale)") {
        subject.replyStale = true;
      } else if (step.name.startsWith(u"(submit ")) {
        // "(submit " is eight characters, so mid(8) then chopped(1) leaves the id: "(submit ap-1)"
        // gives "ap-1".
        AiApprovalPointer* approval = subject.approvals.find(step.name.mid(8).chopped(1));
        QVERIFY(approval);
        (*approval)->state = AiApprovalState::submitting;
        subject.phase = AiTurnPhase::running;
      } else {
        // An id of "-" becomes no id; any other text, even empty, is passed on as the id.
        subject.apply(AiEvent(step.id == u"-" ? std::nullopt : std::optional<QString>(step.id), step.name, step.data));
      }
    }
    QCOMPARE(summary(subject), turn);
  }

  // Merging a second parsed copy of ap-1 keeps the first object with its denied state, and the
  // phase stays sending.
  void mergeKeepsTheStoredObject() {
    AiTurn turn(QStringLiteral("q"));
    const AiApprovalPointer first = AiApproval::parse(boost::json::parse(kApproval));
    first->state = AiApprovalState::denied;
    turn.mergeApproval(first);
    turn.mergeApproval(AiApproval::parse(boost::json::parse(kApproval)));
    QCOMPARE(turn.approvals.size(), 1);
    QCOMPARE(turn.approvals.find(QStringLiteral("ap-1"))->get(), first.get());
    QCOMPARE(turn.phase, AiTurnPhase::sending);  // not pending: nothing to wait for
  }
};

QTEST_GUILESS_MAIN(AiTurnTest)
#include "test_ai_turn.moc"
