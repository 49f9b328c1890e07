// Cost of the servers page: the card grid alone (one update of every card and the visible area
// painted, at 1,000 and 10,000 nodes; scrolling 10,000 nodes a screen at a time), and the whole page
// as the user has it at 100, 1,000 and 10,000 nodes (BM_Page: frames from a loopback fleet panel
// through the store to the painted window; BM_PageScroll: the page scrolled a screen at a time).
//   QT_QPA_PLATFORM=offscreen build/bench/bench_home_page --benchmark_filter=BM_Page --benchmark_min_time=5
#include "bench_support.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "ui/home_page.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"
#include "ui/widgets/tick_source.h"

#include "fleet/fleet_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_home_page";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    auto* a = new QApplication(argc, argv);
    buildAppTheme().apply(*a);
    return a;
  }();
  return *instance;
}

NodeSnapshot node(int i, int round) {
  NodeSnapshot::Fields f;
  f.sid = QStringLiteral("sid-%1").arg(i);
  f.name = QStringLiteral("节点 %1 · 东京").arg(i);
  f.group = QStringLiteral("分组 %1").arg(i % 7);
  f.locationCode = QStringLiteral("JP");
  f.tags = {QStringLiteral("web"), QStringLiteral("prod")};
  f.online = i % 13 != 0;
  f.cpuPercent = (i * 7 + round * 3) % 100;
  f.cpuCores = 4;
  f.memoryPercent = (i * 11 + round) % 100;
  f.memoryUsed = 3.2e9;
  f.memoryTotal = 8e9;
  f.netInRate = 1000.0 * ((i + round) % 500);
  f.netOutRate = 2000.0 * ((i + round) % 300);
  f.netInTotal = 5e11 + round;
  f.netOutTotal = 6e11 + round;
  f.diskUsed = 40e9;
  f.diskTotal = 100e9;
  f.trafficUsed = 3e11;
  f.trafficLimit = 1e12;
  f.quality = NetworkQuality{.latencyMs = 20.0 + (i + round) % 250, .lossPercent = (i % 20) * 0.5};
  f.uptimeSeconds = 86400.0 * 12;
  return NodeSnapshot(f);
}

QList<NodeSnapshot> fleet(int count, int round) {
  QList<NodeSnapshot> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.append(node(i, round));
  return out;
}

// A grid in a scrolled viewport of the main window's size, as the page holds it.
struct GridView {
  explicit GridView(int count) {
    scroll.resize(1280, 820);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 0);
    grid = new NodeGrid(content);
    column->addWidget(grid);
    scroll.setWidget(content);
    scroll.setWidgetResizable(true);
    grid->setViewport(scroll.viewport());
    scroll.show();
    rounds[0] = fleet(count, 0);
    rounds[1] = fleet(count, 1);
    grid->setNodes(rounds[0], 1, {});
    QApplication::processEvents();
  }
  QApplication& application = app();
  QScrollArea scroll;
  NodeGrid* grid = nullptr;
  QList<NodeSnapshot> rounds[2];
};

// Renders the viewport with everything in it into an offscreen image kept from frame to frame, as a
// window's backing store is.
void paintVisible(QWidget* viewport) {
  static QImage frame;
  const QSize size = viewport->size() * viewport->devicePixelRatioF();
  if (frame.size() != size) frame = QImage(size, QImage::Format_ARGB32_Premultiplied);
  viewport->render(&frame);
  benchmark::DoNotOptimize(frame.constBits());
}

// One update of every card, then the visible area painted.
void BM_GridUpdateAndPaint(benchmark::State& state) {
  GridView view(int(state.range(0)));
  const int layouts = view.grid->layoutCount();
  int round = 0;
  for (auto _ : state) {
    round ^= 1;
    view.grid->setNodes(view.rounds[round], 1, {});  // the same nodes in the same places
    paintVisible(view.scroll.viewport());
  }
  state.counters["layouts"] = view.grid->layoutCount() - layouts;
  state.counters["cards"] = view.grid->cardCount();
}
BENCHMARK(BM_GridUpdateAndPaint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The two halves on their own: applying the update, and painting the visible area.
void BM_GridUpdateOnly(benchmark::State& state) {
  GridView view(int(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    round ^= 1;
    view.grid->setNodes(view.rounds[round], 1, {});  // the same nodes in the same places
  }
}
BENCHMARK(BM_GridUpdateOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GridPaintOnly(benchmark::State& state) {
  GridView view(int(state.range(0)));
  for (auto _ : state) paintVisible(view.scroll.viewport());
}
BENCHMARK(BM_GridPaintOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

// Scrolling a screen at a time and painting it: nothing is laid out again, and the cards near the
// viewport are all there are.
void BM_GridScroll(benchmark::State& state) {
  GridView view(int(state.range(0)));
  QScrollBar* bar = view.scroll.verticalScrollBar();
  const int layouts = view.grid->layoutCount();
  int value = 0;
  for (auto _ : state) {
    value += view.scroll.viewport()->height();
    if (value > bar->maximum()) value = 0;
    bar->setValue(value);
    paintVisible(view.scroll.viewport());
  }
  state.counters["layouts"] = view.grid->layoutCount() - layouts;
  state.counters["cards"] = view.grid->cardCount();
}
BENCHMARK(BM_GridScroll)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole page as the user has it: a 1280 x 820 window, a store fed by its live source from a fleet
// panel on a thread of its own, frames shaped and changing like the simulated panel's. Per frame:
// ui_cpu (the UI thread's CPU from handing the frame over until the page has painted: receive, apply,
// page update, paint of what changed), and paint_ms (time from the frame handed over to painted),
// as median and 95th percentile over the iterations.
qint64 threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Median and 95th percentile of per-frame figures, in milliseconds.
void report(benchmark::State& state, const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))]; };
  state.counters[std::string(name) + "_median"] = at(0.5);
  state.counters[std::string(name) + "_p95"] = at(0.95);
  state.counters[std::string(name) + "_max"] = values.back();
}

// Waits for the next events without spinning: the overload of processEvents with a time limit drops
// WaitForMoreEvents and would count a busy loop as the UI thread's work. A timer bounds the wait.
void waitForEvents() {
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(50);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Paints what the last changes asked for, as the window system's next frame would.
void paintPending() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

struct PageView {
  explicit PageView(int count)
      : panel(FleetPanel::Options{.nodes = count, .pushInterval = std::chrono::milliseconds(0), .rounds = 4}),
        session(panel.baseUrl()) {
    NodeStoreOptions options;
    const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
    options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    store = std::make_unique<NodeStore>(session, std::move(options));
    page = std::make_unique<HomePage>(session, *store, HomePageOptions{.ticks = &ticks});
    page->resize(1280, 820);
    page->show();
    store->start();
    QElapsedTimer wait;
    wait.start();
    while (panel.statsSockets() == 0 && wait.elapsed() < 20000) waitForEvents();
    ok = panel.statsSockets() > 0 && frame(nullptr, nullptr);
  }
  ~PageView() { store->stop(); }

  // One frame from the panel until painted; false when it did not arrive.
  bool frame(double* cpuMs, double* paintMs) {
    const std::optional<QDateTime> before = store->lastUpdated();
    const qint64 cpu = threadCpuNs();
    const qint64 sent = panel.pushNow();
    QElapsedTimer wait;
    wait.start();
    while (store->lastUpdated() == before && wait.elapsed() < 30000) waitForEvents();
    if (store->lastUpdated() == before) return false;
    paintPending();
    if (cpuMs) *cpuMs = double(threadCpuNs() - cpu) / 1e6;
    if (paintMs) *paintMs = double(FleetPanel::steadyNs() - sent) / 1e6;
    return true;
  }

  QApplication& application = app();
  QTemporaryDir dir;
  FleetPanel panel;
  LoopbackSession session;
  ManualTicks ticks;
  std::unique_ptr<NodeStore> store;
  std::unique_ptr<HomePage> page;
  bool ok = false;
};

void BM_Page(benchmark::State& state) {
  PageView view(int(state.range(0)));
  if (!view.ok) {
    state.SkipWithError("no frame");
    return;
  }
  std::vector<double> cpu;
  std::vector<double> paint;
  for (auto _ : state) {
    double c = 0;
    double p = 0;
    if (!view.frame(&c, &p)) {
      state.SkipWithError("frame lost");
      return;
    }
    cpu.push_back(c);
    paint.push_back(p);
    state.SetIterationTime(c / 1000);
  }
  report(state, "ui_cpu", cpu);
  report(state, "paint_ms", paint);
  state.counters["cards"] = view.page->grid()->cardCount();
}
BENCHMARK(BM_Page)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with the page behind another tab: what is left per frame is receiving and applying it.
void BM_PageHidden(benchmark::State& state) {
  PageView view(int(state.range(0)));
  if (!view.ok) {
    state.SkipWithError("no frame");
    return;
  }
  auto* other = new QWidget;
  auto* tabs = new QStackedWidget;
  tabs->resize(1280, 820);
  tabs->addWidget(view.page.release());
  tabs->addWidget(other);
  tabs->setCurrentWidget(other);
  tabs->show();
  std::unique_ptr<QStackedWidget> owner(tabs);
  paintPending();
  std::vector<double> cpu;
  for (auto _ : state) {
    double c = 0;
    if (!view.frame(&c, nullptr)) {
      state.SkipWithError("frame lost");
      return;
    }
    cpu.push_back(c);
    state.SetIterationTime(c / 1000);
  }
  report(state, "ui_cpu", cpu);
}
BENCHMARK(BM_PageHidden)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Scrolling the whole page a screen at a time over 10,000 nodes, each screen painted; the UI thread's
// CPU per step.
void BM_PageScroll(benchmark::State& state) {
  PageView view(int(state.range(0)));
  if (!view.ok) {
    state.SkipWithError("no frame");
    return;
  }
  auto* scroll = view.page->findChild<QScrollArea*>();
  QScrollBar* bar = scroll->verticalScrollBar();
  paintPending();
  std::vector<double> cpu;
  int value = 0;
  for (auto _ : state) {
    const qint64 start = threadCpuNs();
    value += scroll->viewport()->height();
    if (value > bar->maximum()) value = 0;
    bar->setValue(value);
    paintPending();
    const double ms = double(threadCpuNs() - start) / 1e6;
    cpu.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  report(state, "ui_cpu", cpu);
  state.counters["cards"] = view.page->grid()->cardCount();
}
BENCHMARK(BM_PageScroll)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
