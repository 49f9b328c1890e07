// Demonstration mode end to end: a real session against a real simulated panel on loopback.

#include "support/session_fixture.h"

#include "core/panel_api.h"
#include "core/panel_http.h"
#include "core/panel_websocket.h"
#include "experience/experience_panel.h"
#include "nodes/stats_mapper.h"

#include "support/panel_qtest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

#include <chrono>

using namespace session_test;
using namespace std::chrono_literals;

namespace {

bool accepts(const QUrl& baseUrl) {
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, quint16(baseUrl.port()));
  return probe.waitForConnected(1000);
}

}  // namespace

class SessionExperienceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

 private Q_SLOTS:
  void init() { f = std::make_unique<Fixture>(); }
  void cleanup() { f.reset(); }

  void signsInCallsAndSignsOutWithThePanelClosed() {
    // Demonstration mode must leave a saved connection alone, whatever happens.
    const StoredConnection saved = f->account(f->now.addSecs(600));
    f->save(saved);
    const int writes = f->storage->changeCount();
    f->now = QDateTime::currentDateTime();

    QSignalSpy changed(f->session.get(), &SessionController::changed);
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->session->error(), std::nullopt);
    QCOMPARE(changed.size(), 2);  // connecting, connected
    ExperiencePanel* panel = f->session->demoPanel();
    QVERIFY(panel);
    const QUrl baseUrl = panel->baseUrl();
    QCOMPARE(f->session->http().baseUrl(), baseUrl);
    const StoredConnection& connection = *f->session->connection();
    QCOMPARE(connection.baseUrl(), baseUrl);
    QVERIFY(connection.kind() == ConnectionKind::account);
    QVERIFY(!connection.allowsInsecureTls());
    QCOMPARE(connection.username(), std::optional<QString>(kExperienceAccount.toString()));
    QCOMPARE(connection.displayName(), std::optional<QString>("示例账号"));
    QVERIFY(connection.hasFullAccess());

    const auto token = runTask(f->session->bearerToken());
    QVERIFY(token.succeeded());
    QVERIFY(token.value->startsWith("experience-"));
    QCOMPARE(token.value->size(), 43);
    QCOMPARE(connection.accessToken(), token.value);

    // The panel takes the token: the call reaches its routing, which knows no such feature yet, instead
    // of being refused as unauthorised (which would have ended the session).
    const auto call = runTask(PanelApi(*f->session).get("api/not-here"));
    QVERIFY(call.error);
    QCOMPARE(call.error->kind(), PanelErrorKind::rejected);
    QCOMPARE(call.error->message(), QStringLiteral("体验模式暂不支持这个功能"));
    QCOMPARE(call.error->statusCode(), std::optional<int>(404));
    QCOMPARE(f->session->phase(), SessionPhase::connected);

    // A forced token signs in to the panel again and gets the same token.
    QCOMPARE(runTask(f->session->bearerToken(true)).value, token.value);

    changed.clear();
    QVERIFY(runTask(f->session->signOut()).succeeded());
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::nullopt);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->session->demoPanel(), nullptr);
    QVERIFY(!accepts(baseUrl));
    QCOMPARE(f->saved(), saved);
    QCOMPARE(f->storage->changeCount(), writes);
  }

  // An expired report ends demonstration mode the same way: panel closed, saved entry untouched.
  void endOfSessionClosesThePanel() {
    f->save(f->account(f->now.addSecs(600)));
    const int writes = f->storage->changeCount();
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
    const QUrl baseUrl = f->session->demoPanel()->baseUrl();
    runTask(f->session->reportUnauthorized(PanelError(PanelErrorKind::expired, QStringLiteral("x"))));
    QCOMPARE(f->session->phase(), SessionPhase::signedOut);
    QCOMPARE(f->session->error(), std::optional<QString>("登录已失效，请重新连接面板。"));
    QCOMPARE(f->session->demoPanel(), nullptr);
    QVERIFY(!accepts(baseUrl));
    QCOMPARE(f->storage->changeCount(), writes);
  }

  // Leaving demonstration mode for a real sign-in closes the panel as well.
  void aNewConnectionAttemptClosesThePanel() {
    QVERIFY(f->listening);
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
    const QUrl baseUrl = f->session->demoPanel()->baseUrl();
    f->panel->setAnswer("POST", kLogin, loginOk("tok"));
    runTask(f->session->connectWithPassword(f->address(), false, "root", "pw"));
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    QCOMPARE(f->session->demoPanel(), nullptr);
    QVERIFY(!accepts(baseUrl));
    QVERIFY(f->saved());  // a real sign-in saves again
  }
  // Demonstration mode as the live view sees it: the session's own client opens the statistics socket
  // with the session's token, and the frames carry the five servers with values that move on.
  void theSessionReceivesTheMovingFleetOverTheStatisticsSocket() {
    auto panelNow = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    f->session = f->makeSession([panelNow]() {
      ExperiencePanel::Options options;
      options.clock = [panelNow] { return *panelNow; };
      options.pushInterval = 50ms;
      return ExperiencePanel::start(std::move(options));
    });
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
    const auto token = runTask(f->session->bearerToken());
    QVERIFY(token.succeeded());
    auto opened = runTask(f->session->http().connectWebSocket(QStringLiteral("ws/stats"), *token.value));
    QVERIFY(opened.succeeded());
    std::unique_ptr<PanelWebSocket> socket = std::move(*opened.value);
    QList<QList<NodeSnapshot>> frames;
    connect(socket.get(), &PanelWebSocket::textMessageReceived, this, [&frames](const QString& text) {
      const auto mapped = StatsMapper::mapFrame(boost::json::parse(text.toStdString()).as_object());
      if (mapped) frames.append(*mapped);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 5000);
    QCOMPARE(frames[0].size(), 5);
    QCOMPARE(frames[0][0].sid(), QStringLiteral("hk1"));
    QCOMPARE(frames[0][0].cpuPercent(), 23.0);
    QVERIFY(!frames[0][4].online());

    // One 2-second step later on the panel's clock.
    *panelNow = panelNow->addSecs(2);
    QTRY_VERIFY_WITH_TIMEOUT(frames.last()[0].cpuPercent() != 23.0, 5000);
    const NodeSnapshot& moved = frames.last()[0];
    QCOMPARE(moved.cpuPercent(), 26.3);
    QVERIFY(moved.netInTotal() > frames[0][0].netInTotal());
    QVERIFY(*moved.uptimeSeconds() > *frames[0][0].uptimeSeconds());

    socket->close();
    QVERIFY(runTask(f->session->signOut()).succeeded());
  }
};

QTEST_GUILESS_MAIN(SessionExperienceTest)
#include "test_session_experience.moc"
