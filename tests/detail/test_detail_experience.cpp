// The history requests end to end: a real session in demonstration mode and the simulated panel's
// history routes, read through DetailApi.

#include "auth/session_controller.h"
#include "core/panel_api.h"
#include "detail/detail_api.h"
#include "experience/experience_panel.h"

#include "support/memory_secure_storage.h"
#include "support/run_task.h"

#include <QTest>

#include <memory>

// Each test slot runs against a fresh demonstration session built in init, so no panel server is
// started and nothing carries over between tests.
class DetailExperienceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<SessionController> m_session;

  // Builds a new DetailApi over a PanelApi for the current session on every call, so it needs init
  // to have set m_session first.
  DetailApi api() { return DetailApi(PanelApi(*m_session)); }

 private Q_SLOTS:
  // Runs before every test: the in-memory storage keeps anything the session persists out of real
  // storage, and entering the experience must succeed and reach the connected phase, otherwise the
  // test stops here.
  void init() {
    SessionController::Options options;
    options.storage = std::make_shared<MemorySecureStorage>();
    m_session = std::make_unique<SessionController>(std::move(options));
    QVERIFY(runTask(m_session->enterExperience()).succeeded());
    QCOMPARE(m_session->phase(), SessionPhase::connected);
  }
  // Drops the session after each test so the next init starts from a new one.
  void cleanup() { m_session.reset(); }

  void trafficOfEveryRange() {
    const auto traffic = runTask(api().traffic(QStringLiteral("hk1")));
    QVERIFY(traffic.succeeded());
    // Taken after the answer arrives; the point checks below allow times up to one day past this
    // moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const TrafficRange r : {TrafficRange::hours, TrafficRange::days, TrafficRange::months}) {
      const QList<ChartPoint>& series = traffic.value->of(r);
      QVERIFY2(series.size() >= 2, qPrintable(trafficRangeText(r)));
      for (const ChartPoint& p : series) {
        QVERIFY(p.time.isValid() && p.time <= now.addDays(1));
        QVERIFY(p.value >= 0 && p.value2.value_or(0) >= 0);
      }
      // Times must strictly increase, so two points with the same time fail as well as points out
      // of order.
      for (qsizetype i = 1; i < series.size(); ++i) QVERIFY(series[i - 1].time < series[i].time);
    }
    QVERIFY(traffic.value->summary);
    // value_or(0) makes a missing figure fail the same way as a zero one.
    QVERIFY(traffic.value->summary->used.value_or(0) > 0);
    QVERIFY(traffic.value->summary->limit.value_or(0) > 0);
    QVERIFY(traffic.value->summary->nextReset > now);
  }

  void loadAndBandwidthOfEveryRange() {
    for (const PerformanceRange r :
         {PerformanceRange::hour, PerformanceRange::day, PerformanceRange::week, PerformanceRange::month}) {
      const auto history = runTask(api().performance(QStringLiteral("hk1"), r));
      QVERIFY2(history.succeeded(), qPrintable(performanceRangeText(r)));
      QVERIFY(history.value->load.size() >= 2);
      // The load series must stay within the shared point cap as well as holding at least two
      // points.
      QVERIFY(history.value->load.size() <= maxHistoryPoints);
      QVERIFY(history.value->bandwidth.size() >= 2);
      for (const ChartPoint& p : history.value->load) {
        QVERIFY(p.value >= 0 && p.value <= 100);
        // Load points must carry a second value, and both values must lie in 0..100.
        QVERIFY(p.value2 && *p.value2 >= 0 && *p.value2 <= 100);
      }
      QVERIFY(history.value->load.first().time < history.value->load.last().time);
    }
  }

  void targetsAndQualityPerTarget() {
    const auto targets = runTask(api().targets(QStringLiteral("hk1")));
    QVERIFY(targets.succeeded());
    QVERIFY(targets.value->size() >= 2);
    for (const MonitorTarget& t : *targets.value) {
      QVERIFY(!t.id.isEmpty());
      QVERIFY(!t.name.isEmpty());
    }
    const auto all = runTask(api().quality(QStringLiteral("hk1"), QualityRange::day));
    QVERIFY(all.succeeded());
    QVERIFY(all.value->points.size() >= 2);
    // Asks for a single target's quality using the first listed target, which the size check above
    // guarantees exists.
    const auto one = runTask(api().quality(QStringLiteral("hk1"), QualityRange::hour, targets.value->first().id));
    QVERIFY(one.succeeded());
    QVERIFY(one.value->points.size() >= 2);
    for (const ChartPoint& p : one.value->points) QVERIFY(p.value >= 0);
  }

  // A node the panel does not know is the panel's refusal, shown as its message.
  void unknownNodeIsRefused() {
    const auto traffic = runTask(api().traffic(QStringLiteral("nope")));
    QVERIFY(traffic.error);
    QVERIFY(!traffic.error->message().isEmpty());
    // A refused request leaves the session connected rather than ending or resetting it.
    QCOMPARE(m_session->phase(), SessionPhase::connected);
  }
};

QTEST_GUILESS_MAIN(DetailExperienceTest)
#include "test_detail_experience.moc"
