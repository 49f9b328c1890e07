// The assistant's job stream: framing and strict UTF-8 decoding of an event-stream body of realistic
// events (many small reply fragments in Chinese, a card now and then, keep-alive comments) fed in
// pieces of 1 byte, 1 KiB and 64 KiB, at 2 MB and 20 MB to show the cost grows with the bytes only;
// and AiTurn::apply of 1,000 and 10,000 reply fragments into one reply.
#include "ai/ai_event.h"
#include "ai/ai_turn.h"

#include <benchmark/benchmark.h>

#include "bench_numbers.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>

namespace {

// Phrases are joined with no spaces between them to make reply fragments.
const char* const kPhrases[] = {"节点",     "负载",    "内存使用率", "正在检查", "磁盘空间不足，",
                                "建议重启", "东京-01", "。",         "流量",     "香港机房的延迟偏高",
                                "CPU",      "好的，",  "我来看一下"};

QByteArray fragment(BenchNumbers& n) {
  QByteArray delta;
  // The number of phrases and each phrase are drawn from the same BenchNumbers, so successive
  // calls give different fragments.
  const int words = int(n.whole(1, 4));
  for (int w = 0; w < words; ++w) delta += kPhrases[n.whole(0, std::size(kPhrases))];
  return delta;
}

QByteArray card(int i) {
  QByteArray items;
  for (int k = 0; k < 12; ++k) {
    if (k) items += ',';
    // Quotes inside the card are written as escaped quotes because the whole card is itself a
    // string value inside the event's data object. Every item after the first is led by a comma.
    items += "{\\\"name\\\":\\\"服务器-" + QByteArray::number(k) +
             "\\\",\\\"cycle\\\":\\\"月付\\\",\\\"currency\\\":\\\"CNY\\\",\\\"daysLeft\\\":" + QByteArray::number(k) +
             ",\\\"amount\\\":" + QByteArray::number(k * 10.5) + "}";
  }
  // One global_ai.card event carrying a twelve-item renewals card, closed by the blank line that
  // ends an event.
  return "event: global_ai.card\ndata: {\"cardId\":\"c" + QByteArray::number(i) +
         "\",\"card\":\"{\\\"v\\\":1,\\\"kind\\\":\\\"renewals\\\",\\\"items\\\":[" + items + "]}\"}\n\n";
}

// An event-stream body of about `bytes` bytes.
const QByteArray& body(qsizetype bytes) {
  // Each size's body is built once and kept for the rest of the run; BM_SseParse asks for 2 MB and
  // 20 MB only.
  static std::map<qsizetype, QByteArray> made;
  QByteArray& out = made[bytes];
  // A body found non-empty was built earlier; a new map entry starts empty and is filled below.
  if (!out.isEmpty()) return out;
  BenchNumbers n(42);
  // The extra 4096 bytes leave room for the last event, which may carry the body past `bytes`.
  out.reserve(bytes + 4096);
  for (int id = 1; out.size() < bytes; ++id) {
    out += "id: " + QByteArray::number(id) + "\n";
    // Every 300th id is a card, every other 97th id is a keep-alive comment, and the rest are text
    // deltas. For example, id 300 gives a card, 97 a comment and 98 a delta; id 29100 (300 × 97)
    // is a card, because the first branch is checked first. Comments get an id line too.
    if (id % 300 == 0) {
      out += card(id);
    } else if (id % 97 == 0) {
      out += ": keep-alive\n\n";
    } else {
      out += "event: global_ai.text_delta\ndata: {\"channel\":\"assistant\",\"delta\":\"" + fragment(n) + "\"}\n\n";
    }
  }
  return out;
}

void BM_SseParse(benchmark::State& state) {
  // range(0) is the piece size in bytes, and range(1) is the body size in megabytes of 10^6 bytes.
  const qsizetype chunk = qsizetype(state.range(0));
  const QByteArray& bytes = body(qsizetype(state.range(1)) * 1'000'000);
  qsizetype events = 0;
  for (auto _ : state) {
    AiSseParser parser;
    QList<AiEvent> out;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
      // The last piece is cut to what is left. For example, with 1024-byte pieces, a body of
      // 2,000,500 bytes ends with a piece of 628 bytes.
      parser.feed(QByteArrayView(bytes).sliced(at, std::min(chunk, bytes.size() - at)), out);
      // The events are counted and the list is cleared after each piece, so the list does not grow
      // over the whole body.
      events += out.size();
      out.clear();
    }
    // A false result from finish() at the end of the body marks the benchmark as skipped with the
    // error "malformed".
    if (!parser.finish()) state.SkipWithError("malformed");
  }
  // Throughput counts the whole body once for each iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
  // The events are summed over all iterations, so dividing by the iteration count gives the events
  // in one body.
  state.counters["events"] = benchmark::Counter(double(events) / double(state.iterations()));
}
BENCHMARK(BM_SseParse)
    ->ArgNames({"chunk", "MB"})
    ->Args({1, 2})
    ->Args({1, 20})
    ->Args({1024, 2})
    ->Args({1024, 20})
    ->Args({65536, 2})
    ->Args({65536, 20})
    ->Unit(benchmark::kMillisecond);

void BM_TurnApplyDeltas(benchmark::State& state) {
  BenchNumbers n(7);
  QList<AiEvent> deltas;
  // The events are built before the timed loop, so only apply is measured. Their ids count up from
  // 0, and every one is a text delta on the assistant channel.
  for (int64_t i = 0; i < state.range(0); ++i) {
    deltas.append(AiEvent(QString::number(i), QStringLiteral("global_ai.text_delta"),
                          QString::fromUtf8("{\"channel\":\"assistant\",\"delta\":\"" + fragment(n) + "\"}")));
  }
  for (auto _ : state) {
    // A fresh turn in each iteration, so every iteration applies all range(0) fragments to a new
    // turn.
    AiTurn turn(QStringLiteral("节点状态怎么样？"));
    for (const AiEvent& event : deltas) turn.apply(event);
    // Reading the reply's size keeps the applied work from being optimized away.
    benchmark::DoNotOptimize(turn.reply.size());
  }
  // Items are the fragments applied, range(0) for each iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TurnApplyDeltas)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
