/*
 * Connects one job's event stream to its consumer through a shared Channel. AiEventStream::open
 * starts run on its own; run sends the GET over AiHttp, and readEvents parses the body and pushes
 * events into the AiEventFeed. AiEventSubscription::next takes events from the channel, waiting on
 * a PanelWait while it is empty. The feed ends the channel with end or fail. The consumer's cancel
 * closes the transport through onCancel.
 */
#include "ai/ai_event_stream.h"

#include "ai/global_ai_api.h"
#include "core/detached.h"
#include "core/panel_session.h"
#include "core/panel_wait.h"
#include "core/user_texts.h"

#include <QNetworkReply>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

struct AiEventFeed::Channel {
  std::deque<AiEvent> events;
  bool ended = false;
  std::optional<PanelError> failure;
  bool cancelled = false;
  std::function<void()> onCancel;
  // Points at the PanelWait on take's frame, and is set only while take is suspended.
  PanelWait* waiter = nullptr;  // the consumer's wait while it waits

  void wake() {
    if (waiter) waiter->settle();
  }
};

void AiEventFeed::push(AiEvent event) const {
  // Once an outcome is recorded or the consumer has cancelled, the channel is final and anything
  // given later is dropped.
  if (m_channel->ended || m_channel->cancelled) return;
  m_channel->events.push_back(std::move(event));
  m_channel->wake();
}

void AiEventFeed::fail(PanelError error) const {
  if (m_channel->ended || m_channel->cancelled) return;
  m_channel->failure = std::move(error);
  m_channel->ended = true;
  m_channel->wake();
}

void AiEventFeed::end() const {
  if (m_channel->ended || m_channel->cancelled) return;
  m_channel->ended = true;
  m_channel->wake();
}

bool AiEventFeed::isCancelled() const { return m_channel->cancelled; }

std::pair<std::unique_ptr<AiEventSubscription>, AiEventFeed> AiEventSubscription::make(std::function<void()> onCancel) {
  auto channel = std::make_shared<AiEventFeed::Channel>();
  channel->onCancel = std::move(onCancel);
  return {std::unique_ptr<AiEventSubscription>(new AiEventSubscription(channel)), AiEventFeed(channel)};
}

AiEventSubscription::~AiEventSubscription() { cancel(); }

void AiEventSubscription::cancel() {
  AiEventFeed::Channel& channel = *m_channel;
  if (channel.cancelled) return;
  channel.cancelled = true;
  channel.events.clear();
  // A consumer still waiting ends quietly.
  channel.wake();
  // The exchange makes onCancel run at most once. It does not run once the producer has ended.
  if (!channel.ended && channel.onCancel) std::exchange(channel.onCancel, {})();
}

// take holds its own shared_ptr, so the channel outlives a suspended wait even if the subscription
// is destroyed meanwhile.
QCoro::Task<std::optional<AiEvent>> AiEventSubscription::next() { return take(m_channel); }

int AiEventSubscription::queuedCount() const { return int(m_channel->events.size()); }

QCoro::Task<std::optional<AiEvent>> AiEventSubscription::take(std::shared_ptr<AiEventFeed::Channel> channel) {
  for (;;) {
    if (channel->cancelled) co_return std::nullopt;
    if (!channel->events.empty()) {
      AiEvent event = std::move(channel->events.front());
      channel->events.pop_front();
      co_return event;
    }
    // Queued events are drained before the failure is thrown, so the consumer sees everything that
    // came first.
    if (channel->ended) {
      if (channel->failure) throw *channel->failure;
      co_return std::nullopt;
    }
    PanelWait wait;
    channel->waiter = &wait;
    co_await wait.settled();
    channel->waiter = nullptr;
  }
}

struct AiEventStream::Shared {
  QPointer<PanelSession> session;
  AiHttpOptions options;
  std::shared_ptr<AiHttp> http;  // the open stream's transport
};

namespace {

PanelError networkFailure() { return PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError); }

QCoro::Task<> readEvents(AiResponse& response, AiEventFeed feed, std::chrono::milliseconds idle) {
  if (!response.header(QByteArrayLiteral("Content-Type")).toLower().contains("text/event-stream"))
    throw PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer());
  AiSseParser parser;
  QList<AiEvent> events;
  while (!feed.isCancelled()) {
    QCoro::Task<std::optional<QByteArray>> reading = response.next(idle);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes) {
      if (!parser.finish()) throw networkFailure();  // cut inside a character
      co_return;
    }
    // The events this chunk completed reach the feed before a malformed chunk throws.
    const bool wellFormed = parser.feed(*bytes, events);
    for (AiEvent& event : events) feed.push(std::move(event));
    events.clear();
    if (!wellFormed) throw networkFailure();
  }
}

}  // namespace

AiEventStream::AiEventStream(PanelSession& session, AiHttpOptions options) : m_shared(std::make_shared<Shared>()) {
  m_shared->session = &session;
  m_shared->options = options;
}

AiEventStream::~AiEventStream() { disconnect(); }

void AiEventStream::disconnect() {
  if (const std::shared_ptr<AiHttp> http = std::exchange(m_shared->http, nullptr)) http->close();
}

std::unique_ptr<AiEventSubscription> AiEventStream::open(const QString& jobId) {
  disconnect();
  // A session already gone gives a subscription that fails at once, with no request sent.
  if (!m_shared->session) {
    auto [subscription, feed] = AiEventSubscription::make();
    feed.fail(PanelError(PanelErrorKind::expired, QStringLiteral("连接已切换")));
    return std::move(subscription);
  }
  auto http = std::make_shared<AiHttp>(*m_shared->session, m_shared->options);
  m_shared->http = http;
  auto [subscription, feed] = AiEventSubscription::make([weak = std::weak_ptr<AiHttp>(http)] {
    if (const auto open = weak.lock()) open->close();
  });
  // The Last-Event-ID header is read from the cursor now; later cursor updates do not change this
  // request.
  Detached::start(run(m_shared, http, feed, jobId, m_cursor.headers(jobId), m_shared->options.streamIdleTimeout));
  return std::move(subscription);
}

QCoro::Task<> AiEventStream::run(std::weak_ptr<Shared> stream, std::shared_ptr<AiHttp> http, AiEventFeed feed,
                                 QString jobId, PanelHeaders headers, std::chrono::milliseconds idle) {
  std::optional<PanelError> failure;
  try {
    const QString path = GlobalAiApi::jobPath(jobId) + QStringLiteral("/events");
    // AiHttp puts its own "Accept: application/json" before these headers, and a later header of
    // the same name replaces it, so this request asks for text/event-stream.
    headers.prepend({QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")});
    QCoro::Task<> requesting = http->request<void>(
        QByteArrayLiteral("GET"), path, [feed, idle](AiResponse& response) { return readEvents(response, feed, idle); },
        std::nullopt, headers);
    co_await std::move(requesting);
  } catch (const PanelError& error) {
    failure = error;
  } catch (...) {
    failure = networkFailure();
  }
  http->close();
  // The stream's transport is cleared only if it is still this one, since a later open may have
  // installed its own.
  if (const auto open = stream.lock(); open && open->http == http) open->http.reset();
  if (failure) {
    feed.fail(*std::move(failure));
  } else {
    feed.end();
  }
}
