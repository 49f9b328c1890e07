// The detail page's load rules over a scripted history: which loads start, what is kept, where late
// answers go. Every call stays open until the test settles it, so the order of answers is the test's.

#include "detail/node_detail_state.h"

#include "core/panel_wait.h"

#include "support/scripted_panel_session.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// One request the scripted history received; it answers once the test settles it.
struct Call {
  QString kind;  // "traffic", "performance", "targets", "quality"
  std::optional<PerformanceRange> range;
  QualityKey key;
  PanelWait wait;
  std::optional<PanelError> error;
  bool unreadable = false;
  TrafficHistory traffic;
  PerformanceHistory performance;
  QList<MonitorTarget> targets;
  QualityHistory quality;

  void settle() { wait.settle(); }
  void fail(const QString& message) {
    error = PanelError(PanelErrorKind::network, message);
    wait.settle();
  }
};

class ScriptedDetailApi final : public DetailApi {
 public:
  explicit ScriptedDetailApi(PanelSession& session) : DetailApi(PanelApi(session)) {}

  mutable QList<std::shared_ptr<Call>> calls;

  int count(const QString& kind) const {
    return int(std::count_if(calls.cbegin(), calls.cend(), [&](const auto& c) { return c->kind == kind; }));
  }
  std::shared_ptr<Call> last(const QString& kind) const {
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
      if ((*it)->kind == kind) return *it;
    }
    return nullptr;
  }

  QCoro::Task<TrafficHistory> traffic(QString) const override {
    const auto call = open(QStringLiteral("traffic"));
    co_await call->wait.settled();
    check(*call);
    co_return call->traffic;
  }
  QCoro::Task<PerformanceHistory> performance(QString, PerformanceRange range) const override {
    const auto call = open(QStringLiteral("performance"));
    call->range = range;
    co_await call->wait.settled();
    check(*call);
    co_return call->performance;
  }
  QCoro::Task<QList<MonitorTarget>> targets(QString) const override {
    const auto call = open(QStringLiteral("targets"));
    co_await call->wait.settled();
    check(*call);
    co_return call->targets;
  }
  QCoro::Task<QualityHistory> quality(QString, QualityRange range, QString targetId) const override {
    const auto call = open(QStringLiteral("quality"));
    call->key = QualityKey{targetId.isEmpty() ? std::nullopt : std::optional(targetId), range};
    co_await call->wait.settled();
    check(*call);
    co_return call->quality;
  }

 private:
  std::shared_ptr<Call> open(const QString& kind) const {
    calls.append(std::make_shared<Call>());
    calls.last()->kind = kind;
    return calls.last();
  }
  static void check(const Call& call) {
    if (call.error) throw *call.error;
    if (call.unreadable) throw std::runtime_error("unreadable");
  }
};

PerformanceHistory history(double cpu) {
  const QDateTime t = QDateTime::currentDateTime();
  return PerformanceHistory{{ChartPoint{t, cpu, 10, std::nullopt}, ChartPoint{t.addSecs(60), cpu, 11, std::nullopt}},
                            {ChartPoint{t, 100, 50, std::nullopt}}};
}

QualityHistory qualityWith(double latency) {
  return QualityHistory{{ChartPoint{QDateTime::currentDateTime(), latency, 0.5, std::nullopt}}, latency, 99};
}

}  // namespace

class NodeDetailStateTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedPanelSession> m_session;
  std::shared_ptr<ScriptedDetailApi> m_api;
  std::unique_ptr<NodeDetailState> m_state;

  ScriptedDetailApi& api() { return *m_api; }
  NodeDetailState& state() { return *m_state; }

 private Q_SLOTS:
  void init() {
    m_session = std::make_unique<ScriptedPanelSession>(QUrl(QStringLiteral("http://127.0.0.1:9")));
    m_api = std::make_shared<ScriptedDetailApi>(*m_session);
    m_state = std::make_unique<NodeDetailState>(QStringLiteral("n1"), m_api);
  }
  void cleanup() {
    m_state.reset();
    // Settle what is left so the scripted coroutines finish before their calls go.
    for (const auto& call : std::as_const(m_api->calls)) call->settle();
    QCoreApplication::processEvents();
    m_api.reset();
    m_session.reset();
  }

  // One traffic request at a time, none once loaded unless forced, and the range chips ask for nothing.
  void trafficLoadsOnceAndChipsSendNothing() {
    QSignalSpy changed(&state(), &NodeDetailState::changed);
    QCoro::Task<> first = state().loadTraffic();
    Q_UNUSED(first);
    QVERIFY(state().trafficLoading());
    QCOMPARE(changed.size(), 1);
    QCoro::Task<> again = state().loadTraffic(true);  // under way: not even forced
    Q_UNUSED(again);
    QCOMPARE(api().count("traffic"), 1);

    api().last("traffic")->traffic.series[size_t(TrafficRange::days)] = {
        ChartPoint{QDateTime::currentDateTime(), 5, {}, {}}};
    api().last("traffic")->settle();
    QTRY_VERIFY(!state().trafficLoading());
    QVERIFY(state().traffic());
    QCoro::Task<> loaded = state().loadTraffic();
    Q_UNUSED(loaded);
    for (const TrafficRange r : {TrafficRange::hours, TrafficRange::months, TrafficRange::days})
      state().setTrafficRange(r);
    QCOMPARE(api().count("traffic"), 1);
    QCOMPARE(state().trafficRange(), TrafficRange::days);
  }

  // "24h" in the load card and then in the bandwidth card is one request; realtime is none; a refresh
  // with both cards on one range asks for it once, beside the traffic.
  void cardsOnOneRangeShareItsRequest() {
    state().selectLoadRange(PerformanceRange::realtime);
    state().selectBandwidthRange(PerformanceRange::realtime);
    QCOMPARE(api().count("performance"), 0);

    state().selectLoadRange(PerformanceRange::day);
    state().selectBandwidthRange(PerformanceRange::day);  // while the first is under way
    QCOMPARE(api().count("performance"), 1);
    QCOMPARE(api().last("performance")->range, PerformanceRange::day);
    api().last("performance")->performance = history(30);
    api().last("performance")->settle();
    QTRY_VERIFY(state().performance(PerformanceRange::day));
    state().selectBandwidthRange(PerformanceRange::day);  // stored: shown at once
    QCOMPARE(api().count("performance"), 1);

    state().refreshStatus();
    QCOMPARE(api().count("traffic"), 1);
    QCOMPARE(api().count("performance"), 2);

    // Both on realtime: the refresh reloads the traffic alone (the first one is still under way).
    api().last("performance")->settle();
    api().last("traffic")->settle();
    QTRY_VERIFY(!state().trafficLoading());
    state().selectLoadRange(PerformanceRange::realtime);
    state().selectBandwidthRange(PerformanceRange::realtime);
    state().refreshStatus();
    QCOMPARE(api().count("traffic"), 2);
    QCOMPARE(api().count("performance"), 2);

    // Two different ranges: one request each.
    QTRY_VERIFY(!state().performanceLoading(PerformanceRange::day));
    state().selectLoadRange(PerformanceRange::week);
    state().selectBandwidthRange(PerformanceRange::hour);
    QCOMPARE(api().count("performance"), 4);
  }

  // A failed reload of "7d" keeps the answer drawn; "重试" clears the error as it starts, and a failure
  // that is not the panel's reads as the upgrade hint.
  void failedWeekThenRetryKeepsTheOldAnswer() {
    state().selectLoadRange(PerformanceRange::week);
    api().last("performance")->performance = history(42);
    api().last("performance")->settle();
    QTRY_VERIFY(state().performance(PerformanceRange::week));

    QCoro::Task<> reload = state().loadPerformance(PerformanceRange::week, true);
    Q_UNUSED(reload);
    api().last("performance")->fail(QStringLiteral("网络连接失败"));
    QTRY_COMPARE(state().performanceError(PerformanceRange::week), std::optional<QString>("网络连接失败"));
    QVERIFY(!state().performanceLoading(PerformanceRange::week));
    QCOMPARE(state().performance(PerformanceRange::week)->load.first().value, 42.0);

    QCoro::Task<> retry = state().loadPerformance(PerformanceRange::week, true);
    Q_UNUSED(retry);
    QCOMPARE(state().performanceError(PerformanceRange::week), std::nullopt);  // cleared at the start
    QVERIFY(state().performanceLoading(PerformanceRange::week));
    QCOMPARE(state().performance(PerformanceRange::week)->load.first().value, 42.0);
    api().last("performance")->unreadable = true;
    api().last("performance")->settle();
    QTRY_COMPARE(state().performanceError(PerformanceRange::week),
                 std::optional<QString>("数据格式不兼容，请升级面板后重试"));
    QCOMPARE(state().performance(PerformanceRange::week)->load.first().value, 42.0);

    // With an answer stored, choosing the range shows it; without one, a failed range asks again.
    state().selectBandwidthRange(PerformanceRange::week);
    QCOMPARE(api().count("performance"), 3);
    state().selectLoadRange(PerformanceRange::month);
    api().last("performance")->fail(QStringLiteral("网络连接失败"));
    QTRY_VERIFY(!state().performanceLoading(PerformanceRange::month));
    state().selectBandwidthRange(PerformanceRange::month);
    QCOMPARE(api().count("performance"), 5);
    QCoro::Task<> realtime = state().loadPerformance(PerformanceRange::realtime, true);
    Q_UNUSED(realtime);
    QCOMPARE(api().count("performance"), 5);
  }

  // Choosing another target while a history loads starts that target's request at once; the earlier
  // answer lands under its own key and shows when that key is chosen again, without a request.
  void answersLandUnderTheKeyTheyWereAskedFor() {
    state().openNetwork();
    QCOMPARE(api().count("targets"), 1);
    QCOMPARE(api().count("quality"), 1);
    const auto all = api().last("quality");
    QCOMPARE(all->key, (QualityKey{std::nullopt, QualityRange::day}));

    state().selectTarget(QStringLiteral("17"));
    QCOMPARE(api().count("quality"), 2);
    QCOMPARE(api().last("quality")->key, (QualityKey{QStringLiteral("17"), QualityRange::day}));
    all->quality = qualityWith(33);
    all->settle();
    QTRY_VERIFY(state().quality(QualityKey{std::nullopt, QualityRange::day}));
    QCOMPARE(state().quality(state().qualityKey()), nullptr);  // 17|day is still under way
    QVERIFY(state().qualityLoading(state().qualityKey()));

    // A target whose id is "*" is a target of its own, not "all targets".
    state().selectTarget(QStringLiteral("*"));
    QCOMPARE(api().count("quality"), 3);
    QCOMPARE(state().quality(state().qualityKey()), nullptr);

    state().selectTarget(std::nullopt);
    QCOMPARE(api().count("quality"), 3);
    QCOMPARE(state().quality(state().qualityKey())->avgLatency, std::optional<double>(33));

    // Another range is another key; coming back to the network section asks for nothing loaded.
    state().selectQualityRange(QualityRange::week);
    QCOMPARE(api().count("quality"), 4);
    QCOMPARE(api().last("quality")->key, (QualityKey{std::nullopt, QualityRange::week}));
    api().last("targets")->settle();
    QTRY_VERIFY(state().targets());
    state().selectQualityRange(QualityRange::day);
    state().openNetwork();
    QCOMPARE(api().count("targets"), 1);
    QCOMPARE(api().count("quality"), 4);
  }

  // The refresh sends a targets request every time but the history of the key only while none runs;
  // a targets failure after a success keeps the list and is not retried by switching sections.
  void refreshingTargetsAndHistory() {
    state().openNetwork();
    api().last("targets")->targets = {MonitorTarget{QStringLiteral("1"), QStringLiteral("上海电信"), std::nullopt}};
    api().last("targets")->settle();
    QTRY_VERIFY(state().targets());

    state().refreshNetwork();
    state().refreshNetwork();
    QCOMPARE(api().count("targets"), 3);
    QCOMPARE(api().count("quality"), 1);

    api().calls[1]->settle();  // the history
    api().last("targets")->fail(QStringLiteral("请求超时"));
    QTRY_COMPARE(state().targetsError(), std::optional<QString>("请求超时"));
    QCOMPARE(state().targets()->size(), 1);
    state().openNetwork();
    QCOMPARE(api().count("targets"), 3);

    // The other refresh answers late and succeeds; it is applied and clears nothing it did not start.
    api().calls[2]->targets = {};
    api().calls[2]->settle();
    QTRY_COMPARE(state().targets()->size(), 0);
    QCOMPARE(state().targetsError(), std::optional<QString>("请求超时"));

    QCoro::Task<> retry = state().loadTargets(true);
    Q_UNUSED(retry);
    QCOMPARE(state().targetsError(), std::nullopt);
  }

  // Answers that come after the page closed change nothing and break nothing.
  void answersAfterCloseAreDropped() {
    QCoro::Task<> traffic = state().loadTraffic();
    Q_UNUSED(traffic);
    state().openNetwork();
    state().selectLoadRange(PerformanceRange::hour);
    m_state.reset();
    for (const auto& call : std::as_const(m_api->calls)) call->fail(QStringLiteral("x"));
    QTest::qWait(10);
    QCOMPARE(api().calls.size(), 4);
  }
};

QTEST_GUILESS_MAIN(NodeDetailStateTest)
#include "test_node_detail_state.moc"
