// The billing page against a loopback panel (with its request log) and a node store on the panel's
// statistics socket: access, the two loads and their flags, failures, the expiry rows, the layout, the
// filter across segments, the section limits and closing the page while it loads. Runs in two zones.

#include "ui/billing/billing_page.h"

#include "billing/billing_format.h"
#include "billing/billing_report_calculator.h"
#include "nodes/node_store.h"
#include "nodes/realtime_test_support.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/billing/billing_ring.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/charts.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"

#include "billing/two_zones.h"
#include "support/billing_answers.h"
#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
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
#include <QTimeZone>
#include <QToolButton>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <memory>

namespace json = boost::json;
using namespace billing_answers;
using namespace billing_view;

namespace {

const QString kNoScopeNotice = QStringLiteral(
    "当前连接未声明授权档位：费用参考/图表分析暂不可用，可看成本汇总与到期总览；可在设置页查看连接状态或重新配对");
const QString kReadonlyNotice =
    QStringLiteral("当前设备为只读授权：费用参考/图表分析不可用，可看成本汇总与到期总览；管理请在 Web");

class ScopedSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;
  std::optional<PanelConnectionInfo> info;
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};

json::object deleted() {
  return {{"data",
           {{"items", json::array{{{"isDeleted", true},
                                   {"sid", "old-1"},
                                   {"serverName", "旧节点"},
                                   {"recordCount", 3},
                                   {"totalsByCurrency", {{"USD", 1250}}}}}}}}};
}

// WCAG's contrast ratio of two colours (1 to 21).
double contrast(QRgb a, QRgb b) {
  const auto luminance = [](QRgb c) {
    const auto channel = [](int v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the keyboard focus changes on a stop: the ring's usual thickness (over the pixels it changes
// clearly, ratio 3 or more against what was there, the shorter of the runs across and along each
// one, the median), and whether it touches the text's ink (the pixels inside `textArea` that stand
// out from `ground` without the focus).
struct RingPicture {
  int thickness = 0;
  bool touchesText = false;
};

RingPicture ringOf(QWidget* stop, QWidget* elsewhere, QRect textArea, QRgb ground) {
  QTest::keyClick(elsewhere, Qt::Key_F24);  // the keyboard is in use
  elsewhere->setFocus(Qt::TabFocusReason);
  const QImage without = stop->grab().toImage().convertToFormat(QImage::Format_RGB32);
  stop->setFocus(Qt::TabFocusReason);
  const QImage with = stop->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const auto clear = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < with.width() && y < with.height() &&
           contrast(with.pixel(x, y), without.pixel(x, y)) >= 3;
  };
  QRect ink;
  for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
    for (int x = textArea.left(); x <= textArea.right(); ++x) {
      if (contrast(without.pixel(x, y), ground) >= 1.5) ink |= QRect(x, y, 1, 1);
    }
  }
  RingPicture ring;
  QList<int> runs;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      if (ink.adjusted(-1, -1, 1, 1).contains(x, y)) ring.touchesText = true;
      if (!clear(x, y)) continue;
      int across = 1;
      int along = 1;
      for (int d = 1; clear(x, y - d); ++d) ++across;
      for (int d = 1; clear(x, y + d); ++d) ++across;
      for (int d = 1; clear(x - d, y); ++d) ++along;
      for (int d = 1; clear(x + d, y); ++d) ++along;
      runs.append(std::min(across, along));
    }
  }
  if (!runs.isEmpty()) {
    std::sort(runs.begin(), runs.end());
    ring.thickness = runs[runs.size() / 2];
  }
  return ring;
}

QStringList texts(const QWidget* root, const char* name = nullptr) {
  QStringList out;
  for (const QLabel* label : root->findChildren<QLabel*>(name ? QString::fromLatin1(name) : QString()))
    out.append(label->text());
  return out;
}

QList<ListRow::Texts> rows(const QWidget* root, const char* name) {
  QList<ListRow::Texts> out;
  for (const ListRow* row : root->findChildren<ListRow*>(QString::fromLatin1(name))) out.append(row->texts());
  return out;
}

void respond(FakeExchange* exchange, const json::object& body) {
  json::object withSuccess = body;
  withSuccess["success"] = true;
  const QByteArray bytes = QByteArray::fromStdString(json::serialize(withSuccess));
  exchange->writeHead(200,
                      {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(bytes.size())}});
  exchange->write(bytes);
  exchange->finish();
}

}  // namespace

Q_DECLARE_METATYPE(FakeAnswer)

class BillingPageTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  ManualClock m_storeClock;
  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<ScopedSession> m_session;
  std::unique_ptr<NodeStore> m_store;
  std::unique_ptr<Navigator> m_navigator;
  QPointer<BillingPage> m_page;
  QDateTime m_now;

  void feed(const QList<std::pair<QString, json::object>>& nodes) {
    const int before = m_store->nodes().size();
    m_panel->webSockets().first()->sendTextMessage(QString::fromUtf8(statsFrame(nodes)));
    QTRY_VERIFY(m_store->nodes().size() != before || m_store->nodes().size() == nodes.size());
    QTest::qWait(20);
  }
  static json::object storeNode(const QString& name, std::optional<qint64> expiry) {
    json::object o{{"name", name.toStdString()}, {"status", 1}};
    if (expiry) o["expire_time"] = *expiry;
    return o;
  }

  BillingPage* open(int width = 900) {
    m_navigator->resize(width, 1400);
    m_page = new BillingPage(*m_session, *m_store, nullptr, [this] { return m_now; });
    m_navigator->push(m_page);
    return m_page;
  }
  // Both loads ended and the page built from their results.
  void settle() {
    QCoreApplication::processEvents();  // the loads start at the first turn after opening
    QTRY_VERIFY(m_page && !m_page->costLoading() && !m_page->feeLoading());
    QTest::qWait(10);
    QCoreApplication::processEvents();
  }
  void show(BillingPage::Segment segment) {
    m_page->selectSegment(segment);
    QCoreApplication::processEvents();
  }
  QWidget* body() const { return m_page->findChild<QWidget*>(QStringLiteral("content")); }
  void answerAll() {
    m_panel->setAnswer(
        "GET", kServers,
        ok({{"data", json::array{server("s1", 30, "CNY", "monthly", m_now.toSecsSinceEpoch() + 5 * kDay),
                                 server("s2", 10, "USD", "quarterly", m_now.toSecsSinceEpoch() + 20 * kDay)}}}));
    m_panel->setAnswer("GET", kRates, ok({{"rates", {{"USD", 7.2}}}}));
    m_panel->setAnswer("GET", kReport, ok(report({feeNode("a", 30000), feeNode("b", 10000, "美国", "US")})));
    m_panel->setAnswer("GET", kHistory, ok(deleted()));
  }
  TapArea* legendRow(BillingAttributionDimension dimension, const QString& key) {
    for (QWidget* donut : m_page->findChildren<QWidget*>(QStringLiteral("donut"))) {
      if (donut->property("dimension").toInt() != int(dimension)) continue;
      for (TapArea* row : donut->findChildren<TapArea*>(QStringLiteral("legend"))) {
        if (row->findChild<QLabel*>(QStringLiteral("legendKey"))->text() == key) return row;
      }
    }
    return nullptr;
  }
  BillingRingChart* ring(BillingAttributionDimension dimension) {
    for (QWidget* donut : m_page->findChildren<QWidget*>(QStringLiteral("donut"))) {
      if (donut->property("dimension").toInt() == int(dimension))
        return donut->findChild<BillingRingChart*>(QStringLiteral("ring"));
    }
    return nullptr;
  }

 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void init() {
    m_now = QDateTime::currentDateTime();
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_panel->acceptWebSockets(QStringLiteral("/ws/stats"));
    m_session = std::make_unique<ScopedSession>(m_panel->baseUrl());
    m_session->info = PanelConnectionInfo{};
    m_session->info->baseUrl = m_panel->baseUrl();
    m_session->info->hasFullAccess = true;
    const QString prefs = m_dir.filePath(QStringLiteral("prefs.ini"));
    m_store = std::make_unique<NodeStore>(
        *m_session,
        NodeStoreOptions{&m_storeClock, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    m_store->start();
    QTRY_COMPARE(m_panel->webSockets().size(), 1);
    m_navigator = std::make_unique<Navigator>();
    m_navigator->setRoot(new QWidget);
    m_navigator->show();
  }
  void cleanup() {
    m_navigator.reset();
    m_store.reset();
    m_session.reset();
    m_panel.reset();
  }

  // A read-only device: the cost half loads as usual, every fee place shows the scope's notice, and
  // nothing of the fee half is asked for.
  void withoutFullAccessOnlyTheCostHalfLoads() {
    m_session->info = PanelConnectionInfo{};
    m_session->info->baseUrl = m_panel->baseUrl();
    m_session->info->isReadonly = true;
    m_session->info->isDevice = true;
    m_session->info->accessScope = QStringLiteral("readonly");
    m_panel->setAnswer(
        "GET", kServers,
        ok({{"data", json::array{server("s1", 30, "CNY", "monthly", m_now.toSecsSinceEpoch() + 5 * kDay)}}}));
    BillingPage* page = open();
    settle();
    QCOMPARE(texts(page, "kpiValue"), (QStringList{"1", "¥30", "¥5", "1"}));
    QCOMPARE(texts(page, "noticeText"), QStringList{kReadonlyNotice});
    show(BillingPage::Segment::analysis);
    QCOMPARE(texts(page, "noticeText"), QStringList{kReadonlyNotice});
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("historyCard")));
    show(BillingPage::Segment::nodes);
    QCOMPARE(texts(page, "noticeText"), QStringList{kReadonlyNotice});
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("expireSection")));
    QCOMPARE(m_panel->count("GET", kServers), 1);
    QCOMPARE(m_panel->count("GET", kReport), 0);
    QCOMPARE(m_panel->count("GET", kHistory), 0);
    QCOMPARE(m_panel->count("GET", kRates), 0);
  }

  void overviewShowsBothHalves() {
    answerAll();
    BillingPage* page = open();
    settle();
    QCOMPARE(m_panel->count("GET", kRates), 1);  // the cost half's USD; the report is all CNY
    QCOMPARE(m_panel->requests("GET", kRates).first().queryItems().value(0).second, "USD");
    // Two priced servers, one of them due within 7 days; both report nodes in the current period.
    const QStringList values = texts(page, "kpiValue");
    QCOMPARE(values.size(), 4 + 5);
    QCOMPARE(values[0], "2");
    QVERIFY(values[1].startsWith(u'¥'));
    QCOMPARE(values[3], "1");
    QCOMPARE(values[4], "¥400");
    QCOMPARE(values[8], "节点 a");
    QVERIFY(texts(page, "quality").first().startsWith(QStringLiteral("数据质量：")));
    QVERIFY(texts(page, "kpiTitle").contains(QStringLiteral("未来30天成本预估")));
    // The renewal mode from its pill, without a request.
    const int requests = m_panel->requests().size();
    QList<Pill*> modes = page->findChild<QWidget*>(QStringLiteral("modes"))->findChildren<Pill*>();
    QCOMPARE(modes.size(), 2);
    QVERIFY(modes[0]->isSelected());
    modes[1]->click();
    QCoreApplication::processEvents();
    QVERIFY(texts(page, "kpiTitle").contains(QStringLiteral("未来30天续费预计")));
    QCOMPARE(m_panel->requests().size(), requests);
    QVERIFY(page->findChild<QToolButton*>(QStringLiteral("refresh"))->isEnabled());
  }

  // A rate that cannot be had leaves servers out of the figures: the cost summary names their
  // currencies, and each fee row says "汇率不可用".
  void missingRatesAreNamed() {
    answerAll();
    m_panel->setAnswer("GET", kRates, FakeAnswer::json(500, json::object{{"success", false}, {"message", "x"}}));
    m_panel->setAnswer("GET", kReport, ok(report({feeNode("a", 30000), feeNode("u", 1000, "美国", "US", "USD")})));
    BillingPage* page = open();
    settle();
    QCOMPARE(texts(page, "kpiValue").first(), "1");
    QVERIFY(texts(page, "noticeText").contains(QStringLiteral("汇率不可用，以下币种的服务器未计入：USD")));
    QVERIFY(texts(page, "noticeText").contains(QStringLiteral("汇率不可用，以下币种的节点未计入：USD")));
    show(BillingPage::Segment::nodes);
    const QList<ListRow::Texts> fees = rows(page, "feeRow");
    QCOMPARE(fees.size(), 2);
    QVERIFY(fees[1].subtitle.startsWith(QStringLiteral("月付 · 汇率不可用")));
    QCOMPARE(fees[1].trailing, "USD 10");  // no converted amount: the panel's own fee
  }

  // Refreshing while the cost load runs starts only the fee load again (emptying the fee half
  // first); refreshing while both run changes nothing. The refresh button waits for both.
  void loadingFlagsKeepEachLoadSingle() {
    answerAll();
    m_panel->setAnswer("GET", kServers, FakeAnswer::hold());
    BillingPage* page = open();
    QTRY_VERIFY(page->costLoading());
    QTRY_VERIFY(!page->feeLoading() && m_panel->count("GET", kReport) == 1);
    QCoreApplication::processEvents();
    auto* refresh = page->findChild<QToolButton*>(QStringLiteral("refresh"));
    QVERIFY(!refresh->isEnabled());
    QTRY_COMPARE(m_panel->heldExchanges().size(), 1);

    m_panel->setAnswer("GET", kReport, FakeAnswer::hold());
    QCoro::Task<> first = page->reload(true);
    QTRY_COMPARE(m_panel->count("GET", kReport), 2);
    QVERIFY(page->feeLoading());
    QCOMPARE(m_panel->count("GET", kServers), 1);
    QCoreApplication::processEvents();
    show(BillingPage::Segment::analysis);
    QCOMPARE(texts(page, "loading"), QStringList{"加载中…"});

    // Both running: completes at once, nothing is sent.
    const int sent = m_panel->requests().size();
    const TaskOutcome both = runTask(page->reload(true), std::chrono::milliseconds(50));
    QVERIFY(both.finished);
    QCOMPARE(m_panel->requests().size(), sent);

    const QList<FakeExchange*> held = m_panel->heldExchanges();
    for (FakeExchange* exchange : held) {
      if (exchange->request().path == kServers)
        respond(exchange, {{"data", json::array{server("s1", 30, "CNY", "monthly", m_now.toSecsSinceEpoch() + kDay)}}});
      else if (exchange->request().path == kReport) respond(exchange, report({feeNode("a", 100)}));
    }
    QVERIFY(runTask(std::move(first)).finished);
    settle();
    QVERIFY(refresh->isEnabled());
    QCOMPARE(m_panel->count("GET", kServers), 1);
  }

  // An error after a success: the error row takes the figures' place, the renewal hints still come
  // from the servers loaded before.
  void failureAfterSuccessKeepsTheRenewalHints() {
    answerAll();
    m_panel->setAnswer("GET", kServers,
                       ok({{"data", json::array{server("n1", 30, "CNY", "quarterly", m_now.toSecsSinceEpoch())}}}));
    feed({{QStringLiteral("n1"), storeNode("东京", m_now.toSecsSinceEpoch() + 3 * kDay)}});
    BillingPage* page = open();
    settle();
    QCOMPARE(texts(page, "kpiValue").size(), 9);
    m_panel->setAnswer("GET", kServers,
                       FakeAnswer::json(200, json::object{{"success", false}, {"message", "面板维护中"}}));
    QVERIFY(runTask(page->reload(true)).finished);
    settle();
    QCOMPARE(texts(page, "errorMessage"), QStringList{"面板维护中"});
    QCOMPARE(texts(page->findChild<QWidget*>(QStringLiteral("costSection")), "kpiValue"), QStringList{});
    show(BillingPage::Segment::nodes);
    QCOMPARE(rows(page, "renewalRow").last().trailing, QStringLiteral("3 天后到期 · 周期 季付"));
    // Retry runs the cost load again.
    m_panel->setAnswer("GET", kServers, ok({{"data", json::array{}}}));
    show(BillingPage::Segment::overview);
    page->findChild<QPushButton*>(QStringLiteral("retry"))->click();
    settle();
    QCOMPARE(m_panel->count("GET", kServers), 3);
    QCOMPARE(texts(page, "kpiValue").first(), "0");
  }

  void failureTexts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << kServers << FakeAnswer::json(403, json::object{{"success", false}}) << kNoScopeNotice;
    QTest::newRow("report of the wrong shape")
        << kReport << ok({{"data", json::array{}}}) << QStringLiteral("账单返回格式不兼容");
    QTest::newRow("server list of the wrong shape")
        << kServers << ok({{"data", "x"}}) << QStringLiteral("账单返回格式不兼容");
    QTest::newRow("refused report") << kReport << FakeAnswer::json(403, json::object{{"success", false}})
                                    << kNoScopeNotice;
    QTest::newRow("panel message") << kReport
                                   << FakeAnswer::json(200, json::object{{"success", false}, {"message", "<b>忙</b>"}})
                                   << QStringLiteral("<b>忙</b>");
  }
  void failureTexts() {
    QFETCH(QString, path);
    QFETCH(FakeAnswer, answer);
    QFETCH(QString, expected);
    answerAll();
    m_panel->setAnswer("GET", path, answer);
    BillingPage* page = open();
    settle();
    const QList<QLabel*> messages = page->findChildren<QLabel*>(QStringLiteral("errorMessage"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0]->text(), expected);
    QCOMPARE(messages[0]->textFormat(), Qt::PlainText);
  }

  // The expiry rows come from the store once, again at the first notification bringing nodes while
  // none were taken, and on each refresh when the store has nodes.
  void expiryRowsAreTakenAtTheirMoments() {
    answerAll();
    BillingPage* page = open();
    settle();
    QVERIFY(page->expireRows().isEmpty());
    feed({{QStringLiteral("n1"), storeNode("一", m_now.toSecsSinceEpoch() + kDay)}});
    QTRY_COMPARE(page->expireRows().size(), 1);
    QCOMPARE(page->expireRows()[0].sid, "n1");
    feed({{QStringLiteral("n1"), storeNode("一", m_now.toSecsSinceEpoch() + kDay)},
          {QStringLiteral("n2"), storeNode("二", std::nullopt)}});
    QCOMPARE(page->expireRows().size(), 1);
    QVERIFY(runTask(page->reload(true)).finished);
    QCOMPARE(page->expireRows().size(), 2);
    QCOMPARE(page->expireRows()[1].expiresAt, std::nullopt);
    // A reload without recapture, and one while the store is empty, keep the rows.
    QVERIFY(runTask(page->reload(false)).finished);
    feed({});
    QTRY_VERIFY(m_store->nodes().isEmpty());
    QVERIFY(runTask(page->reload(true)).finished);
    QCOMPARE(page->expireRows().size(), 2);
  }

  void reportWithoutFetchedCurrenciesAsksNoRate() {
    answerAll();
    m_panel->setAnswer("GET", kServers, ok({{"data", json::array{}}}));
    json::object manual = feeNode("m", 500, "欧洲", "DE", "USD");
    manual["data"].as_object()["billing"].as_object()["manualRateCNY"] = 7;
    m_panel->setAnswer("GET", kReport, ok(report({feeNode("a", 100), manual})));
    open();
    settle();
    QCOMPARE(m_panel->count("GET", kReport), 1);
    QCOMPARE(m_panel->count("GET", kRates), 0);
  }

  void twoColumnsFrom840_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("840") << 840 << true;
    QTest::newRow("839") << 839 << false;
  }
  void twoColumnsFrom840() {
    QFETCH(int, width);
    QFETCH(bool, wide);
    answerAll();
    BillingPage* page = open(width);
    settle();
    QCOMPARE(page->width(), width);
    QCOMPARE(page->isWide(), wide);
    QCOMPARE(bool(page->findChild<QWidget*>(QStringLiteral("twoColumns"))), wide);
    m_navigator->resize(wide ? width - 1 : width + 1, 1400);
    QCoreApplication::processEvents();
    QCOMPARE(page->isWide(), !wide);
    QCOMPARE(bool(page->findChild<QWidget*>(QStringLiteral("twoColumns"))), !wide);
  }

  // Closing the page with both loads pending, then answering them: nothing is applied, nothing
  // crashes (the sanitizer run checks the memory).
  void closingMidLoadIsSafe() {
    answerAll();
    m_panel->setAnswer("GET", kServers, FakeAnswer::hold());
    m_panel->setAnswer("GET", kReport, FakeAnswer::hold());
    open();
    QTRY_COMPARE(m_panel->heldExchanges().size(), 2);
    m_navigator->pop();
    QTRY_VERIFY(!m_page);
    for (FakeExchange* exchange : m_panel->heldExchanges()) {
      if (exchange->request().path == kServers)
        respond(exchange, {{"data", json::array{server("s2", 10, "USD", "monthly", m_now.toSecsSinceEpoch())}}});
      else respond(exchange, report({feeNode("a", 100, "香港", "HK", "USD")}));
    }
    // The cost load's rate request still goes out from the request's own copy of the API.
    QTRY_VERIFY(m_panel->count("GET", kRates) >= 1);
    QTest::qWait(50);
    QCOMPARE(m_navigator->depth(), 0);
  }

  // A filter picked on the analysis segment narrows the nodes' fee list (which has no filter bar of
  // its own); "清除", a second tap and the next fee load clear it.
  void filterAcrossSegments() {
    answerAll();
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::analysis);
    TapArea* us = legendRow(BillingAttributionDimension::group, QStringLiteral("美国"));
    QVERIFY(us);
    Q_EMIT us->tapped();
    QCoreApplication::processEvents();
    QCOMPARE(page->filter(), (BillingStructureFilter{BillingAttributionDimension::group, QStringLiteral("美国")}));
    QCOMPARE(texts(page, "filterText"), QStringList{"筛选：分组 · 美国"});
    show(BillingPage::Segment::nodes);
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("filterBar")));
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("feeRow")).size(), 1);

    show(BillingPage::Segment::analysis);
    page->findChild<QPushButton*>(QStringLiteral("clearFilter"))->click();
    QCoreApplication::processEvents();
    QCOMPARE(page->filter(), std::nullopt);

    Q_EMIT legendRow(BillingAttributionDimension::group, QStringLiteral("美国"))->tapped();
    QCoreApplication::processEvents();
    QVERIFY(page->filter());
    Q_EMIT legendRow(BillingAttributionDimension::group, QStringLiteral("美国"))->tapped();
    QCoreApplication::processEvents();
    QCOMPARE(page->filter(), std::nullopt);

    Q_EMIT legendRow(BillingAttributionDimension::region, QStringLiteral("香港 (HK)"))->tapped();
    QCoreApplication::processEvents();
    QVERIFY(page->filter());
    QVERIFY(runTask(page->reload(false)).finished);
    settle();
    QCOMPARE(page->filter(), std::nullopt);
    show(BillingPage::Segment::nodes);
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("feeRow")).size(), 2);
  }

  // One filter at a time: picking in another chart restores the first chart's full colours.
  void replacingTheFilterRestoresTheOtherRing() {
    answerAll();
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::analysis);
    Q_EMIT legendRow(BillingAttributionDimension::group, QStringLiteral("香港"))->tapped();
    QCoreApplication::processEvents();
    const QList<BillingRingSection> picked = ring(BillingAttributionDimension::group)->sections();
    QCOMPARE(picked[0].thickness, BillingRing::selectedThickness);
    QCOMPARE(picked[1].color.alphaF(), float(BillingRing::dimmedOpacity));
    Q_EMIT legendRow(BillingAttributionDimension::currency, QStringLiteral("CNY"))->tapped();
    QCoreApplication::processEvents();
    QCOMPARE(page->filter()->dimension, BillingAttributionDimension::currency);
    for (const BillingRingSection& s : ring(BillingAttributionDimension::group)->sections()) {
      QCOMPARE(s.thickness, BillingRing::thickness);
      QCOMPARE(s.color.alphaF(), 1.0f);
    }
    QCOMPARE(ring(BillingAttributionDimension::currency)->sections()[0].thickness, BillingRing::selectedThickness);
  }

  // 21 fee rows show 20 and "另有 1 台…"; 9 rows of one expiry group show 8 and "另有 1 台…"; a node
  // without expiry is "未设置到期" with "--" in dark grey; a 0.3 % share shows a 1 % bar.
  void sectionsKeepTheirLimits() {
    answerAll();
    json::array nodes;
    nodes.push_back(feeNode("big", 1'000'000));
    for (int i = 0; i < 20; ++i) nodes.push_back(feeNode(QStringLiteral("n%1").arg(i), 3000));
    m_panel->setAnswer("GET", kReport, ok(report(nodes)));
    QList<std::pair<QString, json::object>> fleet;
    for (int i = 0; i < 9; ++i)
      fleet.append({QStringLiteral("e%1").arg(i),
                    storeNode(QStringLiteral("到期%1").arg(i), m_now.toSecsSinceEpoch() + (i + 1) * 3600)});
    fleet.append({QStringLiteral("u"), storeNode(QStringLiteral("无期"), std::nullopt)});
    feed(fleet);
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::nodes);
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("feeRow")).size(), 20);
    const QStringList more = texts(page, "more");
    QCOMPARE(more, (QStringList{"另有 1 台…", "另有 1 台…"}));
    QCOMPARE(texts(page, "expireHeading"), (QStringList{"7 天内到期 · 9", "未设置到期 · 1"}));
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("expireRow")).size(), 9);
    const QList<ListRow::Texts> expiries = rows(page, "expireRow");
    QCOMPARE(expiries.last().title, "无期");
    QCOMPARE(expiries.last().trailing, "--");
    QCOMPARE(expiries.last().trailingColor, QRgb(0xFF6E6E73));
    QCOMPARE(expiries.first().trailingColor, QRgb(0xFFFF453A));
    const QList<QLabel*> headings = page->findChildren<QLabel*>(QStringLiteral("expireHeading"));
    QCOMPARE(headings.last()->palette().color(QPalette::WindowText), QColor(0xFF8E8E93));
    QCOMPARE(headings.first()->palette().color(QPalette::WindowText), QColor(0xFFFF453A));

    show(BillingPage::Segment::analysis);
    const QList<ShareBar*> bars = page->findChildren<ShareBar*>();
    QCOMPARE(bars.size(), 5);
    QCOMPARE(bars[0]->share(), 1'000'000.0 / (1'000'000 + 20 * 3000));
    QCOMPARE(bars[1]->share(), 0.01);  // 3000 of 1,060,000 is 0.28 %
  }

  // The deleted-node archive starts folded and turns its chevron; the renewal hints and the expiry
  // overview stay when the report fails.
  void archiveAndHintsWithoutTheReport() {
    answerAll();
    m_panel->setAnswer("GET", kServers,
                       ok({{"data", json::array{server("n1", 30, "CNY", "yearly", m_now.toSecsSinceEpoch())}}}));
    feed({{QStringLiteral("n1"), storeNode("一", m_now.toSecsSinceEpoch() - 100 * kDay)}});
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::nodes);
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("archiveHeading")));
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("archive")));
    Q_EMIT page->findChild<TapArea*>(QStringLiteral("archiveHeading"))->tapped();
    QCoreApplication::processEvents();
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("deletedRow")));
    QVERIFY(texts(page, nullptr).contains(QStringLiteral("USD 12.5")));
    QTRY_COMPARE(page->findChild<Chevron*>(QStringLiteral("chevron"))->angle(), 180.0);

    m_panel->setAnswer("GET", kReport, FakeAnswer::json(500, json::object{{"success", false}, {"message", "坏了"}}));
    QVERIFY(runTask(page->reload(true)).finished);
    settle();
    QCOMPARE(texts(page, "errorMessage"), QStringList{"坏了"});
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("archiveHeading")));  // emptied with the fee half
    QCOMPARE(texts(page, "expireHeading"), QStringList{"已过期 · 1"});
    QCOMPARE(rows(page, "renewalRow").last().trailing, QStringLiteral("已过期 · 周期 年付"));
  }

  // The history card's bars carry each bucket's label as their time text; other times have none.
  void historyLabelsFollowTheBuckets() {
    // Monday 9 March 2026, 10:00 in UTC+8.
    m_now = QDateTime(QDate(2026, 3, 9), QTime(10, 0), QTimeZone(28'800));
    answerAll();
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::analysis);
    const auto labels = [page] {
      auto* chart = page->findChild<StackedBarChart*>(QStringLiteral("historyChart"));
      QStringList out;
      for (const ChartPoint& point : chart->options().points) out.append(chart->options().timeFormat(point.time));
      return out;
    };
    QCOMPARE(labels(), (QStringList{"2025-04", "2025-05", "2025-06", "2025-07", "2025-08", "2025-09", "2025-10",
                                    "2025-11", "2025-12", "2026-01", "2026-02", "2026-03"}));
    auto* chart = page->findChild<StackedBarChart*>(QStringLiteral("historyChart"));
    // The bucket starts are the first days at 00:00 UTC+8; any other time has no label.
    QCOMPARE(chart->options().points.first().time.toSecsSinceEpoch(),
             QDateTime(QDate(2025, 4, 1), QTime(0, 0), QTimeZone(28'800)).toSecsSinceEpoch());
    QCOMPARE(chart->options().timeFormat(chart->options().points[0].time.addSecs(3600)), QString());
    QVERIFY(texts(page, "historyCaption").first().startsWith(QStringLiteral("窗口 近12个月 · 合计 ¥")));
    const auto pick = [&](int range) {
      page->findChild<QWidget*>(QStringLiteral("ranges"))->findChildren<Pill*>()[range]->click();
      QCoreApplication::processEvents();
    };
    pick(1);
    QCOMPARE(labels(), (QStringList{"12-15", "12-22", "12-29", "01-05", "01-12", "01-19", "01-26", "02-02", "02-09",
                                    "02-16", "02-23", "03-02", "03-09"}));
    pick(2);
    const QStringList days = labels();
    QCOMPARE(days.size(), 30);
    QCOMPARE(days.first(), "02-08");
    QCOMPARE(days[20], "02-28");
    QCOMPARE(days[21], "03-01");
    QCOMPARE(days.last(), "03-09");
  }

  // A report node the store does not know still opens its detail page, which says it is not there.
  void unknownNodeOpensItsDetailPage() {
    answerAll();
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::analysis);
    const QList<TapArea*> top = page->findChildren<TapArea*>(QStringLiteral("topNode"));
    QCOMPARE(top.size(), 2);
    Q_EMIT top[0]->tapped();
    auto* detail = qobject_cast<NodeDetailPage*>(m_navigator->top());
    QVERIFY(detail);
    QCOMPARE(detail->sid(), "a");
    QVERIFY(detail->findChild<QLabel*>(QStringLiteral("missing"))->isVisible());
  }

  // Panel texts are shown as written, never as markup.
  void panelTextsArePlain() {
    answerAll();
    json::object node = feeNode("x", 30000, "<i>组</i>");
    node["name"] = "<img src=x>";
    m_panel->setAnswer("GET", kReport, ok(report({node})));
    BillingPage* page = open();
    settle();
    show(BillingPage::Segment::analysis);
    for (QLabel* label : page->findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(texts(page).contains(QStringLiteral("<img src=x>")));
    QVERIFY(texts(page).contains(QStringLiteral("<i>组</i>")));
    QCOMPARE(plainToolTip(QStringLiteral("<b>a</b>")), QStringLiteral("<qt>&lt;b&gt;a&lt;/b&gt;</qt>"));
  }

  // The first frame says the page is loading (both halves), never that nothing is set up.
  void firstFrameSaysItIsLoading() {
    for (const QString& path : {kServers, kReport, kHistory}) m_panel->setAnswer("GET", path, FakeAnswer::hold());
    BillingPage* page = open();  // not a single turn of the event loop yet
    QVERIFY(!texts(page, "empty").contains(QStringLiteral("暂无计费配置")));
    QCOMPARE(texts(page->findChild<QWidget*>(QStringLiteral("costSection")), "loading"), QStringList{"加载中…"});
    QCOMPARE(texts(page, "loading").size(), 2);
    QVERIFY(page->costLoading() && page->feeLoading());
  }

  // Where things stand on the screen: the top five's figures against the right edge, the retry level with
  // its message, the archive heading in line with the other section labels, and the body keeping its
  // width whether it scrolls or not.
  void sectionsLineUp() {
    answerAll();
    m_panel->setAnswer("GET", kReport, ok(report({feeNode("a", 12'345'600), feeNode("b", 10000, "美国", "US")})));
    feed({{QStringLiteral("n1"), storeNode("一", m_now.toSecsSinceEpoch() + 3 * kDay)}});
    BillingPage* page = open();
    settle();
    const int wideBody = body()->width();
    show(BillingPage::Segment::analysis);
    const QList<TapArea*> top = page->findChildren<TapArea*>(QStringLiteral("topNode"));
    QCOMPARE(top.size(), 2);
    for (TapArea* row : top) {
      QRect amount, percent;
      for (QLabel* label : row->findChildren<QLabel*>()) {
        if (label->text().startsWith(u'¥')) amount = label->geometry();
        if (label->text().endsWith(u'%')) percent = label->geometry();
      }
      QVERIFY(!amount.isNull() && !percent.isNull());
      QVERIFY(percent.width() < amount.width());
      QCOMPARE(percent.right(), amount.right());
    }

    show(BillingPage::Segment::nodes);
    Q_EMIT page->findChild<TapArea*>(QStringLiteral("archiveHeading"))->tapped();
    QCoreApplication::processEvents();
    const auto leftOf = [this](QWidget* w) { return w->mapTo(body(), QPoint()).x(); };
    QWidget* archive = page->findChild<QWidget*>(QStringLiteral("deletedSection"));
    QWidget* expire = page->findChild<QWidget*>(QStringLiteral("expireSection"));
    QCOMPARE(leftOf(archive->findChild<QLabel*>(QStringLiteral("sectionLabel"))),
             leftOf(expire->findChild<QLabel*>(QStringLiteral("sectionLabel"))));

    // Shorter than its content now: the scroll bar's room was kept all along.
    m_navigator->resize(m_navigator->width(), 300);
    QCoreApplication::processEvents();
    QVERIFY(page->findChild<QScrollArea*>(QStringLiteral("scroll"))->verticalScrollBar()->maximum() > 0);
    QCOMPARE(body()->width(), wideBody);

    m_panel->setAnswer("GET", kServers, FakeAnswer::json(500, json::object{{"success", false}, {"message", "坏了"}}));
    QVERIFY(runTask(page->reload(true)).finished);
    settle();
    show(BillingPage::Segment::overview);
    QWidget* error = page->findChild<QWidget*>(QStringLiteral("costSection"))->findChild<QWidget*>("error");
    auto* message = error->findChild<QLabel*>(QStringLiteral("errorMessage"));
    auto* retry = error->findChild<QPushButton*>(QStringLiteral("retry"));
    const int firstLine =
        message->mapTo(error, QPoint(0, message->contentsRect().top() + message->fontMetrics().height() / 2)).y();
    QVERIFY2(std::abs(firstLine - retry->geometry().center().y()) <= 1,
             qPrintable(QStringLiteral("%1 vs %2").arg(firstLine).arg(retry->geometry().center().y())));
  }

  // The focus ring shows on the white fill of the selected pill as well as on the dark ones, at least
  // 2 px thick and clearly apart from what it covers, and leaves the text alone: on the pills and on
  // the archive's heading, whose label starts at its left edge.
  void focusRingsAreClearOnEveryFill() {
    answerAll();
    BillingPage* page = open(700);
    settle();
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    QWidget* back = page->findChild<QWidget*>(QStringLiteral("back"));
    const QList<Pill*> modes = page->findChild<QWidget*>(QStringLiteral("modes"))->findChildren<Pill*>();
    QCOMPARE(modes.size(), 2);
    QVERIFY(modes[0]->isSelected() && !modes[1]->isSelected());
    struct Stop {
      const char* what;
      QWidget* widget;
      QRect text;
      QRgb ground;
    };
    QList<Stop> stops;
    for (Pill* pill : modes) {
      const QRect text = pill->fontMetrics().boundingRect(pill->rect(), Qt::AlignCenter, pill->text());
      stops.append({pill->isSelected() ? "selected pill" : "pill", pill, text,
                    pill->isSelected() ? AppColors::primary : AppColors::card});
    }
    for (const Stop& stop : stops) {
      const RingPicture ring = ringOf(stop.widget, back, stop.text, stop.ground);
      QVERIFY2(ring.thickness >= 2, qPrintable(QStringLiteral("%1: %2 px").arg(stop.what).arg(ring.thickness)));
      QVERIFY2(!ring.touchesText, stop.what);
    }

    show(BillingPage::Segment::nodes);
    auto* heading = page->findChild<TapArea*>(QStringLiteral("archiveHeading"));
    QVERIFY(heading);
    auto* label = heading->findChild<QLabel*>(QStringLiteral("sectionLabel"));
    const RingPicture ring =
        ringOf(heading, page->findChild<QWidget*>(QStringLiteral("back")), label->geometry(), AppColors::page);
    QVERIFY2(ring.thickness >= 2, qPrintable(QStringLiteral("archive heading: %1 px").arg(ring.thickness)));
    QVERIFY2(!ring.touchesText, "archive heading");
  }

  // Tab goes through each segment in reading order (one column), and every stop shows the focus.
  void keyboardFollowsReadingOrder() {
    answerAll();
    feed({{QStringLiteral("n1"), storeNode("一", m_now.toSecsSinceEpoch() + 3 * kDay)}});
    BillingPage* page = open(700);
    settle();
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    for (auto segment : {BillingPage::Segment::overview, BillingPage::Segment::analysis, BillingPage::Segment::nodes}) {
      show(segment);
      const QList<QWidget*> chain = tabChain(page, page->findChild<QWidget*>(QStringLiteral("back")));
      QStringList names;
      for (QWidget* w : chain) names.append(widgetName(w));
      QVERIFY2(chain.size() > 3, qPrintable(names.join(", ")));
      const QStringList problems = keyboardProblems(chain, page);
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }
  }

  // The list keeps its place when the page rebuilds.
  void scrollPositionSurvivesRebuilds() {
    answerAll();
    json::array nodes;
    for (int i = 0; i < 25; ++i) nodes.push_back(feeNode(QStringLiteral("n%1").arg(i), 1000 + i));
    m_panel->setAnswer("GET", kReport, ok(report(nodes)));
    BillingPage* page = open(700);
    m_navigator->resize(700, 500);
    settle();
    show(BillingPage::Segment::nodes);
    QScrollBar* bar = page->findChild<QScrollArea*>(QStringLiteral("scroll"))->verticalScrollBar();
    QVERIFY(bar->maximum() > 300);
    bar->setValue(300);
    page->rebuildNow();
    QCOMPARE(bar->value(), 300);
    // A rebuild asked for by a state change, at the next turn, keeps it too.
    show(BillingPage::Segment::nodes);
    page->selectSegment(BillingPage::Segment::overview);
    page->selectSegment(BillingPage::Segment::nodes);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 300);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return billing_test::runInBothZones<BillingPageTest>(argc, argv);
}

#include "test_billing_page.moc"
