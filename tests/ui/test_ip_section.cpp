// The IP section: its controller's loads against a loopback panel, its display rules, and what the two
// cards show in each state.

#include "ui/detail/ip_section.h"

#include "detail/ip_test_session.h"
#include "support/fake_panel.h"
#include "support/session_fixture.h"
#include "theme/app_theme.h"
#include "ui/detail/ip_tab_controller.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using boost::json::object;

namespace {

// The four report paths for server n1. One load asks each of them once: the three IP paths share
// one answer in Loopback, and the streaming path has its own.
const QString kQuality = QStringLiteral("/api/servers/n1/ip-quality");
const QString kInfo = QStringLiteral("/api/servers/n1/ip-info");
const QString kReport = QStringLiteral("/api/servers/n1/ip-reports/latest");
const QString kStreaming = QStringLiteral("/api/servers/n1/streaming-unlock");

// Wraps raw JSON text in the success envelope by byte concatenation, so data must already be valid
// JSON; it is not parsed here.
FakeAnswer ok(const QByteArray& data) { return FakeAnswer::raw(200, R"({"success":true,"data":)" + data + "}"); }
// A 500 answer whose message the controller is expected to expose unchanged as ipError or
// streamingError.
FakeAnswer refused(const QString& message) {
  return FakeAnswer::json(500, object{{"success", false}, {"message", message.toStdString()}});
}

// Builds a JSON array of count services named S1 to Sn, all in region hk. Only the second is
// blocked. For example, services(3) gives S1 unlocked, S2 blocked and S3 unlocked, and services(0)
// gives "[]".
QByteArray services(int count) {
  QByteArray list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += ',';
    list += R"({"name":"S)" + QByteArray::number(i) + R"(","status":")" + (i == 2 ? "blocked" : "unlocked") +
            R"(","region":"hk"})";
  }
  return "[" + list + "]";
}

// fromRgba keeps the alpha byte, so palette colours compare equal only when their full ARGB value
// matches.
QColor rgb(QRgb argb) { return QColor::fromRgba(argb); }

// A fake panel plus a session pointed at it. panel is declared first, so it is built before the
// session and outlives it.
struct Loopback {
  FakePanel panel;
  std::unique_ptr<IpTestSession> session;

  // The panel must be listening before baseUrl() is read, because the session captures that URL
  // when it is made.
  Loopback() {
    panel.listen();
    session = std::make_unique<IpTestSession>(panel.baseUrl(), true);
  }
  // Answers every request the same way until told otherwise.
  void answerAll(const QByteArray& ipData, const QByteArray& streamingBody) {
    // The quality, info and report paths all get the same body, so the IP card sees one merged set
    // of fields.
    for (const QString& path : {kQuality, kInfo, kReport}) panel.setAnswer("GET", path, ok(ipData));
    panel.setAnswer("GET", kStreaming, FakeAnswer::raw(200, streamingBody));
  }
  // Counts every request the panel has recorded since it started or since clearRequests().
  int requests() const { return panel.requests().size(); }
};

// Completes a held exchange by hand. Content-Length is taken from the body so the client reads
// exactly that body.
void answer(FakeExchange* exchange, int status, const QByteArray& body) {
  exchange->writeHead(status,
                      {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
  exchange->write(body);
  exchange->finish();
}

// A load is over only when both reports, IP and streaming, have stopped loading.
bool settled(const IpTabController& c) { return !c.ipLoading() && !c.streamingLoading(); }

// Returns null when the child is absent. part() instead ends the run with qFatal, so a renamed
// widget fails loudly rather than through a null pointer.
QWidget* card(QWidget& section, const char* name) { return section.findChild<QWidget*>(QLatin1String(name)); }
template <typename T = QWidget>
T* part(QWidget* parent, const char* name) {
  T* found = parent->findChild<T*>(QString::fromUtf8(name));
  if (!found) qFatal("no part %s", name);
  return found;
}
QString labelText(QWidget* parent, const char* name) { return part<QLabel>(parent, name)->text(); }
// isVisible() is true only while every ancestor is shown, so this needs the section itself to be
// shown.
bool shown(QWidget* parent, const char* name) { return part(parent, name)->isVisible(); }
// Painted texts carry their text as the accessible name.
QString painted(QWidget* parent, const char* name) { return part(parent, name)->accessibleName(); }

// Only visible rows are collected. Rows hidden by the collapsed list are left out, which is how
// the tests count the rows on display.
QStringList serviceLines(QWidget* streamingCard) {
  QStringList lines;
  for (QWidget* row : streamingCard->findChildren<QWidget*>(QStringLiteral("service"))) {
    if (row->isVisible()) lines.append(painted(row, "name") + " " + painted(row, "status"));
  }
  return lines;
}

}  // namespace

// Covers the display helpers first, then the controller against a loopback panel, then the section
// widgets built on that controller.
class IpSectionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Scores at or below 1 are fractions and larger ones are already percents: 0.92 shows 92% and 45
  // shows 45%. Colours go by the unrounded value. 79.6 shows 80% yet trust stays orange. 34.6
  // shows 35% yet risk is green, while 0.35 gives orange.
  void scores_data() {
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("trust");
    QTest::addColumn<QColor>("risk");
    const QColor green = rgb(0xFF30D158), orange = rgb(0xFFFF9F0A), red = rgb(0xFFFF453A);
    QTest::newRow("0.92") << 0.92 << "92%" << green << red;
    QTest::newRow("0.6") << 0.6 << "60%" << orange << orange;
    QTest::newRow("45") << 45.0 << "45%" << red << orange;
    QTest::newRow("1 is all") << 1.0 << "100%" << green << red;
    QTest::newRow("0.7") << 0.7 << "70%" << orange << red;
    QTest::newRow("34.6 rounds up, colour by the value") << 34.6 << "35%" << red << green;
    QTest::newRow("79.6") << 79.6 << "80%" << orange << red;
    QTest::newRow("0.35") << 0.35 << "35%" << red << orange;
    QTest::newRow("0.5") << 0.5 << "50%" << orange << orange;
    QTest::newRow("0") << 0.0 << "0%" << red << green;
    QTest::newRow("1.5 is a percent") << 1.5 << "2%" << red << green;
  }
  void scores() {
    QFETCH(double, score);
    QFETCH(QString, text);
    QFETCH(QColor, trust);
    QFETCH(QColor, risk);
    QCOMPARE(ip_section::scoreText(score), text);
    QCOMPARE(ip_section::trustColor(score), trust);
    QCOMPARE(ip_section::riskColor(score), risk);
  }

  // A missing value shows "--" in white. Level names match regardless of case but are not trimmed,
  // so " low" has no name, nor does "severe". Dates have no leading zeros in month or day, and the
  // seconds are dropped.
  void displayRules() {
    QCOMPARE(ip_section::scoreText(std::nullopt), "--");
    QCOMPARE(ip_section::trustColor(std::nullopt), rgb(0xFFFFFFFF));
    QCOMPARE(ip_section::riskColor(std::nullopt), rgb(0xFFFFFFFF));
    const std::pair<const char*, const char*> levels[] = {{"low", "低"},        {"Medium", "中"},    {"HIGH", "高"},
                                                          {"critical", "严重"}, {"severe", nullptr}, {" low", nullptr}};
    for (const auto& [level, name] : levels) {
      QCOMPARE(ip_section::riskLevelName(QString::fromUtf8(level)),
               name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt);
    }
    QCOMPARE(ip_section::riskLevelName(std::nullopt), std::nullopt);
    QCOMPARE(ip_section::dateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7))), "2024/3/5 09:07");
    QCOMPARE(ip_section::dateTime(QDateTime(QDate(2024, 12, 25), QTime(23, 59, 59))), "2024/12/25 23:59");
  }

  // Controller.

  void keepsWhatItHasUnlessForced() {
    Loopback l;
    l.answerAll(R"({"ip":"1.2.3.4"})", R"({"success":true,"data":{"services":["unlocked"]}})");
    IpTabController c(*l.session, "n1");
    QSignalSpy changed(&c, &IpTabController::changed);
    c.load();
    QVERIFY(c.ipLoading() && c.streamingLoading());
    QTRY_VERIFY(settled(c));
    QCOMPARE(l.requests(), 4);
    QCOMPARE(changed.size(), 4);  // start and end of each report
    c.load();
    QCOMPARE(l.requests(), 4);
    c.load(true);
    QTRY_VERIFY(settled(c));
    QCOMPARE(l.requests(), 8);
    QCOMPARE(c.ip()->ip, std::optional<QString>("1.2.3.4"));
  }

  // Every request is held open, so the first load stays under way. Neither a forced load nor a
  // forced streaming load adds a request while that happens: the count stays at four.
  void aLoadUnderWayIsNotStartedAgain() {
    Loopback l;
    l.panel.setHandler([](const FakeRequest&) { return FakeAnswer::hold(); });
    IpTabController c(*l.session, "n1");
    c.load();
    QTRY_COMPARE(l.panel.heldExchanges().size(), 4);
    c.load(true);
    QCoro::Task<> retry = c.loadStreaming(true);
    QTest::qWait(50);
    QCOMPARE(l.requests(), 4);
    // Releasing the held exchanges with a bare success body lets both reports end, so the test
    // does not finish with loads still pending.
    for (FakeExchange* exchange : l.panel.heldExchanges()) answer(exchange, 200, R"({"success":true})");
    QTRY_VERIFY(settled(c));
  }

  // A failed forced reload keeps the earlier data and sets the error next to it. The next
  // successful reload replaces the data, empty service list included, and clears both errors.
  void aFailedReloadKeepsTheOldData() {
    Loopback l;
    l.answerAll(R"({"ip":"1.2.3.4"})", R"({"success":true,"data":{"services":["unlocked"]}})");
    IpTabController c(*l.session, "n1");
    c.load();
    QTRY_VERIFY(settled(c));
    for (const QString& path : {kQuality, kInfo, kReport, kStreaming})
      l.panel.setAnswer("GET", path, refused("暂时不可用"));
    c.load(true);
    QTRY_VERIFY(settled(c));
    QCOMPARE(c.ip()->ip, std::optional<QString>("1.2.3.4"));
    QCOMPARE(c.ipError(), std::optional<QString>("暂时不可用"));
    QCOMPARE(c.streaming()->services.size(), 1);
    QCOMPARE(c.streamingError(), std::optional<QString>("暂时不可用"));
    l.answerAll(R"({"ip":"5.6.7.8"})", R"({"success":true,"data":{}})");
    c.load(true);
    QTRY_VERIFY(settled(c));
    QCOMPARE(c.ip()->ip, std::optional<QString>("5.6.7.8"));
    QCOMPARE(c.ipError(), std::nullopt);
    QCOMPARE(c.streaming()->services.size(), 0);
    QCOMPARE(c.streamingError(), std::nullopt);
  }

  // The panel's answer succeeds but cannot be read. No IP data is stored, and both reports carry
  // the upgrade hint as their error.
  void anUnreadableAnswerShowsTheUpgradeHint() {
    Loopback l;
    l.answerAll(R"({"updated_at":9e15})", R"({"success":true,"data":{"checkedAt":9e15}})");
    IpTabController c(*l.session, "n1");
    c.load();
    QTRY_VERIFY(settled(c));
    QCOMPARE(c.ip(), std::nullopt);
    QCOMPARE(c.ipError(), std::optional<QString>("数据格式不兼容，请升级面板后重试"));
    QCOMPARE(c.streamingError(), std::optional<QString>("数据格式不兼容，请升级面板后重试"));
  }

  // Streaming is delayed 100 ms so it ends after dispose(). Only the two start signals are
  // emitted, yet both results are still stored.
  void aLoadEndingAfterDisposeOrDestructionIsSilent() {
    Loopback l;
    l.answerAll(R"({"ip":"1.2.3.4"})", R"({"success":true,"data":{}})");
    l.panel.setAnswer("GET", kStreaming,
                      FakeAnswer::raw(200, R"({"success":true})").after(std::chrono::milliseconds(100)));
    IpTabController c(*l.session, "n1");
    QSignalSpy changed(&c, &IpTabController::changed);
    c.load();
    c.dispose();
    QTRY_VERIFY(settled(c));
    QCOMPARE(changed.size(), 2);  // the two starts only
    QVERIFY(c.ip() && c.streaming());

    // The controller is destroyed while both requests are in flight. The 250 ms wait outlasts the
    // 100 ms delay, so the late answers really arrive.
    auto gone = std::make_unique<IpTabController>(*l.session, "n1");
    gone->load();
    gone.reset();
    QTest::qWait(250);  // both answers arrive and find nothing to write into
  }

  // Section.

  void loadingThenError() {
    // Every request is held, so the loading state can be checked before any answer arrives.
    Loopback l;
    l.panel.setHandler([](const FakeRequest&) { return FakeAnswer::hold(); });
    IpTabController c(*l.session, "n1");
    IpSection section(&c);
    section.resize(900, 600);
    section.show();
    QWidget* info = card(section, "ipInfoCard");
    QWidget* streaming = card(section, "streamingCard");
    // Before any load, the spinners are hidden and the placeholders say that nothing is cached.
    QVERIFY(!shown(info, "loading"));
    QCOMPARE(labelText(info, "placeholder"), "暂无缓存的 IP 摘要");
    QCOMPARE(labelText(streaming, "placeholder"), "暂无报告");
    c.load();
    QVERIFY(shown(info, "loading") && shown(streaming, "loading"));
    QCOMPARE(labelText(info, "placeholder"), "加载中");
    QCOMPARE(labelText(streaming, "placeholder"), "加载中");
    QTRY_COMPARE(l.panel.heldExchanges().size(), 4);
    // Clearing the handler makes later requests, such as the retries, get the refused answers set
    // just below.
    l.panel.setHandler({});
    for (const QString& path : {kQuality, kInfo, kReport, kStreaming})
      l.panel.setAnswer("GET", path, refused("面板离线"));
    for (FakeExchange* exchange : l.panel.heldExchanges())
      answer(exchange, 500, R"({"success":false,"message":"面板离线"})");
    QTRY_VERIFY(settled(c));
    for (QWidget* cardWidget : {info, streaming}) {
      QVERIFY(!shown(cardWidget, "loading"));
      QVERIFY(!shown(cardWidget, "placeholder"));
      QVERIFY(shown(cardWidget, "error"));
      QCOMPARE(labelText(cardWidget, "message"), "面板离线");
    }
    // Each retry reloads its own report only.
    l.panel.clearRequests();
    part<QPushButton>(streaming, "retry")->click();
    QTRY_VERIFY(settled(c));
    QCOMPARE(l.requests(), 1);
    QCOMPARE(l.panel.requests().first().path, kStreaming);
    part<QPushButton>(info, "retry")->click();
    QTRY_VERIFY(settled(c));
    QCOMPARE(l.requests(), 4);
  }

  // Only ip and risk_score are given. Missing text rows show "--" and the coordinates row is
  // hidden. Trust shows "--" in white, and 0.2 shows as 20%.
  void emptyReports() {
    Loopback l;
    l.answerAll(R"({"ip":"9.9.9.9","risk_score":0.2})", R"({"success":true,"message":"ok","data":{}})");
    IpTabController c(*l.session, "n1");
    IpSection section(&c);
    section.resize(900, 600);
    section.show();
    c.load();
    QTRY_VERIFY(settled(c));
    QWidget* info = card(section, "ipInfoCard");
    QVERIFY(!shown(info, "placeholder"));
    QCOMPARE(painted(part(info, "row:IP"), "value"), "9.9.9.9");
    for (const char* row : {"row:归属", "row:地区", "row:时区"}) {
      QVERIFY(shown(info, row));
      QCOMPARE(painted(part(info, row), "value"), "--");
    }
    QVERIFY(!shown(info, "row:坐标"));
    QVERIFY(shown(info, "noSummary"));
    QVERIFY(!shown(info, "badges"));
    QVERIFY(!shown(info, "updatedAt"));
    QCOMPARE(painted(part(info, "trustScore"), "label"), "安全");
    QCOMPARE(labelText(part(info, "trustScore"), "value"), "--");
    QCOMPARE(part<QLabel>(part(info, "trustScore"), "value")->palette().color(QPalette::WindowText), rgb(0xFFFFFFFF));
    QCOMPARE(labelText(part(info, "riskScore"), "value"), "20%");
    QCOMPARE(painted(part(info, "riskScore"), "label"), "风险");
    QWidget* streaming = card(section, "streamingCard");
    QCOMPARE(labelText(streaming, "placeholder"), "暂无报告");
    QVERIFY(!shown(streaming, "toggle"));
    QVERIFY(!shown(streaming, "error"));
  }

  // Seven services, one more than the collapsed list shows, so the toggle appears. checkedAt is in
  // milliseconds and updated_at in seconds, and both name the same instant, so one `when` string
  // serves both cards.
  void fullReports() {
    Loopback l;
    l.answerAll(R"({"ip":"1.2.3.4","asn":4837,"org":"Org","country":"日本","continent":"亚洲","timezone":"Asia/Tokyo",
                   "lat":35.6895,"lon":139.6917,"trust":0.92,"risk_score":0.7,"confidence":60,"risk_level":"High",
                   "isVpn":true,"hosting":1,"updated_at":1709600820})",
                R"({"success":true,"data":{"report":{"services":)" + services(7) +
                    R"(,"checkedAt":1709600820000},"lastAttempt":{"status":"running"}}})");
    IpTabController c(*l.session, "n1");
    IpSection section(&c);
    section.resize(900, 700);
    section.show();
    c.load();
    QTRY_VERIFY(settled(c));
    QWidget* info = card(section, "ipInfoCard");
    QCOMPARE(labelText(part(info, "trustScore"), "value"), "92%");
    QCOMPARE(part<QLabel>(part(info, "trustScore"), "value")->palette().color(QPalette::WindowText), rgb(0xFF30D158));
    // risk_level "High" adds the 高 suffix. The 0.7 score gives red, matching the scores table.
    QCOMPARE(painted(part(info, "riskScore"), "label"), "风险 · 高");
    QCOMPARE(part<QLabel>(part(info, "riskScore"), "value")->palette().color(QPalette::WindowText), rgb(0xFFFF453A));
    QCOMPARE(labelText(part(info, "confidenceScore"), "value"), "60%");
    // asn and org are joined as AS4837 · Org. lat and lon are shown with two decimals, so 35.6895
    // becomes 35.69.
    QCOMPARE(painted(part(info, "row:归属"), "value"), "AS4837 · Org");
    QCOMPARE(painted(part(info, "row:地区"), "value"), "日本 · 亚洲");
    QCOMPARE(painted(part(info, "row:时区"), "value"), "Asia/Tokyo");
    QCOMPARE(painted(part(info, "row:坐标"), "value"), "35.69, 139.69");
    QCOMPARE(painted(info, "badges"), "VPN 数据中心");
    QVERIFY(!shown(info, "noSummary"));
    const QString when = ip_section::dateTime(QDateTime::fromSecsSinceEpoch(1709600820));
    QCOMPARE(labelText(info, "updatedAt"), "更新于 " + when);

    QWidget* streaming = card(section, "streamingCard");
    QVERIFY(!shown(streaming, "placeholder"));
    const QStringList six{"S1 可用 · hk", "S2 未解锁 · hk", "S3 可用 · hk",
                          "S4 可用 · hk", "S5 可用 · hk",   "S6 可用 · hk"};
    QCOMPARE(serviceLines(streaming), six);
    QPushButton* toggle = part<QPushButton>(streaming, "toggle");
    QVERIFY(toggle->isVisible());
    QCOMPARE(toggle->text(), "全部 7 项");
    // Its outline (2 px) and padding (8 px) stand around the label, never across it.
    const auto roomy = [toggle] {
      return toggle->width() >= toggle->fontMetrics().horizontalAdvance(toggle->text()) + 2 * (2 + 8);
    };
    QVERIFY(roomy());
    toggle->click();
    QCOMPARE(serviceLines(streaming), six + QStringList{"S7 可用 · hk"});
    QCOMPARE(toggle->text(), "收起");
    // QTRY_VERIFY is used here because the toggle's text grows to 收起 and the layout may resize it
    // only after events are processed.
    QTRY_VERIFY(roomy());
    QCOMPARE(labelText(streaming, "checkedAt"), "检测于 " + when);
    // lastAttempt running makes the card keep the previous report and show this orange hint.
    QCOMPARE(labelText(streaming, "hint"), "正在检测，显示上次报告");
    QCOMPARE(part<QLabel>(streaming, "hint")->palette().color(QPalette::WindowText), rgb(0xFFFF9F0A));
    const QList<QWidget*> rows = streaming->findChildren<QWidget*>(QStringLiteral("service"));
    // Row order follows the services list, so rows[1] is S2, the blocked one in red, and rows[0]
    // is unlocked in green.
    QCOMPARE(part(rows[1], "status")->palette().color(QPalette::WindowText), rgb(0xFFFF453A));
    QCOMPARE(part(rows[0], "status")->palette().color(QPalette::WindowText), rgb(0xFF30D158));

    // Shown anew, the list starts collapsed; a reload keeps the state it is in.
    section.hide();
    section.show();
    QVERIFY(!section.isExpanded());
    QCOMPARE(serviceLines(streaming).size(), 6);
    toggle->click();
    c.load(true);
    QTRY_VERIFY(settled(c));
    QCOMPARE(serviceLines(streaming).size(), 7);
  }

  // Exactly six services fit without a toggle. An adminRequired answer then replaces the list with
  // a placeholder message.
  void sixServicesNeedNoButtonAndTheMessageIsThePlaceholder() {
    Loopback l;
    l.answerAll(R"({})", R"({"success":true,"data":{"services":)" + services(6) + "}}");
    IpTabController c(*l.session, "n1");
    IpSection section(&c);
    section.show();
    c.load();
    QTRY_VERIFY(settled(c));
    QWidget* streaming = card(section, "streamingCard");
    QCOMPARE(serviceLines(streaming).size(), 6);
    QVERIFY(!shown(streaming, "toggle"));
    l.panel.setAnswer("GET", kStreaming, FakeAnswer::raw(200, R"({"success":true,"data":{"adminRequired":true}})"));
    c.load(true);
    QTRY_VERIFY(settled(c));
    QCOMPARE(serviceLines(streaming).size(), 0);
    QVERIFY(shown(streaming, "placeholder"));
    QCOMPARE(labelText(streaming, "placeholder"), "需要管理员刷新检测数据");
  }

  // The session points at port 9 and load() is never called, so only the layout is checked. It
  // puts the cards side by side at 720 px and above, and stacks them at 719 px.
  void sideBySideFrom720() {
    IpTestSession session(QUrl("http://127.0.0.1:9"));
    IpTabController c(session, "n1");
    IpSection section(&c);
    section.show();
    for (const auto& [width, side] : {std::pair{720, true}, {719, false}, {1200, true}, {360, false}}) {
      section.resize(width, 500);
      QCoreApplication::processEvents();
      QCOMPARE(section.isSideBySide(), side);
      QWidget* info = card(section, "ipInfoCard");
      QWidget* streaming = card(section, "streamingCard");
      if (side) {
        QCOMPARE(info->width(), streaming->width());
        QCOMPARE(info->height(), streaming->height());
        // geometry().right() is x + width − 1, so this gives the pixel gap. For example, info at x
        // 0 and width 354 has right 353; streaming at 366 leaves 366 − 353 − 1 = 12.
        QCOMPARE(streaming->x() - info->geometry().right() - 1, 12);
      } else {
        QCOMPARE(streaming->y() - info->geometry().bottom() - 1, 12);
      }
    }
  }

  // hk1 of the simulated panel, grabbed for review when a directory is given.
  void screenshot() {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("QUORVIK_SCREENSHOT_DIR not set");
    session_test::Fixture f;
    f.now = QDateTime::currentDateTime();
    // Enters the session fixture's experience mode so that server hk1 answers with its data before
    // the controller loads.
    QVERIFY(runTask(f.session->enterExperience()).succeeded());
    IpTabController c(*f.session, "hk1");
    QWidget page;
    // The page fills its background so the grab shows the theme colour around the section rather
    // than undefined pixels.
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* section = new IpSection(&c);
    layout->addWidget(section);
    layout->addStretch(1);
    page.resize(900, 520);
    page.show();
    c.load();
    QTRY_VERIFY(settled(c));
    QCOMPARE(c.ipError(), std::nullopt);
    QCOMPARE(c.streamingError(), std::nullopt);
    QCoreApplication::processEvents();
    QVERIFY(page.grab().save(QDir(dir).filePath("ip-section-hk1.png")));
    // 560 px is below the 720 px threshold, so the second grab shows the cards stacked. The wait
    // lets the layout settle first.
    page.resize(560, 900);
    QTest::qWait(200);
    QVERIFY(page.grab().save(QDir(dir).filePath("ip-section-hk1-narrow.png")));
  }
};

// QTEST_MAIN builds the QApplication that initTestCase themes before any case runs.
QTEST_MAIN(IpSectionTest)
#include "test_ip_section.moc"
