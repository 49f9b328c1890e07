#pragma once

#include "ai/ai_event.h"
#include "ai/ai_models.h"
#include "ai/ordered_map.h"

#include <boost/json.hpp>

#include <QString>
#include <QStringList>

#include <optional>

// The last three are terminal.
enum class AiTurnPhase { sending, running, waitingConfirm, finalizing, completed, failed, canceled };
// "AiTurnPhase." followed by the value's name.
QString aiTurnPhaseText(AiTurnPhase phase);

// One row of a turn: a tool step or a command.
struct AiProcess {
  QString title;
  QString detail;
  std::optional<bool> ok;  // nothing while the outcome is open
  bool running = true;
};

// One question and everything the assistant produced for it while answering: the streamed reply,
// earlier reply segments, tool steps and command rows, data cards, approvals and the outcome. It applies
// a job's events one by one and waits for nothing; the controller decides which events reach it.
class AiTurn {
 public:
  explicit AiTurn(QString question) : question(std::move(question)) {}

  QString question;  // as sent (trimmed)
  std::optional<QString> jobId;
  AiTurnPhase phase = AiTurnPhase::sending;
  QString reply;            // the current segment of the answer
  bool replyStale = false;  // after a resync: text fragments are ignored until new text is known
  QStringList reasoning;    // earlier segments, moved aside at each tool call
  OrderedMap<AiProcess> processes;
  OrderedMap<AiCardPointer> cards;
  OrderedMap<AiApprovalPointer> approvals;  // by approval id
  std::optional<QString> errorText;

  bool terminal() const;
  void apply(const AiEvent& event);
  // Sets the phase; every row stops running and every approval still pending becomes unavailable.
  void finish(AiTurnPhase phase);
  // Keeps the approval already stored under the id (with the user's decision); a pending one makes a
  // turn that has not ended wait for the user.
  void mergeApproval(AiApprovalPointer approval);
  // The command results of a job a check fetched, as one tool result with the id "job-result". Unlike a
  // streamed result it marks only approvals with the same non-empty hash: a result without a hash says
  // nothing of an approval the user has not decided yet.
  void applyJobResult(const boost::json::object& result);

 private:
  void toolResult(const boost::json::object& payload, const std::optional<QString>& eventId, bool matchEmptyHash);
};
