// Cost of one statistics frame: Boost.JSON parse alone, parse + StatsMapper::mapFrame, and parse + map +
// NodeSorter::orderedSids, for fleets of 100, 1,000 and 10,000 nodes with lean frames (bench_frames.h); the
// same with the parse into a monotonic arena; and mapping and sorting on their own.
#include "nodes/node_sorter.h"
#include "nodes/stats_mapper.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "bench_frames.h"

#include <string>

namespace {

namespace json = boost::json;

const std::string& frameText(int nodes) { return statsFrameText(FrameShape::lean, nodes); }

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
