// Cost of the servers page's cards: one statistics update applied to a page of 1,000 cards and the
// visible area painted offscreen (the card grid alone, and the whole page fed through a node store
// over a loopback statistics socket); one update of a 10,000-node fleet; and scrolling a 10,000-node
// fleet one screen at a time, painting each screen, which must not lay out or build cards again.
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "ui/home_page.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"
#include "ui/widgets/tick_source.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <memory>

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
    grid->setNodes(rounds[0], rounds[0], {});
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
    view.grid->setNodes(view.rounds[round], view.rounds[round], {});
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
    view.grid->setNodes(view.rounds[round], view.rounds[round], {});
  }
}
BENCHMARK(BM_GridUpdateOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GridPaintOnly(benchmark::State& state) {
  GridView view(int(state.range(0)));
  for (auto _ : state) paintVisible(view.scroll.viewport());
}
BENCHMARK(BM_GridPaintOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

// Scrolling a screen at a time and painting it: no card is built or laid out again.
void BM_GridScroll(benchmark::State& state) {
  GridView view(int(state.range(0)));
  QScrollBar* bar = view.scroll.verticalScrollBar();
  const int layouts = view.grid->layoutCount();
  const int cards = view.grid->cardCount();
  int value = 0;
  for (auto _ : state) {
    value += view.scroll.viewport()->height();
    if (value > bar->maximum()) value = 0;
    bar->setValue(value);
    paintVisible(view.scroll.viewport());
  }
  state.counters["layouts"] = view.grid->layoutCount() - layouts;
  state.counters["cardsBuilt"] = view.grid->cardCount() - cards;
}
BENCHMARK(BM_GridScroll)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole page: a statistics frame over a loopback socket, decoded by the store's source, applied by
// the store, followed by the page and painted. Manual time from sending the frame to the painted area.
class LoopbackSession : public PanelSession {
 public:
  explicit LoopbackSession(QUrl base) : m_http(std::make_unique<PanelHttp>(base)) {}
  PanelHttp& http() const override { return *m_http; }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return true; }
  std::optional<PanelConnectionInfo> connectionInfo() const override {
    PanelConnectionInfo info;
    info.hasFullAccess = true;
    return info;
  }

 private:
  std::unique_ptr<PanelHttp> m_http;
};

QByteArray frameJson(int count, int round) {
  QByteArray out = R"({"type":"stats","data":{)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += QStringLiteral(
               R"("sid-%1":{"name":"节点 %1","group_name":"分组 %2","tags":["web","prod"],)"
               R"("offline":%3,"stat":{"cpu":{"multi":%4,"cores":4},"mem":{"virtual":{"used":3200000000,)"
               R"("total":8000000000,"usedPercent":%5}},"net":{"delta":{"in":%6,"out":%7},)"
               R"("total":{"in":500000000000,"out":600000000000}}},"traffic_stats":{"used":3e11,"limit":1e12}})")
               .arg(i)
               .arg(i % 7)
               .arg(i % 13 == 0 ? QLatin1String("true") : QLatin1String("false"))
               .arg(((i * 7 + round * 3) % 100) / 100.0)
               .arg((i * 11 + round) % 100)
               .arg(1000 * ((i + round) % 500))
               .arg(2000 * ((i + round) % 300))
               .toUtf8();
  }
  out += "}}";
  return out;
}

void BM_PageFrameToPaint(benchmark::State& state) {
  app();
  const int count = int(state.range(0));
  QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
  if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")))) {
    state.SkipWithError("cannot listen");
    return;
  }
  QWebSocket* peer = nullptr;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] { peer = server.nextPendingConnection(); });
  LoopbackSession session(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
  QTemporaryDir dir;
  NodeStoreOptions options;
  const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
  options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
  NodeStore store(session, std::move(options));
  ManualTicks ticks;
  HomePage page(session, store, HomePageOptions{.ticks = &ticks});
  page.resize(1280, 820);
  page.show();
  store.start();
  QElapsedTimer wait;
  wait.start();
  while (!peer && wait.elapsed() < 10000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!peer) {
    state.SkipWithError("no socket");
    return;
  }
  const QString frames[2] = {QString::fromUtf8(frameJson(count, 0)), QString::fromUtf8(frameJson(count, 1))};
  auto apply = [&](const QString& frame) {
    const std::optional<QDateTime> before = store.lastUpdated();
    peer->sendTextMessage(frame);
    peer->flush();
    while (store.lastUpdated() == before) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  };
  apply(frames[0]);
  QApplication::processEvents();
  QWidget* viewport = page.grid()->parentWidget()->parentWidget();
  int round = 0;
  for (auto _ : state) {
    round ^= 1;
    QElapsedTimer timer;
    timer.start();
    apply(frames[round]);
    paintVisible(viewport);
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["cards"] = page.grid()->cardCount();
  store.stop();
}
BENCHMARK(BM_PageFrameToPaint)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
