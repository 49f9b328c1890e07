#pragma once

#include "core/panel_api.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <optional>

class PanelSession;

// What the panel knows of a node's public address: owner, place, scores and risk flags, merged from
// up to three answers.
struct IpDetail {
  std::optional<QString> ip;
  std::optional<QString> org;
  std::optional<QString> asn;  // "AS" and the number
  std::optional<QString> country;
  std::optional<QString> continent;
  std::optional<QString> timezone;
  std::optional<QString> coordinates;  // "22.32, 114.17"
  // Scores as the panel sends them: a fraction 0..1 or a percent 0..100.
  std::optional<double> trustScore;
  std::optional<double> riskScore;
  std::optional<double> confidence;
  std::optional<QString> riskLevel;    // the panel's word: low, medium, high, critical or another
  QStringList badges;                  // risk flags, in a fixed order
  std::optional<QDateTime> updatedAt;  // local time

  // Something worth a summary beyond the bare address, coordinates, risk score or time.
  bool hasData() const;

  friend bool operator==(const IpDetail&, const IpDetail&) = default;
};

enum class StreamingTone { available, limited, unavailable, unknown };
// "StreamingTone.available" and the like.
QString streamingToneText(StreamingTone tone);

struct StreamingService {
  QString name;
  QString status;  // the text shown
  std::optional<QString> region;
  std::optional<QString> id;

  StreamingTone tone() const;

  friend bool operator==(const StreamingService&, const StreamingService&) = default;
};

// Which streaming services the node's address reaches. `message` is set only without services,
// `hint` only with them.
struct StreamingSummary {
  QList<StreamingService> services;    // preferred services first
  std::optional<QDateTime> checkedAt;  // local time
  std::optional<QString> message;
  std::optional<QString> hint;

  friend bool operator==(const StreamingSummary&, const StreamingSummary&) = default;
};

// The IP and streaming-unlock reports of a node. Holds only the session and its PanelApi and may be a
// temporary: a request in flight does not need it. Requests fail with the PanelError of PanelApi, or
// with PanelError(format) and the upgrade hint for a time too far from the epoch to be a date.
class IpApi {
 public:
  IpApi(PanelSession& session, PanelApi api);

  // ip-quality and ip-info always, the latest report only with full access; all at once. Fails only
  // when no answer arrived, with the first error in that order.
  QCoro::Task<IpDetail> ipDetail(QString serverId) const;
  QCoro::Task<StreamingSummary> streaming(QString serverId) const;

  // The readers behind the requests, for answer bodies already received (null: no answer).
  static IpDetail mapIpDetail(const boost::json::object* info, const boost::json::object* quality,
                              const boost::json::object* report);
  static StreamingSummary mapStreaming(const boost::json::object& body);
  static StreamingTone streamingTone(const QString& status);

  // "api/servers/{id}{suffix}", the id as one percent-encoded segment; an id no request can address
  // fails as DetailApi::serverSegment does, before any request.
  static QString path(const QString& serverId, const char* suffix);

 private:
  QPointer<PanelSession> m_session;
  PanelApi m_api;
};
