#include "nodes/decoding_thread.h"

#include "core/off_thread.h"
#include "core/panel_clock.h"
#include "core/panel_websocket.h"
#include "nodes/stats_frame.h"
#include "nodes/stats_mapper.h"

#include <QThread>

#include <mutex>
#include <utility>

// The decoding thread's own object: its jobs run in its context, and it holds the quality table (and
// its version) that frames are mapped with.
class DecodingThread::MappingContext : public QObject {
 public:
  QHash<QString, NetworkQuality> quality;
  quint64 qualityVersion = 0;
};

// A link's decoded message that waits for the owner's thread, shared by both threads. One hand-back
// is queued while `posted` holds; a message decoded meanwhile replaces the waiting one.
struct DecodingThread::Pending {
  std::mutex mutex;
  bool posted = false;
  std::optional<QList<NodeSnapshot>> nodes;
  quint64 qualityVersion = 0;
};

// One followed socket, on the decoding thread: decodes each message as it is delivered there.
class DecodingThread::Follower : public QObject {
 public:
  Follower(DecodingThread& owner, quint64 link, std::unique_ptr<PanelWebSocket> socket)
      : m_owner(owner), m_link(link), m_socket(std::move(socket)) {
    // Connected before the move, so that nothing the socket delivers there is missed; once both are
    // there, the handlers are called directly on the decoding thread.
    connect(m_socket.get(), &PanelWebSocket::textMessageBytesReceived, this, &Follower::decode);
    connect(m_socket.get(), &PanelWebSocket::binaryMessageReceived, this, &Follower::decode);
    connect(m_socket.get(), &PanelWebSocket::disconnected, this, &Follower::ended);
  }

  void moveTo(QThread* thread) {
    moveToThread(thread);
    m_socket->continueOn(thread);
  }

  void close(int code) { m_socket->close(code); }
  // For a decoder that goes: the close frame is handed to the connection before the socket is dropped.
  void closeNow(int code) {
    m_socket->close(code);
    m_socket->flush();
  }

 private:
  void decode(const QByteArray& bytes) {
    const MappingContext& context = *m_owner.m_context;
    std::optional<QList<NodeSnapshot>> nodes;
    try {
      nodes = decodeStatsFrame(bytes, m_owner.m_clock.now(), context.quality, m_previous);
    } catch (...) {
      nodes.reset();
    }
    if (nodes) m_previous = *nodes;
    std::optional<QList<NodeSnapshot>> skipped;
    bool post = false;
    {
      const std::lock_guard lock(m_pending->mutex);
      post = !std::exchange(m_pending->posted, true);
      if (nodes || !m_pending->nodes) {
        skipped = std::exchange(m_pending->nodes, std::move(nodes));
        m_pending->qualityVersion = context.qualityVersion;
      }
    }
    skipped.reset();  // freed here, outside the lock
    if (!post) return;
    m_owner.handBack([owner = &m_owner, link = m_link, pending = m_pending] { owner->frameDecoded(link, *pending); });
  }

  void ended() {
    LinkEnd end{m_socket->closeCode(), m_socket->closeReason()};
    m_owner.handBack([owner = &m_owner, link = m_link, end = std::move(end)] { owner->linkEnded(link, end); });
  }

  DecodingThread& m_owner;
  const quint64 m_link;
  std::unique_ptr<PanelWebSocket> m_socket;
  const std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
  QList<NodeSnapshot> m_previous;  // the last frame's snapshots, shared with the owner's
};

DecodingThread::DecodingThread(PanelClock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

DecodingThread::~DecodingThread() {
  if (!m_thread) return;
  const QList<Link> links = m_links.values();
  m_links.clear();
  if (!links.isEmpty()) {
    QMetaObject::invokeMethod(
        m_context,
        [&links] {
          for (const Link& link : links) {
            link.follower->closeNow(1001);
            delete link.follower;
          }
        },
        Qt::BlockingQueuedConnection);
  }
  m_thread->quit();
  m_thread->wait();
  delete m_context;
  delete m_thread;
  // Their owners wait for the end of each link.
  for (const Link& link : links) {
    try {
      if (link.onEnd) link.onEnd(LinkEnd{});
    } catch (...) {
    }
  }
}

void DecodingThread::ensureThread() {
  if (m_thread) return;
  m_thread = new QThread;
  m_thread->setObjectName(QStringLiteral("stats-decoder"));
  m_context = new MappingContext;
  m_context->moveToThread(m_thread);
  m_thread->start();
}

void DecodingThread::post(std::function<void(MappingContext&)> job) {
  ensureThread();
  MappingContext* context = m_context;
  QMetaObject::invokeMethod(
      context, [context, job = std::move(job)] { job(*context); }, Qt::QueuedConnection);
}

void DecodingThread::handBack(std::function<void()> result) {
  // Queued from this one thread, so results come back in the order they were made.
  QMetaObject::invokeMethod(
      this,
      [result = std::move(result)] {
        try {
          result();
        } catch (...) {
        }
      },
      Qt::QueuedConnection);
}

quint64 DecodingThread::follow(std::unique_ptr<PanelWebSocket> socket, Frame onFrame, Ended onEnd) {
  ensureThread();
  const quint64 link = ++m_lastLink;
  auto* follower = new Follower(*this, link, std::move(socket));
  m_links.insert(link, Link{follower, std::move(onFrame), std::move(onEnd)});
  follower->moveTo(m_thread);
  return link;
}

void DecodingThread::close(quint64 link, int code) {
  const auto it = m_links.constFind(link);
  if (it == m_links.cend()) return;
  Follower* follower = it->follower;
  QMetaObject::invokeMethod(
      follower, [follower, code] { follower->close(code); }, Qt::QueuedConnection);
}

void DecodingThread::setQuality(QHash<QString, NetworkQuality> quality, quint64 version) {
  post([quality = std::move(quality), version](MappingContext& context) mutable {
    context.quality = std::move(quality);
    context.qualityVersion = version;
  });
}

void DecodingThread::frameDecoded(quint64 link, Pending& pending) {
  std::optional<QList<NodeSnapshot>> nodes;
  quint64 qualityVersion = 0;
  {
    const std::lock_guard lock(pending.mutex);
    nodes = std::exchange(pending.nodes, std::nullopt);
    qualityVersion = pending.qualityVersion;
    pending.posted = false;
  }
  const auto it = m_links.constFind(link);
  if (it == m_links.cend() || !it->onFrame) return;
  const Frame onFrame = it->onFrame;  // the handler may end the link
  onFrame(std::move(nodes), qualityVersion);
}

void DecodingThread::linkEnded(quint64 link, const LinkEnd& end) {
  const auto it = m_links.find(link);
  if (it == m_links.end()) return;
  const Link ended = *it;
  m_links.erase(it);
  ended.follower->deleteLater();  // on the decoding thread
  if (ended.onEnd) ended.onEnd(end);
}

void DecodingThread::mapStatus(std::shared_ptr<const boost::json::object> body, QDateTime now, Done done) {
  post([this, body = std::move(body), now, done = std::move(done)](MappingContext&) mutable {
    std::optional<QList<NodeSnapshot>> nodes;
    try {
      nodes = StatsMapper::mapAllNodeStatus(*body, now);
    } catch (...) {
      nodes.reset();
    }
    body.reset();  // the answer is freed here, not on the owner's thread
    handBack([done = std::move(done), nodes = std::move(nodes)]() mutable { done(std::move(nodes)); });
  });
}

void DecodingThread::discard(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists) {
  if (snapshots.isEmpty() && lists.isEmpty()) return;
  // On a pool thread: the decoding thread reads the next frame meanwhile.
  OffThread::release(std::make_pair(std::move(snapshots), std::move(lists)));
}
