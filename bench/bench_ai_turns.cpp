// One conversation of 30 turns through the real controller, event stream and tab against the loopback
// assistant (tests/support/fake_assistant_server, on a thread of its own so that its work is not counted),
// in a 1280 × 860 window, YOLO on. Each turn: the question sent, 27 stream events (text, two tool steps, a
// load card and a renewals card, a command run and its result, the reply in 15 pieces, the end), then the
// job's checks: the first still finds it running (the history is read again), the next one finds it done
// (read once more). The panel's history grows by the question, the two cards and the reply each turn. The
// checks after the end follow each other at once (the panel's waits between them are idle time).
//
// BM_TurnsInOneConversation: the UI thread's CPU time (CLOCK_THREAD_CPUTIME_ID) of each turn, from the
// question to the turn's last frame after its history refresh, the median over three conversations
// (QUORVIK_BENCH_CONVERSATIONS=n asks for another number).
// Reported: turns 1, 10 and 30, and the median of turns 2-6 against that of turns 26-30 (the work of a
// turn must not grow with the turns before it). QUORVIK_BENCH_EACH=1 also prints every turn's figure.
//
//   QUORVIK_BENCH_EACH=1 build/bench/bench_ai_turns
#include "ai/ai_event_stream.h"
#include "ai/global_ai_api.h"
#include "ai/global_ai_controller.h"
#include "bench_support.h"
#include "ui/assistant/ai_tab.h"

#include "support/fake_assistant_server.h"

#include "bench_ai_reply.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kTurns = 30;
const QString kBase = QStringLiteral("/api/admin/v1/global-ai");
const QString kMessages = kBase + QStringLiteral("/conversations/s1/messages");

QString jobPath(int turn) { return kBase + QStringLiteral("/jobs/job-%1").arg(turn); }

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

FakeAnswer ok(boost::json::value data) { return FakeAnswer::json(200, {{"success", true}, {"data", std::move(data)}}); }

QByteArray sse(int id, const char* name, const boost::json::object& data) {
  return "id: " + QByteArray::number(id) + "\nevent: " + name +
         "\ndata: " + QByteArray::fromStdString(boost::json::serialize(data)) + "\n\n";
}

boost::json::object loadCard(int turn) {
  const qint64 end = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() + turn * 60'000;
  boost::json::array points;
  for (int i = 0; i <= 12; ++i)
    points.push_back({{"ts", end + (i - 12) * 300'000}, {"cpu", 40 + (i * 7 + turn) % 50}, {"mem", 55 + i}});
  return {{"v", 1},    {"kind", "load_trend"}, {"name", "东京-01"}, {"from", end - 3'600'000},
          {"to", end}, {"points", points}};
}

boost::json::object renewalsCard(int turn) {
  boost::json::array items;
  for (int i = 0; i < 6; ++i)
    items.push_back({{"name", "节点-" + std::to_string(turn * 10 + i)},
                     {"cycle", "月付"},
                     {"currency", "USD"},
                     {"dueAt", "2026-04-0" + std::to_string(i + 1) + "T10:00:00Z"},
                     {"daysLeft", 3 + i * 4},
                     {"amount", 9.5 + i}});
  return {{"v", 1}, {"kind", "renewals"}, {"count", 6}, {"items", items}};
}

QString question(int turn) { return QStringLiteral("第 %1 个问题：东京-01 现在负载怎么样？").arg(turn); }

// The panel's side of the conversation: its history, and for each turn its job and events.
struct Panel {
  QMutex mutex;
  boost::json::array history;
  int posted = 0;          // questions taken
  int finished = 0;        // jobs whose events are all sent
  int checksAfterEnd = 0;  // of the last finished job
  const QString reply = benchAiReply(600);

  std::optional<FakeAnswer> answer(const FakeRequest& request) {
    const QMutexLocker lock(&mutex);
    if (request.path == kMessages && request.method == "GET") return ok({{"messages", history}});
    if (request.path == kMessages && request.method == "POST") {
      ++posted;
      history.push_back({{"id", "q" + std::to_string(posted)},
                         {"role", "user"},
                         {"kind", "chat"},
                         {"content", question(posted).toStdString()}});
      return ok({{"jobId", "job-" + std::to_string(posted)}});
    }
    for (int turn = 1; turn <= posted; ++turn) {
      if (request.path != jobPath(turn) || request.method != "GET") continue;
      if (turn > finished || (turn == finished && ++checksAfterEnd == 1)) return ok({{"status", "running"}});
      return ok({{"status", "completed"}, {"result", {{"assistantText", reply.toStdString()}}}});
    }
    return std::nullopt;
  }

  // The turn's 27 events, and the history as the panel holds it once they are sent.
  QList<QByteArray> events(int turn) {
    QList<QByteArray> out;
    int id = 0;
    const auto text = [&](const QString& piece) {
      out.append(sse(++id, "global_ai.text_delta", {{"channel", "assistant"}, {"delta", piece.toStdString()}}));
    };
    for (const QString& piece : {QStringLiteral("我先查一下"), QStringLiteral("东京-01"), QStringLiteral(" 的负载。")})
      text(piece);
    out.append(sse(++id, "global_ai.tool_call", {{"stepId", "st1"}, {"alias", "查询负载"}}));
    out.append(sse(++id, "global_ai.tool_step", {{"stepId", "st1"}, {"ok", true}, {"message", "CPU 82%"}}));
    const std::string cardId = "load-" + std::to_string(turn);
    out.append(sse(++id, "global_ai.card", {{"cardId", cardId}, {"card", loadCard(turn)}}));
    const std::string renewalsId = "renewals-" + std::to_string(turn);
    out.append(sse(++id, "global_ai.card", {{"cardId", renewalsId}, {"card", renewalsCard(turn)}}));
    out.append(sse(++id, "global_ai.tool_call", {{"stepId", "st2"}, {"alias", "查看进程"}}));
    out.append(sse(++id, "global_ai.tool_step", {{"stepId", "st2"}, {"ok", true}, {"message", "nginx 占用最高"}}));
    out.append(sse(++id, "global_ai.exec_start", {{"command", "uptime"}}));
    out.append(sse(++id, "global_ai.tool_result",
                   {{"commandHash", "h" + std::to_string(turn)},
                    {"ok", true},
                    {"results", {{{"target", "东京-01"}, {"ok", true}}}}}));
    const qsizetype piece = reply.size() / 15 + 1;
    for (qsizetype at = 0; at < reply.size(); at += piece) text(reply.mid(at, piece));
    out.append(sse(++id, "global_ai.done", {}));

    const QMutexLocker lock(&mutex);
    history.push_back({{"id", "c" + std::to_string(turn)},
                       {"role", "tool"},
                       {"kind", "card"},
                       {"content", boost::json::serialize(loadCard(turn))},
                       {"meta", {{"cardId", cardId}}}});
    history.push_back({{"id", "n" + std::to_string(turn)},
                       {"role", "tool"},
                       {"kind", "card"},
                       {"content", boost::json::serialize(renewalsCard(turn))},
                       {"meta", {{"cardId", renewalsId}}}});
    history.push_back({{"id", "r" + std::to_string(turn)},
                       {"role", "assistant"},
                       {"kind", "chat"},
                       {"content", reply.toStdString()}});
    finished = turn;
    checksAfterEnd = 0;
    return out;
  }
};

// The loopback assistant on its own thread.
struct ServerThread {
  explicit ServerThread(Panel& panel) {
    thread.start();
    anchor.moveToThread(&thread);
    run([&] {
      server = new FakeAssistantServer;
      listening = server->listen();
      server->setAnswer("GET", kBase + QStringLiteral("/conversations/current"),
                        ok({{"conversation", {{"sessionId", "s1"}, {"title", "长会话"}}}}));
      server->setAnswer(
          "GET", kBase + QStringLiteral("/conversations"),
          ok({{"currentSessionId", "s1"}, {"conversations", {{{"sessionId", "s1"}, {"title", "长会话"}}}}}));
      for (int turn = 1; turn <= kTurns; ++turn) server->streamEvents(jobPath(turn) + QStringLiteral("/events"));
      server->setHandler([&panel](const FakeRequest& request) { return panel.answer(request); });
      QObject::connect(server, &FakeAssistantServer::streamOpened, server, [this] { ++streams; });
    });
  }
  ~ServerThread() {
    run([&] { delete server; });
    thread.quit();
    thread.wait();
  }
  void run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
  }
  // Each event leaves on its own, a moment after the one before.
  void send(QList<QByteArray> events) {
    QMetaObject::invokeMethod(&anchor, [this, events] { server->sendPieces(events, std::chrono::milliseconds(2)); });
  }

  QThread thread;
  QObject anchor;
  FakeAssistantServer* server = nullptr;
  bool listening = false;
  std::atomic<int> streams = 0;
};

// Runs the UI thread's event loop until `done`, sleeping while it has nothing to do.
bool waitFor(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(20);
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 30'000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void BM_TurnsInOneConversation(benchmark::State& state) {
  std::vector<std::vector<double>> byTurn(kTurns);
  for (auto _ : state) {
    Panel panel;
    ServerThread server(panel);
    if (!server.listening) {
      state.SkipWithError("the loopback assistant did not listen");
      return;
    }
    LoopbackSession session(server.server->baseUrl());
    QWidget window;
    window.resize(1280, 860);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tab = new AiTab(session, [](PanelSession& s, std::function<bool()> available) {
      AiFollowTimings timings;
      timings.doneChecks = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
      return std::make_unique<GlobalAiController>(std::make_unique<GlobalAiApi>(s), std::move(available),
                                                  std::make_unique<AiEventStream>(s), nullptr, timings);
    });
    layout->addWidget(tab);
    window.show();
    GlobalAiController* controller = tab->controller();
    if (!controller || !waitFor([&] { return controller->conversationId() && !controller->loading(); })) {
      state.SkipWithError("the conversation did not load");
      return;
    }
    controller->setMode(QStringLiteral("yolo"));
    for (int turn = 1; turn <= kTurns; ++turn) {
      const double start = threadCpuMs();
      if (!controller->send(question(turn)) || !waitFor([&] { return server.streams == turn; })) {
        state.SkipWithError("the question did not start");
        return;
      }
      server.send(panel.events(turn));
      const bool ended = waitFor([&] {
        const AiTurn* t = controller->turn();
        return t && t->phase == AiTurnPhase::completed && !controller->running() && !controller->loading() &&
               t->reply == panel.reply;
      });
      // The frame after the last notification.
      QCoreApplication::processEvents();
      const double cpu = threadCpuMs() - start;
      if (!ended || controller->messages().size() != qsizetype(4 * (turn - 1))) {
        state.SkipWithError("a turn did not end with its history");
        return;
      }
      byTurn[size_t(turn - 1)].push_back(cpu);
    }
  }
  std::vector<double> each;
  for (const auto& samples : byTurn) each.push_back(median(samples));
  if (qEnvironmentVariableIsSet("QUORVIK_BENCH_EACH"))
    for (size_t i = 0; i < each.size(); ++i) std::fprintf(stderr, "turn %zu: %.1f ms\n", i + 1, each[i]);
  state.counters["turn1_ms"] = each[0];
  state.counters["turn10_ms"] = each[9];
  state.counters["turn30_ms"] = each[29];
  state.counters["turns2to6_ms"] = median({each.begin() + 1, each.begin() + 6});
  state.counters["turns26to30_ms"] = median({each.end() - 5, each.end()});
}
// Three conversations for a figure; the CTest smoke run asks for one.
benchmark::IterationCount conversations() {
  const int asked = qEnvironmentVariableIntValue("QUORVIK_BENCH_CONVERSATIONS");
  return asked > 0 ? asked : 3;
}
BENCHMARK(BM_TurnsInOneConversation)->Unit(benchmark::kMillisecond)->Iterations(conversations());

}  // namespace

int main(int argc, char** argv) { return runThemedBenchmarks(argc, argv); }
