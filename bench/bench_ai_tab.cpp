// The assistant tab, open in a 1280 × 860 window, over the controller with stand-ins for the panel.
//
// BM_StreamIntoOpenTab: a reply of 20,000 characters (Chinese text with headings, lists, quotes and code
// blocks) arrives in 2,000 events of 10 characters. Each delta's UI-thread time runs from the event's
// arrival through the controller, the tab's update of its entries, the layout and the jump to the end to
// the painted frame (what changed is repainted, as in the window).
// Reported: median and 99th percentile over the whole reply and over its last 200 deltas.
//
// BM_DeltaAfterHistory/N: deltas into a tab that already shows N earlier messages.
//
// BM_OpenConversation: a conversation of 200 history messages (one in five a data card) opened in a new
// tab: from building the tab until its first frame is painted (the newest messages; the older ones are
// added in batches after it, checked but not timed).
#include "ai/global_ai_controller.h"
#include "bench_support.h"
#include "theme/app_theme.h"
#include "ui/assistant/ai_tab.h"

#include "ai/ai_controller_fakes.h"
#include "support/access_session.h"
#include "support/manual_clock.h"

#include "bench_ai_reply.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

constexpr qsizetype kReplyLength = 20'000;
constexpr qsizetype kDelta = 10;

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
}

QString deltaJson(const QString& piece) {
  return QString::fromStdString(
      boost::json::serialize(boost::json::object{{"channel", "assistant"}, {"delta", piece.toStdString()}}));
}

AiCardPointer renewalsCard(int n) {
  boost::json::array items;
  for (int i = 0; i < 6; ++i)
    items.push_back({{"name", "节点-" + std::to_string(n * 10 + i)},
                     {"daysLeft", 3 + i * 4},
                     {"amount", 9.5 + i},
                     {"currency", "USD"},
                     {"cycle", "月付"}});
  return AiCard::parse(boost::json::object{{"v", 1}, {"kind", "renewals"}, {"count", 6}, {"items", items}},
                       QString::number(n));
}

// A window holding one tab over stand-ins whose answers come at once.
struct Open {
  explicit Open(QList<AiMessage> history = {}) {
    api->histories[QStringLiteral("s1")] = std::move(history);
    window.resize(1280, 860);
    layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    session.info = AccessSession::account();
  }
  AiTab* makeTab() {
    auto* tab = new AiTab(session, [this](PanelSession& s, std::function<bool()> available) {
      return std::make_unique<GlobalAiController>(std::make_unique<FakeAiApi>(s, api), std::move(available),
                                                  std::make_unique<FakeAiStream>(s, stream), &clock);
    });
    layout->addWidget(tab);
    return tab;
  }
  // Everything the event loop has for the UI thread: the controller's work, the layout, the jump to
  // the end and the frame, which repaints what changed (as the window does, not the whole window).
  void frame() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
    }
  }

  AccessSession session;
  ManualClock clock;
  std::shared_ptr<FakeAiCalls> api = std::make_shared<FakeAiCalls>();
  std::shared_ptr<FakeStreamState> stream = std::make_shared<FakeStreamState>();
  // `text` as the reply, `kDelta` characters an event: each event's UI-thread time in milliseconds.
  std::vector<double> streamReply(const QString& text) {
    std::vector<double> ms;
    int id = 0;
    for (qsizetype at = 0; at < text.size(); at += kDelta) {
      const QString event = deltaJson(text.mid(at, kDelta));
      const auto start = std::chrono::steady_clock::now();
      stream->push(QStringLiteral("global_ai.text_delta"), event, QString::number(++id));
      frame();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return ms;
  }

  QWidget window;
  QVBoxLayout* layout;
};

void BM_StreamIntoOpenTab(benchmark::State& state) {
  const QString text = benchAiReply(kReplyLength);
  std::vector<double> all;
  std::vector<double> end;
  for (auto _ : state) {
    Open open;
    AiTab* tab = open.makeTab();
    open.window.show();
    open.frame();
    if (!tab->controller()->send(QStringLiteral("东京节点为什么慢？")) || !open.stream->isOpen()) {
      state.SkipWithError("the question did not start");
      return;
    }
    open.frame();
    const std::vector<double> ms = open.streamReply(text);
    all.insert(all.end(), ms.begin(), ms.end());
    end.insert(end.end(), ms.end() - std::min<size_t>(ms.size(), 200), ms.end());
    if (tab->controller()->turn()->reply != text) state.SkipWithError("the reply did not arrive whole");
  }
  state.counters["median_ms"] = percentile(all, 0.5);
  state.counters["p99_ms"] = percentile(all, 0.99);
  state.counters["end_median_ms"] = percentile(end, 0.5);
  state.counters["end_p99_ms"] = percentile(end, 0.99);
}
BENCHMARK(BM_StreamIntoOpenTab)->Unit(benchmark::kMillisecond)->Iterations(1);

// BM_DeltaAfterHistory/N: the same stream of deltas (a reply of 3,000 characters in 300 events) into a tab
// that already shows N earlier messages (one in five a data card): the work per event must not grow with N.
void BM_DeltaAfterHistory(benchmark::State& state) {
  const auto earlier = qsizetype(state.range(0));
  QList<AiMessage> history;
  for (qsizetype i = 0; i < earlier; ++i) {
    const QString id = QStringLiteral("m%1").arg(i);
    if (i % 5 == 4) history.append(AiMessage{id, "tool", "card", {}, renewalsCard(int(i))});
    else if (i % 2 == 0) history.append(AiMessage{id, "user", "chat", QStringLiteral("东京-01 今天怎么样？"), nullptr});
    else history.append(AiMessage{id, "assistant", "chat", benchAiReply(400), nullptr});
  }
  const QString text = benchAiReply(3000);
  std::vector<double> ms;
  for (auto _ : state) {
    Open open(history);
    AiTab* tab = open.makeTab();
    open.window.show();
    for (int i = 0; i < 100 && tab->entryKeys().size() < earlier; ++i) open.frame();
    if (tab->entryKeys().size() < earlier || !tab->controller()->send(QStringLiteral("为什么慢？"))) {
      state.SkipWithError("the history was not shown or the question did not start");
      return;
    }
    open.frame();
    const std::vector<double> each = open.streamReply(text);
    ms.insert(ms.end(), each.begin(), each.end());
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_DeltaAfterHistory)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// When the list's first paint has been done.
struct FirstPaint : QObject {
  std::optional<std::chrono::steady_clock::time_point> at;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || at) return false;
    watched->removeEventFilter(this);
    QCoreApplication::sendEvent(watched, event);
    at = std::chrono::steady_clock::now();
    return true;
  }
};

void BM_OpenConversation(benchmark::State& state) {
  QList<AiMessage> history;
  const QString question = QStringLiteral("东京-01 今天的负载怎么样？有没有需要续费的节点？");
  const QString answer = benchAiReply(600);
  for (int i = 0; i < 200; ++i) {
    const QString id = QStringLiteral("m%1").arg(i);
    if (i % 5 == 4) history.append(AiMessage{id, "tool", "card", {}, renewalsCard(i)});
    else if (i % 2 == 0) history.append(AiMessage{id, "user", "chat", question, nullptr});
    else history.append(AiMessage{id, "assistant", "chat", answer, nullptr});
  }
  std::vector<double> ms;
  for (auto _ : state) {
    Open open(history);
    open.window.show();
    QCoreApplication::processEvents();
    FirstPaint painted;
    const auto start = std::chrono::steady_clock::now();
    AiTab* tab = open.makeTab();
    tab->findChild<QScrollArea*>(QStringLiteral("messages"))->viewport()->installEventFilter(&painted);
    for (int i = 0; i < 20 && !painted.at; ++i) open.frame();
    if (!painted.at) {
      state.SkipWithError("nothing was painted");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*painted.at - start).count());
    // The older messages follow after the first frame.
    for (int i = 0; i < 100 && tab->entryKeys().size() < 200; ++i) open.frame();
    if (tab->entryKeys().size() != 200) state.SkipWithError("the history was not shown");
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
}
BENCHMARK(BM_OpenConversation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return runThemedBenchmarks(argc, argv); }
