#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Every screen shows a health in its own colour (theme/status_colors.h).
enum class NodeHealth { healthy, warning, alert, offline };

// "NodeHealth.healthy", ...
QString nodeHealthText(NodeHealth health);

struct NetworkQuality {
  std::optional<double> latencyMs{};    // above 0 when present
  std::optional<double> lossPercent{};  // 0..100

  bool operator==(const NetworkQuality&) const = default;
};

struct DiskPartition {
  QString device{};  // the mount point when the panel names no device
  QString mount{};   // "--" when the panel names none
  std::optional<QString> fsType{};
  double used = 0;   // bytes
  double total = 0;  // bytes, above 0

  bool operator==(const DiskPartition&) const = default;
};

struct NetworkDevice {
  QString name{};
  double totalIn = 0;  // bytes
  double totalOut = 0;
  double rateIn = 0;  // bytes per second
  double rateOut = 0;
  bool isVirtual = false;
  bool isSelected = false;

  bool operator==(const NetworkDevice&) const = default;
};

// One node's state at one update. Immutable: copies share one block of data, so a copy costs a
// reference count and a snapshot can be handed around freely.
class NodeSnapshot {
 public:
  // Every field, set by name: NodeSnapshot({.sid = "a", .name = "a", ...}).
  struct Fields {
    QString sid{};
    QString name{};
    std::optional<QString> group{};
    std::optional<QString> locationCode{};  // as the panel gives it, not normalised
    QStringList tags{};
    std::optional<QString> hostname{};
    std::optional<QString> platform{};
    bool online = false;
    double cpuPercent = 0;  // 0..100
    int cpuCores = 1;
    std::optional<QString> cpuModel{};
    std::optional<QString> loadAverage{};
    double memoryPercent = 0;  // 0..100
    double memoryUsed = 0;     // bytes
    double memoryTotal = 0;
    std::optional<double> swapPercent{};  // none when the node has no swap
    double netInRate = 0;                 // bytes per second
    double netOutRate = 0;
    double netInTotal = 0;  // bytes
    double netOutTotal = 0;
    double diskUsed = 0;  // bytes
    double diskTotal = 0;
    QList<DiskPartition> partitions{};     // display order
    QList<NetworkDevice> devices{};        // display order
    std::optional<double> trafficUsed{};   // bytes in the current traffic period
    std::optional<double> trafficLimit{};  // bytes; none means unlimited or not reported, never <= 0
    std::optional<NetworkQuality> quality{};
    std::optional<double> uptimeSeconds{};
    std::optional<QDateTime> expiresAt{};  // any time zone; kept as the instant
    qint64 top = 0;                        // the panel's sort weight, higher first
    std::optional<int> daysUntilExpiry{};
  };

  // An empty snapshot (no sid), for containers that need a default value.
  NodeSnapshot();
  explicit NodeSnapshot(Fields fields);

  const QString& sid() const { return d->sid; }
  const QString& name() const { return d->name; }
  const std::optional<QString>& group() const { return d->group; }
  const std::optional<QString>& locationCode() const { return d->locationCode; }
  const QStringList& tags() const { return d->tags; }
  const std::optional<QString>& hostname() const { return d->hostname; }
  const std::optional<QString>& platform() const { return d->platform; }
  bool online() const { return d->online; }
  double cpuPercent() const { return d->cpuPercent; }
  int cpuCores() const { return d->cpuCores; }
  const std::optional<QString>& cpuModel() const { return d->cpuModel; }
  const std::optional<QString>& loadAverage() const { return d->loadAverage; }
  double memoryPercent() const { return d->memoryPercent; }
  double memoryUsed() const { return d->memoryUsed; }
  double memoryTotal() const { return d->memoryTotal; }
  std::optional<double> swapPercent() const { return d->swapPercent; }
  double netInRate() const { return d->netInRate; }
  double netOutRate() const { return d->netOutRate; }
  double netInTotal() const { return d->netInTotal; }
  double netOutTotal() const { return d->netOutTotal; }
  double diskUsed() const { return d->diskUsed; }
  double diskTotal() const { return d->diskTotal; }
  const QList<DiskPartition>& partitions() const { return d->partitions; }
  const QList<NetworkDevice>& devices() const { return d->devices; }
  std::optional<double> trafficUsed() const { return d->trafficUsed; }
  std::optional<double> trafficLimit() const { return d->trafficLimit; }
  const std::optional<NetworkQuality>& quality() const { return d->quality; }
  std::optional<double> uptimeSeconds() const { return d->uptimeSeconds; }
  // In local time. Converting to local time is slow, so arithmetic should use expiresAtMs().
  std::optional<QDateTime> expiresAt() const;
  std::optional<qint64> expiresAtMs() const;
  qint64 top() const { return d->top; }
  std::optional<int> daysUntilExpiry() const { return d->daysUntilExpiry; }

  // The same snapshot with the network quality filled in; the lists are shared, not copied.
  NodeSnapshot withQuality(std::optional<NetworkQuality> quality) const;

  // trafficUsed / trafficLimit clamped to 0..1; none without both or with a limit not above 0.
  std::optional<double> trafficRatio() const;
  NodeHealth health() const;
  // Two regional-indicator characters for a two-letter location code; none for "LO", "OT" and others.
  std::optional<QString> flagEmoji() const;
  // daysUntilExpiry, else the days until expiresAt (counted anew at each call), else 999.
  int sortDaysUntilExpiry() const;
  int sortDaysUntilExpiry(qint64 nowMs) const;

  // Days from now until a date: the difference in whole hours (truncated toward zero), divided by 24
  // and rounded up. 23.5 hours ahead is 1 day; 25.5 hours past is -1.
  static qint64 daysUntil(qint64 dateMs, qint64 nowMs);

 private:
  struct Data : Fields {
    std::optional<qint64> expiresMs;
  };
  std::shared_ptr<const Data> d;
};
