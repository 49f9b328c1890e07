// Demonstration mode end to end for the live fleet: a real session running the simulated panel feeds a
// node store through its realtime source, over the real statistics socket and batch request.

#include "support/session_fixture.h"

#include "experience/experience_panel.h"
#include "nodes/node_store.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace session_test;
using namespace std::chrono_literals;

class ExperienceLiveFleetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theStoreFillsAndFollowsThePanelsFrames() {
    Fixture f;
    f.now = QDateTime::currentDateTime();
    auto panelNow = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    f.session = f.makeSession([panelNow]() {
      ExperiencePanel::Options options;
      options.clock = [panelNow] { return *panelNow; };
      options.pushInterval = 50ms;
      return ExperiencePanel::start(std::move(options));
    });
    QVERIFY(runTask(f.session->enterExperience()).succeeded());

    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    NodeStore store(*f.session, {nullptr, [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); }});
    store.start();
    QTRY_VERIFY_WITH_TIMEOUT(store.loaded() && store.linkState() == LinkState::live, 5000);
    QCOMPARE(store.nodes().size(), 5);
    QCOMPARE(store.lastError(), std::nullopt);
    QVERIFY(!store.groups().isEmpty());
    QVERIFY(store.onlineCount() >= 1 && store.onlineCount() < 5);
    // The batch request is answered, so quality reaches the nodes.
    QTRY_VERIFY_WITH_TIMEOUT(store.node("hk1") && store.node("hk1")->quality().has_value(), 5000);

    // Two seconds later on the panel's clock the values have moved, and the trend holds both.
    const double cpuBefore = store.node("hk1")->cpuPercent();
    const double totalBefore = store.node("hk1")->netInTotal();
    *panelNow = panelNow->addSecs(2);
    QTRY_VERIFY_WITH_TIMEOUT(store.node("hk1")->cpuPercent() != cpuBefore, 5000);
    QVERIFY(store.node("hk1")->netInTotal() > totalBefore);
    const auto trend = store.trend("hk1");
    QVERIFY(trend && trend->size(NodeTrend::Series::cpu) >= 2);
    QCOMPARE(trend->cpu().last(), store.node("hk1")->cpuPercent());

    store.dispose();
    QCOMPARE(store.linkState(), LinkState::stopped);
    QVERIFY(runTask(f.session->signOut()).succeeded());
  }
};

QTEST_GUILESS_MAIN(ExperienceLiveFleetTest)
#include "test_experience_live_fleet.moc"
