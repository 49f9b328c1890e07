#pragma once

#include "ai/ai_event_stream.h"
#include "ai/ai_models.h"
#include "ai/ai_turn.h"
#include "ai/global_ai_api.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PanelClock;
class PanelWait;

// How often and how soon a job is looked at again; the defaults are the panel's.
struct AiFollowTimings {
  std::chrono::milliseconds poll{5'000};  // a job check while following
  // Waits before the checks after "global_ai.done", each from the end of the check before.
  QList<std::chrono::milliseconds> doneChecks{std::chrono::milliseconds(0), std::chrono::milliseconds(250),
                                              std::chrono::milliseconds(750), std::chrono::milliseconds(1'500)};
  // Waits before reconnecting a lost stream, by attempt; the last one repeats.
  QList<std::chrono::milliseconds> reconnectDelays{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                   std::chrono::seconds(4),  std::chrono::seconds(8),
                                                   std::chrono::seconds(15), std::chrono::seconds(30)};
};

// The state behind the assistant tab: the panel's conversations, the current one and its history, the
// current turn and the flags the tab shows. It sends questions, follows each question's job until it
// ends (event stream, periodic checks, reconnection), submits decisions on approvals, cancels jobs and
// changes conversations. No operation fails or waits for its caller: failures end up in `error`, in the
// turn or in the approval, and every change the tab shows is announced by `changed`.
//
// Work started for an older load, question or conversation (the generation) or for an older start of
// following a job (the transport generation) is dropped when it returns. It owns the API and the
// stream and closes both when disposed.
class GlobalAiController : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxQuestionLength = 8000;  // UTF-16 units, after trimming

  // `isAvailable`: whether the assistant may be used now (asked afresh each time). The clock defaults to
  // the system's.
  GlobalAiController(std::unique_ptr<GlobalAiApi> api, std::function<bool()> isAvailable,
                     std::unique_ptr<AiEventStream> stream, PanelClock* clock = nullptr, AiFollowTimings timings = {},
                     QObject* parent = nullptr);
  ~GlobalAiController() override;

  const QList<AiConversation>& conversations() const { return m_conversations; }
  // The current conversation; nothing while there is none (the panel's empty id included).
  const std::optional<QString>& conversationId() const { return m_conversationId; }
  // The history shown above the turn.
  const QList<AiMessage>& messages() const { return m_messages; }
  // The latest question and its answer, or null.
  const AiTurn* turn() const { return m_turn.get(); }
  bool loading() const { return m_loading; }
  // The stream was lost and a reconnection is due.
  bool reconnecting() const { return m_reconnecting; }
  bool cancelling() const { return m_cancelling; }
  // "ask" or "yolo", sent with every question.
  const QString& mode() const { return m_mode; }
  const std::optional<QString>& error() const { return m_error; }
  bool isDisposed() const { return m_disposed; }

  // A turn exists and has not ended.
  bool running() const;
  // The running turn's job, once the panel accepted the question.
  std::optional<QString> activeJobId() const;
  bool canSend() const;
  // The current conversation's title ("未命名会话" when empty), or "全局会话" when the list lacks it.
  QString title() const;

  // Loads the current conversation, the list and the history.
  void initialize();
  // Posts a question; false when refused before anything was sent.
  bool send(const QString& text);
  void cancel();
  // The decision on one approval of the current turn: only on the very object the turn holds, while it
  // is pending and has not expired.
  void confirm(const AiApprovalPointer& approval, bool allowed);
  // "ask" or "yolo"; ignored while a turn runs. Never stored.
  void setMode(const QString& mode);
  // Back to "ask" without a notification (the tab, when it is hidden).
  void resetMode() { m_mode = QStringLiteral("ask"); }
  void selectConversation(const QString& sessionId);
  void createConversation();
  void renameConversation(const QString& sessionId, const QString& title);
  void deleteConversation(const QString& sessionId);
  // The app went to the background (hidden or minimised), or came back from it; `resume` is also the
  // retry of a running turn. A mere change of focus is neither: resuming checks the job and reopens the
  // stream.
  void pause();
  void resume();
  // Ends everything: nothing is announced or applied afterwards.
  void dispose();

  // A failure's text: a PanelError's message, "面板返回格式不兼容" for anything else.
  static QString message(std::exception_ptr failure);

 Q_SIGNALS:
  void changed();

 private:
  using Generation = qint64;
  enum class Change { select, create, rename, remove };

  bool current(Generation generation) const;
  // A load or a conversation change starts (a new generation) and ends.
  Generation beginLoading();
  void endLoading(std::exception_ptr failure);
  bool following(Generation generation, Generation transport) const;
  void notify();

  QCoro::Task<> load(Generation generation);
  QCoro::Task<> post(Generation generation, QString question);
  void follow(Generation generation);
  QCoro::Task<> readEvents(Generation generation, Generation transport, QString jobId);
  QCoro::Task<> afterDone(Generation generation);
  QCoro::Task<> poll(Generation generation, Generation transport);
  void scheduleReconnect(Generation generation);
  QCoro::Task<> reconnectAfter(Generation generation, qint64 timer, std::chrono::milliseconds delay);
  void stopTransport();
  QCoro::Task<> check(Generation generation, bool refresh = false);
  QCoro::Task<> checkJob(Generation generation, bool refresh);
  QCoro::Task<> checkFinished();
  QCoro::Task<> refreshHistory(Generation generation);
  QCoro::Task<> refreshList(Generation generation);
  QCoro::Task<> cancelJob(Generation generation, QString jobId);
  QCoro::Task<> submit(Generation generation, QString jobId, AiApprovalPointer approval, bool allowed);
  void startChange(Change change, QString sessionId, QString title);
  QCoro::Task<> changeConversation(Generation generation, Change change, QString sessionId, QString title);
  QCoro::Task<> resumeFollowing(Generation generation);
  // The history the panel gave, with the current turn's question found in it.
  void showHistory(const QList<AiMessage>& history);

  std::unique_ptr<GlobalAiApi> m_api;
  std::unique_ptr<AiEventStream> m_stream;
  std::function<bool()> m_isAvailable;
  PanelClock* m_clock;
  AiFollowTimings m_timings;

  QList<AiConversation> m_conversations;
  std::optional<QString> m_conversationId;
  QList<AiMessage> m_messages;
  std::shared_ptr<AiTurn> m_turn;
  bool m_loading = false;
  bool m_reconnecting = false;
  bool m_cancelling = false;
  QString m_mode = QStringLiteral("ask");
  std::optional<QString> m_error;

  bool m_disposed = false;
  bool m_paused = false;
  bool m_historyStale = false;
  bool m_checking = false;           // a job check is in flight
  QList<PanelWait*> m_checkWaiters;  // checks waiting for it to end
  Generation m_generation = 0;
  Generation m_transport = 0;
  qint64 m_reconnectAttempts = 0;
  qint64 m_reconnectTimer = 0;  // the scheduled reconnection's number; a new number cancels the old one
  QList<AiMessage> m_baseHistory;
  QSet<QString> m_knownIds;
  std::optional<QString> m_anchorId;
};
