/*
 * Builds the text of a fleet's stats frame and caches it for the whole run, keyed by shape, node
 * count and round. statsFrameText seeds one BenchNumbers generator from the node count and round,
 * orders the node ids, derives each node's sid from the shape, and hands that one generator to the
 * shape's node builder. Each builder draws its numbers from it in a fixed order, so a node's
 * numbers depend on every draw made for the nodes before it. Adding, removing or reordering a draw
 * in any builder shifts the numbers of all later nodes and of every frame built after that change.
 */
#pragma once

// Statistics frames for the benchmarks, in three shapes, for fleets of any size:
// - lean: a current panel's node objects with little beyond what the client reads (host, CPU with
//   per-core use, memory and swap, 4 partitions, 3 interfaces, load diagnostics, quota, expiry, tags);
// - demonstration: the simulated panel's node objects (every member it writes, Chinese names, groups
//   and tags, sids in no particular order, every 17th node offline);
// - compact: only the members the client reads, under short names (hk-1, eth0), as a lean panel
//   writes them.
// Frames of one fleet come in rounds: a round changes every number, and the texts made of numbers (the
// load averages), but no name, as a fleet's frames do from one push to the next. Round 0 is the frame
// the benchmarks used before there were rounds.

#include "bench_numbers.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

enum class FrameShape { lean, demonstration, compact };

// Gives each shape a printable label.
inline const char* frameShapeName(FrameShape shape) {
  switch (shape) {
    case FrameShape::lean: return "lean";
    case FrameShape::demonstration: return "demonstration";
    // Compact leaves the switch here and is returned after it, so every path returns a value.
    case FrameShape::compact: break;
  }
  return "compact";
}

namespace BenchFrames {

namespace json = boost::json;

// Builds an in/out counter pair from two draws of n.whole(0, scale). A braced list is evaluated
// left to right, so "in" is always drawn before "out".
inline json::object counters(BenchNumbers& n, double scale) {
  return {{"in", n.whole(0, int64_t(scale))}, {"out", n.whole(0, int64_t(scale))}};
}

// C++ leaves the order of function arguments unspecified, so the three draws may land in the text
// in any order. All three come from the same range, so only their places change. snprintf
// truncates rather than writes past the 64-byte buffer.
inline std::string loadDetail(BenchNumbers& n) {
  char text[64];
  std::snprintf(text, sizeof text, "Load Avg: %.2f, %.2f, %.2f", n.between(0, 4), n.between(0, 4), n.between(0, 4));
  return text;
}

// The generator's state after this call depends on the exact number and order of draws below.
inline json::object leanNode(const std::string& sid, int i, BenchNumbers& n) {
  const double memTotal = 8.0 * 1024 * 1024 * 1024;
  // Used memory is a drawn fraction of a fixed 8 GiB total, and usedPercent is derived from it
  // below.
  const double memUsed = memTotal * n.between(0.1, 0.95);
  json::array single;
  for (int c = 0; c < 4; ++c) single.push_back(n.between(0, 1));

  // The mounts and devices arrays are parallel and indexed by the partition number. Partition 3 is
  // the only one given the overlay fstype.
  static const char* const mounts[] = {"/", "/boot", "/data", "/var/lib/docker"};
  static const char* const devices[] = {"/dev/vda1", "/dev/vda15", "/dev/vdb1", "overlay"};
  json::array disks;
  for (int p = 0; p < 4; ++p) {
    const double total = n.between(1e9, 5e11);
    // Used bytes are the partition's total times a draw from n.unit(), so used scales with total.
    disks.push_back(json::object{{"device", devices[p]},
                                 {"mount", mounts[p]},
                                 {"fstype", p == 3 ? "overlay" : "ext4"},
                                 {"total", int64_t(total)},
                                 {"used", int64_t(total * n.unit())},
                                 {"usedPercent", n.between(0, 100)}});
  }

  // Each of the three interfaces gets its own delta and total counters, drawn in list order.
  json::object devs;
  for (const char* name : {"eth0", "docker0", "lo"})
    devs[name] = json::object{{"delta", counters(n, 1e7)}, {"total", counters(n, 1e13)}};
  // Drawn after every number above, so its three values come next in the sequence.
  const std::string detail = loadDetail(n);

  json::object stat{
      {"offline", false},
      {"host",
       {{"hostname", "host-" + sid}, {"platform", "debian"}, {"platformVersion", "12"}, {"uptime", n.whole(0, 4e7)}}},
      {"cpu", {{"multi", n.between(0, 1)}, {"single", single}, {"model", "AMD EPYC 7543 32-Core Processor"}}},
      {"mem",
       {{"virtual",
         {{"total", int64_t(memTotal)}, {"used", int64_t(memUsed)}, {"usedPercent", memUsed / memTotal * 100}}},
        {"swap", {{"total", 2147483648LL}, {"used", n.whole(0, 2147483648LL)}}}}},
      {"net",
       {{"delta", counters(n, 1e7)},
        {"total", counters(n, 1e13)},
        {"devices", devs},
        {"deviceSelection", {{"selected", "eth0"}}}}},
      {"disks", disks},
      {"diagnostics", {{"load_status", {{"cpu", {{"detail", detail}}}}}}},
  };
  // The group alternates on i % 3 and the location on parity. The tags array mixes an object entry
  // with a plain string. The limit is 2^40 bytes.
  return {
      {"name", "Server " + sid},
      {"group_name", i % 3 == 0 ? "Asia" : "Europe"},
      {"status", 1},
      {"top", n.whole(0, 5)},
      {"data",
       {{"location", {{"code", i % 2 ? "hk" : "de"}}}, {"tags", json::array{json::object{{"name", "prod"}}, "web"}}}},
      {"traffic_stats", {{"used", n.whole(0, 1'000'000'000'000)}, {"limit", 1'099'511'627'776LL}}},
      {"expire_time", n.whole(1'700'000'000, 1'900'000'000)},
      {"stat", stat},
  };
}

// kCities and kCodes are parallel: both are indexed by i % 8, so a city and its code always match.
inline const char* const kCities[] = {"香港", "东京", "新加坡", "洛杉矶", "法兰克福", "首尔", "伦敦", "悉尼"};
inline const char* const kCodes[] = {"HK", "JP", "SG", "US", "DE", "KR", "GB", "AU"};
// Indexed by i % 5 for the group. kTags has 7 entries and is indexed modulo 7.
inline const char* const kGroups[] = {"亚太生产", "北美边缘", "欧洲备份", "测试环境", "数据库集群"};
inline const char* const kTags[] = {"生产", "高防", "CN2 GIA", "备份", "数据库", "测试", "三网优化"};

// Node i is offline when i % 17 == 5, for example nodes 5, 22 and 39.
inline json::object demonstrationNode(const std::string& sid, int i, BenchNumbers& n) {
  const bool online = i % 17 != 5;
  const int city = i % 8;
  const int group = i % 5;
  // A fixed epoch-seconds instant, so expiry, period and boot times do not depend on when the
  // benchmark runs.
  const double now = 1'765'000'000;
  const double memTotal = 8.0 * 1024 * 1024 * 1024;
  const double swapTotal = 2.0 * 1024 * 1024 * 1024;
  // These values are drawn before the offline check, so offline and online nodes consume the same
  // draws up to that point.
  const double cpu = n.between(1, 95);
  const double mem = n.between(10, 95);
  const double swap = n.between(0, 40);
  const double netIn = n.between(1e3, 1e8), netOut = n.between(1e3, 1e8);
  const double totalIn = n.between(1e9, 1e14), totalOut = n.between(1e9, 1e14);
  const double used = n.between(0, 1e12), limit = 1099511627776.0;
  const int64_t uptime = n.whole(1000, 40'000'000);
  const int cores = 4;

  // Two tags per node, at (i + 3t) % 7. For i = 4 they are kTags[4] and kTags[0].
  json::array tags;
  for (int t = 0; t < 2; ++t)
    tags.push_back(json::object{
        {"id", "tag_" + sid + "_" + std::to_string(t)}, {"name", kTags[(i + t * 3) % 7]}, {"color", "#6b7280"}});

  // The name combines the city (i % 8) with i % 100, so nodes 200 apart get the same name.
  json::object node{
      {"name", std::string(kCities[city]) + " " + std::to_string(i % 100) + " 号节点"},
      {"status", 1},
      {"top", n.whole(0, 10)},
      {"expire_time", int64_t(now) + n.whole(-86400 * 10, 86400 * 400)},
      {"days_until_expiry", n.whole(-10, 400)},
      {"expire", std::to_string(n.whole(1, 400)) + " 天"},
      {"group_id", "grp_" + std::to_string(group)},
      {"group_ids", json::array{"grp_" + std::to_string(group)}},
      {"group_name", kGroups[group]},
      {"groups", json::array{json::object{{"id", "grp_" + std::to_string(group)}, {"name", kGroups[group]}}}},
      {"protocolBadge", "IPv4/IPv6"},
      {"last_online", int64_t(now)},
      {"sampleIntervalMs", 2000},
      {"sampleUpdatedAt", int64_t(now) * 1000},
      {"traffic_limit", limit},
      {"traffic_used", used},
      {"traffic_stats",
       {{"limit", limit},
        {"direction", "both"},
        {"reset_day", 1},
        {"period_type", "monthly"},
        {"period_label", "每月 1 日 00:00 · UTC+8"},
        {"period_start", int64_t(now) - 86400 * 14},
        {"period_end", int64_t(now) + 86400 * 16},
        {"next_reset", int64_t(now) + 86400 * 16},
        {"used", used},
        {"ratio", used / limit * 100},
        {"remaining", limit - used},
        {"unlimited", false},
        {"status", "normal"},
        {"monthlyUsed", used}}},
      {"data",
       {{"location", {{"code", kCodes[city]}, {"name_zh", kCities[city]}, {"country_name", kCities[city]}}},
        {"tags", tags}}},
  };

  // An offline node returns here with null figures. It skips the per-core, disk and load draws, so
  // the nodes after it get different numbers than they would if it were online.
  if (!online) {
    node["stat"] = {
        {"cpu", {{"multi", nullptr}}},
        {"mem",
         {{"virtual", {{"used", nullptr}, {"total", nullptr}, {"usedPercent", nullptr}, {"available", nullptr}}}}},
        {"net", {{"delta", {{"in", nullptr}, {"out", nullptr}}}, {"total", {{"in", nullptr}, {"out", nullptr}}}}},
        {"offline", true},
        {"disksDisplay", json::array{}},
        {"diskSummary", nullptr}};
    return node;
  }

  json::array single;
  // Each core's use is the node's CPU scaled by a draw from 0.8 to 1.2, then clamped into [0, 1].
  for (int c = 0; c < cores; ++c) single.push_back(std::clamp(n.between(0.8, 1.2) * cpu / 100, 0.0, 1.0));
  const char* const mounts[] = {"/", "/data", "/boot"};
  const char* const devices[] = {"/dev/vda1", "/dev/vdb1", "/dev/vda15"};
  json::array disks;
  // Running sums over the three disks that feed diskSummary.
  double diskTotal = 0, diskUsed = 0;
  for (int d = 0; d < 3; ++d) {
    const double total = n.between(1e9, 5e11), usedBytes = total * n.unit();
    diskTotal += total;
    diskUsed += usedBytes;
    disks.push_back(json::object{{"device", devices[d]},
                                 {"mount", mounts[d]},
                                 {"fstype", "ext4"},
                                 {"total", total},
                                 {"used", usedBytes},
                                 {"free", total - usedBytes},
                                 {"percent", usedBytes / total * 100}});
  }
  const std::string detail = loadDetail(n);
  const std::string hostname = "srv-" + sid + ".example.net";
  // eth0 reuses these same objects, so its figures equal the node's. docker0 gets fixed fractions
  // of them.
  const json::object delta{{"in", netIn}, {"out", netOut}}, total{{"in", totalIn}, {"out", totalOut}};
  // "disk" copies the first partition's total, used and free values. diskSummary aggregates all
  // three partitions.
  node["stat"] = {
      {"cpu",
       {{"multi", cpu / 100}, {"single", single}, {"model", "AMD EPYC 7543 32-Core Processor"}, {"cores", cores}}},
      {"mem",
       {{"virtual",
         {{"used", memTotal * mem / 100},
          {"total", memTotal},
          {"usedPercent", mem},
          {"available", memTotal * (1 - mem / 100)}}},
        {"swap",
         {{"used", swapTotal * swap / 100},
          {"total", swapTotal},
          {"usedPercent", swap},
          {"available", swapTotal * (1 - swap / 100)}}}}},
      {"net",
       {{"delta", delta},
        {"total", total},
        {"devices",
         {{"eth0", {{"delta", delta}, {"total", total}}},
          {"docker0",
           {{"delta", {{"in", netIn * 0.05}, {"out", netOut * 0.04}}},
            {"total", {{"in", totalIn * 0.08}, {"out", totalOut * 0.05}}}}}}},
        {"deviceSelection", {{"selected", "eth0"}}}}},
      {"host",
       {{"hostname", hostname},
        {"uptime", uptime},
        {"bootTime", int64_t(now) - uptime},
        {"os", "linux"},
        {"platform", "debian"},
        {"platformVersion", "12.8"},
        {"kernelArch", "x86_64"}}},
      {"hostname", hostname},
      {"disk", {{"total", disks[0].at("total")}, {"used", disks[0].at("used")}, {"free", disks[0].at("free")}}},
      {"disksDisplay", disks},
      {"diskSummary",
       {{"total", diskTotal},
        {"used", diskUsed},
        {"free", diskTotal - diskUsed},
        {"usedPercent", diskUsed / diskTotal * 100},
        {"source", "aggregate_disks"}}},
      {"diagnostics",
       {{"load_status",
         {{"cpu", {{"state", "supported"}, {"label", "load1"}, {"value", n.between(0, 4)}, {"detail", detail}}}}}}},
  };
  return node;
}

// Memory is fixed at 2 GiB, and swap used is drawn up to 512 MiB of a 1 GiB total.
inline json::object compactNode(const std::string& sid, int i, BenchNumbers& n) {
  const double memTotal = 2.0 * 1024 * 1024 * 1024;
  // Drawn before everything in stat, so it is this node's first draw.
  const double diskTotal = n.between(2e10, 1e11);
  json::object stat{
      {"cpu", {{"multi", n.between(0, 1)}, {"cores", 2}}},
      {"mem",
       {{"virtual", {{"used", n.whole(0, int64_t(memTotal))}, {"total", int64_t(memTotal)}}},
        {"swap", {{"used", n.whole(0, 1 << 29)}, {"total", 1 << 30}}}}},
      {"net",
       {{"delta", counters(n, 1e7)},
        {"total", counters(n, 1e13)},
        {"devices", {{"eth0", {{"delta", counters(n, 1e7)}, {"total", counters(n, 1e13)}}}}}}},
      {"host", {{"hostname", sid}, {"platform", "debian"}, {"platformVersion", "12"}, {"uptime", n.whole(0, 4e7)}}},
      {"disk", {{"used", int64_t(diskTotal * n.unit())}, {"total", int64_t(diskTotal)}}},
      {"loadavg", json::array{n.between(0, 2), n.between(0, 2), n.between(0, 2)}},
  };
  // The group is "eu" only when i % 4 == 0. The location alternates on parity.
  return {
      {"name", sid},
      {"group_name", i % 4 == 0 ? "eu" : "as"},
      {"location", i % 2 ? "HK" : "DE"},
      {"tags", json::array{"vps"}},
      {"stat", stat},
      {"traffic_used", n.whole(0, 1'000'000'000'000)},
      {"traffic_limit", 1'099'511'627'776LL},
      {"expire_time", n.whole(1'700'000'000, 1'900'000'000)},
  };
}

}  // namespace BenchFrames

// The frame of `nodes` nodes of a shape in a round, as the panel sends it (built once per run).
inline const std::string& statsFrameText(FrameShape shape, int nodes, int round = 0) {
  namespace json = boost::json;
  // std::map never moves its elements on insertion, so returned references stay valid as more
  // frames are cached.
  static std::map<std::tuple<FrameShape, int, int>, std::string> frames;
  const auto key = std::make_tuple(shape, nodes, round);
  if (auto it = frames.find(key); it != frames.end()) return it->second;

  // Demonstration multiplies the count by 7919. Lean and compact use the bare count, so for equal
  // counts and rounds they start from the same seed.
  const uint64_t seed = shape == FrameShape::demonstration ? uint64_t(nodes) * 7919 : uint64_t(nodes);
  // Each round adds 104729 to the seed. For example, 1,000 nodes in round 2 of the lean shape give
  // 1000 + 209458 = 210458.
  BenchNumbers n{seed + uint64_t(round) * 104729};
  std::vector<int> ids(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) ids[size_t(i)] = i;
  // The simulated panel's sids are its ids: in no order the client could rely on.
  if (shape == FrameShape::demonstration) std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
  json::object data;
  // The key count is known in advance, so reserving avoids rehashing while the nodes are inserted.
  data.reserve(size_t(nodes));
  for (int i = 0; i < nodes; ++i) {
    const int id = ids[size_t(i)];
    char sid[32];
    switch (shape) {
      case FrameShape::lean:
        // A zero-padded five-digit sid, for example "node-00042".
        std::snprintf(sid, sizeof sid, "node-%05d", id);
        data[sid] = BenchFrames::leanNode(sid, id, n);
        break;
      case FrameShape::demonstration:
        // The unsigned product wraps modulo 2^32 and prints as eight hex digits. The multiplier is
        // odd, so distinct ids get distinct sids. Id 0 gives "00000000".
        std::snprintf(sid, sizeof sid, "%08x", unsigned(id) * 2654435761u);
        data[sid] = BenchFrames::demonstrationNode(sid, id, n);
        break;
      case FrameShape::compact:
        // For example "de-0" and "hk-1".
        std::snprintf(sid, sizeof sid, "%s-%d", id % 2 ? "hk" : "de", id);
        data[sid] = BenchFrames::compactNode(sid, id, n);
        break;
    }
  }
  json::object frame{{"type", "stats"}, {"timestamp", 1'765'000'000'000LL}, {"pushIntervalMs", 2000}};
  // boost::json::object keeps insertion order, so totalServers is serialized before data for lean
  // and after it for demonstration. Compact has no totalServers.
  if (shape == FrameShape::lean) frame["totalServers"] = nodes;
  frame["data"] = std::move(data);
  if (shape == FrameShape::demonstration) frame["totalServers"] = nodes;
  // Serializes the frame once, stores it under its key and returns the stored string.
  return frames.emplace(key, json::serialize(frame)).first->second;
}
