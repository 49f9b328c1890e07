/*
 * Folds a job's events into one AiTurn. Text deltas grow the current reply, and a tool call moves
 * that reply aside into reasoning. Tool steps, command starts and tool results add or update rows
 * in processes, keyed by step id, by "exec:" plus the command, or by "result:" plus a hash or
 * event id. Cards and approvals are stored by id. Rows are looked up or created with ensure, so a
 * later event for the same key updates the row an earlier one created. The controller calls
 * finish, mergeApproval and applyJobResult directly for outcomes it learns by polling.
 */
#include "ai/ai_turn.h"

#include "core/json_read.h"

namespace {

using boost::json::object;
using boost::json::value;

// A missing key or a non-boolean value gives nullopt, so an "ok" written as a string counts as an
// unknown outcome.
std::optional<bool> boolOf(const object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  return v && v->is_bool() ? std::optional<bool>(v->get_bool()) : std::nullopt;
}

// "target · message", or the one of them that is there; the message defaults to the outcome.
QString resultLine(const value& item) {
  // A non-object item is read as this empty object, which gives no target and the failure text.
  static const object none;
  const object& result = item.is_object() ? item.get_object() : none;
  const QString target = JsonRead::textOr(result, "target");
  QString message = JsonRead::textOr(result, "message");
  // The outcome text is used only when there is no message. For example,
  // {"target":"web1","ok":true} gives "web1 · 成功", and a missing "ok" counts as failure.
  if (message.isEmpty())
    message = boolOf(result, "ok").value_or(false) ? QStringLiteral("成功") : QStringLiteral("失败");
  return target.isEmpty() ? message : target + QStringLiteral(" · ") + message;
}

}  // namespace

QString aiTurnPhaseText(AiTurnPhase phase) {
  switch (phase) {
    case AiTurnPhase::sending: return QStringLiteral("AiTurnPhase.sending");
    case AiTurnPhase::running: return QStringLiteral("AiTurnPhase.running");
    case AiTurnPhase::waitingConfirm: return QStringLiteral("AiTurnPhase.waitingConfirm");
    case AiTurnPhase::finalizing: return QStringLiteral("AiTurnPhase.finalizing");
    case AiTurnPhase::completed: return QStringLiteral("AiTurnPhase.completed");
    case AiTurnPhase::failed: return QStringLiteral("AiTurnPhase.failed");
    case AiTurnPhase::canceled: return QStringLiteral("AiTurnPhase.canceled");
  }
  // Reached only for a value outside the enumeration, which gets an empty text.
  return {};
}

bool AiTurn::terminal() const {
  return phase == AiTurnPhase::completed || phase == AiTurnPhase::failed || phase == AiTurnPhase::canceled;
}

void AiTurn::apply(const AiEvent& event) {
  const QString& name = event.event();
  // Only events named "global_ai." and the job error change the turn; every other event is
  // ignored.
  if (!name.startsWith(u"global_ai.") && name != u"job.error") return;
  const object payload = event.payload();

  if (name == u"global_ai.text_delta") {
    // While replyStale is set, fragments are dropped until a tool call or fetched text clears it.
    if (JsonRead::textOr(payload, "channel") == u"assistant" && !replyStale)
      reply += JsonRead::textOr(payload, "delta");
  } else if (name == u"global_ai.tool_call") {
    // A blank segment is dropped instead of being kept as reasoning.
    if (!reply.trimmed().isEmpty()) reasoning.append(reply);
    reply.clear();
    replyStale = false;
    processes.ensure(JsonRead::textOr(payload, "stepId"),
                     AiProcess{JsonRead::textOr(payload, "alias"), {}, std::nullopt, true});
  } else if (name == u"global_ai.tool_step") {
    // A step result with no tool call before it still gets a row, created running and stopped at
    // once.
    AiProcess& step = processes.ensure(JsonRead::textOr(payload, "stepId"),
                                       AiProcess{JsonRead::textOr(payload, "alias"), {}, std::nullopt, true});
    step.running = false;
    step.ok = boolOf(payload, "ok");
    step.detail = JsonRead::textOr(payload, "message");
  } else if (name == u"global_ai.card") {
    const value* json = payload.if_contains("card");
    if (!json) return;
    AiCardPointer card = AiCard::parse(*json, JsonRead::textOr(payload, "cardId"));
    if (!card) return;
    // A card without its own id is keyed by the event's data() instead.
    const QString key = card->cardId.isEmpty() ? event.data() : card->cardId;
    cards.insert(key, std::move(card));
  } else if (name == u"global_ai.confirmation_required" || name == u"global_ai.waiting_confirm") {
    // Both event names carry an approval in the payload and go through the same merge.
    if (AiApprovalPointer approval = AiApproval::parse(value(payload))) mergeApproval(std::move(approval));
  } else if (name == u"global_ai.exec_start") {
    phase = AiTurnPhase::running;
    const QString command = JsonRead::textOr(payload, "command");
    // There is one row per distinct command text, so starting the same command again reuses the
    // row and rewrites its detail.
    processes.ensure(QStringLiteral("exec:") + command, AiProcess{QStringLiteral("正在执行"), {}, std::nullopt, true})
        .detail = command;
    // A command that has started counts as allowed: every approval with exactly that command text
    // is marked accepted.
    for (auto& [id, approval] : approvals) {
      if (approval->command() == command) approval->state = AiApprovalState::accepted;
    }
  } else if (name == u"global_ai.tool_result") {
    toolResult(payload, event.id(), true);
  } else if (name == u"global_ai.done") {
    phase = AiTurnPhase::finalizing;
  } else if (name == u"job.error") {
    const QString message = JsonRead::textOr(payload, "message");
    errorText = message.isEmpty() ? QStringLiteral("请求失败") : message;
    const value* canceled = payload.if_contains("canceled");
    // The turn counts as canceled only when "canceled" is the boolean true; anything else makes it
    // failed.
    finish(canceled && canceled->is_bool() && canceled->get_bool() ? AiTurnPhase::canceled : AiTurnPhase::failed);
  }
}

void AiTurn::applyJobResult(const object& result) { toolResult(result, QStringLiteral("job-result"), false); }

void AiTurn::toolResult(const object& payload, const std::optional<QString>& eventId, bool matchEmptyHash) {
  const QString hash = JsonRead::textOr(payload, "commandHash");
  for (auto& [id, approval] : approvals) {
    // With an empty hash, a streamed result (matchEmptyHash) marks approvals whose hash is also
    // empty, and a fetched job result marks none.
    if (approval->commandHash() != hash || (hash.isEmpty() && !matchEmptyHash)) continue;
    approval->state = AiApprovalState::accepted;
    approval->resultReceived = true;
    // The running row of the approved command stops once its result is in.
    if (AiProcess* exec = processes.find(QStringLiteral("exec:") + approval->command())) exec->running = false;
  }
  // The key is the hash, else a non-empty event id, else the current row count. For example, with
  // three rows and neither a hash nor an id, the row is "result:3". Results that carry the same
  // hash share one row.
  QString key = !hash.isEmpty() ? hash : eventId && !eventId->isEmpty() ? *eventId : QString::number(processes.size());
  AiProcess& row =
      processes.ensure(QStringLiteral("result:") + key, AiProcess{QStringLiteral("命令记录"), {}, std::nullopt, true});
  row.running = false;
  row.ok = boolOf(payload, "ok");
  QStringList lines;
  if (const value* results = payload.if_contains("results"); results && results->is_array()) {
    for (const value& item : results->get_array()) lines.append(resultLine(item));
  }
  // The detail is rewritten on every result; without a "results" array it becomes empty.
  row.detail = lines.join(u'\n');
}

void AiTurn::finish(AiTurnPhase to) {
  phase = to;
  for (auto& [key, process] : processes) process.running = false;
  for (auto& [id, approval] : approvals) {
    if (approval->state == AiApprovalState::pending) approval->state = AiApprovalState::unavailable;
  }
}

void AiTurn::mergeApproval(AiApprovalPointer approval) {
  const QString id = approval->id();
  const AiApprovalPointer& stored = approvals.ensure(id, std::move(approval));
  // Only a pending approval switches the phase, and a turn that has ended keeps its terminal
  // phase.
  if (stored->state == AiApprovalState::pending && !terminal()) phase = AiTurnPhase::waitingConfirm;
}
