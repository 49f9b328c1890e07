/*
 * Implements NodeSnapshot's shared immutable block and the values derived from its fields. The
 * constructors and withQuality fill a fresh Data block completely and only then store it in d, so
 * existing copies never see a change. The expiry instant is cached as epoch milliseconds once at
 * construction. Health, traffic ratio, flag and sort days are recomputed from the fields at each
 * call.
 */
#include "nodes/node_snapshot.h"

#include <algorithm>
#include <cmath>

QString nodeHealthText(NodeHealth health) {
  switch (health) {
    case NodeHealth::healthy: return QStringLiteral("NodeHealth.healthy");
    case NodeHealth::warning: return QStringLiteral("NodeHealth.warning");
    case NodeHealth::alert: return QStringLiteral("NodeHealth.alert");
    case NodeHealth::offline: break;
  }
  return QStringLiteral("NodeHealth.offline");
}

NodeSnapshot::NodeSnapshot() {
  // Every default snapshot shares this one static empty block, so default construction allocates
  // nothing after the first.
  static const std::shared_ptr<const Data> empty = std::make_shared<const Data>();
  d = empty;
}

NodeSnapshot::NodeSnapshot(Fields fields) {
  // Moved once, straight into the shared block.
  auto data = std::make_shared<Data>();
  // Assigns through the Fields base, leaving expiresMs to be derived from the moved-in expiresAt
  // on the next line.
  static_cast<Fields&>(*data) = std::move(fields);
  if (data->expiresAt) data->expiresMs = data->expiresAt->toMSecsSinceEpoch();
  d = std::move(data);
}

std::optional<QDateTime> NodeSnapshot::expiresAt() const {
  if (!d->expiresMs) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*d->expiresMs);
}

std::optional<qint64> NodeSnapshot::expiresAtMs() const { return d->expiresMs; }

NodeSnapshot NodeSnapshot::withQuality(std::optional<NetworkQuality> quality) const {
  NodeSnapshot copy;
  auto data = std::make_shared<Data>(*d);
  data->quality = std::move(quality);
  copy.d = std::move(data);
  return copy;
}

std::optional<double> NodeSnapshot::trafficRatio() const {
  // !(limit > 0) also rejects a NaN limit. Worked: used 95, limit 100 gives 0.95; used 150 gives 1
  // after the clamp.
  if (!d->trafficUsed || !d->trafficLimit || !(*d->trafficLimit > 0)) return std::nullopt;
  return std::clamp(*d->trafficUsed / *d->trafficLimit, 0.0, 1.0);
}

NodeHealth NodeSnapshot::health() const {
  if (!d->online) return NodeHealth::offline;
  const double ratio = trafficRatio().value_or(0.0);
  // Alert is checked before warning, so the worse state wins. Worked: cpu 75, memory 50, ratio
  // 0.85 gives warning; memory 80 alone also gives warning; cpu 90 gives alert.
  if (d->cpuPercent >= 90 || d->memoryPercent >= 90 || ratio >= 0.9) return NodeHealth::alert;
  if (d->cpuPercent >= 70 || d->memoryPercent >= 80 || ratio >= 0.8) return NodeHealth::warning;
  return NodeHealth::healthy;
}

std::optional<QString> NodeSnapshot::flagEmoji() const {
  if (!d->locationCode) return std::nullopt;
  const QString code = d->locationCode->toUpper();
  if (code.size() != 2 || code == u"LO" || code == u"OT") return std::nullopt;
  char32_t indicators[2];
  for (int i = 0; i < 2; ++i) {
    const char16_t c = code[i].unicode();
    if (c < u'A' || c > u'Z') return std::nullopt;
    indicators[i] = char32_t(c) + 127397;  // 'A' becomes U+1F1E6, the regional indicator A
  }
  return QString::fromUcs4(indicators, 2);
}

int NodeSnapshot::sortDaysUntilExpiry() const { return sortDaysUntilExpiry(QDateTime::currentMSecsSinceEpoch()); }

int NodeSnapshot::sortDaysUntilExpiry(qint64 nowMs) const {
  if (d->daysUntilExpiry) return *d->daysUntilExpiry;
  // Clamped into int so a far-off expiry cannot overflow the returned count.
  if (d->expiresMs) return int(std::clamp<qint64>(daysUntil(*d->expiresMs, nowMs), INT_MIN, INT_MAX));
  return 999;  // no expiry sorts as the farthest
}

qint64 NodeSnapshot::daysUntil(qint64 dateMs, qint64 nowMs) {
  // Worked: 47.9 hours ahead truncates to 47, 47/24 = 1.96, rounded up to 2; anything under one
  // hour either way gives 0 hours and 0 days.
  const qint64 hours = (dateMs - nowMs) / 3'600'000;  // truncates toward zero
  return qint64(std::ceil(double(hours) / 24.0));
}
