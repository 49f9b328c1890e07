#pragma once

#include "detail/ip_api.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <optional>

class PanelSession;

// Loads and keeps a node's IP summary and streaming-unlock report for the IP section. Each report has
// at most one load under way; a failed load keeps the earlier data and adds its error text.
class IpTabController : public QObject {
  Q_OBJECT
 public:
  IpTabController(PanelSession& session, QString serverId, QObject* parent = nullptr);

  const QString& serverId() const { return m_serverId; }
  const std::optional<IpDetail>& ip() const { return m_ip; }
  const std::optional<QString>& ipError() const { return m_ipError; }
  bool ipLoading() const { return m_ipLoading; }
  const std::optional<StreamingSummary>& streaming() const { return m_streaming; }
  const std::optional<QString>& streamingError() const { return m_streamingError; }
  bool streamingLoading() const { return m_streamingLoading; }

  // Both loads side by side, neither awaited. Without `force` a report already present is kept.
  void load(bool force = false);
  // Never fail. A call while that report loads is ignored, whatever `force` says.
  QCoro::Task<> loadIp(bool force = false);
  QCoro::Task<> loadStreaming(bool force = false);

  // No notification after this; loads under way still store their results.
  void dispose();
  bool isDisposed() const { return m_disposed; }

  // The text shown for a failure: a PanelError's own message, else the upgrade hint.
  static QString failureText(std::exception_ptr error);

 Q_SIGNALS:
  void changed();

 private:
  void notify();
  template <typename T, typename Request>
  QCoro::Task<> run(std::optional<T> IpTabController::*data, std::optional<QString> IpTabController::*error,
                    bool IpTabController::*loading, bool force, Request request);

  QString m_serverId;
  IpApi m_api;
  bool m_disposed = false;
  std::optional<IpDetail> m_ip;
  std::optional<QString> m_ipError;
  bool m_ipLoading = false;
  std::optional<StreamingSummary> m_streaming;
  std::optional<QString> m_streamingError;
  bool m_streamingLoading = false;
};
