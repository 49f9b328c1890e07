// Cost of the billing page for 100 and 1,000 nodes: opening it and loading over a loopback panel
// (server billing, report, history, rates and the node store's statistics), rebuilding each segment with
// the visible area painted, and switching through the three segments.
//
// BM_LoadAtScale (1,000 and 10,000 nodes) serves the answers from a panel on a thread of its own, as a
// real panel is elsewhere, and reports what the user feels: from the report's answer and from the last
// billing answer written to the figures painted (report_to_painted_ms, answers_to_painted_ms: median
// and worst of the runs), from the page's making to its first frame on screen (first_frame_ms: the
// page as the click shows it, saying "加载中…"), the closing of the page (close_ms), and the longest the UI thread
// went without turning its event loop while the page opened and loaded (longest_block_ms, the worst gap
// between the ticks of a 1 ms timer, less the millisecond).
#include "bench_support.h"
#include "billing_fleet_bodies.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "experience/loopback_http_server.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "ui/billing/billing_page.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHttpServerRequest>
#include <QImage>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

namespace json = boost::json;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_billing_page";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    auto* a = new QApplication(argc, argv);
    buildAppTheme().apply(*a);
    return a;
  }();
  return *instance;
}

qint64 steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Answers the billing routes with fixed bodies and pushes one statistics frame to each socket.
class BenchPanel : public LoopbackHttpServer {
 public:
  QHash<QByteArray, QByteArray> bodies;  // by path
  QByteArray frame;
  // Steady clock, when the report answer and the last billing answer were written.
  std::atomic<qint64> reportAnswerNs{0};
  std::atomic<qint64> lastBillingAnswerNs{0};

 protected:
  void answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    const QByteArray path = target(request).split('?').first();
    const QByteArray body = bodies.value(path, R"({"success":false,"message":"not found"})");
    const int status = bodies.contains(path) ? 200 : 404;
    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                  " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\n\r\n" + body);
    socket->flush();
    if (path.contains("billing") || path.contains("exchange")) lastBillingAnswerNs = steadyNs();
    if (path.endsWith("summary")) reportAnswerNs = steadyNs();
  }
  bool acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) override {
    if (target(request).startsWith("/ws/stats")) return true;
    socket->write("HTTP/1.1 404 X\r\nContent-Length: 0\r\n\r\n");
    return false;
  }
  void webSocketsArrived() override {
    while (hasPendingWebSocketConnections()) {
      QWebSocket* socket = nextPendingWebSocketConnection().release();
      socket->setParent(this);
      socket->sendTextMessage(QString::fromUtf8(frame));
    }
  }
};

QByteArray text(const json::value& v) { return QByteArray::fromStdString(json::serialize(v)); }

// A fleet of `count` nodes "node-0", "node-1", ... and one statistics frame of them.
void fillBodies(BenchPanel& panel, int count) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  std::vector<std::pair<std::string, std::string>> nodes;
  json::object frame;
  for (int i = 0; i < count; ++i) {
    const std::string sid = "node-" + std::to_string(i);
    nodes.emplace_back(sid, "节点 " + std::to_string(i));
    frame[sid] = {{"name", nodes.back().second}, {"status", 1}, {"expire_time", now + (i % 97 - 10) * 86'400}};
  }
  const BillingFleetBodies bodies = billingFleetBodies(nodes, now);
  panel.bodies["/api/servers/billing"] = bodies.serverBilling;
  panel.bodies["/api/admin/billing-report/summary"] = bodies.report;
  panel.bodies["/api/admin/billing-report/history"] = bodies.history;
  panel.bodies["/api/exchange/cny/table"] = bodies.rates;
  panel.bodies["/api/allnode_status"] = text(json::object{{"success", true}, {"data", frame}});
  panel.frame = text(json::object{{"type", "stats"}, {"data", frame}});
}

void waitUntil(const std::function<bool()>& done) {
  QElapsedTimer wait;
  wait.start();
  while (!done() && wait.elapsed() < 20'000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A session against the panel on `port`, and a node store that has taken in the fleet's `count` nodes.
void startStore(const QTemporaryDir& dir, quint16 port, int count, std::unique_ptr<LoopbackSession>& session,
                std::unique_ptr<NodeStore>& store) {
  session = std::make_unique<LoopbackSession>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
  NodeStoreOptions options;
  const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
  options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
  store = std::make_unique<NodeStore>(*session, std::move(options));
  store->start();
  waitUntil([&] { return store->nodes().size() == count; });
}

// One loaded page of a fleet, shared by the benchmarks of that size.
struct Fixture {
  explicit Fixture(int count) {
    app();
    const quint16 port = panel.bindLoopback();
    fillBodies(panel, count);
    startStore(dir, port, count, session, store);
  }
  ~Fixture() { store->stop(); }

  std::unique_ptr<BillingPage> open() {
    auto page = std::make_unique<BillingPage>(*session, *store);
    page->resize(1280, 820);
    page->show();
    QApplication::processEvents();
    waitUntil([&] { return !page->costLoading() && !page->feeLoading(); });
    QApplication::processEvents();
    return page;
  }

  QTemporaryDir dir;
  BenchPanel panel;
  std::unique_ptr<LoopbackSession> session;
  std::unique_ptr<NodeStore> store;
};

Fixture& fixture(int count) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

void paint(QWidget& page) {
  static QImage frame;
  if (frame.size() != page.size()) frame = QImage(page.size(), QImage::Format_ARGB32_Premultiplied);
  page.render(&frame);
  benchmark::DoNotOptimize(frame.constBits());
}

// Opening the page: its first build, both loads over the loopback panel and the build of their result.
void BM_OpenAndLoad(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<BillingPage> page = f.open();
    benchmark::DoNotOptimize(page.get());
  }
}

// One rebuild of a segment from the loaded state, laid out, and (third argument 1) with the visible
// area painted.
void BM_Rebuild(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  std::unique_ptr<BillingPage> page = f.open();
  static const char* const names[] = {"overview", "analysis", "nodes"};
  const bool painted = state.range(2) != 0;
  state.SetLabel(std::string(names[state.range(1)]) + (painted ? " painted" : ""));
  page->selectSegment(BillingPage::Segment(state.range(1)));
  page->rebuildNow();
  for (auto _ : state) {
    page->rebuildNow();
    if (painted) paint(*page);
  }
}

// Switching through the three segments, each built and painted.
void BM_SwitchSegments(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  std::unique_ptr<BillingPage> page = f.open();
  for (auto _ : state) {
    for (auto segment : {BillingPage::Segment::analysis, BillingPage::Segment::nodes, BillingPage::Segment::overview}) {
      page->selectSegment(segment);
      page->rebuildNow();
      paint(*page);
    }
  }
}

void sizesAndSegments(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000})
    for (int segment : {0, 1, 2})
      for (int painted : {0, 1}) b->Args({n, segment, painted});
}

}  // namespace

// The panel of BM_LoadAtScale, on a thread of its own: its serving takes no time of the UI thread.
struct ThreadedFixture {
  explicit ThreadedFixture(int count) {
    app();
    panel = new BenchPanel;
    fillBodies(*panel, count);
    panel->moveToThread(&thread);
    thread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        panel, [&] { port = panel->bindLoopback(); }, Qt::BlockingQueuedConnection);
    startStore(dir, port, count, session, store);
  }
  ~ThreadedFixture() {
    store->stop();
    store.reset();
    session.reset();
    QMetaObject::invokeMethod(
        panel, [this] { delete panel; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
  }

  QTemporaryDir dir;
  QThread thread;
  BenchPanel* panel = nullptr;
  std::unique_ptr<LoopbackSession> session;
  std::unique_ptr<NodeStore> store;
};

// Ended before the application: the panel's thread is stopped while the event loop still runs.
std::map<int, std::unique_ptr<ThreadedFixture>>& threadedFixtures() {
  static std::map<int, std::unique_ptr<ThreadedFixture>> fixtures;
  return fixtures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// When a widget was first painted (steady clock, ns).
struct FirstPaint : QObject {
  qint64 atNs = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && atNs == 0) atNs = steadyNs();
    return QObject::eventFilter(watched, event);
  }
};

// Opening the page and loading it at fleet scale, as the user meets it: the event loop runs as usual
// while a 1 ms timer measures how long it is kept from turning.
void BM_LoadAtScale(benchmark::State& state) {
  const int count = int(state.range(0));
  auto& f = threadedFixtures()[count];
  if (!f) f = std::make_unique<ThreadedFixture>(count);
  std::vector<double> reportToPainted, answersToPainted, blocks, closes, firstFrames;
  for (auto _ : state) {
    qint64 lastTick = steadyNs();
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = steadyNs();
      longest = std::max(longest, now - lastTick);
      lastTick = now;
    });
    f->panel->reportAnswerNs = 0;
    f->panel->lastBillingAnswerNs = 0;
    QEventLoop loop;
    probe.start();
    const qint64 opened = steadyNs();
    auto page = std::make_unique<BillingPage>(*f->session, *f->store);
    page->resize(1280, 820);
    FirstPaint firstPaint;
    page->installEventFilter(&firstPaint);
    page->show();
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
      if (!page->costLoading() && !page->feeLoading()) loop.quit();
    });
    done.start();
    loop.exec();
    // The build that applied the answers is queued; the next turn makes it, then the frame is painted.
    QCoreApplication::sendPostedEvents();
    paint(*page);
    const qint64 painted = steadyNs();
    probe.stop();
    reportToPainted.push_back(double(painted - f->panel->reportAnswerNs) / 1e6);
    answersToPainted.push_back(double(painted - f->panel->lastBillingAnswerNs) / 1e6);
    blocks.push_back(double(std::max<qint64>(longest - 1'000'000, 0)) / 1e6);
    firstFrames.push_back(firstPaint.atNs ? double(firstPaint.atNs - opened) / 1e6 : -1);
    const qint64 closing = steadyNs();
    page.reset();
    closes.push_back(double(steadyNs() - closing) / 1e6);
  }
  state.counters["first_frame_ms"] = median(firstFrames);
  state.counters["first_frame_worst_ms"] = *std::max_element(firstFrames.begin(), firstFrames.end());
  state.counters["close_ms"] = median(closes);
  state.counters["report_to_painted_ms"] = median(reportToPainted);
  state.counters["report_to_painted_worst_ms"] = *std::max_element(reportToPainted.begin(), reportToPainted.end());
  state.counters["answers_to_painted_ms"] = median(answersToPainted);
  state.counters["answers_to_painted_worst_ms"] = *std::max_element(answersToPainted.begin(), answersToPainted.end());
  state.counters["longest_block_ms"] = *std::max_element(blocks.begin(), blocks.end());
  state.counters["longest_block_median_ms"] = median(blocks);
}

BENCHMARK(BM_OpenAndLoad)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rebuild)->Apply(sizesAndSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchSegments)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAtScale)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  threadedFixtures().clear();
  benchmark::Shutdown();
  return 0;
}
