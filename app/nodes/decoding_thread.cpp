#include "nodes/decoding_thread.h"

#include "core/panel_wait.h"
#include "nodes/stats_frame.h"
#include "nodes/stats_mapper.h"

#include <QThread>

#include <utility>

DecodingThread::DecodingThread(QObject* parent) : QObject(parent) {}

DecodingThread::~DecodingThread() {
  if (!m_thread) return;
  m_thread->quit();
  m_thread->wait();
  delete m_worker;
  delete m_thread;
}

void DecodingThread::post(std::function<void()> job) {
  if (!m_thread) {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stats-decoder"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    m_thread->start();
  }
  QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void DecodingThread::decode(std::function<std::optional<QList<NodeSnapshot>>()> work, Done done) {
  ++m_pending;
  post([this, work = std::move(work), done = std::move(done)]() mutable {
    std::optional<QList<NodeSnapshot>> nodes;
    try {
      nodes = work();
    } catch (...) {
      nodes.reset();
    }
    // Queued from this one thread, so results come back in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done), nodes = std::move(nodes)]() mutable {
          try {
            done(std::move(nodes));
          } catch (...) {
          }
          handedBack();
        },
        Qt::QueuedConnection);
  });
}

void DecodingThread::decodeFrame(QByteArray bytes, QDateTime now, QHash<QString, NetworkQuality> quality, Done done) {
  decode(
      [bytes = std::move(bytes), now, quality = std::move(quality)] { return decodeStatsFrame(bytes, now, quality); },
      std::move(done));
}

void DecodingThread::mapStatus(std::shared_ptr<const boost::json::object> body, QDateTime now, Done done) {
  decode([body = std::move(body),
          now]() -> std::optional<QList<NodeSnapshot>> { return StatsMapper::mapAllNodeStatus(*body, now); },
         std::move(done));
}

void DecodingThread::discard(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists) {
  if (snapshots.isEmpty() && lists.isEmpty()) return;
  post([map = std::move(snapshots), lists = std::move(lists)]() mutable {
    map.clear();
    lists.clear();
  });
}

void DecodingThread::handedBack() {
  if (--m_pending > 0) return;
  const QList<std::function<void()>> waiters = std::exchange(m_drainWaiters, {});
  for (const auto& wake : waiters) wake();
}

QCoro::Task<> DecodingThread::drained() {
  if (m_pending == 0) co_return;
  PanelWait done;
  m_drainWaiters.append([&done] { done.settle(); });
  co_await done.settled();
}
