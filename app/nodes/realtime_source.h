#pragma once

#include "core/panel_clock.h"
#include "core/panel_error.h"
#include "nodes/node_snapshot.h"
#include "nodes/quality_table.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DecodingThread;
class PanelSession;

// The state of the live statistics link.
enum class LinkState { connecting, live, reconnecting, stopped };
// "LinkState.connecting", ...
QString linkStateText(LinkState state);

// Keeps one owner supplied with live statistics for the session's connection: the all-node status
// once per connection attempt (used only while nothing has been emitted yet), then every frame of the
// statistics WebSocket, each node with its latest network quality (fetched in one batch request when
// the set of nodes changes, 300 s after the last success, 30 s after a failure). Reconnects after
// failures with a back-off of 1, 2, 4, ... 30 s, renews the token once when the panel reports it
// expired, and hands a revoked or repeatedly expired authorisation to the session.
//
// The statistics socket is read on the source's one decoding thread once it is open: frames are parsed
// and mapped there as they arrive, and only their snapshots are applied on the owner's thread, so
// callbacks come from the event loop in the order the messages arrived; an update that a newer one
// overtook before the owner's thread took it is skipped. The all-node status is mapped there too, the
// network quality answer on a pool thread. What comes back is applied only while its generation is
// current (work begun before a stop or restart is dropped), a frame mapped with an older quality
// table gets the current one attached.
class RealtimeSource : public QObject {
  Q_OBJECT

 public:
  using NodesCallback = std::function<void(const QList<NodeSnapshot>&)>;
  using StateCallback = std::function<void(LinkState)>;
  // The error text to show; none clears it.
  using ErrorCallback = std::function<void(const std::optional<QString>&)>;

  static constexpr std::chrono::seconds qualityRefreshInterval = QualityTable::refreshInterval;
  static constexpr std::chrono::seconds qualityRetryDelay = QualityTable::retryDelay;

  // Starts nothing. The session is borrowed; `clock` defaults to the system clock.
  RealtimeSource(PanelSession& session, NodesCallback onNodes, StateCallback onState, ErrorCallback onError,
                 PanelClock* clock = nullptr, QObject* parent = nullptr);
  ~RealtimeSource() override;

  // Starts the connection loop unless it is running; reports `connecting` before returning. After a
  // forbidden refusal the source still counts as started: `start` does nothing until `stop`.
  void start();
  // Stops everything (the socket is closed with 1001) and reports `stopped`.
  void stop();

  bool isStopped() const { return m_stopped; }
  // A network quality request is on its way; its answer (or failure) has not been applied yet.
  bool isFetchingQuality() const { return m_quality.isFetching(); }

  // Drops the owner's previous snapshots on a pool thread: freeing a large fleet's update costs the UI
  // thread otherwise about as much as applying the next one.
  void discardLater(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists = {});

  // The wait before reconnection attempt n (1, 2, 4, 8, 16, then 30 s).
  static std::chrono::seconds backoff(int attempt);
  // The failure a 1008 close with this reason stands for.
  static PanelError policyCloseError(const QString& reason);

 private:
  struct Connection;

  bool isCurrent(quint64 generation) const { return !m_stopped && m_generation == generation; }
  QCoro::Task<> run(quint64 generation);
  QCoro::Task<> connectOnce(QString token, quint64 generation, std::function<void()> firstMessage);
  // A message of the connection, decoded: its snapshots (none when it was no statistics frame) and the
  // version of the quality table they carry.
  void onFrame(Connection& connection, std::optional<QList<NodeSnapshot>> nodes, quint64 qualityVersion);
  QCoro::Task<> fetchInitial(QString token, quint64 generation);
  // Emits `nodes` with the current quality attached; `shown` when it is already attached.
  void emitNodes(QList<NodeSnapshot> nodes);
  void emitNodes(QList<NodeSnapshot> nodes, QList<NodeSnapshot> shown);
  void refreshQualityIfNeeded(const QString& token, quint64 generation);
  QCoro::Task<> requestQuality(QList<QString> ids, QString token, quint64 generation);
  qint64 nowMs() const;

  void reportState(LinkState state);
  void reportError(const std::optional<QString>& text);

  QPointer<PanelSession> m_session;
  NodesCallback m_onNodes;
  StateCallback m_onState;
  ErrorCallback m_onError;
  PanelClock* m_clock;
  std::optional<quint64> m_link;  // the decoder's statistics link of the current connection
  bool m_stopped = true;
  quint64 m_generation = 0;
  QualityTable m_quality;
  QList<NodeSnapshot> m_latest;
  std::unique_ptr<DecodingThread> m_decoder;
};
