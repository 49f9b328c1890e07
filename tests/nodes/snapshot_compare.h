/*
 * Comparison helpers that turn a failed snapshot equality into a readable list.
 * snapshotDifferences checks the NodeSnapshot accessors listed below one by one and returns the
 * names of those that differ. frameDifferences applies it position by position to two decoded
 * frames, after first checking that both frames exist and hold the same number of nodes.
 */
#pragma once

#include "nodes/node_snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The fields in which two snapshots differ, by name (empty when they are equal); doubles compare
// exactly.
inline QStringList snapshotDifferences(const NodeSnapshot& a, const NodeSnapshot& b) {
  QStringList out;
  // A name is appended only on inequality, so the output follows the order of the checks below.
  const auto check = [&](const char* name, bool same) {
    if (!same) out.append(QString::fromLatin1(name));
  };
  check("sid", a.sid() == b.sid());
  check("name", a.name() == b.name());
  check("group", a.group() == b.group());
  check("locationCode", a.locationCode() == b.locationCode());
  check("tags", a.tags() == b.tags());
  check("hostname", a.hostname() == b.hostname());
  check("platform", a.platform() == b.platform());
  check("online", a.online() == b.online());
  // Plain == on doubles: values that differ only in the last bit are reported as different.
  check("cpuPercent", a.cpuPercent() == b.cpuPercent());
  check("cpuCores", a.cpuCores() == b.cpuCores());
  check("cpuModel", a.cpuModel() == b.cpuModel());
  check("loadAverage", a.loadAverage() == b.loadAverage());
  check("memoryPercent", a.memoryPercent() == b.memoryPercent());
  check("memoryUsed", a.memoryUsed() == b.memoryUsed());
  check("memoryTotal", a.memoryTotal() == b.memoryTotal());
  check("swapPercent", a.swapPercent() == b.swapPercent());
  check("netInRate", a.netInRate() == b.netInRate());
  check("netOutRate", a.netOutRate() == b.netOutRate());
  check("netInTotal", a.netInTotal() == b.netInTotal());
  check("netOutTotal", a.netOutTotal() == b.netOutTotal());
  check("diskUsed", a.diskUsed() == b.diskUsed());
  check("diskTotal", a.diskTotal() == b.diskTotal());
  check("partitions", a.partitions() == b.partitions());
  check("devices", a.devices() == b.devices());
  check("trafficUsed", a.trafficUsed() == b.trafficUsed());
  check("trafficLimit", a.trafficLimit() == b.trafficLimit());
  check("quality", a.quality() == b.quality());
  check("uptimeSeconds", a.uptimeSeconds() == b.uptimeSeconds());
  // Compared through expiresAtMs, but reported under the name expiresAt.
  check("expiresAt", a.expiresAtMs() == b.expiresAtMs());
  check("top", a.top() == b.top());
  check("daysUntilExpiry", a.daysUntilExpiry() == b.daysUntilExpiry());
  return out;
}

// The same for two decoded frames: none on one side only, a different count, or the differing
// fields of each node ("2 name,tags"); empty when they agree.
inline QString frameDifferences(const std::optional<QList<NodeSnapshot>>& a,
                                const std::optional<QList<NodeSnapshot>>& b) {
  // Two absent frames agree and give an empty result. Exactly one absent gives "none on one side".
  if (!a || !b) return a.has_value() == b.has_value() ? QString() : QStringLiteral("none on one side");
  // With 3 and 4 nodes the result is "3 nodes against 4", and no fields are compared.
  if (a->size() != b->size()) return QStringLiteral("%1 nodes against %2").arg(a->size()).arg(b->size());
  QStringList out;
  // Nodes are paired by index, not by sid, so a reordered frame shows differences. Node 2
  // differing in name and tags gives "2 name,tags", and entries are joined with "; ".
  for (qsizetype i = 0; i < a->size(); ++i) {
    const QStringList fields = snapshotDifferences((*a)[i], (*b)[i]);
    if (!fields.isEmpty()) out.append(QString::number(i) + u' ' + fields.join(u','));
  }
  return out.join(u"; ");
}
