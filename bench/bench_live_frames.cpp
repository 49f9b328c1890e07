// The live statistics path for fleets of 100, 1,000 and 10,000 nodes, with frames shaped like those
// of the simulated panel (every member, Chinese names, groups and tags, sids in no particular order);
// the parse and the decoding also with lean and compact frames (bench_frames.h):
//
// - SimdjsonParse: simdjson's DOM parse of the frame's bytes, the yardstick.
// - Decode / DecodeSort: what the decoding thread does per frame (copy, parse and map, then also the
//   full sort a re-sort costs), for frames that follow one another as a fleet's do (two rounds in
//   turn). Times are the process's CPU time, so work on any thread counts; the counter x_simdjson is
//   the ratio of the median decode to the median yardstick, each yardstick parse made right before a
//   decode of the same bytes, and allocs_per_node the heap allocations of one decode (every thread,
//   malloc and new) per node.
// - QtReceive: a bare QWebSocket receiving the frames over loopback; its CPU time is what Qt itself
//   costs the UI thread per frame.
// - PanelReceive: the client's own PanelWebSocket receiving the same frames the same way, taking each
//   text message as UTF-8 bytes as the realtime source does.
// - EndToEnd: a NodeStore fed by its RealtimeSource over loopback, a listener reading visibleNodes,
//   groups and alertNodes on each notification. Time is from the panel's thread handing the frame's
//   bytes to the system (not from asking that thread to, whose waking is not the client's) to the
//   notification handled; CPU is the UI thread's whole time per frame (the receive included);
//   ui_apply_notify_ms is the UI thread's time for applying the decoded frame and notifying. Second
//   argument: realtime sort off (kept order) or on (full sort every frame).
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "nodes/decoding_thread.h"
#include "nodes/node_sorter.h"
#include "nodes/node_store.h"
#include "nodes/stats_frame.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <boost/json.hpp>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QEventLoop>
#include <QSemaphore>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include "bench_frames.h"

#include <memory>
#include <random>
#include <string>

// Every heap allocation of the process, counted: this program's own malloc and friends stand in for
// the C library's (which they call), so Qt's containers and operator new are counted too.
namespace {
std::atomic<unsigned long long> g_allocations{0};
void countAllocation() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  countAllocation();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  countAllocation();
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : ENOMEM;
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace {

namespace json = boost::json;

// The demonstration frames unless a benchmark says otherwise.
const std::string& frameText(int nodes) { return statsFrameText(FrameShape::demonstration, nodes); }

void describe(benchmark::State& state, const std::string& text) {
  state.counters["bytes_per_node"] = double(text.size()) / double(state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The CPU time of every thread of the process so far, in seconds.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

FrameShape shapeArg(benchmark::State& state) {
  const auto shape = FrameShape(state.range(1));
  state.SetLabel(frameShapeName(shape));
  return shape;
}

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& text = statsFrameText(shapeArg(state), int(state.range(0)));
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  auto warm = parser.parse(padded);  // the parser's buffers, as in steady use
  benchmark::DoNotOptimize(warm);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  }
  describe(state, text);
}

template <bool sort>
void decodeBench(benchmark::State& state) {
  const FrameShape shape = shapeArg(state);
  const int nodes = int(state.range(0));
  const std::string* texts[] = {&statsFrameText(shape, nodes, 0), &statsFrameText(shape, nodes, 1)};
  const QDateTime now = QDateTime::currentDateTime();
  // The messages as the WebSocket hands them over.
  const QByteArray frames[] = {QByteArray(texts[0]->data(), qsizetype(texts[0]->size())),
                               QByteArray(texts[1]->data(), qsizetype(texts[1]->size()))};
  int round = 0;
  // Each frame is mapped against the one before, as the decoding thread maps a link's frames.
  QList<NodeSnapshot> previous;
  const auto decodeNext = [&] {
    auto decoded = decodeStatsFrame(frames[round++ % 2], now, {}, previous);
    if (decoded) previous = *decoded;
    return decoded;
  };
  decodeNext();  // warm parsers, as in steady use
  const unsigned long long allocationsBefore = g_allocations.load();
  {
    auto decoded = decodeNext();
    benchmark::DoNotOptimize(decoded);
  }
  const double allocations = double(g_allocations.load() - allocationsBefore);
  // The yardstick is measured beside each decode, so that both see the machine alike.
  simdjson::dom::parser yardstick;
  const simdjson::padded_string padded[] = {simdjson::padded_string(*texts[0]), simdjson::padded_string(*texts[1])};
  auto warm = yardstick.parse(padded[0]);
  benchmark::DoNotOptimize(warm);
  std::vector<double> runs, parses;
  for (auto _ : state) {
    state.PauseTiming();
    const double parseStart = processCpuSeconds();
    auto document = yardstick.parse(padded[round % 2]);
    benchmark::DoNotOptimize(document);
    parses.push_back(processCpuSeconds() - parseStart);
    state.ResumeTiming();
    const double start = processCpuSeconds();
    auto decoded = decodeNext();
    if constexpr (sort) {
      QStringList order = NodeSorter::orderedSids(*decoded, NodeSortConfig{}, now.toMSecsSinceEpoch());
      benchmark::DoNotOptimize(order);
    }
    benchmark::DoNotOptimize(decoded);
    runs.push_back(processCpuSeconds() - start);
  }
  state.counters["x_simdjson"] = median(runs) / median(parses);
  if (!sort) state.counters["allocs_per_node"] = allocations / double(nodes);
  describe(state, *texts[0]);
}
void BM_Decode(benchmark::State& state) { decodeBench<false>(state); }
void BM_DecodeSort(benchmark::State& state) { decodeBench<true>(state); }

// A loopback panel on its own thread. It answers WebSocket upgrades itself and sends each frame as
// bytes framed once beforehand, so that a push costs the panel no more than writing them (a real
// panel's own sending is not the client's time); every plain request gets a success: an empty
// status, and a network quality for every node asked about.
class LoopbackPanel : public QObject {
 public:
  LoopbackPanel() {
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QSemaphore ready;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
          listen();
          ready.release();
        },
        Qt::QueuedConnection);
    ready.acquire();
  }
  ~LoopbackPanel() override {
    QSemaphore done;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
          m_sockets.clear();
          m_tcp.reset();
          done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
    m_thread.quit();
    m_thread.wait();
  }
  int links() const { return m_links.load(); }
  QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
  void setFrame(const std::string& text) {
    QSemaphore done;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
          // One unmasked final text frame with a 64-bit length.
          m_wire = QByteArray("\x81\x7f", 2);
          for (int shift = 56; shift >= 0; shift -= 8) m_wire.append(char((quint64(text.size()) >> shift) & 0xff));
          m_wire.append(text.data(), qsizetype(text.size()));
          done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
  }
  // The CPU time the panel's thread has used so far, in seconds.
  double cpuSeconds() {
    double seconds = 0;
    QSemaphore done;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
          timespec now{};
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
          seconds = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
          done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
    return seconds;
  }
  // Sends the frame to every open link, from the panel's thread, handing the bytes to the system at
  // once; sentAt() is when that began.
  void push() {
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
          m_sentAt.store(std::chrono::steady_clock::now());
          for (QTcpSocket* socket : m_sockets) {
            socket->write(m_wire);
            socket->flush();
          }
        },
        Qt::QueuedConnection);
  }
  std::chrono::steady_clock::time_point sentAt() const { return m_sentAt.load(); }

 private:
  void listen() {
    m_tcp = std::make_unique<QTcpServer>();
    QObject::connect(m_tcp.get(), &QTcpServer::newConnection, m_context.get(), [this] {
      while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, m_context.get(), [this, socket] { serve(socket); });
      }
    });
    m_tcp->listen(QHostAddress::LocalHost, 0);
    m_port = m_tcp->serverPort();
  }
  void serve(QTcpSocket* socket) {
    const QByteArray head = socket->peek(socket->bytesAvailable());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) return;
    if (head.toLower().contains("upgrade: websocket")) {
      QByteArray key;
      for (const QByteArray& line : head.left(end).split('\n'))
        if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
      const QByteArray accept =
          QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
      socket->readAll();
      QObject::disconnect(socket, nullptr, m_context.get(), nullptr);
      // What the client sends from now on (a close at the end) is read and dropped.
      QObject::connect(socket, &QTcpSocket::readyRead, m_context.get(), [socket] { socket->readAll(); });
      socket->write(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          accept + "\r\n\r\n");
      m_sockets.push_back(socket);
      ++m_links;
      return;
    }
    qsizetype length = 0;
    for (const QByteArray& line : head.left(end).split('\n'))
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    if (head.size() < end + 4 + length) return;  // the rest of the body is still coming
    const QByteArray request = socket->readAll();
    const QByteArray body = request.startsWith("POST") && request.contains("batch-network-data")
                                ? qualityAnswer(request.mid(end + 4, length))
                                : QByteArray(R"({"success":true,"data":{}})");
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
  }
  // A panel that monitors every node: one recent sample for each id asked for, so that every shown
  // snapshot carries a network quality, as with a real fleet.
  static QByteArray qualityAnswer(const QByteArray& request) {
    json::object data;
    try {
      const json::value asked = json::parse(std::string_view(request.constData(), size_t(request.size())));
      for (const json::value& id : asked.at("serverIds").as_array())
        data[id.as_string()] = json::array{json::object{{"created_at", 1}, {"avg_time", 42.5}, {"packet_loss", 0.5}}};
    } catch (...) {
    }
    return QByteArray::fromStdString(json::serialize(json::object{{"success", true}, {"data", std::move(data)}}));
  }

  QThread m_thread;
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
  std::unique_ptr<QTcpServer> m_tcp;
  std::vector<QTcpSocket*> m_sockets;  // children of the server
  QByteArray m_wire;
  quint16 m_port = 0;
  std::atomic<int> m_links{0};
  std::atomic<std::chrono::steady_clock::time_point> m_sentAt{};
};

// Times, on the UI thread's CPU clock, every result the decoding thread hands back: a decoded frame
// applied and the store's listeners notified, which is the UI thread's own share of a frame.
class TimingApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  static inline double appliedSeconds = 0;
  static inline int applied = 0;

  bool notify(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::MetaCall || !dynamic_cast<DecodingThread*>(receiver))
      return QCoreApplication::notify(receiver, event);
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const bool result = QCoreApplication::notify(receiver, event);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    appliedSeconds += double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    ++applied;
    return result;
  }
};

class BenchSession : public PanelSession {
 public:
  explicit BenchSession(const QUrl& url) : m_http(url) {}
  PanelHttp& http() const override { return const_cast<PanelHttp&>(m_http); }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("bench-token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return true; }

 private:
  PanelHttp m_http;
};

// Runs the event loop until `done` holds (or 30 s pass).
template <typename Done>
void spinUntil(Done done) {
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
  poll.start();
  if (!done()) loop.exec();
}

// Pushes one frame per iteration and waits until `received` counts it. The counter panel_cpu_ms is
// the sending side's share (Qt's server on the panel's thread), which bounds the real time.
void receiveFrames(benchmark::State& state, LoopbackPanel& panel, const int& received) {
  const double panelStart = panel.cpuSeconds();
  for (auto _ : state) {
    const int before = received;
    panel.push();
    QEventLoop loop;
    while (received == before) loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (state.iterations())
    state.counters["panel_cpu_ms"] = (panel.cpuSeconds() - panelStart) * 1000 / double(state.iterations());
}

void BM_QtReceive(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  LoopbackPanel panel;
  panel.setFrame(text);
  QWebSocket socket;
  int received = 0;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString&) { ++received; });
  QUrl url = panel.baseUrl();
  url.setScheme("ws");
  socket.open(url);
  spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
  receiveFrames(state, panel, received);
  describe(state, text);
}

QCoro::Task<> openSocket(PanelHttp* http, std::unique_ptr<PanelWebSocket>* out, bool* failed) {
  try {
    QCoro::Task<std::unique_ptr<PanelWebSocket>> opening =
        http->connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("bench-token"));
    *out = co_await std::move(opening);
  } catch (...) {
    *failed = true;
  }
}

void BM_PanelReceive(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  LoopbackPanel panel;
  panel.setFrame(text);
  PanelHttp http(panel.baseUrl());
  std::unique_ptr<PanelWebSocket> socket;
  bool failed = false;
  QCoro::Task<> opening = openSocket(&http, &socket, &failed);
  spinUntil([&] { return socket || failed; });
  if (!socket) {
    state.SkipWithError("the WebSocket did not open");
    return;
  }
  int received = 0;
  QObject::connect(socket.get(), &PanelWebSocket::textMessageBytesReceived, [&](const QByteArray&) { ++received; });
  receiveFrames(state, panel, received);
  describe(state, text);
}

void BM_EndToEnd(benchmark::State& state) {
  const std::string& text = frameText(int(state.range(0)));
  LoopbackPanel panel;
  panel.setFrame(text);
  BenchSession session(panel.baseUrl());
  QTemporaryDir preferences;
  const QString path = preferences.filePath(QStringLiteral("prefs.ini"));
  NodeStore store(session, {nullptr, [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); }});
  int notified = 0;
  qsizetype shown = 0;
  std::chrono::steady_clock::time_point notifiedAt;
  QObject::connect(&store, &NodeStore::changed, [&] {
    notifiedAt = std::chrono::steady_clock::now();
    ++notified;
    // What the home page reads on every notification.
    shown = store.visibleNodes().size() + store.groups().size() + store.alertNodes().size() + store.onlineCount();
  });
  store.start();
  spinUntil([&] { return panel.links() > 0; });
  if (state.range(1)) store.setRealtimeSort(true);
  // Warm up: live link, quality answered (one more update), first sort done.
  panel.push();
  spinUntil([&] { return store.linkState() == LinkState::live && store.nodes().size() == state.range(0); });
  spinUntil([&] { return !store.nodes().isEmpty() && store.nodes().first().quality().has_value(); });
  {
    const int before = notified;
    panel.push();
    spinUntil([&] { return notified > before; });
  }
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  spinUntil([&] { return std::chrono::steady_clock::now() > settle; });
  TimingApplication::appliedSeconds = 0;
  TimingApplication::applied = 0;
  for (auto _ : state) {
    const int before = notified;
    panel.push();
    QEventLoop loop;
    while (notified == before) loop.processEvents(QEventLoop::WaitForMoreEvents);
    state.SetIterationTime(std::chrono::duration<double>(notifiedAt - panel.sentAt()).count());
  }
  benchmark::DoNotOptimize(shown);
  if (TimingApplication::applied)
    state.counters["ui_apply_notify_ms"] = TimingApplication::appliedSeconds * 1000 / TimingApplication::applied;
  state.SetLabel(state.range(1) ? "realtime sort" : "kept order");
  describe(state, text);
}

}  // namespace

// Second argument: the frame shape (0 lean, 1 demonstration, 2 compact).
BENCHMARK(BM_SimdjsonParse)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Decode)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeSort)
    ->ArgsProduct({{100, 1000, 10000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_QtReceive)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanelReceive)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndToEnd)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  TimingApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
