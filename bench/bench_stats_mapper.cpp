// Cost of one statistics frame: Boost.JSON parse alone, parse + StatsMapper::mapFrame, and parse + map +
// NodeSorter::orderedSids, for fleets of 100, 1,000 and 10,000 nodes with realistic node objects; the
// same with the parse into a monotonic arena; and mapping and sorting on their own.
#include "nodes/node_sorter.h"
#include "nodes/stats_mapper.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "bench_numbers.h"

#include <cstdint>
#include <map>
#include <string>

namespace {

namespace json = boost::json;

using Numbers = BenchNumbers;

json::object counters(Numbers& n, double scale) {
  return {{"in", n.whole(0, int64_t(scale))}, {"out", n.whole(0, int64_t(scale))}};
}

// A node as a current panel sends it: host, CPU with per-core use, memory and swap, 4 partitions,
// 3 interfaces, load diagnostics, traffic quota, expiry and tags.
json::object makeNode(int i, Numbers& n) {
  const double memTotal = 8.0 * 1024 * 1024 * 1024;
  const double memUsed = memTotal * n.between(0.1, 0.95);
  json::array single;
  for (int c = 0; c < 4; ++c) single.push_back(n.between(0, 1));

  static const char* const mounts[] = {"/", "/boot", "/data", "/var/lib/docker"};
  static const char* const devices[] = {"/dev/vda1", "/dev/vda15", "/dev/vdb1", "overlay"};
  json::array disks;
  for (int p = 0; p < 4; ++p) {
    const double total = n.between(1e9, 5e11);
    disks.push_back(json::object{{"device", devices[p]},
                                 {"mount", mounts[p]},
                                 {"fstype", p == 3 ? "overlay" : "ext4"},
                                 {"total", int64_t(total)},
                                 {"used", int64_t(total * n.unit())},
                                 {"usedPercent", n.between(0, 100)}});
  }

  json::object devs;
  for (const char* name : {"eth0", "docker0", "lo"})
    devs[name] = json::object{{"delta", counters(n, 1e7)}, {"total", counters(n, 1e13)}};

  char sid[32];
  std::snprintf(sid, sizeof sid, "node-%05d", i);
  char loadDetail[64];
  std::snprintf(loadDetail, sizeof loadDetail, "Load Avg: %.2f, %.2f, %.2f", n.between(0, 4), n.between(0, 4),
                n.between(0, 4));

  json::object stat{
      {"offline", false},
      {"host",
       {{"hostname", std::string("host-") + sid},
        {"platform", "debian"},
        {"platformVersion", "12"},
        {"uptime", n.whole(0, 40'000'000)}}},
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
      {"diagnostics", {{"load_status", {{"cpu", {{"detail", loadDetail}}}}}}},
  };
  return {
      {"name", std::string("Server ") + sid},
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

const std::string& frameText(int nodes) {
  static std::map<int, std::string> frames;
  auto it = frames.find(nodes);
  if (it != frames.end()) return it->second;
  Numbers n{uint64_t(nodes)};
  json::object data;
  data.reserve(size_t(nodes));
  for (int i = 0; i < nodes; ++i) {
    char sid[32];
    std::snprintf(sid, sizeof sid, "node-%05d", i);
    data[sid] = makeNode(i, n);
  }
  json::object frame{{"type", "stats"},
                     {"timestamp", 1'700'000'000'000LL},
                     {"pushIntervalMs", 2000},
                     {"totalServers", nodes},
                     {"data", std::move(data)}};
  return frames.emplace(nodes, json::serialize(frame)).first->second;
}

void describe(benchmark::State& state, const std::string& text) {
  state.counters["bytes_per_frame"] = double(text.size());
  state.counters["time_per_node"] =
      benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  for (auto _ : state) {
    json::value v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  describe(state, text);
}

// The same parse into a monotonic arena: one block per frame, released at once with the value.
void BM_ParseArena(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  for (auto _ : state) {
    json::monotonic_resource arena;
    json::value v = json::parse(text, &arena);
    benchmark::DoNotOptimize(v);
  }
  describe(state, text);
}

void BM_ParseMap(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  for (auto _ : state) {
    const json::value v = json::parse(text);
    auto nodes = StatsMapper::mapFrame(v.as_object());
    benchmark::DoNotOptimize(nodes);
  }
  describe(state, text);
}

void BM_ParseMapSort(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  const NodeSortConfig byName{NodeSortType::name, true};
  for (auto _ : state) {
    const json::value v = json::parse(text);
    const auto nodes = StatsMapper::mapFrame(v.as_object());
    QStringList order = NodeSorter::orderedSids(*nodes, byName);
    benchmark::DoNotOptimize(order);
  }
  describe(state, text);
}

// The whole step with the parse into an arena, as a frame consumer can do it.
void BM_ParseArenaMapSort(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  const NodeSortConfig byName{NodeSortType::name, true};
  for (auto _ : state) {
    json::monotonic_resource arena;
    const json::value v = json::parse(text, &arena);
    const auto nodes = StatsMapper::mapFrame(v.as_object());
    QStringList order = NodeSorter::orderedSids(*nodes, byName);
    benchmark::DoNotOptimize(order);
  }
  describe(state, text);
}

// The parts on their own: mapping an already parsed frame, and sorting already mapped nodes.
void BM_MapOnly(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  const json::value v = json::parse(text);
  for (auto _ : state) {
    auto nodes = StatsMapper::mapFrame(v.as_object());
    benchmark::DoNotOptimize(nodes);
  }
  describe(state, text);
}

void BM_SortOnly(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  const auto nodes = *StatsMapper::mapFrame(json::parse(text).as_object());
  const NodeSortType type = NodeSortType(state.range(1));
  state.SetLabel(nodeSortTypeName(type).toStdString());
  for (auto _ : state) {
    QStringList order = NodeSorter::orderedSids(nodes, {type, true});
    benchmark::DoNotOptimize(order);
  }
}

}  // namespace

BENCHMARK(BM_Parse)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseArena)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMap)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMapSort)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseArenaMapSort)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOnly)
    ->ArgsProduct({{100, 1000, 10000},
                   {int(NodeSortType::byDefault), int(NodeSortType::name), int(NodeSortType::expiration)}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
