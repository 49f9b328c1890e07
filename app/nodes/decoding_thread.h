#pragma once

#include "nodes/node_snapshot.h"

#include <QCoro/QCoroTask>

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QThread;

// The one thread on which the live statistics are decoded: statistics frames and the all-node status
// are parsed and mapped there, one at a time in the order they were posted, and each result is handed
// back to the owner's thread (the one this object lives on), in the same order, from its event loop.
// The thread starts with the first work; destroying this object waits for the work under way and
// drops results not yet handed back.
class DecodingThread : public QObject {
 public:
  // Receives the snapshots, or nothing when the message was no statistics frame or mapping failed.
  using Done = std::function<void(std::optional<QList<NodeSnapshot>> nodes)>;

  explicit DecodingThread(QObject* parent = nullptr);
  ~DecodingThread() override;

  // A frame as the socket delivered it, mapped with the time and the quality table of its arrival.
  void decodeFrame(QByteArray bytes, QDateTime now, QHash<QString, NetworkQuality> quality, Done done);
  // The all-node status answer's body.
  void mapStatus(std::shared_ptr<const boost::json::object> body, QDateTime now, Done done);
  // Frees snapshots there: freeing a large fleet's update costs the UI thread about as much as
  // applying the next one.
  void discard(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists);

  // Finishes once every result posted so far has been handed back.
  QCoro::Task<> drained();

 private:
  void post(std::function<void()> job);
  void decode(std::function<std::optional<QList<NodeSnapshot>>()> work, Done done);
  void handedBack();

  QThread* m_thread = nullptr;
  QObject* m_worker = nullptr;  // lives on m_thread
  int m_pending = 0;            // results not handed back yet
  QList<std::function<void()>> m_drainWaiters;
};
