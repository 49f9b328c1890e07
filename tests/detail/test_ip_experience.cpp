// The IP and streaming-unlock reports end to end in demonstration mode: a real session signed in to a
// real simulated panel on loopback.

#include "support/session_fixture.h"

#include "core/panel_api.h"
#include "detail/ip_api.h"

#include "support/panel_qtest.h"

#include <QTest>

using namespace session_test;

class IpExperienceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

 private Q_SLOTS:
  // Each test gets a fresh fixture whose clock is set to now and whose session has entered
  // demonstration mode, so every case starts signed in to the simulated panel.
  void init() {
    f = std::make_unique<Fixture>();
    f->now = QDateTime::currentDateTime();
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
  }
  void cleanup() { f.reset(); }

  void reportsOfASampleNode() {
    // The report API and the panel API it is handed are both built over the same fixture session.
    IpApi api(*f->session, PanelApi(*f->session));
    const auto detail = runTask(api.ipDetail("hk1"));
    QVERIFY(detail.succeeded());
    QCOMPARE(detail.value->ip, std::optional<QString>("203.0.113.10"));
    QVERIFY(detail.value->hasData());
    QCOMPARE(detail.value->trustScore, std::optional<double>(88));
    QCOMPARE(detail.value->riskScore, std::optional<double>(12));
    QCOMPARE(detail.value->riskLevel, std::optional<QString>("low"));
    QCOMPARE(detail.value->badges, QStringList());
    QVERIFY(detail.value->asn && detail.value->asn->startsWith("AS"));
    QVERIFY(detail.value->updatedAt);

    const auto streaming = runTask(api.streaming("hk1"));
    QVERIFY(streaming.succeeded());
    // The sample node "hk1" reports ten services, and the first of them, Netflix, reads as
    // available with no message.
    QCOMPARE(streaming.value->services.size(), 10);
    QCOMPARE(streaming.value->services.first().name, "Netflix");
    QCOMPARE(streaming.value->services.first().tone(), StreamingTone::available);
    QCOMPARE(streaming.value->message, std::nullopt);
    QVERIFY(streaming.value->checkedAt);
    // Reading both reports leaves the session connected.
    QCOMPARE(f->session->phase(), SessionPhase::connected);
  }

  // Unknown nodes and unknown parts of the path are refusals the user sees, not a lost session.
  void refusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Each row pairs a raw panel path with the refusal text expected: "xx" is an unknown node,
    // while the "hk1" rows name a known node with an unknown, missing or deeper last part.
    QTest::newRow("unknown node") << "api/servers/xx/ip-info"
                                  << "服务器不存在";
    QTest::newRow("unknown node streaming") << "api/servers/xx/streaming-unlock"
                                            << "服务器不存在";
    QTest::newRow("unknown part") << "api/servers/hk1/other"
                                  << "体验模式暂不支持这个功能";
    QTest::newRow("no part") << "api/servers/hk1"
                             << "体验模式暂不支持这个功能";
    QTest::newRow("report below") << "api/servers/hk1/ip-reports"
                                  << "体验模式暂不支持这个功能";
  }
  void refusals() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    // The path goes straight to the panel's get, without the report API, so malformed paths can be
    // tried as written.
    const auto call = runTask(PanelApi(*f->session).get(path));
    QVERIFY(call.error);
    QCOMPARE(call.error->message(), message);
    // A refusal arrives as a 404 and must not end the session.
    QCOMPARE(call.error->statusCode(), std::optional<int>(404));
    QCOMPARE(f->session->phase(), SessionPhase::connected);
  }

  void unknownNodeThroughTheApi() {
    IpApi api(*f->session, PanelApi(*f->session));
    const auto detail = runTask(api.ipDetail("xx"));
    QVERIFY(detail.error);
    QCOMPARE(detail.error->message(), QStringLiteral("服务器不存在"));
    // A node id that walks up the path gets the same unknown-node refusal as "xx" rather than a
    // report for "hk1".
    const auto streaming = runTask(api.streaming("hk1/../xx"));
    QVERIFY(streaming.error);
    QCOMPARE(streaming.error->message(), QStringLiteral("服务器不存在"));
  }
};

QTEST_GUILESS_MAIN(IpExperienceTest)
#include "test_ip_experience.moc"
