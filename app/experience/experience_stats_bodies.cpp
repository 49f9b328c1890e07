// The statistics and history bodies of the simulated panel, built from the sample fleet.
#include "experience/experience_data.h"

#include "core/json_text.h"

#include <QTime>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

// Bytes in a tebibyte (2^40); traffic() takes four of these as the limit of a node that has none.
constexpr double kTiB = 1099511627776.0;
// Eight hours in seconds: added to a UTC time to read the UTC+8 wall clock, and subtracted again
// to turn a UTC+8 wall midnight back into epoch seconds.
constexpr qint64 kUtc8Offset = 28800;

json::string_view text(std::string_view s) { return {s.data(), s.size()}; }

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1500 / 1000 truncates to -1, the remainder is -500, and the result is -2.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Flooring keeps moments before the epoch right: 0.5 s before it gives -1, not 0.
qint64 wholeSeconds(const QDateTime& t) { return floorDiv(t.toMSecsSinceEpoch(), 1000); }

// Halves away from zero, still a double.
double whole(double v) { return std::round(v); }
// Scales, rounds and scales back: 3.14159 becomes 314.159, then 314, then 3.14.
double twoDecimals(double v) { return std::round(v * 100) / 100; }
double keepWithin(double v, double low, double high) { return std::min(std::max(v, low), high); }

json::value orNull(std::optional<qint64> v) { return v ? json::value(*v) : json::value(nullptr); }

// The last step boundary at or before `nowSec`.
qint64 stepEnd(double nowSec, qint64 step) { return qint64(std::floor(nowSec / double(step))) * step; }

// The daily sine every history shares with the live view.
double dailySine(qint64 t, const ExperienceNode& node) {
  constexpr double pi = std::numbers::pi;
  // One full turn per 86400 s, shifted by a phase taken from the node id, so nodes peak at
  // different hours while the same node and t always give the same value.
  return std::sin(double(t) / 86400 * pi * 2 + ExperienceData::unit(node.idText() + QLatin1String("-phase")) * pi * 2);
}

json::object inOut(double in, double out) {
  json::object o;
  o["in"] = in;
  o["out"] = out;
  return o;
}

// latencyFactor scales a node's base latency for this target; the slug forms the "target_<slug>"
// ids that monitorTargets lists and monitorData filters on.
struct ProbeTarget {
  std::string_view slug;
  std::string_view name;
  std::string_view regionName;
  double latencyFactor;
};
constexpr ProbeTarget kTargets[] = {
    {"sh-ct", "上海电信", "华东", 1.0},
    {"gz-cu", "广州联通", "华南", 1.22},
    {"bj-cm", "北京移动", "华北", 1.55},
};

// A range spans step × points seconds, ending at the last step boundary.
struct HistoryRange {
  std::string_view name;
  qint64 step;  // seconds
  int points;
};
// Spans: 60×60 s, 300×72 s, 300×288 = 86400 s, 3600×168 = 7 days, 86400×30 = 30 days.
constexpr HistoryRange kMonitorRanges[] = {
    {"1h", 60, 60}, {"6h", 300, 72}, {"24h", 300, 288}, {"7d", 3600, 168}, {"30d", 86400, 30}};
// Spans: 15×40 = 600 s, 15×240 = 3600 s, 300×288 = 86400 s, 1800×336 = 7 days, 7200×360 = 30 days.
constexpr HistoryRange kBandwidthRanges[] = {
    {"10min", 15, 40}, {"1h", 15, 240}, {"24h", 300, 288}, {"7d", 1800, 336}, {"30d", 7200, 360}};

// An unknown range takes the "24h" pair.
template <size_t N>
const HistoryRange& rangeOf(const HistoryRange (&table)[N], const QString& name) {
  // Both tables hold a "24h" entry, so an unmatched name finishes the loop with fallback set; a
  // name found earlier returns before that.
  const HistoryRange* fallback = nullptr;
  for (const HistoryRange& range : table) {
    if (name == QLatin1StringView(range.name.data(), qsizetype(range.name.size()))) return range;
    if (range.name == "24h") fallback = &range;
  }
  return *fallback;
}

// A core's share of the CPU, held within [0, 1]; a value cut to a bound is written as the integer.
json::value coreShare(double v) {
  // The bounds are written as the integers 0 and 1 rather than as doubles.
  if (v < 0) return json::value(0);
  if (v > 1) return json::value(1);
  return json::value(v);
}

json::object onlineStat(const ExperienceNode& node, const ExperienceLive& L, qint64 nowS) {
  json::object cpu;
  // The live CPU percent becomes a fraction: 50 gives 0.5.
  cpu["multi"] = L.cpu / 100;
  json::array single;
  for (int i = 0; i < node.cores; ++i) {
    const double factor = ExperienceData::unit(node.idText() + QLatin1String("-core-") + QString::number(i));
    // Each core gets 0.8 to 1.2 times the overall share, as the per-core factor runs from 0 to 1;
    // the factor depends only on the id and the core index, so a core keeps its place relative to
    // the others.
    single.push_back(coreShare((factor * 0.4 + 0.8) * (L.cpu / 100)));
  }
  cpu["single"] = std::move(single);
  cpu["model"] = text(node.cpuModel);
  cpu["cores"] = node.cores;

  // Derives used bytes from a percent: total 8e9 at 25 gives used 2e9 and available 6e9. A zero
  // total gives zeros throughout.
  const auto amount = [](double total, double percent) {
    const double used = total * percent / 100;
    json::object o;
    o["used"] = used;
    o["total"] = total;
    o["usedPercent"] = percent;
    o["available"] = total - used;
    return o;
  };
  json::object mem;
  mem["virtual"] = amount(node.memTotal, L.mem);
  // A node without swap reports 0 percent of its swap total.
  mem["swap"] = amount(node.swapTotal, L.swap.value_or(0));

  json::object eth0;
  eth0["delta"] = inOut(L.netIn, L.netOut);
  eth0["total"] = inOut(L.totalIn, L.totalOut);
  json::object docker0;
  // docker0 is a small fixed fraction of eth0; the top-level delta and total repeat eth0 alone,
  // not a sum over both devices.
  docker0["delta"] = inOut(L.netIn * 0.05, L.netOut * 0.04);
  docker0["total"] = inOut(L.totalIn * 0.08, L.totalOut * 0.05);
  json::object devices;
  devices["eth0"] = std::move(eth0);
  devices["docker0"] = std::move(docker0);
  json::object net;
  net["delta"] = inOut(L.netIn, L.netOut);
  net["total"] = inOut(L.totalIn, L.totalOut);
  net["devices"] = std::move(devices);
  net["deviceSelection"] = json::object{{"selected", "eth0"}};

  const qint64 uptime = std::llround(L.uptime);
  json::object host;
  host["hostname"] = text(node.hostname);
  host["uptime"] = uptime;
  // Boot time is derived from the rounded uptime, so uptime plus bootTime always equals nowS.
  host["bootTime"] = nowS - uptime;
  host["os"] = "linux";
  host["platform"] = text(node.platform);
  host["platformVersion"] = text(node.platformVersion);
  host["kernelArch"] = text(node.kernelArch);

  // The first disk stands for the system disk, so node.disks must not be empty.
  const ExperienceDisk& system = node.disks.front();
  json::object disk;
  disk["total"] = system.total;
  disk["used"] = system.used;
  disk["free"] = system.total - system.used;

  json::array disksDisplay;
  double total = 0;
  double used = 0;
  for (const ExperienceDisk& d : node.disks) {
    json::object o;
    o["device"] = text(d.device);
    o["mount"] = text(d.mount);
    o["fstype"] = text(d.fstype);
    o["total"] = d.total;
    o["used"] = d.used;
    o["free"] = d.total - d.used;
    o["percent"] = d.used / d.total * 100;
    disksDisplay.push_back(std::move(o));
    total += d.total;
    used += d.used;
  }
  // The summary adds every disk, so its percent is weighted by size rather than averaged per disk.
  json::object summary;
  summary["total"] = total;
  summary["used"] = used;
  summary["free"] = total - used;
  summary["usedPercent"] = used / total * 100;
  summary["source"] = "aggregate_disks";

  // The three load averages at two decimals; the first is also the reported value.
  const QString detail = QStringLiteral("Load Avg: %1, %2, %3")
                             .arg(QString::number(node.load[0], 'f', 2), QString::number(node.load[1], 'f', 2),
                                  QString::number(node.load[2], 'f', 2));
  json::object load;
  load["state"] = "supported";
  load["label"] = "load1";
  load["value"] = node.load[0];
  load["detail"] = detail.toStdString();

  json::object stat;
  stat["cpu"] = std::move(cpu);
  stat["mem"] = std::move(mem);
  stat["net"] = std::move(net);
  stat["host"] = std::move(host);
  stat["hostname"] = text(node.hostname);
  stat["disk"] = std::move(disk);
  stat["disksDisplay"] = std::move(disksDisplay);
  stat["diskSummary"] = std::move(summary);
  stat["diagnostics"] = json::object{{"load_status", json::object{{"cpu", std::move(load)}}}};
  return stat;
}

// An offline node reports nulls in the same places the online body fills, plus offline: true and
// an empty disk list.
json::object offlineStat() {
  json::object virt;
  virt["used"] = nullptr;
  virt["total"] = nullptr;
  virt["usedPercent"] = nullptr;
  virt["available"] = nullptr;
  json::object nulls;
  nulls["in"] = nullptr;
  nulls["out"] = nullptr;
  json::object net;
  net["delta"] = nulls;
  net["total"] = nulls;
  json::object stat;
  stat["cpu"] = json::object{{"multi", nullptr}};
  stat["mem"] = json::object{{"virtual", std::move(virt)}};
  stat["net"] = std::move(net);
  stat["offline"] = true;
  stat["disksDisplay"] = json::array();
  stat["diskSummary"] = nullptr;
  return stat;
}

}  // namespace

json::object ExperienceData::allNodeStatus() const {
  // One moment is taken for the whole fleet, so every node in the body is sampled at the same
  // time.
  const QDateTime at = now();
  json::object data;
  json::array order;
  for (const ExperienceNode& node : experienceFleet()) {
    data[text(node.id)] = nodeJson(node, at);
    order.push_back(text(node.id));
  }
  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  // order keeps the fleet's order as a list next to the id-keyed map; timestamp here is in
  // seconds, while statsFrame uses milliseconds.
  body["order"] = std::move(order);
  body["timestamp"] = wholeSeconds(at);
  return body;
}

json::object ExperienceData::statsFrame() const {
  const QDateTime at = now();
  json::object data;
  for (const ExperienceNode& node : experienceFleet()) data[text(node.id)] = nodeJson(node, at);
  json::object frame;
  frame["type"] = "stats";
  frame["timestamp"] = at.toMSecsSinceEpoch();
  frame["pushIntervalMs"] = 2000;
  frame["data"] = std::move(data);
  frame["totalServers"] = qint64(experienceFleet().size());
  return frame;
}

json::object ExperienceData::nodeJson(const ExperienceNode& node, const QDateTime& at) const {
  // The live values and nowS come from the same `at`, so trafficStatsAt below sees the same moment
  // as traffic_used.
  const ExperienceLive L = live(node, at);
  const qint64 nowS = wholeSeconds(at);

  json::object o;
  o["name"] = text(node.name);
  // status stays 1 even for an offline node; offline shows in last_online and in the stat body.
  o["status"] = 1;
  o["top"] = node.top;
  o["expire_time"] = orNull(expireTime(node));
  o["days_until_expiry"] = node.daysUntilExpiry ? json::value(*node.daysUntilExpiry) : json::value(nullptr);
  // The day count followed by the " 天" suffix, or null with no expiry.
  o["expire"] =
      node.daysUntilExpiry ? json::value(std::to_string(*node.daysUntilExpiry) + " 天") : json::value(nullptr);
  o["group_id"] = text(node.groupId);
  o["group_ids"] = json::array{text(node.groupId)};
  o["group_name"] = text(node.groupName);
  json::object group;
  group["id"] = text(node.groupId);
  group["name"] = text(node.groupName);
  o["groups"] = json::array{std::move(group)};
  o["protocolBadge"] = text(node.protocolBadge);
  // An online node was last online now; an offline one at m_offlineSince.
  o["last_online"] = node.online ? nowS : wholeSeconds(m_offlineSince);
  o["sampleIntervalMs"] = 2000;
  o["sampleUpdatedAt"] = at.toMSecsSinceEpoch();
  o["traffic_limit"] = node.trafficLimit;
  o["traffic_used"] = L.trafficUsed;
  o["traffic_stats"] = trafficStatsAt(node, L.trafficUsed, at);

  json::object location;
  location["code"] = text(node.countryCode);
  location["name_zh"] = text(node.countryNameZh);
  location["country_name"] = text(node.countryNameZh);
  json::array tags;
  for (size_t i = 0; i < node.tags.size(); ++i) {
    json::object tag;
    // Tag ids are "tag_<node id>_<index>", so they are unique within a node and stable between
    // calls.
    tag["id"] = "tag_" + std::string(node.id) + "_" + std::to_string(i);
    tag["name"] = text(node.tags[i]);
    tag["color"] = "#6b7280";
    tags.push_back(std::move(tag));
  }
  json::object data;
  data["location"] = std::move(location);
  data["tags"] = std::move(tags);
  o["data"] = std::move(data);
  o["stat"] = node.online ? onlineStat(node, L, nowS) : offlineStat();
  return o;
}

json::object ExperienceData::trafficStats(const ExperienceNode& node, double used) const {
  return trafficStatsAt(node, used, now());
}

json::object ExperienceData::trafficStatsAt(const ExperienceNode& node, double used, const QDateTime& at) const {
  // The month as a wall clock at UTC+8 shows it, whatever the machine's zone.
  const QDate wall = at.toUTC().addSecs(kUtc8Offset).date();
  const QDate first(wall.year(), wall.month(), 1);
  // Reading the UTC+8 wall midnight as UTC and subtracting eight hours gives its epoch second; end
  // uses the first of the next month, so the reset is that same instant.
  const qint64 start = QDateTime(first, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - kUtc8Offset;
  const qint64 end = QDateTime(first.addMonths(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - kUtc8Offset;
  const double limit = node.trafficLimit;

  json::object o;
  o["limit"] = limit;
  o["direction"] = "both";
  o["reset_day"] = 1;
  o["period_type"] = "monthly";
  o["period_label"] = "每月 1 日 00:00 · UTC+8";
  o["period_start"] = start;
  o["period_end"] = end;
  o["next_reset"] = end;
  o["used"] = used;
  // A limit of zero or less counts as unlimited: ratio 0, remaining null, unlimited true.
  o["ratio"] = limit > 0 ? json::value(used / limit * 100) : json::value(0);
  if (limit > 0) {
    // Usage over the limit shows zero remaining rather than a negative amount.
    o["remaining"] = limit - used < 0 ? json::value(0) : json::value(limit - used);
  } else {
    o["remaining"] = nullptr;
  }
  o["unlimited"] = !(limit > 0);
  o["status"] = "normal";
  o["monthlyUsed"] = used;
  return o;
}

json::array ExperienceData::monitorTargets() const {
  json::array list;
  for (const ProbeTarget& target : kTargets) {
    json::object o;
    o["id"] = "target_" + std::string(target.slug);
    o["region_id"] = "region_" + std::string(target.slug);
    o["name"] = text(target.name);
    o["description"] = "";
    o["mode"] = "all";
    o["node_id"] = nullptr;
    o["test_type"] = "tcping";
    o["region_name"] = text(target.regionName);
    // 7776000 s is ninety days before the moment held in m_startedAt.
    o["created_at"] = wholeSeconds(m_startedAt) - 7776000;
    list.push_back(std::move(o));
  }
  return list;
}

json::object ExperienceData::monitorData(const ExperienceNode& node, const QString& timeRange,
                                         const std::optional<QString>& targetId) const {
  const HistoryRange& range = rangeOf(kMonitorRanges, timeRange);
  const qint64 end = stepEnd(nowSec(), range.step);
  const qint64 offlineMs = m_offlineSince.toMSecsSinceEpoch();
  const QString id = node.idText();
  // An offline node uses 120 ms as its base; any base is at least 20 ms.
  const double base = std::max(20.0, node.online ? node.latencyMs : 120.0);
  const double spread = timeRange == QLatin1String("30d") ? 0.3 : 0.18;

  struct Point {
    qint64 t;
    json::object body;
  };
  std::vector<Point> points;
  double latencySum = 0;
  double successSum = 0;
  for (const ProbeTarget& target : kTargets) {
    const QString targetKey = QStringLiteral("target_") + JsonText::toQString(target.slug);
    // An absent or empty target id keeps all three targets; any other id keeps only the matching
    // one, and an unknown id keeps none.
    if (targetId && !targetId->isEmpty() && *targetId != targetKey) continue;
    // Points run oldest first: n = points−1 gives end − (points−1)·step, and n = 0 gives end.
    for (qint64 n = range.points - 1; n >= 0; --n) {
      const qint64 t = end - n * range.step;
      // For an offline node, points after the offline moment are dropped; t is in seconds, so it
      // is scaled to compare with milliseconds.
      if (!node.online && t * 1000 > offlineMs) continue;
      // The key holds node, target and time, so each point's noise is the same on every call.
      const QString key = id + QLatin1String("-q-") + targetKey + QLatin1Char('-') + QString::number(t);
      const double s = dailySine(t, node);
      // Example: base 40 ms, factor 1.22, sine 0 and noise 0.5 give 48.8, so avg 49, min
      // whole(40.18) = 40 and max whole(63.7) = 64. The sine moves it by up to 8 percent, the
      // noise by up to the spread.
      const double h =
          std::max(0.0, base * target.latencyFactor * (s * 0.08 + 1) * ((unit(key) - 0.5) * spread * 2 + 1));
      const double avg = whole(h);
      const double lost = loss(node, key);
      json::object p;
      p["created_at"] = t;
      p["avg_time"] = avg;
      p["min_time"] = whole(avg * 0.82);
      p["max_time"] = whole(avg * 1.3);
      p["success_rate"] = (100 - lost) / 100;
      p["packet_loss"] = lost;
      p["sid"] = text(node.id);
      p["target_id"] = targetKey.toStdString();
      p["target_name"] = text(target.name);
      latencySum += avg;
      successSum += (100 - lost) / 100;
      points.push_back({t, std::move(p)});
    }
  }
  // Points are built target by target; the stable sort interleaves them by time and keeps target
  // order among equal times.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.t < b.t; });

  json::array data;
  data.reserve(points.size());
  for (Point& p : points) data.push_back(std::move(p.body));
  const auto count = qint64(points.size());
  json::object stats;
  stats["total"] = count;
  // With no points left (unknown target, or an offline node whose points all fall after its
  // offline moment) both averages are null.
  stats["avg_latency"] = count ? json::value(std::llround(latencySum / double(count))) : json::value(nullptr);
  stats["avg_success_rate"] = count ? json::value(successSum / double(count)) : json::value(nullptr);
  json::object metadata;
  metadata["time_range"] = timeRange.toStdString();
  metadata["actualDataPoints"] = count;

  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  body["stats"] = std::move(stats);
  body["metadata"] = std::move(metadata);
  return body;
}

json::object ExperienceData::bandwidthHistory(const ExperienceNode& node, const QString& rangeName) const {
  const HistoryRange& range = rangeOf(kBandwidthRanges, rangeName);
  const qint64 end = stepEnd(nowSec(), range.step);
  const qint64 offlineMs = m_offlineSince.toMSecsSinceEpoch();
  const QString id = node.idText();
  // History follows the constant base values; an offline node falls back to these.
  const double cpuBase = node.online ? node.cpu : 18;
  const double memBase = node.online ? node.mem : 36;
  const double inBase = node.online ? node.netIn : 600000;
  const double outBase = node.online ? node.netOut : 300000;
  // Swap keeps the node's own value even when offline; a node without swap reports 0.
  const double swapBase = node.swap.value_or(0);

  json::array timestamps, cpu, mem, swap, ibw, obw;
  for (qint64 n = range.points - 1; n >= 0; --n) {
    const qint64 t = end - n * range.step;
    if (!node.online && t * 1000 > offlineMs) continue;
    const double s = dailySine(t, node);
    const QString key = id + QLatin1String("-p-") + QString::number(t);
    // Each metric adds its own suffix to the per-moment key, so the five noises differ but repeat
    // on each call.
    const auto noise = [&key](const char* suffix) { return unit(key + QLatin1String(suffix)); };
    timestamps.push_back(t * 1000);
    // CPU is held in [0.5, 100], memory in [1, 100] and swap in [0, 100], then cut to two
    // decimals.
    cpu.push_back(twoDecimals(keepWithin(cpuBase * (s * 0.22 + 1 + (noise("-c") - 0.5) * 0.3), 0.5, 100)));
    mem.push_back(twoDecimals(keepWithin(memBase * (s * 0.04 + 1 + (noise("-m") - 0.5) * 0.04), 1, 100)));
    swap.push_back(twoDecimals(keepWithin(swapBase * ((noise("-s") - 0.5) * 0.1 + 1), 0, 100)));
    // Bandwidth never drops below 1024 bytes per second.
    ibw.push_back(whole(std::max(1024.0, inBase * ((noise("-i") - 0.5) * 0.7 + (s * 0.5 + 1)))));
    obw.push_back(whole(std::max(1024.0, outBase * (s * 0.5 + 1 + (noise("-o") - 0.5) * 0.7))));
  }
  json::object data;
  data["timestamps"] = std::move(timestamps);
  data["cpu"] = std::move(cpu);
  data["mem"] = std::move(mem);
  data["swap"] = std::move(swap);
  data["ibw"] = std::move(ibw);
  data["obw"] = std::move(obw);
  json::object body;
  body["status"] = 1;
  body["data"] = std::move(data);
  return body;
}

json::object ExperienceData::traffic(const ExperienceNode& node) const {
  const QDateTime at = now().toLocalTime();
  // A node without a limit is treated as if it had 4 TiB.
  const double limit = node.trafficLimit > 0 ? node.trafficLimit : 4 * kTiB;
  // Example: with 4 TiB, 4398046511104 / 31 / 24 × 0.6 is about 3.55e9 bytes an hour; small limits
  // are raised to 16 MiB.
  const double base = std::max(limit / 31 / 24 * 0.6, 16777216.0);  // one hour's traffic
  const QString id = node.idText();

  double todayUsed = 0;
  // Splits a volume 72 to 28 between in and out, each spread by 0.55 around its share; moments
  // after an offline node went down give [0, 0].
  const auto pair = [&](const QString& key, double volume, const QDateTime& a) {
    json::array p;
    if (!node.online && a > m_offlineSince) {
      p.push_back(0.0);
      p.push_back(0.0);
      return p;
    }
    p.push_back(whole(nearValue(key + QLatin1String("-in"), 0.72 * volume, 0.55)));
    p.push_back(whole(nearValue(key + QLatin1String("-out"), volume * 0.28, 0.55)));
    return p;
  };
  const auto keyOf = [&id](const char* kind, const QDateTime& a) {
    return id + QLatin1String(kind) + QString::number(a.toMSecsSinceEpoch());
  };

  // Hours are counted back in absolute time from the start of the current local hour.
  const QTime clock = at.time();
  // The start of the current local hour, from which the 24 hourly pairs run back.
  const QDateTime hourStart(at.date(), QTime(clock.hour(), 0));
  json::array hs;
  for (int i = 23; i >= 0; --i) {
    const QDateTime a = hourStart.addSecs(-3600 * qint64(i));
    json::array p = pair(keyOf("-h-", a), base, a);
    // Only hours since local midnight count toward today: at 05:xx, i runs 5 down to 0, which adds
    // the pairs for 00:00 to 05:00.
    if (i <= clock.hour()) todayUsed += p[0].as_double() + p[1].as_double();
    hs.push_back(std::move(p));
  }
  json::array ds;
  // Thirty-one local days, today last.
  for (int i = 30; i >= 0; --i) {
    const QDateTime a(at.date().addDays(-i), QTime(0, 0));
    ds.push_back(pair(keyOf("-d-", a), base * 24, a));
  }
  const QDate monthStart(at.date().year(), at.date().month(), 1);
  json::array ms;
  // Twelve months, the current one last.
  for (int i = 11; i >= 0; --i) {
    const QDateTime a(monthStart.addMonths(-i), QTime(0, 0));
    ms.push_back(pair(keyOf("-m-", a), base * 24 * 30, a));
  }

  // Converting to local time keeps the instant, so the period matches the one nodeJson reports at
  // the same moment.
  const json::object period = trafficStatsAt(node, live(node, at).trafficUsed, at);
  json::object history;
  // history takes copies first, because the same arrays are moved into data just after.
  history["hs"] = hs;
  history["ds"] = ds;
  history["ms"] = ms;
  json::object data;
  data["hs"] = std::move(hs);
  data["ds"] = std::move(ds);
  data["ms"] = std::move(ms);
  data["period"] = period;
  data["monthly"] = period;
  data["today"] = json::object{{"used", todayUsed}};
  data["history"] = std::move(history);
  json::object body;
  body["data"] = std::move(data);
  return body;
}

json::object ExperienceData::batchNetworkData(const QStringList& ids) const {
  constexpr double kVariation[] = {-0.18, -0.08, 0.04, 0.12, -0.03, 0.2};
  // Points end at the last whole hour and step back one hour each.
  const qint64 hourEnd = stepEnd(nowSec(), 3600);
  json::object data;
  for (const QString& id : ids) {
    const ExperienceNode* node = experienceNode(id);
    // Unknown and offline ids get no entry at all.
    if (!node || !node->online) continue;
    // A node with at least 1 percent loss centres its past loss on 80 percent of that; others
    // centre on 0.15.
    const double x = node->lossPercent >= 1 ? node->lossPercent * 0.8 : 0.15;
    json::array points;
    for (int a = 0; a < 24; ++a) {
      // Skips a = 7 and a = 18, leaving 22 points.
      if (a % 11 == 7) continue;  // two hours without samples
      // The newest point repeats the node's current latency and loss exactly, so the series ends
      // on the live values.
      const bool latest = a == 23;
      const double avg =
          latest ? whole(node->latencyMs) : whole(std::max(4.0, node->latencyMs * (1 + kVariation[a % 6])));
      // Past points swing by up to 0.35 around the centre along a sine over the hour index, never
      // below zero.
      const double lost = latest ? node->lossPercent : twoDecimals(std::max(0.0, x + std::sin(a / 3.0) * 0.35));
      json::object p;
      p["created_at"] = hourEnd - qint64(23 - a) * 3600;
      p["avg_time"] = avg;
      p["success_rate"] = (100 - lost) / 100;
      p["packet_loss"] = lost;
      p["target_id"] = "_aggregated_";
      p["sid"] = id.toStdString();
      points.push_back(std::move(p));
    }
    // A repeated id lands on its first entry again.
    data[id.toStdString()] = std::move(points);
  }
  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  // The summary is always sent as an empty object.
  body["summary"] = json::object();
  return body;
}
