#pragma once

// Stand-ins for the assistant's API and event stream, for controller tests. Each keeps its state in an
// object the test shares, so that calls still in flight outlive a controller the test disposed or
// deleted. A call of an operation named in `held` waits until the test releases it.

#include "ai/ai_event_stream.h"
#include "ai/global_ai_api.h"
#include "core/panel_wait.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

struct FakeAiCalls {
  struct Gate {
    QString op;
    PanelWait wait;
  };

  QStringList calls;  // "current", "history s1", "send s1 ask <question>", "job j1", "confirm j1 ap-1 true", ...
  AiConversation current{QStringLiteral("s1"), QStringLiteral("日常巡检")};
  AiConversationList list{{{QStringLiteral("s1"), QStringLiteral("日常巡检")}, {QStringLiteral("s2"), QString()}}};
  QHash<QString, QList<AiMessage>> histories;
  QString jobId = QStringLiteral("j1");
  AiConversation created{QStringLiteral("s3"), QString()};
  // The job a check gets, by how many checks came before it.
  std::function<AiJob(int)> job = [](int) { return AiJob{QStringLiteral("running"), {}, {}}; };
  QHash<QString, QList<PanelError>> failures;  // the next calls of an operation fail with these, in order
  QSet<QString> held;
  QList<std::shared_ptr<Gate>> gates;
  int jobCalls = 0;
  int jobsInFlight = 0;
  int mostJobsInFlight = 0;
  bool closed = false;

  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& call : calls) n += call == prefix || call.startsWith(prefix + u' ') ? 1 : 0;
    return n;
  }
  int waiting(const QString& op) const {
    int n = 0;
    for (const auto& gate : gates) n += gate->op == op && !gate->wait.isSettled() ? 1 : 0;
    return n;
  }
  void release(const QString& op) {
    held.remove(op);
    for (const auto& gate : gates) {
      if (gate->op == op) gate->wait.settle();
    }
  }
  // Lets the calls waiting now go, and holds the next ones again.
  void releaseWaiting(const QString& op) {
    for (const auto& gate : gates) {
      if (gate->op == op) gate->wait.settle();
    }
  }

  static QCoro::Task<> pass(std::shared_ptr<FakeAiCalls> state, QString op) {
    if (state->held.contains(op)) {
      auto gate = std::make_shared<Gate>();
      gate->op = op;
      state->gates.append(gate);
      co_await gate->wait.settled();
    }
    if (QList<PanelError>& failing = state->failures[op]; !failing.isEmpty()) throw failing.takeFirst();
  }
};

class FakeAiApi final : public GlobalAiApi {
 public:
  FakeAiApi(PanelSession& unused, std::shared_ptr<FakeAiCalls> state)
      : GlobalAiApi(unused), m_state(std::move(state)) {}

  QCoro::Task<AiConversationList> conversations() override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("conversations"));
    QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("conversations"));
    co_await std::move(passing);
    AiConversationList list = s->list;  // GCC 12 moves a member named in co_return out of the object
    co_return list;
  }
  QCoro::Task<AiConversation> current() override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("current"));
    QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("current"));
    co_await std::move(passing);
    AiConversation conversation = s->current;
    co_return conversation;
  }
  QCoro::Task<QList<AiMessage>> history(QString sessionId) override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("history ") + sessionId);
    QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("history"));
    co_await std::move(passing);
    co_return s->histories.value(sessionId);
  }
  QCoro::Task<AiConversation> create() override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("create"));
    QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("create"));
    co_await std::move(passing);
    AiConversation conversation = s->created;
    co_return conversation;
  }
  QCoro::Task<> select(QString sessionId) override { return simple(QStringLiteral("select"), sessionId); }
  QCoro::Task<> rename(QString sessionId, QString title) override {
    return simple(QStringLiteral("rename"), sessionId + u' ' + title);
  }
  QCoro::Task<> remove(QString sessionId) override { return simple(QStringLiteral("remove"), sessionId); }
  QCoro::Task<QString> send(QString sessionId, QString message, QString mode) override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("send %1 %2 %3").arg(sessionId, mode, message));
    QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("send"));
    co_await std::move(passing);
    QString jobId = s->jobId;
    co_return jobId;
  }
  QCoro::Task<AiJob> job(QString jobId) override {
    const auto s = m_state;
    s->calls.append(QStringLiteral("job ") + jobId);
    const int before = s->jobCalls++;
    s->mostJobsInFlight = std::max(s->mostJobsInFlight, ++s->jobsInFlight);
    std::optional<PanelError> failure;
    try {
      QCoro::Task<> passing = FakeAiCalls::pass(s, QStringLiteral("job"));
      co_await std::move(passing);
    } catch (const PanelError& error) {
      failure = error;
    }
    --s->jobsInFlight;
    if (failure) throw *failure;
    co_return s->job(before);
  }
  QCoro::Task<> cancel(QString jobId) override { return simple(QStringLiteral("cancel"), jobId); }
  QCoro::Task<> confirm(QString jobId, AiApprovalPointer approval, bool allowed) override {
    return simple(QStringLiteral("confirm"),
                  QStringLiteral("%1 %2 %3").arg(jobId, approval->id(), allowed ? QStringLiteral("true") : "false"));
  }
  void close() override { m_state->closed = true; }

 private:
  QCoro::Task<> simple(QString op, QString arguments) {
    const auto s = m_state;
    s->calls.append(op + u' ' + arguments);
    QCoro::Task<> passing = FakeAiCalls::pass(s, op);
    co_await std::move(passing);
  }

  std::shared_ptr<FakeAiCalls> m_state;
};

struct FakeStreamState {
  QStringList opened;              // job ids, in order
  QList<QByteArray> lastEventIds;  // the "Last-Event-ID" each opening sent ("" for none)
  QList<AiEventFeed> feeds;
  int disconnects = 0;
  int cancels = 0;
  bool open = false;  // the last stream has neither ended nor been closed

  bool isOpen() const { return open && !feeds.last().isCancelled(); }
  void push(const QString& name, const QString& data = QStringLiteral("{}"), std::optional<QString> id = std::nullopt) {
    feeds.last().push(AiEvent(std::move(id), name, data));
  }
  void end() {
    open = false;
    feeds.last().end();
  }
  void fail(const QString& message) {
    open = false;
    feeds.last().fail(PanelError(PanelErrorKind::network, message));
  }
};

class FakeAiStream final : public AiEventStream {
 public:
  FakeAiStream(PanelSession& unused, std::shared_ptr<FakeStreamState> state)
      : AiEventStream(unused), m_state(std::move(state)) {}

  std::unique_ptr<AiEventSubscription> open(const QString& jobId) override {
    disconnect();
    const PanelHeaders headers = cursor().headers(jobId);
    m_state->opened.append(jobId);
    m_state->lastEventIds.append(headers.isEmpty() ? QByteArray() : headers.first().second);
    m_state->open = true;
    auto [subscription, feed] = AiEventSubscription::make([state = m_state] { ++state->cancels; });
    m_state->feeds.append(feed);
    m_open = feed;
    return std::move(subscription);
  }
  // As the real stream: the consumer still listening gets the network failure.
  void disconnect() override {
    ++m_state->disconnects;
    m_state->open = false;
    if (m_open) m_open->fail(PanelError(PanelErrorKind::network, QStringLiteral("网络断开")));
    m_open.reset();
  }

 private:
  std::shared_ptr<FakeStreamState> m_state;
  std::optional<AiEventFeed> m_open;
};
