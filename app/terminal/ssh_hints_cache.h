#pragma once

#include "core/panel_envelope.h"
#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>

class PanelHttp;
class PanelSession;

// Whether a terminal can be opened on a node, as far as the panel's readiness check knows.
//   neither field: the check is queued or running;
//   a message:     the check failed, the text says why;
//   configured:    the panel's answer (SSH access data held or not).
struct SshHint {
  std::optional<bool> configured;
  std::optional<QString> message;

  static SshHint checking() { return {}; }
  static SshHint answered(bool configured) { return {configured, std::nullopt}; }
  static SshHint failed(QString message) { return {std::nullopt, std::move(message)}; }

  bool isChecking() const { return !configured && !message; }
  friend bool operator==(const SshHint&, const SshHint&) = default;
};

// The hint an answer of the readiness endpoint gives: "hasCredential" when the data holds that key,
// else "hasStoredSsh"; only a JSON boolean counts, anything else is the failed check "终端连接失败".
SshHint sshHintFromAnswer(const PanelEnvelope& answer);
// The failed check's text for a failed request.
QString sshHintFailureText(const PanelError& error);
// The readiness endpoint of one node, relative to the panel's base URL; an id no request can address
// fails as PanelEndpoint::requireSegment does.
QString sshHintsPath(const QString& sid);

// Completed once, when the check of one sid ends or is dropped; shared by everyone waiting for it.
class SshCheckWaiter : public QObject {
  Q_OBJECT
 public:
  bool isDone() const { return m_done; }
  void complete();

 Q_SIGNALS:
  void done();

 private:
  bool m_done = false;
};

// The readiness answers of one panel connection, shared by every terminal tab of that connection.
// It lives as a child of its PanelHttp, so it goes with the connection and a new connection starts
// empty. At most `maxInFlight` checks run at once; a sid is never asked twice at the same time. The
// checks that ended start their successors together, once per `pace`: a panel that answers at once
// would otherwise keep the UI thread busy from one answer to the next for as long as the queue lasts.
// Answers are kept until `refresh`, `retry`, a dropped check or the end of the connection.
class SshHintsCache : public QObject {
  Q_OBJECT
 public:
  static constexpr int maxInFlight = 6;
  static constexpr std::chrono::milliseconds pace{16};

  // The cache of the session's current PanelHttp, made on first use; null without a connection.
  static SshHintsCache* forSession(PanelSession& session);
  ~SshHintsCache() override;

  // Connected, still on this cache's PanelHttp, and the connection is known and not read-only.
  bool canQuery() const;
  // The hint of a sid; none when it has never been asked or its check was dropped.
  std::optional<SshHint> hint(const QString& sid) const;
  bool isPending(const QString& sid) const { return m_inFlight.contains(sid) || m_queued.contains(sid); }
  int inFlightCount() const { return int(m_inFlight.size()); }
  int queuedCount() const { return int(m_queue.size()); }
  PanelHttp* http() const;

  // Queues a check for every sid without a hint.
  void ensure(const QStringList& sids);
  // Drops the hints of these sids (unless their check is pending) and checks them again; ends when the
  // checks of all of them, including those already running, have ended.
  QCoro::Task<> refresh(QStringList sids);
  // Checks one sid again, unless its check is pending.
  void retry(const QString& sid);

 Q_SIGNALS:
  // After every change of hints.
  void changed();
  // Before `changed`, when the change was this one sid's (an answer, a dropped or retried check).
  void hintChanged(const QString& sid);

 private:
  SshHintsCache(PanelSession& session, PanelHttp& http);
  void pump();
  QCoro::Task<> fetch(QString sid);
  void finish(const QString& sid, std::optional<SshHint> result);
  void completeWaiter(const QString& sid);

  QPointer<PanelSession> m_session;
  QPointer<PanelHttp> m_http;
  QHash<QString, SshHint> m_hints;
  QStringList m_queue;
  QSet<QString> m_queued;  // the same sids, to look one up without going through the queue
  QSet<QString> m_inFlight;
  QHash<QString, std::shared_ptr<SshCheckWaiter>> m_waiters;
  QTimer m_nextRound;
};
