#include "nodes/stats_mapper.h"

#include "core/epoch_range.h"
#include "core/format.h"
#include "core/json_pick.h"
#include "core/json_read_impl.h"
#include "core/json_read_simd.h"
#include "nodes/previous_frame.h"
#include "nodes/stats_mapper_simd.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <map>
#include <numeric>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

double clampPercent(double v) { return std::clamp(v, 0.0, 100.0); }

template <typename T>
std::optional<T> orElse(std::optional<T> first, std::optional<T> second) {
  return first ? first : second;
}

// The version texts that already name the system, so the platform name adds nothing.
constexpr std::array<std::u16string_view, 20> kSystemWords = {
    u"ubuntu", u"debian", u"centos", u"fedora",  u"redhat", u"rhel",  u"suse",    u"opensuse", u"arch",    u"alpine",
    u"rocky",  u"alma",   u"mint",   u"windows", u"darwin", u"macos", u"android", u"docker",   u"freebsd", u"openbsd"};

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
  const QString lower = JsonRead::text(name).toLower();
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

constexpr JsonKeySet kNodeKeys("name", "group_name", "groupName", "group", "groups", "data", "location", "tags",
                               "hostname", "offline", "status", "stat", "diskSummary", "disk", "traffic_stats",
                               "traffic_used", "traffic_limit", "expire_time", "days_until_expiry", "top");
constexpr JsonKeySet kStatKeys("host", "cpu", "mem", "net", "offline", "diskSummary", "disk", "disks", "disksDisplay",
                               "diagnostics", "loadavg", "load_avg");
constexpr JsonKeySet kHostKeys("hostname", "platform", "platformVersion", "platform_version", "os_version", "uptime",
                               "loadavg", "load_avg");
constexpr JsonKeySet kCpuKeys("multi", "single", "cores", "count", "model", "loadavg", "load_avg");
constexpr JsonKeySet kMemKeys("virtual", "swap");
constexpr JsonKeySet kAmountKeys("used", "total", "usedPercent");
constexpr JsonKeySet kNetKeys("delta", "total", "devices", "deviceSelection", "defaultDevice");
constexpr JsonKeySet kCounterKeys("in", "out");
constexpr JsonKeySet kPartitionKeys("total", "mount", "mountpoint", "path", "device", "fstype", "filesystem", "fs",
                                    "used");
constexpr JsonKeySet kTrafficKeys("used", "limit", "unlimited");
constexpr JsonKeySet kGroupKeys("name", "display_name", "displayName", "title", "label");

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// For ASCII text, ignoring case is the same as lower-casing first, without building a copy.
bool containsSystemWord(const QString& version) {
  const bool ascii = isAscii(version);
  const QString lower = ascii ? version : version.toLower();
  return std::any_of(kSystemWords.begin(), kSystemWords.end(), [&](std::u16string_view word) {
    return lower.contains(QStringView(word), ascii ? Qt::CaseInsensitive : Qt::CaseSensitive);
  });
}

std::optional<QString> platformName(const std::optional<QString>& base, const QString& version) {
  if (containsSystemWord(version)) return version;
  const bool isLinux =
      base && base->size() == 5 &&
      (isAscii(*base) ? base->compare(u"linux", Qt::CaseInsensitive) == 0 : base->toLower() == u"linux");
  if (base && !isLinux) return *base + u' ' + version;
  return version;
}

// The platform names of one frame. A fleet has a few (platform, version) pairs, and naming one takes
// a search of the version and a joined text. Pooled texts are one QString per distinct text, so
// their data tells them apart; an entry holds the texts it is keyed by, so that data cannot be freed
// and reused by another text while the cache lives.
class PlatformNames {
 public:
  std::optional<QString> name(const std::optional<QString>& base, const QString& version) {
    const Key key{base ? base->constData() : nullptr, base ? base->size() : -1, version.constData(), version.size()};
    auto it = m_names.find(key);
    if (it == m_names.end()) it = m_names.emplace(key, Entry{base, version, platformName(base, version)}).first;
    return it->second.name;
  }

 private:
  using Key = std::tuple<const QChar*, qsizetype, const QChar*, qsizetype>;
  struct Entry {
    std::optional<QString> base;
    QString version;
    std::optional<QString> name;
  };
  std::map<Key, Entry> m_names;
};

// The order the rule gives when it has no cycle on this set: every pair it orders keeps that order,
// and pairs it leaves equal keep the panel's order. Partitions per node are few, so every pair is
// looked at. Fewer than n entries when the rule holds a cycle.
template <typename Before>
QVarLengthArray<qsizetype, 8> ruleOrder(qsizetype n, const Before& before) {
  QVarLengthArray<int, 8> pending(n, 0);  // how many partitions must still come before each one
  for (qsizetype a = 0; a < n; ++a) {
    for (qsizetype b = 0; b < n; ++b) {
      if (a != b && before(a, b)) ++pending[b];
    }
  }
  QVarLengthArray<bool, 8> placed(n, false);
  QVarLengthArray<qsizetype, 8> order;
  for (qsizetype round = 0; round < n; ++round) {
    qsizetype next = -1;
    for (qsizetype i = 0; i < n && next < 0; ++i) {
      if (!placed[i] && pending[i] == 0) next = i;
    }
    if (next < 0) break;  // a cycle
    placed[next] = true;
    order.append(next);
    for (qsizetype b = 0; b < n; ++b) {
      if (!placed[b] && before(next, b)) --pending[b];
    }
  }
  return order;
}

// For a set on which the rule is cyclic (a mount with several partitions can make it so): rank by
// (not "/", highest use of the mount, mount, device), so same-mount partitions stay together in device
// order; the panel's position breaks the remaining ties, so the result never depends on the sort.
// Written over `order`, the rule's partial one: Qt 6.4's move assignment of a QVarLengthArray keeps its
// own heap buffer, so a fresh array assigned to it would leak that buffer.
void fallbackOrder(const QVarLengthArray<DiskPartition, 8>& parts, const QVarLengthArray<double, 8>& use,
                   QVarLengthArray<qsizetype, 8>& order) {
  const qsizetype n = parts.size();
  order.resize(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    const int c = QString::compare(parts[a].mount, parts[b].mount);
    return c != 0 ? c < 0 : a < b;
  });
  QVarLengthArray<double, 8> mountUse(n);
  for (qsizetype i = 0; i < n;) {
    qsizetype j = i;
    double highest = use[order[i]];
    while (j < n && parts[order[j]].mount == parts[order[i]].mount) highest = std::max(highest, use[order[j++]]);
    for (qsizetype k = i; k < j; ++k) mountUse[order[k]] = highest;
    i = j;
  }
  std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    const bool aRoot = parts[a].mount == u"/";
    const bool bRoot = parts[b].mount == u"/";
    if (aRoot != bRoot) return aRoot;
    if (mountUse[a] != mountUse[b]) return mountUse[a] > mountUse[b];
    if (const int c = QString::compare(parts[a].mount, parts[b].mount); c != 0) return c < 0;
    if (const int c = QString::compare(parts[a].device, parts[b].device); c != 0) return c < 0;
    return a < b;
  });
}

// The previous frame's list when it holds the same partitions in the same order.
QList<DiskPartition> orderedPartitions(QVarLengthArray<DiskPartition, 8>& parts, const QVarLengthArray<double, 8>& use,
                                       const QList<DiskPartition>* previous) {
  const qsizetype n = parts.size();
  QVarLengthArray<bool, 8> root(n);
  for (qsizetype i = 0; i < n; ++i) root[i] = parts[i].mount == u"/";
  // The panel's rule: the same mount by device, else "/" first, else higher use, else mount.
  const auto before = [&](qsizetype a, qsizetype b) {
    if (parts[a].mount == parts[b].mount) return QString::compare(parts[a].device, parts[b].device) < 0;
    if (root[a] != root[b]) return root[a];
    if (use[a] != use[b]) return use[a] > use[b];
    return QString::compare(parts[a].mount, parts[b].mount) < 0;
  };
  QVarLengthArray<qsizetype, 8> order = ruleOrder(n, before);
  if (order.size() != n) fallbackOrder(parts, use, order);
  if (previous && previous->size() == n &&
      std::equal(order.begin(), order.end(), previous->begin(),
                 [&](qsizetype i, const DiskPartition& p) { return parts[i] == p; }))
    return *previous;
  QList<DiskPartition> out;
  out.reserve(n);
  for (qsizetype i : order) out.append(std::move(parts[i]));
  return out;
}

void sortDevices(QVarLengthArray<NetworkDevice, 8>& out) {
  const auto before = [](const NetworkDevice& a, const NetworkDevice& b) {
    if (a.isSelected != b.isSelected) return a.isSelected;
    if (a.isVirtual != b.isVirtual) return !a.isVirtual;
    return a.totalIn + a.totalOut > b.totalIn + b.totalOut;
  };
  // A stable insertion sort: a node has a handful of interfaces, and std::stable_sort would take a
  // buffer from the heap for each node.
  for (auto it = out.begin(); it != out.end(); ++it)
    std::rotate(std::upper_bound(out.begin(), it, *it, before), it, it + 1);
}

struct Expiry {
  std::optional<qint64> expiresAtMs;
  std::optional<int> daysUntilExpiry;
};

Expiry expiryOf(std::optional<double> expireTime, std::optional<double> days, qint64 nowMs) {
  // An "expire_time" out of range leaves this node without an expiry; the rest of the node, and every
  // other node of the frame, still maps.
  std::optional<qint64> at;
  if (expireTime && *expireTime > 0) {
    at = JsonRead::epochMillis(*expireTime);
    if (!at) return {};
  }
  // A day count out of range is dropped alone: a valid "expire_time" still gives the date, and the
  // days are then derived from it.
  std::optional<int> dayCount;
  if (days) {
    const double seconds = std::round(*days * 86400.0);
    const double ms = double(nowMs) + seconds * 1000.0;
    if (EpochRange::contains(ms)) {
      if (!at) at = nowMs + qint64(seconds) * 1000;
      dayCount = int(std::round(*days));
    }
  }
  if (!dayCount && at) dayCount = int(NodeSnapshot::daysUntil(*at, nowMs));
  return {at, dayCount};
}

// The mapping, written once for any JSON view (core/json_read.h): Boost.JSON documents and
// simdjson's statistics frames read through the same rules.
template <typename View>
struct Mapping : KeptTexts<View> {
  using R = BasicJsonRead<View>;
  using KeptTexts<View>::keptStr;
  using KeptTexts<View>::keptDisplay;
  using Ref = typename View::Ref;
  using Object = typename View::Object;
  using ObjectRef = typename View::ObjectRef;
  using TextPool = typename R::TextPool;
  template <const auto& Keys>
  using Picked = JsonPicked<Keys, View>;
  using NodeMembers = Picked<kNodeKeys>;
  using StatMembers = Picked<kStatKeys>;
  using HostMembers = Picked<kHostKeys>;
  using CpuMembers = Picked<kCpuKeys>;
  using AmountMembers = Picked<kAmountKeys>;
  using NetMembers = Picked<kNetKeys>;
  using CounterMembers = Picked<kCounterKeys>;
  using PartitionMembers = Picked<kPartitionKeys>;
  using GroupMembers = Picked<kGroupKeys>;

  // What the nodes of one call share: texts, and the network qualities to attach, by sid.
  struct SharedTexts {
    TextPool pool;
    PlatformNames platforms;
    const QHash<QString, NetworkQuality>* quality = nullptr;
  };

  // Members that may hold load averages, in the order they are tried.
  struct LoadSource {
    Ref loadavg;
    Ref loadAvg;
  };

  static bool isString(Ref v, std::string_view s) {
    return v && v->is_string() && JsonReadDetail::chars(v->get_string()) == s;
  }
  static bool isText(Ref v) { return v && (v->is_string() || JsonReadDetail::isFiniteNumber(*v)); }
  static const QString* known(const std::optional<QString>& text) { return text ? &*text : nullptr; }

  static std::optional<QString> groupName(const NodeMembers& node, TextPool& pool, const QString* previous) {
    if (auto g = keptDisplay({node["group_name"], node["groupName"]}, previous, &pool)) return g;
    auto named = [&](ObjectRef o) {
      const GroupMembers g(o);
      return keptDisplay({g["name"], g["display_name"], g["displayName"], g["title"], g["label"]}, previous, &pool);
    };
    if (auto g = named(node.dict("group"))) return g;
    const Ref groups = node["groups"];
    if (groups && groups->is_array()) {
      for (const auto& g : groups->get_array()) {
        if (!g.is_object()) continue;
        if (auto name = named(g.get_object())) return name;
      }
    }
    return std::nullopt;
  }

  static std::optional<QString> locationCode(const NodeMembers& node, TextPool& pool, const QString* previous) {
    const Object& data = node.dict("data");
    if (auto code = keptStr(R::path(data, {"location", "code"}), previous, &pool)) return code;
    if (auto code = keptStr(R::member(node.dict("location"), "code"), previous, &pool)) return code;
    return keptStr(node["location"], previous, &pool);
  }

  // The previous list itself while every tag is the same.
  static QStringList tags(const NodeMembers& node, TextPool& pool, const QStringList* previous) {
    Ref list = R::member(node.dict("data"), "tags");
    if (!list || !list->is_array() || list->get_array().empty()) list = node["tags"];
    if (!list || !list->is_array()) return {};
    QStringList out;
    bool same = previous != nullptr;  // the tags so far are the previous list's first `count`
    qsizetype count = 0;
    for (const auto& tag : list->get_array()) {
      const Ref item = tag.is_object() ? R::member(tag.get_object(), "name") : Ref(&tag);
      const QString* before = previous && count < previous->size() ? &(*previous)[count] : nullptr;
      if (same && before && item && item->is_string() && sameText(JsonReadDetail::chars(item->get_string()), *before)) {
        ++count;
        continue;
      }
      std::optional<QString> text = keptStr(item, before, &pool);
      if (!text) continue;
      if (same) {
        same = false;
        out.reserve(qsizetype(list->get_array().size()));
        out.append(previous->mid(0, count));
      }
      out.append(*text);
      ++count;
    }
    if (!same) return out;
    return count == previous->size() ? *previous : previous->mid(0, count);
  }

  static bool isOnline(const NodeMembers& node, const StatMembers& stat) {
    // The node's own member decides when it says anything at all.
    const bool off = orElse(R::flag(node["offline"]), R::flag(stat["offline"])).value_or(false);
    const double status = R::optNum(node["status"]).value_or(1.0);
    return !off && status != 0;
  }

  static int cpuCores(const CpuMembers& cpu) {
    const Ref single = cpu["single"];
    if (single && single->is_array() && !single->get_array().empty())
      return int(std::min<size_t>(single->get_array().size(), INT_MAX));
    const auto cores = orElse(R::integer(cpu["cores"]), R::integer(cpu["count"]));
    if (cores && *cores > 0) return int(std::min<qint64>(*cores, INT_MAX));
    return 1;
  }

  static std::optional<QString> platform(const HostMembers& host, SharedTexts& shared) {
    const auto base = R::firstDisplay({host["platform"]}, &shared.pool);
    const auto version =
        R::firstDisplay({host["platformVersion"], host["platform_version"], host["os_version"]}, &shared.pool);
    if (!version) return base;
    return shared.platforms.name(base, *version);
  }

  static std::optional<QString> loadAverage(const StatMembers& stat, const std::array<LoadSource, 3>& sources,
                                            const QString* previous) {
    const Object& cpuLoad = R::dict(R::path(stat.dict("diagnostics"), {"load_status", "cpu"}));
    const Ref detailValue = R::member(cpuLoad, "detail");
    // An ASCII text, the usual kind, is read from a buffer on the stack: only the result becomes a
    // QString.
    QVarLengthArray<char16_t, 128> ascii;
    std::optional<QString> detailText;
    QStringView detail;
    if (detailValue && detailValue->is_string() && isAscii(JsonReadDetail::chars(detailValue->get_string()))) {
      const std::string_view s = JsonReadDetail::chars(detailValue->get_string());
      ascii.resize(qsizetype(s.size()));
      std::copy(s.begin(), s.end(), ascii.begin());
      detail = QStringView(ascii.data(), ascii.size()).trimmed();
    } else if ((detailText = R::firstDisplay({detailValue}))) {
      detail = *detailText;
    }
    // Load averages move slowly: the previous text is kept while it reads the same.
    const auto keep = [&](QStringView text) { return previous && *previous == text ? *previous : text.toString(); };
    const auto whole = [&] { return detailText ? *detailText : keep(detail); };
    if (!detail.isEmpty()) {
      const auto numbers = loadAvgNumbers(detail);
      if (!numbers) return whole();
      QVarLengthArray<char16_t, 64> out;
      int count = 0;
      for (qsizetype i = 0; i < numbers->size() && count < 3;) {
        if (!isNumberChar(numbers->at(i))) {
          ++i;
          continue;
        }
        qsizetype end = i;
        while (end < numbers->size() && isNumberChar(numbers->at(end))) ++end;
        if (count++) out.append(u' ');
        for (qsizetype k = i; k < end; ++k) out.append(numbers->at(k).unicode());
        i = end;
      }
      if (out.isEmpty()) return whole();
      return keep(QStringView(out.data(), out.size()));
    }

    for (const LoadSource& source : sources) {
      const Ref v = source.loadavg ? source.loadavg : source.loadAvg;
      if (v && v->is_array()) {
        QString out;
        int count = 0;
        for (const auto& entry : v->get_array()) {
          if (count == 3) break;
          const auto n = R::optNum(&entry);
          if (!n) continue;
          if (count++) out += u' ';
          else out.reserve(16);
          Format::appendFixed(out, *n, 2);
        }
        if (count) return previous && *previous == out ? *previous : out;
      }
      if (auto text = R::firstDisplay({source.loadavg, source.loadAvg})) return text;
    }
    return std::nullopt;
  }

  static std::optional<double> swapPercent(const AmountMembers& swap) {
    const auto total = R::optNum(swap["total"]);
    if (!total || !(*total > 1)) return std::nullopt;  // 1, not 0: some agents report a 1-byte swap
    if (const auto usedPercent = R::optNum(swap["usedPercent"])) return clampPercent(*usedPercent);
    return clampPercent(R::num(swap["used"]) / *total * 100.0);
  }

  static std::pair<double, double> diskBytes(const NodeMembers& node, const StatMembers& stat) {
    for (const Ref& summary : {stat["diskSummary"], node["diskSummary"], stat["disk"], node["disk"]}) {
      const AmountMembers o(summary);
      const double total = R::num(o["total"]);
      if (total > 0) return {R::num(o["used"]), total};
    }
    const Ref disks = stat["disks"];
    if (!disks || !disks->is_array()) return {0, 0};
    Ref found{};
    for (const auto& d : disks->get_array()) {
      if (!d.is_object()) continue;
      const Object& o = d.get_object();
      // A number's text is never "/" or "overlay", so only texts need a look.
      if (isString(R::member(o, "mount"), "/") && !isString(R::member(o, "device"), "overlay")) {
        found = &d;
        break;
      }
    }
    if (!found) {
      for (const auto& d : disks->get_array()) {
        if (d.is_object() && R::num(d.get_object(), "total") > 0) {
          found = &d;
          break;
        }
      }
    }
    if (!found) return {0, 0};
    return {R::num(R::dict(found), "used"), R::num(R::dict(found), "total")};
  }

  static QList<DiskPartition> partitions(const StatMembers& stat, TextPool& pool,
                                         const QList<DiskPartition>* previous) {
    Ref source = stat["disksDisplay"];
    if (!source) source = stat["disks"];
    if (!source) {
      const Ref p = R::member(stat.dict("disk"), "partitions");
      source = p && p->is_array() ? p : R::member(R::dict(p), "items");
    }
    if (!source || !source->is_array()) return {};

    QVarLengthArray<DiskPartition, 8> parts;
    QVarLengthArray<double, 8> use;
    for (const auto& element : source->get_array()) {
      if (!element.is_object()) continue;
      const PartitionMembers o(element.get_object());
      const double total = R::num(o["total"]);
      if (!(total > 0)) continue;
      DiskPartition p;
      Ref mount = o["mount"];
      if (!isText(mount)) mount = o["mountpoint"];
      if (!isText(mount)) mount = o["path"];
      // The previous partition of the same mount (their order may have changed) lends its texts.
      const DiskPartition* before = nullptr;
      if (previous && isText(mount) && mount->is_string()) {
        const std::string_view text = JsonReadDetail::chars(mount->get_string());
        for (const DiskPartition& q : *previous) {
          if (sameText(text, q.mount)) {
            before = &q;
            break;
          }
        }
      }
      p.mount = before ? before->mount : R::str(mount, &pool).value_or(QStringLiteral("--"));
      p.device = keptStr(o["device"], before ? &before->device : nullptr, &pool).value_or(p.mount);
      const QString* fsType = before ? known(before->fsType) : nullptr;
      p.fsType = orElse(orElse(keptStr(o["fstype"], fsType, &pool), keptStr(o["filesystem"], fsType, &pool)),
                        keptStr(o["fs"], fsType, &pool));
      p.used = R::num(o["used"]);
      p.total = total;
      use.append(p.used / total * 100.0);
      parts.append(std::move(p));
    }
    return orderedPartitions(parts, use, previous);
  }

  // The previous frame's list when it holds the same interfaces in the same order.
  static QList<NetworkDevice> devices(const NetMembers& net, TextPool& pool, const QList<NetworkDevice>* previous) {
    Ref selected = R::member(net.dict("deviceSelection"), "selected");
    if (!isText(selected)) selected = net["defaultDevice"];
    if (!isText(selected)) selected = Ref{};
    // A name is its member's text, so a selection given as a text is compared as UTF-8.
    const std::optional<QString> selectedNumber =
        selected && !selected->is_string() ? R::str(selected) : std::optional<QString>();
    QVarLengthArray<NetworkDevice, 8> out;
    const auto& devices = R::members(net.dict("devices"));
    for (const auto& member : devices) {
      if (!member.value().is_object()) continue;
      const Object& o = member.value().get_object();
      const CounterMembers total(R::member(o, "total"));
      const CounterMembers delta(R::member(o, "delta"));
      NetworkDevice d;
      d.totalIn = R::num(total["in"]);
      d.totalOut = R::num(total["out"]);
      d.rateIn = R::num(delta["in"]);
      d.rateOut = R::num(delta["out"]);
      if (d.totalIn <= 0 && d.totalOut <= 0 && d.rateIn <= 0 && d.rateOut <= 0) continue;
      const std::string_view name = JsonReadDetail::chars(member.key());
      const NetworkDevice* before = nullptr;
      if (previous) {
        const auto it = std::find_if(previous->begin(), previous->end(),
                                     [&](const NetworkDevice& p) { return sameText(name, p.name); });
        if (it != previous->end()) before = &*it;
      }
      d.name = before ? before->name : pool.text(name);
      d.isVirtual = before ? before->isVirtual : isVirtualInterface(name);
      d.isSelected = selected && (selectedNumber ? d.name == *selectedNumber
                                                 : JsonReadDetail::chars(selected->get_string()) == name);
      out.append(std::move(d));
    }
    sortDevices(out);
    if (previous && std::equal(out.begin(), out.end(), previous->begin(), previous->end())) return *previous;
    return QList<NetworkDevice>(out.begin(), out.end());
  }

  static std::pair<std::optional<double>, std::optional<double>> trafficBytes(const NodeMembers& node) {
    const Picked<kTrafficKeys> stats(node["traffic_stats"]);
    const auto used = orElse(R::optNum(stats["used"]), R::optNum(node["traffic_used"]));
    if (R::flag(stats["unlimited"]).value_or(false)) return {used, std::nullopt};
    auto limit = orElse(R::optNum(stats["limit"]), R::optNum(node["traffic_limit"]));
    if (limit && !(*limit > 0)) limit.reset();
    return {used, limit};
  }

  static Expiry expiry(const NodeMembers& node, qint64 nowMs) {
    return expiryOf(R::optNum(node["expire_time"]), R::optNum(node["days_until_expiry"]), nowMs);
  }

  // With the node's snapshot of the previous frame, whose unchanged texts and lists are kept.
  static NodeSnapshot mapOne(const QString& sid, ObjectRef object, qint64 nowMs, SharedTexts& shared,
                             const NodeSnapshot* previous = nullptr) {
    TextPool& pool = shared.pool;
    const NodeMembers node(object);
    const StatMembers stat(node["stat"]);
    const HostMembers host(stat["host"]);
    const CpuMembers cpu(stat["cpu"]);
    const Picked<kMemKeys> mem(stat["mem"]);
    const AmountMembers memory(mem["virtual"]);
    const NetMembers net(stat["net"]);
    const CounterMembers netDelta(net["delta"]);
    const CounterMembers netTotal(net["total"]);

    NodeSnapshot::Fields f;
    f.sid = sid;
    const NodeSnapshot* p = previous;
    f.name = keptStr(node["name"], p ? &p->name() : nullptr).value_or(sid);
    f.group = groupName(node, pool, p ? known(p->group()) : nullptr);
    f.locationCode = locationCode(node, pool, p ? known(p->locationCode()) : nullptr);
    f.tags = tags(node, pool, p ? &p->tags() : nullptr);
    f.hostname = keptDisplay({host["hostname"], node["hostname"]}, p ? known(p->hostname()) : nullptr);
    f.platform = platform(host, shared);
    f.online = isOnline(node, stat);
    f.cpuPercent = clampPercent(R::num(cpu["multi"]) * 100.0);
    f.cpuCores = cpuCores(cpu);
    f.cpuModel = keptDisplay({cpu["model"]}, p ? known(p->cpuModel()) : nullptr, &pool);
    f.loadAverage = loadAverage(
        stat,
        {{{stat["loadavg"], stat["load_avg"]}, {host["loadavg"], host["load_avg"]}, {cpu["loadavg"], cpu["load_avg"]}}},
        p ? known(p->loadAverage()) : nullptr);
    f.memoryUsed = R::num(memory["used"]);
    f.memoryTotal = R::num(memory["total"]);
    if (const auto usedPercent = R::optNum(memory["usedPercent"])) {
      f.memoryPercent = clampPercent(*usedPercent);
    } else if (f.memoryTotal > 0) {
      f.memoryPercent = clampPercent(f.memoryUsed / f.memoryTotal * 100.0);
    }
    f.swapPercent = swapPercent(AmountMembers(mem["swap"]));
    f.netInRate = R::num(netDelta["in"]);
    f.netOutRate = R::num(netDelta["out"]);
    f.netInTotal = R::num(netTotal["in"]);
    f.netOutTotal = R::num(netTotal["out"]);
    std::tie(f.diskUsed, f.diskTotal) = diskBytes(node, stat);
    f.partitions = partitions(stat, pool, p ? &p->partitions() : nullptr);
    f.devices = devices(net, pool, p ? &p->devices() : nullptr);
    std::tie(f.trafficUsed, f.trafficLimit) = trafficBytes(node);
    f.uptimeSeconds = R::optNum(host["uptime"]);
    const Expiry e = expiry(node, nowMs);
    if (e.expiresAtMs) f.expiresAt = QDateTime::fromMSecsSinceEpoch(*e.expiresAtMs, Qt::UTC);
    f.daysUntilExpiry = e.daysUntilExpiry;
    f.top = R::integer(node["top"]).value_or(0);
    if (shared.quality) {
      if (const auto it = shared.quality->constFind(f.sid); it != shared.quality->cend()) f.quality = *it;
    }
    return NodeSnapshot(std::move(f));
  }

  static QList<NodeSnapshot> mapNodes(Ref data, qint64 nowMs, const QHash<QString, NetworkQuality>* quality = nullptr,
                                      const QList<NodeSnapshot>* previous = nullptr) {
    QList<NodeSnapshot> out;
    if (!data || !data->is_object()) return out;
    const auto& nodes = R::members(data->get_object());
    out.reserve(qsizetype(nodes.size()));
    // Interface names, mount points, tags and the like repeat across a fleet: one text each per frame.
    SharedTexts shared;
    shared.quality = quality && !quality->isEmpty() ? quality : nullptr;
    PreviousFrame before(previous);
    for (const auto& node : nodes) {
      if (!node.value().is_object()) continue;
      const std::string_view sid = JsonReadDetail::chars(node.key());
      const NodeSnapshot* p = before.find(sid);
      out.append(mapOne(p ? p->sid() : R::text(sid), node.value().get_object(), nowMs, shared, p));
    }
    return out;
  }

  static std::optional<QList<NodeSnapshot>> mapFrame(ObjectRef frame, qint64 nowMs,
                                                     const QHash<QString, NetworkQuality>* quality = nullptr,
                                                     const QList<NodeSnapshot>* previous = nullptr) {
    if (!isString(R::member(frame, "type"), "stats")) return std::nullopt;
    return mapNodes(R::member(frame, "data"), nowMs, quality, previous);
  }
};
}  // namespace

std::optional<QList<NodeSnapshot>> StatsMapper::mapFrame(const boost::json::object& frame) {
  return mapFrame(frame, QDateTime::currentDateTimeUtc());
}

std::optional<QList<NodeSnapshot>> StatsMapper::mapFrame(const boost::json::object& frame, const QDateTime& now) {
  return Mapping<BoostJsonView>::mapFrame(frame, now.toMSecsSinceEpoch());
}

std::optional<QList<NodeSnapshot>> StatsMapper::mapFrame(const boost::json::object& frame, const QDateTime& now,
                                                         const QHash<QString, NetworkQuality>& quality,
                                                         const QList<NodeSnapshot>& previous) {
  return Mapping<BoostJsonView>::mapFrame(frame, now.toMSecsSinceEpoch(), &quality, &previous);
}

// The clock is read once per call, in UTC: local time costs microseconds per conversion.
QList<NodeSnapshot> StatsMapper::mapAllNodeStatus(const boost::json::object& body) {
  return mapAllNodeStatus(body, QDateTime::currentDateTimeUtc());
}

QList<NodeSnapshot> StatsMapper::mapAllNodeStatus(const boost::json::object& body, const QDateTime& now) {
  return Mapping<BoostJsonView>::mapNodes(JsonRead::member(body, "data"), now.toMSecsSinceEpoch());
}

NodeSnapshot StatsMapper::mapNode(const QString& sid, const boost::json::object& node) {
  return mapNode(sid, node, QDateTime::currentDateTimeUtc());
}

NodeSnapshot StatsMapper::mapNode(const QString& sid, const boost::json::object& node, const QDateTime& now) {
  Mapping<BoostJsonView>::SharedTexts shared;
  return Mapping<BoostJsonView>::mapOne(sid, node, now.toMSecsSinceEpoch(), shared);
}

std::optional<QList<NodeSnapshot>> mapStatsFrame(simdjson::dom::object frame, const QDateTime& now,
                                                 const QHash<QString, NetworkQuality>& quality,
                                                 const QList<NodeSnapshot>& previous) {
  return Mapping<SimdJsonView>::mapFrame(SimdJsonObject(frame), now.toMSecsSinceEpoch(), &quality, &previous);
}
