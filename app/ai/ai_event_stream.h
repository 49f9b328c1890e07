#pragma once

#include "ai/ai_event.h"
#include "ai/ai_http.h"
#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PanelSession;
class PanelWait;

class AiEventSubscription;

// The producing side of a subscription: events in order, then one outcome. Everything given after the
// outcome, or after the consumer went away, is dropped.
class AiEventFeed {
 public:
  void push(AiEvent event) const;
  void fail(PanelError error) const;
  void end() const;
  // The consumer cancelled or went away: stop producing.
  bool isCancelled() const;

 private:
  friend class AiEventSubscription;
  struct Channel;
  explicit AiEventFeed(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
  std::shared_ptr<Channel> m_channel;
};

// The consuming side of one job's stream: the events in the order they arrived (kept while the consumer
// is busy between them), then the end or the failure. Cancelling or destroying it stops the producer
// (the request is aborted) and nothing is delivered after.
//
// A channel rather than an async generator: the body is read while the consumer is busy between events
// (a generator reads only when asked), so its idle limit counts from the last byte that came.
class AiEventSubscription {
 public:
  // A subscription with its feed; `onCancel` runs once, when the consumer cancels or goes away first.
  static std::pair<std::unique_ptr<AiEventSubscription>, AiEventFeed> make(std::function<void()> onCancel = {});
  ~AiEventSubscription();
  AiEventSubscription(const AiEventSubscription&) = delete;
  AiEventSubscription& operator=(const AiEventSubscription&) = delete;

  // The next event; nothing once the stream has ended (or was cancelled). Throws the PanelError the
  // stream failed with, after the events that came before it.
  QCoro::Task<std::optional<AiEvent>> next();
  void cancel();
  // Events that arrived and wait to be taken.
  int queuedCount() const;

 private:
  explicit AiEventSubscription(std::shared_ptr<AiEventFeed::Channel> channel) : m_channel(std::move(channel)) {}
  static QCoro::Task<std::optional<AiEvent>> take(std::shared_ptr<AiEventFeed::Channel> channel);

  std::shared_ptr<AiEventFeed::Channel> m_channel;
};

// Opens the event stream of one job at a time, over the live session itself (the stream follows the
// session's current connection), and remembers the last event id taken for each job so that a reopened
// stream resumes after it. Operations are virtual so that tests can stand in.
class AiEventStream {
 public:
  explicit AiEventStream(PanelSession& session, AiHttpOptions options = {});
  virtual ~AiEventStream();
  AiEventStream(const AiEventStream&) = delete;
  AiEventStream& operator=(const AiEventStream&) = delete;

  AiEventCursor& cursor() { return m_cursor; }

  // Closes the open stream, then opens the job's: GET ".../jobs/<id>/events" as text/event-stream with
  // the job's "Last-Event-ID". Returns at once; the request runs on its own.
  virtual std::unique_ptr<AiEventSubscription> open(const QString& jobId);
  // Aborts the open stream (a consumer still listening gets the network failure); harmless when none is.
  virtual void disconnect();

 private:
  struct Shared;
  static QCoro::Task<> run(std::weak_ptr<Shared> stream, std::shared_ptr<AiHttp> http, AiEventFeed feed, QString jobId,
                           PanelHeaders headers, std::chrono::milliseconds idle);

  std::shared_ptr<Shared> m_shared;
  AiEventCursor m_cursor;
};
