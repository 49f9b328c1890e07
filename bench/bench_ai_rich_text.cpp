// A streamed assistant reply: 20,000 characters of Chinese text with headings, lists, quotes and code
// blocks, arriving in 2,000 deltas of 10 characters. Each delta parses the whole text again and renders
// it into the view at a bubble's width (720 px), with the layout done and the newest 800 px painted, as
// the tab shows it while following the reply. Reported per delta: median and 99th percentile over the
// whole reply and over its last 200 deltas (the reply at its longest). Also the parse alone at full
// length, and a whole reply rendered at once (a history message).
#include "ai/ai_rich_text_parser.h"
#include "bench_support.h"
#include "theme/app_theme.h"
#include "ui/assistant/ai_rich_text.h"

#include "bench_ai_reply.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace {

constexpr qsizetype kReplyLength = 20'000;
constexpr qsizetype kDelta = 10;
constexpr int kWidth = 720;
constexpr int kVisible = 800;

QString reply() { return benchAiReply(kReplyLength); }

// Layout at the bubble's width and a paint of the newest part, as after each delta in the tab.
void present(AiRichText& view, QImage& image) {
  const int height = std::max(1, view.heightAt(kWidth));
  view.resize(kWidth, height);
  QPainter painter(&image);
  const int top = std::max(0, height - kVisible);
  view.render(&painter, QPoint(0, 0), QRegion(0, top, kWidth, std::min(height, kVisible)));
  painter.end();
}

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
}

void BM_StreamReply(benchmark::State& state) {
  const QString text = reply();
  QImage image(kWidth, kVisible, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> all;
  std::vector<double> end;
  for (auto _ : state) {
    AiRichText view;
    view.show();
    for (qsizetype n = kDelta; n <= text.size(); n += kDelta) {
      const auto start = std::chrono::steady_clock::now();
      view.setText(text.first(n));
      present(view, image);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      all.push_back(ms);
      if (n > text.size() - 200 * kDelta) end.push_back(ms);
    }
  }
  state.counters["median_ms"] = percentile(all, 0.5);
  state.counters["p99_ms"] = percentile(all, 0.99);
  state.counters["end_median_ms"] = percentile(end, 0.5);
  state.counters["end_p99_ms"] = percentile(end, 0.99);
}
BENCHMARK(BM_StreamReply)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseWholeReply(benchmark::State& state) {
  const QString text = reply();
  for (auto _ : state) benchmark::DoNotOptimize(parseAiBlocks(text));
}
BENCHMARK(BM_ParseWholeReply)->Unit(benchmark::kMicrosecond);

void BM_NormalizeWholeReply(benchmark::State& state) {
  const QString text = reply();
  for (auto _ : state) benchmark::DoNotOptimize(normalizeAiText(text));
}
BENCHMARK(BM_NormalizeWholeReply)->Unit(benchmark::kMicrosecond);

void BM_RenderWholeReply(benchmark::State& state) {
  const QString text = reply();
  QImage image(kWidth, kVisible, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    AiRichText view(text);
    present(view, image);
  }
}
BENCHMARK(BM_RenderWholeReply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runThemedBenchmarks(argc, argv); }
