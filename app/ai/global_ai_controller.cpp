/*
 * Drives the assistant tab: it loads the current conversation, its list and its history, sends
 * questions, and follows the answering job. Following uses an event stream plus a periodic poll,
 * and cancels, approval decisions and conversation changes are applied along the way. Each
 * operation is a detached coroutine tagged with m_generation. m_transport tags one stream-and-poll
 * pair and m_reconnectTimer one pending reconnect, so raising a counter quietly retires the older
 * tasks. Only one job check is in flight at a time (m_checking), and other checks wait on
 * PanelWait entries in m_checkWaiters. The live answer sits in m_turn, drawn after m_baseHistory,
 * and showHistory splices the panel's copy in once the question appears there.
 */
#include "ai/global_ai_controller.h"

#include "ai/ai_text_space.h"

#include "core/await_guard.h"
#include "core/detached.h"
#include "core/json_read.h"
#include "core/panel_clock.h"
#include "core/panel_wait.h"
#include "core/user_texts.h"

#include <algorithm>
#include <utility>

// Every awaited task is a named local and its result is taken on a line of its own: GCC 12 mishandles
// temporaries inside a co_await expression. After every wait a coroutine checks that the controller
// still exists (its guard) before it touches it, and that its generations are current (`current`,
// `following`) before it changes anything; a task started without waiting catches everything itself.

namespace {

const QString kTooLong = QStringLiteral("问题不能超过 8000 字");

// Any status other than failed or canceled, unknown ones included, counts as completed; the
// callers use this only for jobs that report a terminal state.
AiTurnPhase phaseOf(const QString& status) {
  if (status == u"failed") return AiTurnPhase::failed;
  if (status == u"canceled") return AiTurnPhase::canceled;
  return AiTurnPhase::completed;
}

std::optional<QString> unlessEmpty(const QString& id) {
  return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// The PanelError a failure was, if it was one.
std::optional<PanelError> panelError(std::exception_ptr failure) {
  // A null pointer and any exception that is not a PanelError both give nullopt.
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

GlobalAiController::GlobalAiController(std::unique_ptr<GlobalAiApi> api, std::function<bool()> isAvailable,
                                       std::unique_ptr<AiEventStream> stream, PanelClock* clock,
                                       AiFollowTimings timings, QObject* parent)
    : QObject(parent),
      m_api(std::move(api)),
      m_stream(std::move(stream)),
      m_isAvailable(std::move(isAvailable)),
      m_clock(clock ? clock : &PanelClock::system()),
      m_timings(std::move(timings)) {}

GlobalAiController::~GlobalAiController() {
  // dispose returns early if it already ran, so waiters registered after it are settled only here.
  dispose();
  // Checks still waiting for one in flight resume, find the controller gone and end.
  for (PanelWait* waiter : std::exchange(m_checkWaiters, {})) waiter->settle();
}

QString GlobalAiController::message(std::exception_ptr failure) {
  if (const std::optional<PanelError> error = panelError(failure)) return error->message();
  // Failures that are not PanelErrors read as an incompatible answer.
  return UserTexts::incompatibleAnswer();
}

// A turn counts as running from the moment it is created, while it is still sending.
bool GlobalAiController::running() const { return m_turn && !m_turn->terminal(); }

std::optional<QString> GlobalAiController::activeJobId() const { return running() ? m_turn->jobId : std::nullopt; }

bool GlobalAiController::canSend() const {
  return !m_disposed && m_isAvailable() && !running() && !m_loading && m_conversationId.has_value();
}

QString GlobalAiController::title() const {
  for (const AiConversation& conversation : m_conversations) {
    if (m_conversationId && conversation.sessionId == *m_conversationId)
      return conversation.title.isEmpty() ? QStringLiteral("未命名会话") : conversation.title;
  }
  // Shown when no conversation is selected or the selected one is not in the list.
  return QStringLiteral("全局会话");
}

bool GlobalAiController::current(Generation generation) const {
  // Every task re-checks this after each wait; a newer generation, disposal or unavailability
  // makes it stop changing state.
  return !m_disposed && m_generation == generation && m_isAvailable();
}

bool GlobalAiController::following(Generation generation, Generation transport) const {
  // Also requires that the turn's stream pair has not been replaced, that following is not paused,
  // and that the turn has not ended.
  return current(generation) && m_transport == transport && !m_paused && running();
}

void GlobalAiController::notify() {
  if (!m_disposed) Q_EMIT changed();
}

// Loading.

GlobalAiController::Generation GlobalAiController::beginLoading() {
  // Raising the generation retires every task of an earlier one, including the following tasks of
  // a turn.
  const Generation generation = ++m_generation;
  m_loading = true;
  m_error.reset();
  notify();
  return generation;
}

void GlobalAiController::endLoading(std::exception_ptr failure) {
  if (failure) m_error = message(failure);
  m_loading = false;
  notify();
}

void GlobalAiController::initialize() {
  if (m_loading || m_disposed || !m_isAvailable()) return;
  // The load is not awaited; its outcome arrives through endLoading and changed.
  Detached::start(load(beginLoading()));
}

QCoro::Task<> GlobalAiController::load(Generation g) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::exception_ptr failure;
  try {
    QCoro::Task<AiConversation> asking = m_api->current();
    const AiConversation conversation = co_await std::move(asking);
    if (!guard.alive() || !current(g)) co_return;
    QCoro::Task<AiConversationList> listing = m_api->conversations();
    const AiConversationList list = co_await std::move(listing);
    if (!guard.alive() || !current(g)) co_return;
    // The panel's "no current conversation" is an empty id: nothing to load, nothing to send to.
    const std::optional<QString> id = unlessEmpty(conversation.sessionId);
    QList<AiMessage> history;
    if (id) {
      QCoro::Task<QList<AiMessage>> reading = m_api->history(*id);
      history = co_await std::move(reading);
      if (!guard.alive() || !current(g)) co_return;
    }
    // State changes only after all answers have arrived, so a failure midway leaves the previous
    // conversation on screen.
    m_conversationId = id;
    m_conversations = list.conversations;
    m_messages = history;
    m_baseHistory = history;
    m_turn.reset();
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure is reported only if this load is still the current one.
  if (!guard.alive() || !current(g)) co_return;
  endLoading(failure);
}

// Questions.

bool GlobalAiController::send(const QString& text) {
  // The tab judges blank and too long by the same set, so what it keeps and what is refused agree.
  const QString question = AiTextSpace::trimmed(text).toString();
  // A refused or blank question returns false without setting an error.
  if (!canSend() || question.isEmpty()) return false;
  // Length is counted in UTF-16 code units, as QString::size counts them.
  if (question.size() > kMaxQuestionLength) {
    m_error = kTooLong;
    notify();
    return false;
  }
  // The new generation retires the loads, sends and following tasks of the previous turn.
  const Generation g = ++m_generation;
  if (m_turn && m_error) {
    // The last answer may be missing from the history: keep what was shown of it.
    m_baseHistory = m_messages;
    // The generation makes local ids unique per send: generation 7 gives "local-user-7",
    // "local-card-7-<key>" and "local-reply-7".
    const QString serial = QString::number(g);
    m_baseHistory.append(AiMessage{QStringLiteral("local-user-") + serial, QStringLiteral("user"),
                                   QStringLiteral("chat"), m_turn->question, nullptr});
    for (const auto& [key, card] : m_turn->cards) {
      m_baseHistory.append(AiMessage{QStringLiteral("local-card-") + serial + u'-' + key, QStringLiteral("tool"),
                                     QStringLiteral("card"), QString(), card});
    }
    if (!m_turn->reply.isEmpty()) {
      m_baseHistory.append(AiMessage{QStringLiteral("local-reply-") + serial, QStringLiteral("assistant"),
                                     QStringLiteral("chat"), m_turn->reply, nullptr});
    }
  }
  m_messages = m_baseHistory;
  // The known ids let showHistory recognise the new question as a message that was not there when
  // the turn began.
  m_knownIds.clear();
  for (const AiMessage& message : std::as_const(m_messages)) m_knownIds.insert(message.id);
  m_anchorId.reset();
  m_historyStale = false;
  m_cancelling = false;  // a cancel of an earlier turn has nothing to say about this one
  m_turn = std::make_shared<AiTurn>(question);
  m_error.reset();
  notify();
  Detached::start(post(g, question));
  return true;
}

QCoro::Task<> GlobalAiController::post(Generation g, QString question) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::exception_ptr failure;
  QString jobId;
  try {
    // canSend required a conversation id, and startChange refuses while a turn runs, so the id is
    // still set here.
    QCoro::Task<QString> sending = m_api->send(*m_conversationId, question, m_mode);
    jobId = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive() || !current(g)) co_return;
  if (failure) {
    m_turn->errorText = message(failure);
    // A send that fails ends the turn at once, and finish stops its rows and voids pending
    // approvals.
    m_turn->finish(AiTurnPhase::failed);
  } else {
    m_turn->jobId = jobId;
    m_turn->phase = AiTurnPhase::running;
    m_reconnectAttempts = 0;
    // While paused, the job id is kept and resume starts following later.
    if (!m_paused) follow(g);
  }
  notify();
}

// Following a job.

void GlobalAiController::follow(Generation g) {
  const std::optional<QString> jobId = activeJobId();
  if (!current(g) || m_paused || !jobId) return;
  // Raising the timer drops any reconnect already scheduled.
  ++m_reconnectTimer;
  // The new transport tag retires the previous poll and stream reader.
  const Generation t = ++m_transport;
  // The poll runs beside the stream, so progress is still seen if the stream is silent.
  Detached::start(poll(g, t));
  Detached::start(readEvents(g, t, *jobId));
}

QCoro::Task<> GlobalAiController::poll(Generation g, Generation t) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  for (;;) {
    QCoro::Task<> waiting = m_clock->sleep(m_timings.poll);
    co_await std::move(waiting);
    if (!guard.alive() || !current(g) || m_transport != t) co_return;
    // Checks are not awaited here; overlapping ones are merged inside check.
    Detached::start(check(g));
  }
}

QCoro::Task<> GlobalAiController::readEvents(Generation g, Generation t, QString jobId) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::unique_ptr<AiEventSubscription> subscription = m_stream->open(jobId);
  std::exception_ptr failure;
  try {
    for (;;) {
      QCoro::Task<std::optional<AiEvent>> taking = subscription->next();
      const std::optional<AiEvent> event = co_await std::move(taking);
      if (!guard.alive()) co_return;
      // The end of the stream or the loss of following leaves the loop, and the code after it
      // checks the job and reconnects.
      if (!event || !following(g, t)) break;

      AiEventCursor& cursor = m_stream->cursor();
      const std::optional<qint64> sequence = AiEventCursor::sequence(event->id());
      // Replayed events are skipped by sequence. For example, if the last remembered id has
      // sequence 41, events with sequence 40 or 41 are dropped. Resync events are never skipped.
      if (!event->needsResync() && sequence) {
        const std::optional<qint64> last = AiEventCursor::sequence(cursor.lastId(jobId));
        if (last && *sequence <= *last) continue;  // seen before this reconnection
      }

      if (event->needsResync()) {
        m_historyStale = true;
        // A terminal snapshot keeps the streamed reply. Any other resync clears it and ignores
        // fragments until fresh text is known.
        const bool snapshot = event->event() == u"resync_required" &&
                              JsonRead::textOr(event->payload(), "reason") == u"terminal_snapshot";
        if (!snapshot) {
          m_turn->replyStale = true;
          m_turn->reply.clear();
        }
        // A refresh check fetches the job and reloads the history, and the stream waits for it.
        QCoro::Task<> checking = check(g, true);
        co_await std::move(checking);
        if (!guard.alive()) co_return;
      } else {
        m_turn->apply(*event);
        if (event->event() == u"job.error") {
          // The turn's own failure text says why it ended; an older failure of the transport would
          // stand beside it as if it were the reason.
          m_loading = true;
          m_error.reset();
        }
      }
      if (!current(g)) break;

      // An event with an empty id clears the cursor, a numbered one advances it, and any other id
      // leaves it as it was.
      if (event->id() && event->id()->isEmpty()) {
        cursor.forget(jobId);
      } else if (sequence) {
        cursor.remember(jobId, *event->id());
      }
      m_reconnecting = false;
      m_reconnectAttempts = 0;
      notify();

      if (event->event() == u"global_ai.done") {
        QCoro::Task<> checking = afterDone(g);
        co_await std::move(checking);
        if (!guard.alive()) co_return;
      } else if (event->event() == u"job.error") {
        // Raising the transport tag ends following, so no reconnect follows the error.
        stopTransport();
        QCoro::Task<> refreshing = refreshHistory(g);
        co_await std::move(refreshing);
        if (!guard.alive()) co_return;
        if (current(g)) m_loading = false;
        notify();
      }
      // A terminal turn ends the loop even when the stream would go on.
      if (!m_turn || m_turn->terminal()) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive()) co_return;
  // Releasing the subscription ends its request before the check and reconnect below.
  subscription.reset();  // its request ends here
  if (failure && following(g, t)) {
    m_error = message(failure);
    notify();
  }
  // No reconnect after a pause, the end of the turn or a newer transport.
  if (!following(g, t)) co_return;
  // A plain check: if one is already in flight, its answer serves.
  QCoro::Task<> checking = check(g);
  co_await std::move(checking);
  if (!guard.alive() || !following(g, t)) co_return;
  scheduleReconnect(g);
}

QCoro::Task<> GlobalAiController::afterDone(Generation g) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  const auto goesOn = [this, g] { return current(g) && m_turn && !m_turn->terminal(); };
  const QList<std::chrono::milliseconds> waits = m_timings.doneChecks;
  // Checks are spaced by doneChecks: with waits of 0, 500 and 2000 ms, one runs at once, one after
  // 500 ms and one 2 s later. They stop as soon as the turn ends or the generation changes.
  for (const std::chrono::milliseconds wait : waits) {
    if (!goesOn()) co_return;
    if (wait.count() > 0) {
      QCoro::Task<> waiting = m_clock->sleep(wait);
      co_await std::move(waiting);
      if (!guard.alive() || !goesOn()) co_return;
    }
    QCoro::Task<> checking = check(g, true);
    co_await std::move(checking);
    if (!guard.alive()) co_return;
  }
}

void GlobalAiController::scheduleReconnect(Generation g) {
  m_reconnecting = true;
  const qint64 attempt = ++m_reconnectAttempts;
  const QList<std::chrono::milliseconds>& delays = m_timings.reconnectDelays;
  const std::chrono::milliseconds delay =
      delays.isEmpty() ? std::chrono::milliseconds(0) : delays[qsizetype(std::min<qint64>(attempt, delays.size())) - 1];
  const qint64 timer = ++m_reconnectTimer;
  Detached::start(reconnectAfter(g, timer, delay));
  notify();
}

QCoro::Task<> GlobalAiController::reconnectAfter(Generation g, qint64 timer, std::chrono::milliseconds delay) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  QCoro::Task<> waiting = m_clock->sleep(delay);
  co_await std::move(waiting);
  // A follow, a stopTransport or a newer schedule raised the timer since, and this reconnect is
  // dropped.
  if (!guard.alive() || m_reconnectTimer != timer) co_return;
  // follow itself re-checks the generation, the pause and that a job is active.
  follow(g);
}

void GlobalAiController::stopTransport() {
  // Raising both counters makes following false and drops any pending reconnect.
  ++m_transport;
  ++m_reconnectTimer;
  m_stream->disconnect();
  m_reconnecting = false;
}

// Job checks.

QCoro::Task<> GlobalAiController::checkFinished() {
  // The wait lives in this suspended frame, so the pointer kept in m_checkWaiters stays valid
  // until the wait is settled.
  PanelWait wait;
  m_checkWaiters.append(&wait);
  co_await wait.settled();
}

QCoro::Task<> GlobalAiController::check(Generation g, bool refresh) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  if (m_checking) {
    // One job request at a time. A plain check is answered by the one in flight; a refresh check waits
    // until no check is in flight (another refresh may have started meanwhile) and then runs its own.
    do {
      QCoro::Task<> waiting = checkFinished();
      co_await std::move(waiting);
      if (!guard.alive()) co_return;
    } while (refresh && m_checking);
    if (!refresh) co_return;
  }
  // After waiting, the turn may have ended or been replaced, and then there is nothing to check.
  if (!current(g) || !activeJobId()) co_return;
  m_checking = true;
  QCoro::Task<> checking = checkJob(g, refresh);
  co_await std::move(checking);
  if (!guard.alive()) co_return;
  m_checking = false;
  // Settling wakes both plain checks, which then end, and refresh checks, which then run their own
  // request.
  for (PanelWait* waiter : std::exchange(m_checkWaiters, {})) waiter->settle();
}

QCoro::Task<> GlobalAiController::checkJob(Generation g, bool refresh) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  // check verified just before that a job is active, so the id is present.
  const QString jobId = *activeJobId();
  // Compares job ids so that an answer arriving after a newer turn began, or after the turn was
  // dropped, changes nothing.
  const auto sameTurn = [this, &jobId] { return m_turn && m_turn->jobId == jobId; };
  std::exception_ptr failure;
  try {
    QCoro::Task<AiJob> fetching = m_api->job(jobId);
    const AiJob job = co_await std::move(fetching);
    if (!guard.alive()) co_return;
    if (current(g) && sameTurn()) {
      // A pending approval is merged only while the job still runs.
      if (AiApprovalPointer pending = job.pendingApproval(); pending && !job.terminal())
        m_turn->mergeApproval(std::move(pending));
      if (const boost::json::value* results = job.result.if_contains("results"); results && results->is_array())
        m_turn->applyJobResult(job.result);
      if (job.terminal()) {
        // m_loading holds sends and changes back until the history and list have been reloaded; it
        // is cleared at the end of this method.
        m_loading = true;
        if (job.status == u"failed") m_turn->errorText = job.errorMessage().value_or(QStringLiteral("请求失败"));
        // The job's final assistantText replaces whatever the stream produced.
        if (const QString text = JsonRead::textOr(job.result, "assistantText"); !text.isEmpty()) {
          m_turn->reply = text;
          m_turn->replyStale = false;
        }
        m_turn->finish(phaseOf(job.status));
        m_error.reset();
        // Stopping the transport ends the stream reader and poll of this turn.
        stopTransport();
        QCoro::Task<> refreshing = refreshHistory(g);
        co_await std::move(refreshing);
        if (!guard.alive()) co_return;
        QCoro::Task<> listing = refreshList(g);
        co_await std::move(listing);
        if (!guard.alive()) co_return;
      } else if (refresh || m_historyStale) {
        QCoro::Task<> refreshing = refreshHistory(g);
        co_await std::move(refreshing);
        if (!guard.alive()) co_return;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive()) co_return;
  if (failure && current(g)) {
    m_error = message(failure);
    const std::optional<PanelError> error = panelError(failure);
    // A 404 means the job no longer exists: the turn fails with that message, and the history
    // shows what was saved.
    if (error && error->statusCode() == 404 && sameTurn()) {
      // The job is gone.
      m_turn->errorText = error->message();
      m_turn->finish(AiTurnPhase::failed);
      stopTransport();
      QCoro::Task<> refreshing = refreshHistory(g);
      co_await std::move(refreshing);
      if (!guard.alive()) co_return;
    }
  }
  // m_loading is cleared only once the turn has ended; a job that still runs leaves it as it was.
  if (current(g) && m_turn && m_turn->terminal()) m_loading = false;
  notify();
}

// History and list.

QCoro::Task<> GlobalAiController::refreshHistory(Generation g) {
  // Without a conversation there is no history to fetch.
  if (!m_conversationId) co_return;
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  const QString conversation = *m_conversationId;
  try {
    QCoro::Task<QList<AiMessage>> reading = m_api->history(conversation);
    const QList<AiMessage> history = co_await std::move(reading);
    // The answer is dropped if the shown conversation changed during the wait.
    if (!guard.alive() || !current(g) || m_conversationId != conversation) co_return;
    m_historyStale = false;
    m_baseHistory = history;
    showHistory(history);
  } catch (...) {
    // A failure becomes the tab's error and is not rethrown, so callers go on to their next step.
    if (guard.alive() && current(g)) m_error = message(std::current_exception());
  }
}

void GlobalAiController::showHistory(const QList<AiMessage>& history) {
  if (!m_turn) {
    m_messages = history;
    return;
  }
  qsizetype question = -1;
  for (qsizetype i = 0; i < history.size() && question < 0; ++i) {
    const AiMessage& message = history[i];
    // The first time, the question is a user message with the turn's text whose id was not known
    // at send time, so an identical earlier question is not taken. After that it is found by the
    // anchored id.
    if (m_anchorId ? message.id == *m_anchorId
                   : message.role == u"user" && message.content == m_turn->question && !m_knownIds.contains(message.id))
      question = i;
  }
  // Until the question is in the history, the messages shown stay as they are.
  if (question < 0) return;
  m_anchorId = history[question].id;
  // Only the messages before the question are shown as history; the turn renders the question and
  // the answer.
  m_messages = history.first(question);
  // A card without a card id has no key the stream and the history share (the stream keys it by its
  // event, the history by its message): the history's cards without one take the places of the turn's, in
  // order, so that one card stays one card.
  QStringList unnamed;
  for (const auto& [key, card] : m_turn->cards) {
    if (card->cardId.isEmpty()) unnamed.append(key);
  }
  qsizetype nextUnnamed = 0;
  QStringList answer;
  // The answer runs up to the next user message.
  for (qsizetype i = question + 1; i < history.size() && history[i].role != u"user"; ++i) {
    const AiMessage& message = history[i];
    if (message.role == u"assistant") answer.append(message.content);
    if (!message.card) continue;
    QString key = message.card->cardId;
    // For example, if the turn holds unnamed cards under keys k1 and k2, the history's first two
    // unnamed cards take k1 and k2, and a third uses its message id.
    if (key.isEmpty()) key = nextUnnamed < unnamed.size() ? unnamed[nextUnnamed++] : message.id;
    m_turn->cards.insert(key, message.card);
  }
  // Assistant messages are joined with a blank line; if there are none, the streamed reply stays.
  if (const QString reply = answer.join(QStringLiteral("\n\n")); !reply.isEmpty()) {
    m_turn->reply = reply;
    m_turn->replyStale = false;
  }
}

QCoro::Task<> GlobalAiController::refreshList(Generation g) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  try {
    QCoro::Task<AiConversationList> listing = m_api->conversations();
    const AiConversationList list = co_await std::move(listing);
    if (guard.alive() && current(g)) m_conversations = list.conversations;
  } catch (...) {
    if (guard.alive() && current(g)) m_error = message(std::current_exception());
  }
}

// Cancel and decisions.

void GlobalAiController::cancel() {
  const std::optional<QString> jobId = activeJobId();
  // m_cancelling stops a second cancel while one is in flight.
  if (!jobId || m_cancelling || m_disposed || !m_isAvailable()) return;
  m_cancelling = true;
  notify();
  // The current generation is captured, so a later send or conversation change retires this
  // cancel.
  Detached::start(cancelJob(m_generation, *jobId));
}

QCoro::Task<> GlobalAiController::cancelJob(Generation g, QString jobId) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::exception_ptr failure;
  try {
    QCoro::Task<> asking = m_api->cancel(jobId);
    co_await std::move(asking);
    if (!guard.alive()) co_return;
    // A refresh check learns the job's outcome after the cancel.
    QCoro::Task<> checking = check(g, true);
    co_await std::move(checking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive() || !current(g)) co_return;
  if (failure) m_error = message(failure);
  m_cancelling = false;
  notify();
}

void GlobalAiController::confirm(const AiApprovalPointer& approval, bool allowed) {
  const std::optional<QString> jobId = activeJobId();
  if (!jobId || !approval || m_disposed || !m_isAvailable()) return;
  const AiApprovalPointer* stored = m_turn->approvals.find(approval->id());
  // Only the exact object the turn holds is accepted; a copy or a replaced approval is ignored.
  if (!stored || stored->get() != approval.get()) return;
  // Expired approvals and ones already decided or submitting are refused.
  if (approval->expired(m_clock->now()) || approval->state != AiApprovalState::pending) return;
  approval->state = AiApprovalState::submitting;
  approval->decision = allowed;
  approval->error.reset();
  notify();
  Detached::start(submit(m_generation, *jobId, approval, allowed));
}

QCoro::Task<> GlobalAiController::submit(Generation g, QString jobId, AiApprovalPointer approval, bool allowed) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::exception_ptr failure;
  try {
    QCoro::Task<> sending = m_api->confirm(jobId, approval, allowed);
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive() || !current(g)) co_return;
  if (!failure) {
    approval->state = allowed ? AiApprovalState::accepted : AiApprovalState::denied;
    // A running turn leaves waitingConfirm once the decision has been accepted.
    if (running()) m_turn->phase = AiTurnPhase::running;
  } else {
    approval->error = message(failure);
    // Refused by the panel: the decision is void. Lost on the way: it may or may not have arrived.
    const std::optional<PanelError> error = panelError(failure);
    approval->state =
        error && error->kind() != PanelErrorKind::network ? AiApprovalState::unavailable : AiApprovalState::uncertain;
  }
  // A refresh check picks up what the decision set off, whether it succeeded or failed.
  QCoro::Task<> checking = check(g, true);
  co_await std::move(checking);
  if (!guard.alive()) co_return;
  notify();
}

// Conversations, mode, background.

void GlobalAiController::selectConversation(const QString& sessionId) { startChange(Change::select, sessionId, {}); }

void GlobalAiController::createConversation() { startChange(Change::create, {}, {}); }

void GlobalAiController::renameConversation(const QString& sessionId, const QString& title) {
  startChange(Change::rename, sessionId, title);
}

void GlobalAiController::deleteConversation(const QString& sessionId) { startChange(Change::remove, sessionId, {}); }

void GlobalAiController::startChange(Change change, QString sessionId, QString title) {
  // Conversation changes are refused while a turn runs or a load is in progress.
  if (running() || m_loading || m_disposed || !m_isAvailable()) return;
  // beginLoading raises the generation, which retires any earlier load or change.
  Detached::start(changeConversation(beginLoading(), change, std::move(sessionId), std::move(title)));
}

QCoro::Task<> GlobalAiController::changeConversation(Generation g, Change change, QString sessionId, QString title) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  std::exception_ptr failure;
  try {
    std::optional<QString> shown;
    if (change == Change::select) {
      QCoro::Task<> selecting = m_api->select(sessionId);
      co_await std::move(selecting);
      shown = sessionId;
    } else if (change == Change::create) {
      QCoro::Task<AiConversation> creating = m_api->create();
      const AiConversation created = co_await std::move(creating);
      shown = created.sessionId;
    } else if (change == Change::rename) {
      QCoro::Task<> renaming = m_api->rename(sessionId, title);
      co_await std::move(renaming);
      if (!guard.alive()) co_return;
      shown = m_conversationId;  // the shown conversation stays, whichever was renamed
    } else {
      QCoro::Task<> removing = m_api->remove(sessionId);
      co_await std::move(removing);
      if (!guard.alive()) co_return;
      QCoro::Task<AiConversation> asking = m_api->current();
      const AiConversation now = co_await std::move(asking);
      // After a delete, the panel's current conversation is shown, which may be none.
      shown = now.sessionId;
    }
    if (!guard.alive()) co_return;
    if (current(g)) {
      // An empty id from the panel means no conversation, and canSend then refuses.
      m_conversationId = shown ? unlessEmpty(*shown) : std::nullopt;
      // The turn and both message lists are cleared before the reload, so nothing of the old
      // conversation stays.
      m_turn.reset();
      m_messages.clear();
      m_baseHistory.clear();
      QCoro::Task<> refreshing = refreshHistory(g);
      co_await std::move(refreshing);
      if (!guard.alive()) co_return;
      QCoro::Task<> listing = refreshList(g);
      co_await std::move(listing);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard.alive() || !current(g)) co_return;
  endLoading(failure);
}

void GlobalAiController::setMode(const QString& mode) {
  // Only "ask" and "yolo" are accepted, and the mode cannot change while a turn runs.
  if (m_disposed || running() || (mode != u"ask" && mode != u"yolo")) return;
  m_mode = mode;
  notify();
}

void GlobalAiController::pause() {
  m_paused = true;
  // The stream and poll stop, and the job id stays for resume.
  stopTransport();
}

void GlobalAiController::resume() {
  m_paused = false;
  // The pause is lifted even when there is nothing to resume, so a later send follows its job.
  if (!m_isAvailable() || m_disposed || !running()) return;
  Detached::start(resumeFollowing(m_generation));
}

QCoro::Task<> GlobalAiController::resumeFollowing(Generation g) {
  const AwaitGuard guard(this, &GlobalAiController::m_generation, g);
  // A refresh check catches up on what happened while paused before the stream reopens.
  QCoro::Task<> checking = check(g, true);
  co_await std::move(checking);
  if (!guard.alive()) co_return;
  if (current(g) && running()) follow(g);
}

void GlobalAiController::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  // Raising the generation makes every task that is still waiting stop at its next check.
  ++m_generation;
  stopTransport();
  m_api->close();
  m_stream->disconnect();
  for (PanelWait* waiter : std::exchange(m_checkWaiters, {})) waiter->settle();
  // Removes every receiver of changed; notify also stays silent from here on because of
  // m_disposed.
  disconnect(this, &GlobalAiController::changed, nullptr, nullptr);
}
