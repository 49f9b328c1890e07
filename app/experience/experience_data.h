#pragma once

#include "core/json_text.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <boost/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// One mounted disk of a sample server.
struct ExperienceDisk {
  std::string_view device;
  std::string_view mount;
  std::string_view fstype;
  double used = 0;   // bytes
  double total = 0;  // bytes
};

// One of the five constant sample servers of demonstration mode. Texts are UTF-8.
struct ExperienceNode {
  std::string_view id;
  std::string_view name;
  std::string_view groupId;
  std::string_view groupName;
  std::string_view countryCode;
  std::string_view countryNameZh;
  std::string_view country;
  std::span<const std::string_view> tags;
  std::string_view hostname;
  std::string_view platform;
  std::string_view platformVersion;  // may be empty
  std::string_view kernelArch;
  std::string_view protocolBadge;  // "ipv4", "ipv6" or "dual"
  bool online = false;
  double cpu = 0;  // base use, percent
  int cores = 1;
  std::string_view cpuModel;
  std::array<double, 3> load{};  // 1, 5 and 15 minutes
  double mem = 0;                // base use, percent
  double memTotal = 0;           // bytes
  std::optional<double> swap;    // base use, percent; none without swap
  double swapTotal = 0;          // bytes
  double netIn = 0;              // base rates, bytes per second
  double netOut = 0;
  double totalIn = 0;  // bytes up to the panel's start
  double totalOut = 0;
  std::span<const ExperienceDisk> disks;  // the first is the system disk
  double trafficUsed = 0;                 // bytes this month up to the panel's start
  double trafficLimit = 0;                // bytes a month; 0 is unlimited
  double latencyMs = 0;
  double lossPercent = 0;
  double uptime = 0;                   // seconds at the panel's start
  std::optional<int> daysUntilExpiry;  // from the panel's start; none: no expiry
  int top = 0;                         // sort weight
  std::string_view ip;
  int asn = 0;
  std::string_view asnName;
  std::string_view city;
  std::string_view region;
  std::string_view timezone;
  double latitude = 0;
  double longitude = 0;

  // Alerting by the base values: online and CPU or memory at 90 % or more, or 90 % of the traffic used.
  bool isAlert() const;
  QString idText() const { return JsonText::toQString(id); }
};

// The fleet in its fixed order hk1, hk2, us1, de1, jp3 (the order of every list the panel answers).
std::span<const ExperienceNode> experienceFleet();
// The sample node with exactly this id (case-sensitive), or null.
const ExperienceNode* experienceNode(QStringView id);

// A node's statistics at one instant.
struct ExperienceLive {
  double cpu = 0;  // percent
  double mem = 0;  // percent
  std::optional<double> swap;
  double netIn = 0;  // bytes per second
  double netOut = 0;
  double totalIn = 0;  // bytes
  double totalOut = 0;
  double trafficUsed = 0;
  double uptime = 0;  // seconds
};

// The time base of one simulated-panel run and everything built from it. Every value is a pure function
// of the constant fleet, the start time and the instant asked about; nothing is random or stored.
class ExperienceData {
 public:
  // The current local time; the system clock when empty.
  using Clock = std::function<QDateTime()>;

  explicit ExperienceData(Clock clock = {});

  const QDateTime& startedAt() const { return m_startedAt; }
  // Offline nodes have been down since 12000 s before the start.
  const QDateTime& offlineSince() const { return m_offlineSince; }
  QDateTime now() const;
  // Now in seconds since the epoch, whole milliseconds (three decimals).
  double nowSec() const;

  ExperienceLive live(const ExperienceNode& node) const;
  // Values change in 2-second steps; an instant before the start counts as the start.
  ExperienceLive live(const ExperienceNode& node, const QDateTime& now) const;

  // Noise in [0, 1) of a text key: FNV-1a over its UTF-16 units, then a mix, low 24 bits as a fraction.
  static double unit(QStringView key);
  // value scattered by up to +/- spread (a fraction) according to the key, never below 0.
  static double nearValue(QStringView key, double value, double spread);
  // Packet loss in percent of one sample point.
  static double loss(const ExperienceNode& node, QStringView key);
  // The expiry in epoch seconds, or none.
  std::optional<qint64> expireTime(const ExperienceNode& node) const;

  // Answer bodies. Keys in the order the panel writes them.
  boost::json::object allNodeStatus() const;
  boost::json::object statsFrame() const;
  boost::json::object nodeJson(const ExperienceNode& node, const QDateTime& now) const;
  // The monthly traffic block: the calendar month in fixed UTC+8.
  boost::json::object trafficStats(const ExperienceNode& node, double used) const;
  boost::json::array monitorTargets() const;
  boost::json::object monitorData(const ExperienceNode& node, const QString& timeRange,
                                  const std::optional<QString>& targetId) const;
  boost::json::object bandwidthHistory(const ExperienceNode& node, const QString& range) const;
  boost::json::object traffic(const ExperienceNode& node) const;
  boost::json::object batchNetworkData(const QStringList& ids) const;

  // The IP report and streaming-unlock bodies; their times are fixed for a run.
  boost::json::object streaming(const ExperienceNode& node) const;
  boost::json::object ipReport(const ExperienceNode& node) const;
  boost::json::object ipInfo(const ExperienceNode& node) const;
  boost::json::object ipQuality(const ExperienceNode& node) const;
  QDateTime ipCheckedAt() const;
  QDateTime streamingCheckedAt(const ExperienceNode& node) const;

  // The billing bodies: the nodes with a fee (all but jp3), the report with the panel's fee summaries,
  // the archive of one deleted server, and the CNY rates of the codes asked for.
  boost::json::object serverBilling() const;
  boost::json::object billingReport() const;
  boost::json::object billingHistory() const;
  boost::json::object cnyTable(const QStringList& bases) const;

 private:
  boost::json::object trafficStatsAt(const ExperienceNode& node, double used, const QDateTime& now) const;

  Clock m_clock;
  QDateTime m_startedAt;
  QDateTime m_offlineSince;
};
