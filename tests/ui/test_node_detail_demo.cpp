// The detail page of a sample node in demonstration mode: a real session, the simulated panel, the
// node store on its statistics socket and the page on a navigator. With QUORVIK_SCREENSHOT_DIR set it
// also saves the status and network sections there.

#include "auth/session_controller.h"
#include "detail/node_detail_state.h"
#include "experience/experience_panel.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/detail/charts.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"

#include "support/memory_secure_storage.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

class NodeDetailDemoTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  std::unique_ptr<SessionController> m_session;
  std::unique_ptr<NodeStore> m_store;
  std::unique_ptr<Navigator> m_navigator;

  void save(QWidget* page, const QString& name) {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QVERIFY(page->grab().save(QDir(dir).filePath(name)));
  }

 private Q_SLOTS:
  // As the client does at start-up.
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void init() {
    // The sample clock runs 50 times faster and pushes every 40 ms: a push is two sample seconds, so
    // the realtime charts fill within seconds.
    SessionController::Options options;
    options.storage = std::make_shared<MemorySecureStorage>();
    options.startExperience = [] {
      ExperiencePanel::Options panel;
      const QDateTime start = QDateTime::currentDateTime();
      auto elapsed = std::make_shared<QElapsedTimer>();
      elapsed->start();
      panel.clock = [start, elapsed] { return start.addMSecs(elapsed->elapsed() * 50); };
      panel.pushInterval = 40ms;
      return ExperiencePanel::start(std::move(panel));
    };
    m_session = std::make_unique<SessionController>(std::move(options));
    QVERIFY(runTask(m_session->enterExperience()).succeeded());
    const QString prefs = m_dir.filePath(QStringLiteral("prefs.ini"));
    m_store = std::make_unique<NodeStore>(
        *m_session,
        NodeStoreOptions{nullptr, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    m_store->start();
    m_navigator = std::make_unique<Navigator>();
    m_navigator->setRoot(new QWidget);
  }
  void cleanup() {
    m_navigator.reset();
    m_store.reset();
    m_session.reset();
  }

  void hk1ShowsLiveGaugesAndCharts() {
    m_navigator->resize(760, 1880);
    m_navigator->show();
    auto* page = new NodeDetailPage(QStringLiteral("hk1"), *m_store, *m_session);
    m_navigator->push(page);
    QTRY_COMPARE(page->titleText(), QStringLiteral("HK-1"));

    // Status: the monthly traffic from the traffic answer, the realtime charts from the trend.
    QTRY_VERIFY(page->state().traffic().has_value());
    auto* bars = page->findChild<StackedBarChart*>(QStringLiteral("trafficChart"));
    QTRY_VERIFY(bars->options().points.size() >= 2);
    auto* load = page->findChild<TrendLineChart*>(QStringLiteral("loadChart"));
    auto* bandwidth = page->findChild<TrendLineChart*>(QStringLiteral("bandwidthChart"));
    QTRY_VERIFY_WITH_TIMEOUT(load->options().points.size() >= 100, 20000);
    QVERIFY(bandwidth->options().points.size() >= 100);
    const QList<QLabel*> values = page->findChildren<QLabel*>(QStringLiteral("gaugeValue"));
    QCOMPARE(values.size(), 4);
    for (const QLabel* v : values) QVERIFY(v->text().endsWith(u'%'));
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("disksCard"))->isVisible());
    // A point selected, as a user would, to show the readout.
    QTest::mousePress(load, Qt::LeftButton, {}, QPoint(load->width() * 2 / 3, 80));
    QTest::mouseRelease(load, Qt::LeftButton, {}, QPoint(load->width() * 2 / 3, 80));
    QVERIFY(load->selectedIndex());
    // The bandwidth card on "24h" from the simulated history.
    const QList<QPushButton*> chips =
        page->findChild<QWidget*>(QStringLiteral("bandwidthCard"))->findChildren<QPushButton*>(QStringLiteral("chip"));
    QTest::mouseClick(chips[2], Qt::LeftButton);
    QTRY_VERIFY(page->state().performance(PerformanceRange::day));
    QTRY_VERIFY(bandwidth->options().points.size() >= 2);
    QTest::qWait(100);
    save(page, QStringLiteral("node-detail-status.png"));

    // Network quality: targets as chips and the all-targets history in both charts.
    m_navigator->resize(760, 1000);
    page->findChild<SegmentedControl*>(QStringLiteral("sections"))->setCurrentIndex(1);
    auto* latency = page->findChild<TrendLineChart*>(QStringLiteral("latencyChart"));
    QTRY_VERIFY(latency->options().points.size() >= 2);
    QTRY_VERIFY(page->state().targets().has_value());
    const QList<QPushButton*> targets =
        page->findChild<QWidget*>(QStringLiteral("targetChooser"))->findChildren<QPushButton*>(QStringLiteral("chip"));
    QCOMPARE(targets.size(), page->state().targets()->size() + 1);
    QVERIFY(page->findChild<TrendLineChart*>(QStringLiteral("lossChart"))->options().points.size() >= 2);
    const QList<QLabel*> figures = page->findChildren<QLabel*>(QStringLiteral("metricValue"));
    QCOMPARE(figures.size(), 3);
    QVERIFY(figures[0]->text().endsWith(QStringLiteral(" ms")));
    QVERIFY(figures[2]->text().endsWith(QStringLiteral(" ms")));  // hk1's current latency from the stream
    QTest::qWait(100);
    save(page, QStringLiteral("node-detail-network.png"));
  }

  // The IP section over the simulated panel: both reports load when the section is chosen.
  void hk1ShowsItsIpReport() {
    m_navigator->resize(900, 760);
    m_navigator->show();
    auto* page = new NodeDetailPage(QStringLiteral("hk1"), *m_store, *m_session);
    m_navigator->push(page);
    QTRY_COMPARE(page->titleText(), QStringLiteral("HK-1"));
    page->findChild<SegmentedControl*>(QStringLiteral("sections"))->setCurrentIndex(2);
    auto* section = page->findChild<QWidget*>(QStringLiteral("ipSection"));
    QVERIFY(section->isVisible());
    QWidget* info = section->findChild<QWidget*>(QStringLiteral("ipInfoCard"));
    QWidget* streaming = section->findChild<QWidget*>(QStringLiteral("streamingCard"));
    QTRY_VERIFY(info->findChild<QWidget*>(QStringLiteral("trustScore"))->isVisible());
    QTRY_COMPARE(streaming->findChildren<QWidget*>(QStringLiteral("service")).size(), 6);
    QVERIFY(!info->findChild<QWidget*>(QStringLiteral("error"))->isVisible());
    QVERIFY(!streaming->findChild<QWidget*>(QStringLiteral("error"))->isVisible());
    QCOMPARE(
        info->findChild<QWidget*>(QStringLiteral("trustScore"))->findChild<QLabel*>(QStringLiteral("value"))->text(),
        QStringLiteral("88%"));
    QCOMPARE(streaming->findChild<QPushButton*>(QStringLiteral("toggle"))->text(), QStringLiteral("全部 10 项"));
    QTest::qWait(100);
    save(page, QStringLiteral("node-detail-ip.png"));
  }
};

QTEST_MAIN(NodeDetailDemoTest)
#include "test_node_detail_demo.moc"
