// The node detail page over a loopback panel: the store fed through its statistics socket, the
// history answered by the fake panel's detail routes.

#include "ui/detail/node_detail_page.h"

#include "detail/node_detail_state.h"
#include "nodes/node_store.h"
#include "nodes/realtime_test_support.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/detail/charts.h"
#include "ui/detail/ip_tab_controller.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"

#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/scripted_panel_session.h"
#include "support/tab_chain.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebSocket>

#include <memory>

namespace json = boost::json;

namespace {

const QString kTraffic = QStringLiteral("/stats/n1/traffic");
const QString kHistory = QStringLiteral("/api/stats/n1/bandwidth/history");
const QString kTargets = QStringLiteral("/api/monitor/targets");
const QString kQuality = QStringLiteral("/api/monitor/data");

json::object nodeObject(bool online, double cpu) {
  json::object o{{"name", "HK-1"}, {"status", online ? 1 : 0}, {"top", 1}};
  o["stat"] = {{"cpu", {{"multi", cpu}}}, {"host", {{"hostname", "hk1-edge"}}}};
  return o;
}

json::object trafficBody() {
  const qint64 t = QDateTime::currentSecsSinceEpoch();
  json::array days;
  for (int i = 0; i < 5; ++i) days.push_back(json::array{1024 * (i + 1), 512, t - (4 - i) * 86400});
  json::array hours;
  hours.push_back(json::array{2048, 2048, t});
  return {{"success", true}, {"data", {{"daily", days}, {"hourly", hours}, {"today", {{"used", 4096}}}}}};
}

json::object historyBody(double cpu, double swap) {
  const qint64 t = QDateTime::currentSecsSinceEpoch();
  json::array ts, c, m, s, in, out;
  for (int i = 0; i < 10; ++i) {
    ts.push_back(t - (9 - i) * 600);
    c.push_back(cpu);
    m.push_back(50);
    s.push_back(swap);
    in.push_back(1000 * i);
    out.push_back(500 * i);
  }
  return {{"success", true},
          {"data", {{"timestamps", ts}, {"cpu", c}, {"memory", m}, {"swap", s}, {"ibw", in}, {"obw", out}}}};
}

json::object qualityBody() {
  const qint64 t = QDateTime::currentSecsSinceEpoch();
  json::array rows;
  for (int i = 0; i < 6; ++i)
    rows.push_back(json::object{{"created_at", t - (5 - i) * 600}, {"avg_time", 40 + i}, {"packet_loss", 0.5}});
  return {{"success", true}, {"data", rows}};
}

// A session whose connection is a device of the given scope.
class ScopedSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;
  std::optional<PanelConnectionInfo> info;
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};

template <typename T>
T* child(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  if (!found) qWarning("no child %s", name);
  return found;
}

QList<QPushButton*> chipsOf(QWidget* card) { return card->findChildren<QPushButton*>(QStringLiteral("chip")); }

}  // namespace

class NodeDetailPageTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  ManualClock m_clock;
  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<ScopedSession> m_session;
  std::unique_ptr<NodeStore> m_store;
  std::unique_ptr<Navigator> m_navigator;
  QPointer<NodeDetailPage> m_page;

  void feed(bool online = true, double cpu = 0.25) {
    const int updates =
        m_store->trend(QStringLiteral("n1")) ? m_store->trend(QStringLiteral("n1"))->size(NodeTrend::Series::cpu) : 0;
    m_panel->webSockets().first()->sendTextMessage(
        QString::fromUtf8(statsFrame({{QStringLiteral("n1"), nodeObject(online, cpu)}})));
    QTRY_VERIFY(m_store->trend(QStringLiteral("n1")) &&
                m_store->trend(QStringLiteral("n1"))->size(NodeTrend::Series::cpu) > updates);
  }

  NodeDetailPage* open() {
    m_page = new NodeDetailPage(QStringLiteral("n1"), *m_store, *m_session);
    m_navigator->push(m_page);
    return m_page;
  }

 private Q_SLOTS:
  // As the client does at start-up.
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_panel->acceptWebSockets(QStringLiteral("/ws/stats"));
    m_panel->setAnswer("GET", kTraffic, FakeAnswer::json(200, trafficBody()));
    m_session = std::make_unique<ScopedSession>(m_panel->baseUrl());
    const QString prefs = m_dir.filePath(QStringLiteral("prefs.ini"));
    m_store = std::make_unique<NodeStore>(
        *m_session,
        NodeStoreOptions{&m_clock, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    m_store->start();
    QTRY_COMPARE(m_panel->webSockets().size(), 1);
    m_navigator = std::make_unique<Navigator>();
    m_navigator->setRoot(new QWidget);
    m_navigator->resize(900, 1400);
    m_navigator->show();
  }
  void cleanup() {
    m_navigator.reset();
    m_store.reset();
    m_session.reset();
    m_panel.reset();
  }

  // The app bar's icon buttons are round: under the mouse a round fill, with nothing at the corners of
  // their box. Tab goes through each section in reading order and every stop shows the focus.
  void appBarAndKeyboard() {
    NodeDetailPage* page = open();
    feed();
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    auto* refresh = child<QToolButton>(page, "refresh");
    const QImage resting = refresh->grab().toImage();
    refresh->setAttribute(Qt::WA_UnderMouse, true);
    const QImage hovered = refresh->grab().toImage();
    refresh->setAttribute(Qt::WA_UnderMouse, false);
    QVERIFY(hovered != resting);
    const QPoint centreLeft(2, refresh->height() / 2);
    QVERIFY(hovered.pixel(centreLeft) != resting.pixel(centreLeft));  // the fill reaches the round edge
    for (const QPoint corner : {QPoint(1, 1), QPoint(refresh->width() - 2, refresh->height() - 2)})
      QCOMPARE(hovered.pixel(corner), resting.pixel(corner));  // and no square frame

    for (int section = 0; section < 3; ++section) {
      child<SegmentedControl>(page, "sections")->setCurrentIndex(section);
      QCoreApplication::processEvents();
      const QList<QWidget*> chain = tabChain(page, child<QWidget>(page, "back"));
      QStringList names;
      for (QWidget* w : chain) names.append(widgetName(w));
      QVERIFY2(chain.size() >= 4, qPrintable(names.join(", ")));
      const QStringList problems = keyboardProblems(chain, page);
      QVERIFY2(problems.isEmpty(),
               qPrintable(QString::number(section) + QStringLiteral(": ") + problems.join(QStringLiteral("; "))));
    }
  }

  // Opened before the store knows the node: the placeholder, then the full page from the first update
  // that carries it, without reopening; it goes back to the placeholder when the node goes away.
  void followsTheNodeInAndOutOfTheStore() {
    NodeDetailPage* page = open();
    QCOMPARE(page->titleText(), QStringLiteral("节点详情"));
    QVERIFY(child<QLabel>(page, "missing")->isVisible());
    QVERIFY(!child<QToolButton>(page, "terminal")->isVisible());
    QVERIFY(child<QToolButton>(page, "refresh")->isVisible());

    feed();
    QCOMPARE(page->titleText(), QStringLiteral("HK-1"));
    QVERIFY(!child<QLabel>(page, "missing")->isVisible());
    QVERIFY(child<QWidget>(page, "header")->isVisible());
    QVERIFY(child<QWidget>(page, "statusSection")->isVisible());
    // Online on a connection that is not read-only: the terminal action opens the node's terminal page.
    QToolButton* terminal = child<QToolButton>(page, "terminal");
    QVERIFY(terminal->isVisible());
    QVERIFY(terminal->isEnabled());
    const int depth = m_navigator->depth();
    terminal->click();
    QCOMPARE(m_navigator->depth(), depth + 1);
    auto* opened = qobject_cast<TerminalPage*>(m_navigator->top());
    QVERIFY(opened);
    QCOMPARE(opened->sid(), page->sid());
    m_navigator->pop();
    QCOMPARE(m_navigator->depth(), depth);

    // Offline: no terminal action; the sections stay.
    feed(false, 0);
    QVERIFY(!terminal->isVisible());
    QVERIFY(child<QWidget>(page, "statusSection")->isVisible());

    m_panel->webSockets().first()->sendTextMessage(
        QString::fromUtf8(statsFrame({{QStringLiteral("n2"), nodeObject(true, 0.1)}})));
    QTRY_VERIFY(!m_store->node(QStringLiteral("n1")));
    QVERIFY(child<QLabel>(page, "missing")->isVisible());
    QCOMPARE(page->titleText(), QStringLiteral("节点详情"));
    QVERIFY(!terminal->isVisible());
  }

  void terminalActionFollowsTheAccess_data() {
    QTest::addColumn<bool>("hasConnection");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<bool>("shown");
    QTest::newRow("account or full device") << true << false << true;
    QTest::newRow("read-only device") << true << true << false;
    QTest::newRow("no connection") << false << false << true;
  }
  void terminalActionFollowsTheAccess() {
    QFETCH(bool, hasConnection);
    QFETCH(bool, readonly);
    QFETCH(bool, shown);
    if (hasConnection) {
      PanelConnectionInfo info;
      info.isReadonly = readonly;
      info.isDevice = readonly;
      m_session->info = info;
    }
    feed();
    NodeDetailPage* page = open();
    QCOMPARE(child<QToolButton>(page, "terminal")->isVisible(), shown);
    // A scope that changes while the page is shown.
    PanelConnectionInfo flipped;
    flipped.isReadonly = !readonly;
    m_session->info = flipped;
    Q_EMIT m_session->changed();
    QCOMPARE(child<QToolButton>(page, "terminal")->isVisible(), readonly);
  }

  // The status section: the traffic answer fills its card; its chips and realtime send nothing; one
  // "24h" answer serves both history cards; the realtime charts follow the trend.
  void statusSectionLoadsOnDemand() {
    feed();
    NodeDetailPage* page = open();
    QTRY_VERIFY(!page->state().trafficLoading());
    QCOMPARE(m_panel->count("GET", kTraffic), 1);
    QCOMPARE(m_panel->count("GET", kHistory), 0);

    auto* trafficCard = child<QWidget>(page, "trafficCard");
    auto* bars = child<StackedBarChart>(page, "trafficChart");
    QTRY_COMPARE(bars->options().points.size(), 5);
    const QList<QPushButton*> trafficChips = chipsOf(trafficCard);
    QCOMPARE(trafficChips.size(), 3);
    QVERIFY(trafficChips[1]->isChecked());
    QTest::mouseClick(trafficChips[0], Qt::LeftButton);
    QTRY_COMPARE(bars->options().points.size(), 1);
    QVERIFY(trafficChips[0]->isChecked());
    QVERIFY(!trafficChips[1]->isChecked());
    QCOMPARE(m_panel->count("GET", kTraffic), 1);

    // Realtime with one sample: still collecting.
    auto* load = child<TrendLineChart>(page, "loadChart");
    QCOMPARE(load->options().points.size(), 1);
    QCOMPARE(load->options().emptyText, QStringLiteral("正在收集实时数据"));
    feed(true, 0.5);
    QCOMPARE(load->options().points.size(), 2);
    QCOMPARE(load->options().points.last().value, 50.0);
    QCOMPARE(load->options().series.size(), 2);

    m_panel->setAnswer("GET", kHistory, FakeAnswer::json(200, historyBody(30, 5)));
    QTest::mouseClick(chipsOf(child<QWidget>(page, "loadCard"))[2], Qt::LeftButton);  // 24h
    QTRY_COMPARE(load->options().points.size(), 10);
    QCOMPARE(load->options().series.size(), 3);  // swap above 0 in the history
    QCOMPARE(m_panel->count("GET", kHistory), 1);
    QCOMPARE(m_panel->requests("GET", kHistory).first().rawQuery,
             QStringLiteral("range=24h&fields=ibw%2Cobw%2Ccpu%2Cmem%2Cswap"));
    auto* bandwidth = child<TrendLineChart>(page, "bandwidthChart");
    QTest::mouseClick(chipsOf(child<QWidget>(page, "bandwidthCard"))[2], Qt::LeftButton);
    QTRY_COMPARE(bandwidth->options().points.size(), 10);
    QCOMPARE(bandwidth->options().points.last().value, 9000.0);
    QCOMPARE(m_panel->count("GET", kHistory), 1);

    // Refresh with both on "24h": the traffic and one history request.
    QTest::mouseClick(child<QToolButton>(page, "refresh"), Qt::LeftButton);
    QTRY_COMPARE(m_panel->count("GET", kHistory), 2);
    QTRY_COMPARE(m_panel->count("GET", kTraffic), 2);
    QTest::qWait(50);
    QCOMPARE(m_panel->count("GET", kHistory), 2);
  }

  // A failed reload shows its message under the card with "重试" and keeps the earlier answer drawn;
  // a selected point of a chart survives the store's updates.
  void failedReloadKeepsTheChart() {
    feed();
    feed();
    NodeDetailPage* page = open();
    auto* load = child<TrendLineChart>(page, "loadChart");
    QTRY_COMPARE(load->options().points.size(), 2);
    QTest::mousePress(load, Qt::LeftButton, {}, QPoint(load->width() - 2, 60));
    QTest::mouseRelease(load, Qt::LeftButton, {}, QPoint(load->width() - 2, 60));
    QCOMPARE(load->selectedIndex(), std::optional<int>(1));
    feed();
    QCOMPARE(load->options().points.size(), 3);
    QCOMPARE(load->selectedIndex(), std::optional<int>(1));

    m_panel->setAnswer("GET", kHistory, FakeAnswer::json(200, historyBody(40, 0)));
    auto* loadCard = child<QWidget>(page, "loadCard");
    QTest::mouseClick(chipsOf(loadCard)[3], Qt::LeftButton);  // 7d
    QTRY_COMPARE(load->options().points.size(), 10);
    QCOMPARE(load->options().series.size(), 2);  // no swap above 0

    m_panel->setAnswer("GET", kHistory,
                       FakeAnswer::json(500, json::object{{"success", false}, {"message", "面板出错"}}));
    QTest::mouseClick(child<QToolButton>(page, "refresh"), Qt::LeftButton);
    auto* error = child<QWidget>(loadCard, "errorRow");
    QTRY_VERIFY(error->isVisible());
    QCOMPARE(child<QLabel>(loadCard, "errorMessage")->text(), QStringLiteral("面板出错"));
    QCOMPARE(load->options().points.size(), 10);

    m_panel->setAnswer("GET", kHistory, FakeAnswer::hold());
    QTest::mouseClick(child<QPushButton>(loadCard, "retry"), Qt::LeftButton);
    QTRY_VERIFY(!error->isVisible());  // cleared as the new request starts
    QCOMPARE(load->options().points.size(), 10);
    QTRY_COMPARE(m_panel->heldExchanges().size(), 1);
    FakeExchange* held = m_panel->heldExchanges().first();
    const QByteArray body = QByteArray::fromStdString(json::serialize(historyBody(60, 0)));
    held->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
    held->write(body);
    QTRY_COMPARE(load->options().points.first().value, 60.0);
    QVERIFY(!error->isVisible());
  }

  // No targets: the hint card in place of the chooser, while the all-targets history still shows.
  void networkSectionWithoutTargets() {
    m_panel->setAnswer("GET", kTargets,
                       FakeAnswer::json(200, json::object{{"success", true}, {"data", json::array{}}}));
    m_panel->setAnswer("GET", kQuality, FakeAnswer::json(200, qualityBody()));
    feed();
    NodeDetailPage* page = open();
    child<SegmentedControl>(page, "sections")->setCurrentIndex(1);
    QCOMPARE(page->section(), NodeDetailPage::Section::network);
    QVERIFY(child<QWidget>(page, "networkSection")->isVisible());
    QVERIFY(!child<QWidget>(page, "statusSection")->isVisible());
    auto* latency = child<TrendLineChart>(page, "latencyChart");
    QTRY_COMPARE(latency->options().points.size(), 6);
    QTRY_VERIFY(child<QWidget>(page, "noTargets")->isVisible());
    QVERIFY(!child<QWidget>(page, "targetChooser")->isVisible());
    QCOMPARE(child<TrendLineChart>(page, "lossChart")->options().points.size(), 6);
    const QList<QLabel*> values = child<QWidget>(page, "figures")->findChildren<QLabel*>(QStringLiteral("metricValue"));
    QCOMPARE(values.size(), 3);
    QCOMPARE(values[0]->text(), QStringLiteral("43 ms"));  // 40..45, halves upwards
    QCOMPARE(values[1]->text(), QStringLiteral("0.5%"));
    QCOMPARE(values[2]->text(), QStringLiteral("--"));  // no network quality in the snapshot
    QCOMPARE(m_panel->requests("GET", kQuality).first().rawQuery.contains(QStringLiteral("target_id")), false);

    // Back to the status section and again to the network one: nothing asked again.
    child<SegmentedControl>(page, "sections")->setCurrentIndex(0);
    child<SegmentedControl>(page, "sections")->setCurrentIndex(1);
    QCOMPARE(m_panel->count("GET", kTargets), 1);
    QCOMPARE(m_panel->count("GET", kQuality), 1);

    // The IP section loads both of its reports when chosen, once; the refresh action loads them again.
    child<SegmentedControl>(page, "sections")->setCurrentIndex(2);
    QVERIFY(child<QWidget>(page, "ipSection")->isVisible());
    QVERIFY(!child<QWidget>(page, "networkSection")->isVisible());
    const QString ipInfo = QStringLiteral("/api/servers/n1/ip-info");
    const QString streaming = QStringLiteral("/api/servers/n1/streaming-unlock");
    m_panel->setAnswer("GET", ipInfo,
                       FakeAnswer::json(200, json::object{{"success", true}, {"data", {{"org", "Org"}}}}));
    m_panel->setAnswer("GET", streaming,
                       FakeAnswer::json(200, json::object{{"success", true}, {"data", json::object{}}}));
    QTRY_COMPARE(m_panel->count("GET", streaming), 1);
    QTRY_COMPARE(m_panel->count("GET", ipInfo), 1);
    child<SegmentedControl>(page, "sections")->setCurrentIndex(0);
    child<SegmentedControl>(page, "sections")->setCurrentIndex(2);
    // Both answers handled: a refresh while one still loads would be no new load.
    QPointer<IpTabController> ip = page->findChild<IpTabController*>();
    QVERIFY(ip);
    QTRY_VERIFY(!ip->ipLoading() && !ip->streamingLoading());
    QCOMPARE(m_panel->count("GET", ipInfo), 1);
    page->refresh();
    QTRY_COMPARE(m_panel->count("GET", ipInfo), 2);
    QTRY_COMPARE(m_panel->count("GET", streaming), 2);
    QCOMPARE(m_panel->count("GET", kTraffic), 1);
  }

  // Targets become chips; choosing one asks for its history, and the earlier key shows again at once.
  void targetChipsSelectTheirHistory() {
    m_panel->setAnswer(
        "GET", kTargets,
        FakeAnswer::json(
            200, json::object{{"success", true},
                              {"data", json::array{json::object{{"id", 17}, {"name", "电信"}, {"region_name", "上海"}},
                                                   json::object{{"id", "b"}, {"name", "Cloudflare"}}}}}));
    m_panel->setAnswer("GET", kQuality, FakeAnswer::json(200, qualityBody()));
    feed();
    NodeDetailPage* page = open();
    page->selectSection(NodeDetailPage::Section::network);
    auto* chooser = child<QWidget>(page, "targetChooser");
    QTRY_COMPARE(chipsOf(chooser).size(), 3);
    // Sorted by region: the one without a region first.
    QCOMPARE(chipsOf(chooser)[1]->text(), QStringLiteral("Cloudflare"));
    QCOMPARE(chipsOf(chooser)[2]->text(), QStringLiteral("上海 · 电信"));
    QVERIFY(chipsOf(chooser)[0]->isChecked());
    QTRY_COMPARE(m_panel->count("GET", kQuality), 1);
    QTest::mouseClick(chipsOf(chooser)[2], Qt::LeftButton);
    QTRY_COMPARE(m_panel->count("GET", kQuality), 2);
    QVERIFY(m_panel->requests("GET", kQuality).last().rawQuery.endsWith(QStringLiteral("target_id=17")));
    QVERIFY(chipsOf(chooser)[2]->isChecked());
    QVERIFY(!chipsOf(chooser)[0]->isChecked());
    QTest::mouseClick(chipsOf(chooser)[0], Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(m_panel->count("GET", kQuality), 2);
    QVERIFY(chipsOf(chooser)[0]->isChecked());
  }

  // Targets that arrive after the charts were made still come first: Tab meets the target chooser,
  // then the latency card's range chips, as they are read.
  void networkSectionReadsInOrder() {
    m_panel->setAnswer(
        "GET", kTargets,
        FakeAnswer::json(200, json::object{{"success", true},
                                           {"data", json::array{json::object{{"id", 17}, {"name", "电信"}},
                                                                json::object{{"id", 18}, {"name", "联通"}}}}}));
    m_panel->setAnswer("GET", kQuality, FakeAnswer::json(200, qualityBody()));
    feed();
    NodeDetailPage* page = open();
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    page->selectSection(NodeDetailPage::Section::network);
    QTRY_COMPARE(chipsOf(child<QWidget>(page, "targetChooser")).size(), 3);
    QCoreApplication::processEvents();
    const QList<QWidget*> chain = tabChain(page, child<QWidget>(page, "back"));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QVERIFY2(names.contains(QStringLiteral("chip(联通)")) && names.contains(QStringLiteral("chip(30d)")),
             qPrintable(names.join(", ")));
    const QStringList problems = keyboardProblems(chain, page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  // Signing out while the page is shown drops the store and the session under it, with requests still
  // open: the page shows no node, its answers arrive into nothing, and its actions do no harm.
  void survivesSignOutWhileShown() {
    m_panel->setAnswer("GET", kTraffic, FakeAnswer::hold());
    m_panel->setAnswer("GET", kQuality, FakeAnswer::hold());
    m_panel->setAnswer("GET", kTargets, FakeAnswer::hold());
    feed();
    NodeDetailPage* page = open();
    page->selectSection(NodeDetailPage::Section::network);
    QTRY_COMPARE(m_panel->heldExchanges().size(), 3);  // traffic, targets, history: each once
    QTest::qWait(20);
    QCOMPARE(m_panel->heldExchanges().size(), 3);

    m_store.reset();
    QTRY_VERIFY(child<QLabel>(page, "missing")->isVisible());
    m_session.reset();
    QVERIFY(!child<QToolButton>(page, "terminal")->isVisible());
    for (FakeExchange* held : m_panel->heldExchanges()) {
      const QByteArray body = QByteArray::fromStdString(json::serialize(qualityBody()));
      held->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
      held->write(body);
    }
    QTest::qWait(50);
    QTest::mouseClick(child<QToolButton>(page, "refresh"), Qt::LeftButton);
    page->selectSection(NodeDetailPage::Section::status);
    QTest::keyClick(page, Qt::Key_F5);
    QTest::qWait(50);
    QVERIFY(m_page);
    QVERIFY(child<QLabel>(page, "missing")->isVisible());
    m_navigator->pop();
    QTRY_VERIFY(!m_page);
  }

  // Updates in place: the scroll position stays across store notifications.
  void scrollPositionSurvivesUpdates() {
    feed();
    NodeDetailPage* page = open();
    m_navigator->resize(900, 500);
    auto* scroll = child<QScrollArea>(page, "scroll");
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 100);
    scroll->verticalScrollBar()->setValue(100);
    feed();
    feed(false, 0);
    QCOMPARE(scroll->verticalScrollBar()->value(), 100);
    // The theme's thin bar, whose room is kept whether the page scrolls or not.
    QCOMPARE(scroll->verticalScrollBar()->width(), 8);
    const int cards = child<QWidget>(page, "content")->width();
    m_navigator->resize(900, 4000);
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    QCOMPARE(child<QWidget>(page, "content")->width(), cards);
  }
};

QTEST_MAIN(NodeDetailPageTest)
#include "test_node_detail_page.moc"
