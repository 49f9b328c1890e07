#pragma once

#include "nodes/node_snapshot.h"

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PanelClock;
class PanelWebSocket;
class QThread;

// The one thread on which the live statistics are read and decoded. A followed statistics socket
// lives there: each message is read, parsed and mapped there, and only the snapshots come back to
// the owner's thread (the one this object lives on). The all-node status is mapped there too. Results
// come back from the owner's event loop, in the order the work was done, and only values cross: of a
// link's decoded messages at most one waits to be handed over while the owner's thread is busy, and a
// newer one takes its place (a slow owner skips frames instead of queueing them), though a message
// that is no statistics frame never displaces one that is; a link's end comes after its last update.
// Each frame is mapped against the link's previous frame, so that texts and lists that did not change
// are shared with it, not built again. The clock is read on the decoding thread; the callbacks run on
// the owner's.
//
// The thread starts with the first work. Destroying this object closes the links still followed (with
// 1001), reports their end, waits for the work under way and drops results not yet handed back.
class DecodingThread : public QObject {
 public:
  // Receives the snapshots, or nothing when the message was no statistics frame or mapping failed.
  using Done = std::function<void(std::optional<QList<NodeSnapshot>> nodes)>;
  // One message of a followed link, as Done, with the version of the quality table its snapshots
  // carry (see setQuality).
  using Frame = std::function<void(std::optional<QList<NodeSnapshot>> nodes, quint64 qualityVersion)>;
  // How a followed link ended: a close handshake's code and reason; no code for a link that broke.
  struct LinkEnd {
    std::optional<int> closeCode;
    QString closeReason;
  };
  using Ended = std::function<void(const LinkEnd& end)>;

  // `clock` gives each frame its time of arrival; it is read on the decoding thread.
  explicit DecodingThread(PanelClock& clock, QObject* parent = nullptr);
  ~DecodingThread() override;

  // Follows an open socket from now on: it moves to the decoding thread, each of its messages is
  // decoded there as it comes and handed to `onFrame`, and `onEnd` follows once when the link has
  // ended. Gives the number to close it by.
  quint64 follow(std::unique_ptr<PanelWebSocket> socket, Frame onFrame, Ended onEnd);
  // Ends a followed link with a close frame of `code`; its end is reported as any other.
  void close(quint64 link, int code);
  // The network quality that frames decoded from now on carry, and its version. May come first.
  void setQuality(QHash<QString, NetworkQuality> quality, quint64 version);

  // The all-node status answer's body, mapped with the time `now`.
  void mapStatus(std::shared_ptr<const boost::json::object> body, QDateTime now, Done done);
  // Frees snapshots off the owner's thread (on a pool thread): freeing a large fleet's update costs the
  // UI thread about as much as applying the next one.
  void discard(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists);

 private:
  class MappingContext;
  class Follower;
  struct Pending;
  struct Link {
    Follower* follower = nullptr;  // lives on the decoding thread; deleted there
    Frame onFrame;
    Ended onEnd;
  };

  void ensureThread();
  // Runs `job` on the decoding thread (started first when needed).
  void post(std::function<void(MappingContext&)> job);
  // Called on the decoding thread: hands `result` to the owner's thread.
  void handBack(std::function<void()> result);
  // On the owner's thread: hands the link's waiting message, if any, to its owner.
  void frameDecoded(quint64 link, Pending& pending);
  void linkEnded(quint64 link, const LinkEnd& end);

  PanelClock& m_clock;
  QThread* m_thread = nullptr;
  MappingContext* m_context = nullptr;  // lives on m_thread
  quint64 m_lastLink = 0;
  QHash<quint64, Link> m_links;
};
