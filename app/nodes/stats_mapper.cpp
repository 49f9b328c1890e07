#include "nodes/stats_mapper.h"

#include "core/json_read.h"


#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>

namespace {

using Value = boost::json::value;
using Object = boost::json::object;
using R = JsonRead;

double clampPercent(double v) { return std::clamp(v, 0.0, 100.0); }

template <typename T>
std::optional<T> orElse(std::optional<T> first, std::optional<T> second) {
  return first ? first : second;
}

bool isString(const Value* v, std::string_view s) { return v && v->is_string() && v->get_string() == s; }

// The version texts that already name the system, so the platform name adds nothing.
constexpr std::array<std::u16string_view, 20> kSystemWords = {
    u"ubuntu", u"debian", u"centos", u"fedora", u"redhat", u"rhel",   u"suse",   u"opensuse", u"arch",    u"alpine",
    u"rocky",  u"alma",   u"mint",   u"windows", u"darwin", u"macos", u"android", u"docker",  u"freebsd", u"openbsd"};

constexpr std::array<std::string_view, 9> kVirtualPrefixes = {"lo",  "docker", "veth",      "br-", "tun",
                                                               "tap", "wg",     "tailscale", "utun"};

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool isVirtualInterface(std::string_view name) {
  if (isAscii(name)) {
    for (std::string_view prefix : kVirtualPrefixes) {
      if (name.size() < prefix.size()) continue;
      bool match = true;
      for (size_t i = 0; i < prefix.size() && match; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        match = c == prefix[i];
      }
      if (match) return true;
    }
    return false;
  }
  // Other scripts can still lower-case into these letters (the Kelvin sign becomes "k").
  const QString lower = R::text(name).toLower();
  return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(), [&](std::string_view prefix) {
    return lower.startsWith(QLatin1StringView(prefix.data(), qsizetype(prefix.size())));
  });
}

// The load averages of a diagnostics text, found as the search for  Load\s*Avg[:\s]*([0-9.,\s]+)
// (ignoring case) finds them: the captured text, or nothing without a match. Written out by hand:
// a regular expression per node costs more than the rest of the node's mapping.
bool isNumberChar(QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; }
bool isBlank(QChar c) { return c.isSpace(); }

bool matchesWord(QStringView s, qsizetype at, std::u16string_view lowerWord) {
  if (at + qsizetype(lowerWord.size()) > s.size()) return false;
  for (size_t i = 0; i < lowerWord.size(); ++i) {
    char16_t c = s[at + qsizetype(i)].unicode();
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (c != lowerWord[i]) return false;
  }
  return true;
}

std::optional<QStringView> loadAvgNumbers(QStringView s) {
  for (qsizetype start = 0; start < s.size(); ++start) {
    if (!matchesWord(s, start, u"load")) continue;
    qsizetype i = start + 4;
    while (i < s.size() && isBlank(s[i])) ++i;
    if (!matchesWord(s, i, u"avg")) continue;
    i += 3;
    bool blankSeen = false;
    while (i < s.size() && (s[i] == u':' || isBlank(s[i]))) blankSeen |= isBlank(s[i++]);
    if (i < s.size() && (isNumberChar(s[i]) || s[i] == u',')) {
      qsizetype end = i;
      while (end < s.size() && (isNumberChar(s[end]) || s[end] == u',' || isBlank(s[end]))) ++end;
      return s.mid(i, end - i);
    }
    // The pattern still matches by giving a blank back to the group, which then holds no number.
    if (blankSeen) return QStringView();
  }
  return std::nullopt;
}

std::optional<QString> firstStr(const Object& o, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto s = R::str(o, key)) return s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QList<NodeSnapshot>> StatsMapper::mapFrame(const Object& frame) {
  return mapFrame(frame, QDateTime::currentDateTimeUtc());
}

std::optional<QList<NodeSnapshot>> StatsMapper::mapFrame(const Object& frame, const QDateTime& now) {
  if (!isString(R::member(frame, "type"), "stats")) return std::nullopt;
  return mapNodes(R::member(frame, "data"), now.toMSecsSinceEpoch());
}

// The clock is read once per call, in UTC: local time costs microseconds per conversion.
QList<NodeSnapshot> StatsMapper::mapAllNodeStatus(const Object& body) {
  return mapAllNodeStatus(body, QDateTime::currentDateTimeUtc());
}

QList<NodeSnapshot> StatsMapper::mapAllNodeStatus(const Object& body, const QDateTime& now) {
  return mapNodes(R::member(body, "data"), now.toMSecsSinceEpoch());
}

NodeSnapshot StatsMapper::mapNode(const QString& sid, const Object& node) {
  return mapNodeAt(sid, node, QDateTime::currentMSecsSinceEpoch());
}

NodeSnapshot StatsMapper::mapNode(const QString& sid, const Object& node, const QDateTime& now) {
  return mapNodeAt(sid, node, now.toMSecsSinceEpoch());
}

QList<NodeSnapshot> StatsMapper::mapNodes(const Value* data, qint64 nowMs) {
  QList<NodeSnapshot> out;
  if (!data || !data->is_object()) return out;
  const Object& nodes = data->get_object();
  out.reserve(qsizetype(nodes.size()));
  for (const auto& member : nodes) {
    if (!member.value().is_object()) continue;
    out.append(mapNodeAt(R::text(member.key()), member.value().get_object(), nowMs));
  }
  return out;
}

NodeSnapshot StatsMapper::mapNodeAt(const QString& sid, const Object& node, qint64 nowMs) {
  const Object& stat = R::dict(node, "stat");
  const Object& host = R::dict(stat, "host");
  const Object& cpu = R::dict(stat, "cpu");
  const Object& mem = R::dict(stat, "mem");
  const Object& memory = R::dict(mem, "virtual");
  const Object& net = R::dict(stat, "net");
  const Object& netDelta = R::dict(net, "delta");
  const Object& netTotal = R::dict(net, "total");

  NodeSnapshot::Fields f;
  f.sid = sid;
  f.name = R::str(node, "name").value_or(sid);
  f.group = groupName(node);
  f.locationCode = locationCode(node);
  f.tags = tags(node);
  f.hostname = orElse(R::firstDisplay(host, {"hostname"}), R::firstDisplay(node, {"hostname"}));
  f.platform = platform(host);
  f.online = isOnline(node, stat);
  f.cpuPercent = clampPercent(R::num(cpu, "multi") * 100.0);
  f.cpuCores = cpuCores(cpu);
  f.cpuModel = R::firstDisplay(cpu, {"model"});
  f.loadAverage = loadAverage(stat);
  f.memoryUsed = R::num(memory, "used");
  f.memoryTotal = R::num(memory, "total");
  if (const auto usedPercent = R::optNum(memory, "usedPercent")) {
    f.memoryPercent = clampPercent(*usedPercent);
  } else if (f.memoryTotal > 0) {
    f.memoryPercent = clampPercent(f.memoryUsed / f.memoryTotal * 100.0);
  }
  f.swapPercent = swapPercent(R::dict(mem, "swap"));
  f.netInRate = R::num(netDelta, "in");
  f.netOutRate = R::num(netDelta, "out");
  f.netInTotal = R::num(netTotal, "in");
  f.netOutTotal = R::num(netTotal, "out");
  std::tie(f.diskUsed, f.diskTotal) = diskBytes(node, stat);
  f.partitions = partitions(stat);
  f.devices = devices(net);
  std::tie(f.trafficUsed, f.trafficLimit) = trafficBytes(node);
  f.uptimeSeconds = R::optNum(host, "uptime");
  const ExpiryFields e = expiry(node, nowMs);
  if (e.expiresAtMs) f.expiresAt = QDateTime::fromMSecsSinceEpoch(*e.expiresAtMs, Qt::UTC);
  f.daysUntilExpiry = e.daysUntilExpiry;
  f.top = R::integer(node, "top").value_or(0);
  return NodeSnapshot(std::move(f));
}

std::optional<QString> StatsMapper::groupName(const Object& node) {
  if (auto g = R::firstDisplay(node, {"group_name", "groupName"})) return g;
  if (auto g = R::firstDisplay(R::dict(node, "group"), {"name", "display_name", "displayName", "title", "label"}))
    return g;
  const Value* groups = R::member(node, "groups");
  if (groups && groups->is_array()) {
    for (const Value& g : groups->get_array()) {
      if (!g.is_object()) continue;
      if (auto name = R::firstDisplay(g.get_object(), {"name", "display_name", "displayName", "title", "label"}))
        return name;
    }
  }
  return std::nullopt;
}

std::optional<QString> StatsMapper::locationCode(const Object& node) {
  if (auto code = R::str(R::path(node, {"data", "location", "code"}))) return code;
  if (auto code = R::str(R::path(node, {"location", "code"}))) return code;
  return R::str(node, "location");
}

bool StatsMapper::isOnline(const Object& node, const Object& stat) {
  // The node's own member decides when it says anything at all.
  const bool off = orElse(R::flag(node, "offline"), R::flag(stat, "offline")).value_or(false);
  const double status = R::optNum(node, "status").value_or(1.0);
  return !off && status != 0;
}

int StatsMapper::cpuCores(const Object& cpu) {
  const Value* single = R::member(cpu, "single");
  if (single && single->is_array() && !single->get_array().empty())
    return int(std::min<size_t>(single->get_array().size(), INT_MAX));
  const auto cores = orElse(R::integer(cpu, "cores"), R::integer(cpu, "count"));
  if (cores && *cores > 0) return int(std::min<qint64>(*cores, INT_MAX));
  return 1;
}

std::optional<QString> StatsMapper::platform(const Object& host) {
  const auto base = R::firstDisplay(host, {"platform"});
  const auto version = R::firstDisplay(host, {"platformVersion", "platform_version", "os_version"});
  if (!version) return base;
  const QString lower = version->toLower();
  for (std::u16string_view word : kSystemWords) {
    if (lower.contains(QStringView(word))) return version;
  }
  if (base && base->toLower() != u"linux") return *base + u' ' + *version;
  return version;
}

std::optional<QString> StatsMapper::loadAverage(const Object& stat) {
  const Object& cpuLoad = R::dict(R::dict(R::dict(stat, "diagnostics"), "load_status"), "cpu");
  if (const auto detail = R::firstDisplay(cpuLoad, {"detail"})) {
    const auto numbers = loadAvgNumbers(*detail);
    if (!numbers) return detail;
    QString out;
    int count = 0;
    for (qsizetype i = 0; i < numbers->size() && count < 3;) {
      if (!isNumberChar(numbers->at(i))) {
        ++i;
        continue;
      }
      qsizetype end = i;
      while (end < numbers->size() && isNumberChar(numbers->at(end))) ++end;
      if (count++) out += u' ';
      out += numbers->mid(i, end - i);
      i = end;
    }
    if (out.isEmpty()) return detail;
    return out;
  }

  for (const Object* o : {&stat, &R::dict(stat, "host"), &R::dict(stat, "cpu")}) {
    const Value* v = R::member(*o, "loadavg");
    if (!v) v = R::member(*o, "load_avg");
    if (v && v->is_array()) {
      QStringList parts;
      for (const Value& entry : v->get_array()) {
        if (parts.size() == 3) break;
        if (const auto n = R::optNum(&entry)) parts.append(QString::number(*n, 'f', 2));
      }
      if (!parts.isEmpty()) return parts.join(u' ');
    }
    if (auto text = R::firstDisplay(*o, {"loadavg", "load_avg"})) return text;
  }
  return std::nullopt;
}

std::optional<double> StatsMapper::swapPercent(const Object& swap) {
  const auto total = R::optNum(swap, "total");
  if (!total || !(*total > 1)) return std::nullopt;  // 1, not 0: some agents report a 1-byte swap
  if (const auto usedPercent = R::optNum(swap, "usedPercent")) return clampPercent(*usedPercent);
  return clampPercent(R::num(swap, "used") / *total * 100.0);
}

std::pair<double, double> StatsMapper::diskBytes(const Object& node, const Object& stat) {
  for (const Object* o :
       {&R::dict(stat, "diskSummary"), &R::dict(node, "diskSummary"), &R::dict(stat, "disk"), &R::dict(node, "disk")}) {
    const double total = R::num(*o, "total");
    if (total > 0) return {R::num(*o, "used"), total};
  }
  const Value* disks = R::member(stat, "disks");
  if (!disks || !disks->is_array()) return {0, 0};
  const Object* found = nullptr;
  for (const Value& d : disks->get_array()) {
    if (!d.is_object()) continue;
    const Object& o = d.get_object();
    // A number's text is never "/" or "overlay", so only texts need a look.
    if (isString(R::member(o, "mount"), "/") && !isString(R::member(o, "device"), "overlay")) {
      found = &o;
      break;
    }
  }
  if (!found) {
    for (const Value& d : disks->get_array()) {
      if (d.is_object() && R::num(d.get_object(), "total") > 0) {
        found = &d.get_object();
        break;
      }
    }
  }
  if (!found) return {0, 0};
  return {R::num(*found, "used"), R::num(*found, "total")};
}

QList<DiskPartition> StatsMapper::partitions(const Object& stat) {
  const Value* source = R::member(stat, "disksDisplay");
  if (!source) source = R::member(stat, "disks");
  if (!source) {
    const Value* p = R::member(R::dict(stat, "disk"), "partitions");
    source = p && p->is_array() ? p : R::member(R::dict(p), "items");
  }
  if (!source || !source->is_array()) return {};

  struct Ranked {
    DiskPartition partition;
    double use;
    double mountUse = 0;  // highest use among the partitions of the same mount
  };
  std::vector<Ranked> ranked;
  ranked.reserve(source->get_array().size());
  for (const Value& element : source->get_array()) {
    if (!element.is_object()) continue;
    const Object& o = element.get_object();
    const double total = R::num(o, "total");
    if (!(total > 0)) continue;
    DiskPartition p;
    p.mount = firstStr(o, {"mount", "mountpoint", "path"}).value_or(QStringLiteral("--"));
    p.device = R::str(o, "device").value_or(p.mount);
    p.fsType = firstStr(o, {"fstype", "filesystem", "fs"});
    p.used = R::num(o, "used");
    p.total = total;
    const double use = p.used / total * 100.0;
    ranked.push_back({std::move(p), use});
  }

  // The panel's rule (same mount by device, else "/" first, else higher use, else mount) can be cyclic
  // when a mount has several partitions, and a cyclic comparator is undefined behaviour for a sort.
  // Rank instead by (not "/", highest use of the mount, mount, device): same-mount partitions stay
  // together in device order, and every pair the rule orders consistently keeps its order.
  std::sort(ranked.begin(), ranked.end(),
            [](const Ranked& a, const Ranked& b) { return a.partition.mount < b.partition.mount; });
  for (size_t i = 0; i < ranked.size();) {
    size_t j = i;
    double highest = ranked[i].use;
    while (j < ranked.size() && ranked[j].partition.mount == ranked[i].partition.mount) highest = std::max(highest, ranked[j++].use);
    for (size_t k = i; k < j; ++k) ranked[k].mountUse = highest;
    i = j;
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const bool aRoot = a.partition.mount == u"/";
    const bool bRoot = b.partition.mount == u"/";
    if (aRoot != bRoot) return aRoot;
    if (a.mountUse != b.mountUse) return a.mountUse > b.mountUse;
    if (const int c = QString::compare(a.partition.mount, b.partition.mount); c != 0) return c < 0;
    return a.partition.device < b.partition.device;
  });

  QList<DiskPartition> out;
  out.reserve(qsizetype(ranked.size()));
  for (Ranked& r : ranked) out.append(std::move(r.partition));
  return out;
}

QList<NetworkDevice> StatsMapper::devices(const Object& net) {
  const auto selected = orElse(R::str(R::path(net, {"deviceSelection", "selected"})), R::str(net, "defaultDevice"));
  QList<NetworkDevice> out;
  const Object& devices = R::dict(net, "devices");
  for (const auto& member : devices) {
    if (!member.value().is_object()) continue;
    const Object& o = member.value().get_object();
    const Object& total = R::dict(o, "total");
    const Object& delta = R::dict(o, "delta");
    NetworkDevice d;
    d.totalIn = R::num(total, "in");
    d.totalOut = R::num(total, "out");
    d.rateIn = R::num(delta, "in");
    d.rateOut = R::num(delta, "out");
    if (d.totalIn <= 0 && d.totalOut <= 0 && d.rateIn <= 0 && d.rateOut <= 0) continue;
    d.name = R::text(member.key());
    d.isVirtual = isVirtualInterface(member.key());
    d.isSelected = selected && d.name == *selected;
    out.append(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const NetworkDevice& a, const NetworkDevice& b) {
    if (a.isSelected != b.isSelected) return a.isSelected;
    if (a.isVirtual != b.isVirtual) return !a.isVirtual;
    return a.totalIn + a.totalOut > b.totalIn + b.totalOut;
  });
  return out;
}

QStringList StatsMapper::tags(const Object& node) {
  const Value* list = R::path(node, {"data", "tags"});
  if (!list || !list->is_array() || list->get_array().empty()) list = R::member(node, "tags");
  QStringList out;
  if (!list || !list->is_array()) return out;
  for (const Value& tag : list->get_array()) {
    if (tag.is_object()) {
      if (auto name = R::str(tag.get_object(), "name")) out.append(*name);
    } else if (auto text = R::str(&tag)) {
      out.append(*text);
    }
  }
  return out;
}

std::pair<std::optional<double>, std::optional<double>> StatsMapper::trafficBytes(const Object& node) {
  const Object& stats = R::dict(node, "traffic_stats");
  const auto used = orElse(R::optNum(stats, "used"), R::optNum(node, "traffic_used"));
  if (R::flag(stats, "unlimited").value_or(false)) return {used, std::nullopt};
  auto limit = orElse(R::optNum(stats, "limit"), R::optNum(node, "traffic_limit"));
  if (limit && !(*limit > 0)) limit.reset();
  return {used, limit};
}

StatsMapper::ExpiryFields StatsMapper::expiry(const Object& node, qint64 nowMs) {
  const auto expireTime = R::optNum(node, "expire_time");
  const auto days = R::optNum(node, "days_until_expiry");

  // A date out of range leaves this node without an expiry; the rest of the node, and every other
  // node of the frame, still maps.
  std::optional<qint64> at;
  if (expireTime && *expireTime > 0) {
    at = R::epochMillis(*expireTime);
    if (!at) return {};
  }
  std::optional<int> dayCount;
  if (days) {
    const double seconds = std::round(*days * 86400.0);
    const double ms = double(nowMs) + seconds * 1000.0;
    if (std::fabs(ms) > double(JsonRead::maxEpochMillis)) return {};
    if (!at) at = nowMs + qint64(seconds) * 1000;
    dayCount = int(std::round(*days));
  } else if (at) {
    dayCount = int(NodeSnapshot::daysUntil(*at, nowMs));
  }
  return {at, dayCount};
}
