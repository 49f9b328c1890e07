/*
 * Tests the sample notification inbox of the experience panel in two ways: directly through
 * ExperienceNotifications built at a fixed start time, and over HTTP against a running
 * ExperiencePanel. init starts a panel whose clock always returns kStart, signs in and keeps the
 * bearer token, which send attaches to every request. cleanup drops the panel, so each test slot
 * begins with a fresh, partly unread inbox. The direct tests pin order, filters, limits and read
 * marks. The HTTP tests pin query parsing, the read routes and refusals, and the last slot drives
 * the client's own InboxStore against the same panel.
 */
#include "experience/experience_notifications.h"
#include "experience/experience_panel.h"
#include "notifications/inbox_store.h"

#include "support/run_task.h"
#include "support/token_session.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <boost/json.hpp>

namespace {

// The sample inbox dates its items from this instant, 1,700,000,000 epoch seconds. It serves as
// the panel clock in init and as the construction time of every direct inbox, so expected times
// such as kStart minus 480 s hold in both paths.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'700'000'000);

// Keeps page order, so comparisons also check ordering. at, as_array and as_string throw if the
// page has no items array or an item has no string id.
QStringList idsOf(const boost::json::object& page) {
  QStringList ids;
  for (const boost::json::value& item : page.at("items").as_array()) {
    ids.append(QString::fromStdString(std::string(item.at("id").as_string())));
  }
  return ids;
}

// Returns a reference into page, valid only while that object lives. qFatal ends the whole test
// run when no item matches, so callers never handle a missing item.
const boost::json::object& itemOf(const boost::json::object& page, const char* id) {
  for (const boost::json::value& item : page.at("items").as_array()) {
    if (item.at("id").as_string() == id) return item.as_object();
  }
  qFatal("no item %s", id);
}

// status stays 0 when the reply carries no HTTP status, as on a refused connection.
struct Answer {
  int status = 0;
  boost::json::value body;
};

}  // namespace

class ExperienceNotificationsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ExperiencePanel> m_panel;
  QNetworkAccessManager m_nam;
  QByteArray m_token;

  // The path is appended to the base URL's string form, so a query must already be written out in
  // the argument. The call blocks on QCoro::waitFor, and boost::json::parse throws on a non-JSON
  // body, so this helper suits only routes that answer JSON.
  Answer send(const QByteArray& method, const QString& pathAndQuery) {
    QNetworkRequest request(QUrl(m_panel->baseUrl().toString() + pathAndQuery));
    request.setRawHeader("Authorization", "Bearer " + m_token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Only POST gets the "{}" body. The other methods send nothing despite the JSON content type.
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, method == "POST" ? QByteArray("{}") : QByteArray());
    QCoro::waitFor(qCoro(reply).waitForFinished());
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = boost::json::parse(reply->readAll().toStdString());
    // The reply is read in full before deleteLater, because it belongs to m_nam and is freed once
    // control returns to the event loop.
    reply->deleteLater();
    return answer;
  }
  // A non-200 answer is only logged. A failure body has no data member, so at("data") then throws
  // and fails the calling test.
  boost::json::object list(const QString& query = {}) {
    const Answer answer = send("GET", "/api/app/v1/notifications" + query);
    if (answer.status != 200) qWarning("list answered %d", answer.status);
    return answer.body.at("data").as_object();
  }

 private Q_SLOTS:
  void init() {
    ExperiencePanel::Options options;
    options.clock = [] { return kStart; };  // the sample inbox is dated from the panel's start
    // Blocks until the panel is listening, so baseUrl is usable on the next line.
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    QNetworkRequest login(QUrl(m_panel->baseUrl().toString() + "/login"));
    login.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The panel hands out its token for any sign-in body, so an empty object is enough.
    QNetworkReply* reply = m_nam.post(login, QByteArray("{}"));
    QCoro::waitFor(qCoro(reply).waitForFinished());
    const auto body = boost::json::parse(reply->readAll().toStdString());
    // Keeps the bare token; send puts the "Bearer " prefix in front of it.
    m_token = QByteArray(body.at("data").at("accessToken").as_string().c_str());
    reply->deleteLater();
  }
  // Destroying the panel discards its inbox, so read marks from one slot never reach the next.
  void cleanup() { m_panel.reset(); }

  void freshInbox() {
    // A direct inbox built at kStart starts with three of its eight items unread.
    const ExperienceNotifications inbox(kStart);
    QCOMPARE(inbox.unreadCount(), 3);
    const boost::json::object page = inbox.page({}, 100, false);
    // Pins the exact order of all eight sample items. The limit of 100 is above the count, so
    // nothing is cut.
    QCOMPARE(idsOf(page),
             (QStringList{"experience-cpu", "experience-disk", "experience-recovered", "experience-offline",
                          "experience-traffic", "experience-login", "experience-renewal", "experience-daily"}));
    QCOMPARE(page.at("unreadCount").as_int64(), 3);
    QCOMPARE(page.at("hasMore").as_bool(), false);
    // With everything on one page, hasMore is false and nextCursor is null rather than absent.
    QVERIFY(page.at("nextCursor").is_null());

    const boost::json::object& cpu = itemOf(page, "experience-cpu");
    // Serializing compares every field and the key order at once. occurredAt 1699999520 is kStart
    // minus 480 s, the same eight minutes the InboxStore test checks.
    QCOMPARE(QByteArray::fromStdString(boost::json::serialize(cpu)),
             QByteArray(R"({"id":"experience-cpu","schemaVersion":1,"source":"experience","category":"alert",)"
                        R"("severity":"critical","title":"HK-2 CPU 持续过高",)"
                        R"("summary":"CPU 已连续 15 分钟超过 90%，建议检查高占用进程。",)"
                        R"("body":"CPU 已连续 15 分钟超过 90%，建议检查高占用进程。","payload":{},)"
                        R"("threadKey":"sid:hk2","eventType":"experience.alert","relatedRuleId":null,)"
                        R"("relatedAlertEventId":null,"relatedTargetKey":"sid:hk2","occurredAt":1699999520,)"
                        R"("expiresAt":null,"isRead":false,"readAt":null})"));
    const boost::json::object& offline = itemOf(page, "experience-offline");
    // A sample item that starts read gets a readAt derived from kStart: 1,700,000,000 − 12,000 +
    // 60 = 1,699,988,060.
    QCOMPARE(offline.at("readAt").as_int64(), 1'700'000'000 - 12000 + 60);
    for (const char* id : {"experience-login", "experience-daily"}) {
      const boost::json::object& o = itemOf(page, id);
      // Items with no related target use their category as threadKey, and relatedTargetKey is
      // null, not absent.
      QCOMPARE(o.at("threadKey"), o.at("category"));
      QVERIFY(o.at("relatedTargetKey").is_null());
    }
  }

  // Each row runs filters on a fresh inbox: category (empty means no category filter), unread-only
  // flag, limit, and the ids expected in order.
  void filters_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("unreadOnly");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("alert unread") << "alert" << true << 40 << QStringList{"experience-cpu", "experience-disk"};
    QTest::newRow("security") << "security" << false << 40 << QStringList{"experience-login"};
    // With no category, unread-only gives exactly the three unread items, matching unreadCount.
    QTest::newRow("unread only") << "" << true << 40
                                 << QStringList{"experience-cpu", "experience-disk", "experience-traffic"};
    QTest::newRow("availability") << "availability" << false << 40
                                  << QStringList{"experience-recovered", "experience-offline"};
    // The category match is case-sensitive, so "Alert" matches nothing.
    QTest::newRow("category compared exactly") << "Alert" << false << 40 << QStringList{};
    // A limit of 2 keeps the first two items of the full order.
    QTest::newRow("limit cuts") << "" << false << 2 << QStringList{"experience-cpu", "experience-disk"};
  }
  void filters() {
    QFETCH(QString, category);
    QFETCH(bool, unreadOnly);
    QFETCH(int, limit);
    QFETCH(QStringList, ids);
    const ExperienceNotifications inbox(kStart);
    const boost::json::object page = inbox.page(category, limit, unreadOnly);
    QCOMPARE(idsOf(page), ids);
    QCOMPARE(page.at("unreadCount").as_int64(), 3);  // the whole inbox, whatever the filter
    // hasMore is false in every row, including "limit cuts", where six matching items are left
    // out.
    QCOMPARE(page.at("hasMore").as_bool(), false);
  }

  // Read marks keep their first time: a repeated mark does not move readAt, and markAllRead stamps
  // only items that are still unread.
  void readMarksKeepTheFirstTime() {
    ExperienceNotifications inbox(kStart);
    // markRead returns true for a known id and stamps the given time, kStart + 10 s.
    QVERIFY(inbox.markRead("experience-cpu", kStart.addSecs(10)));
    QCOMPARE(inbox.unreadCount(), 2);
    // A second mark of the same item still returns true.
    QVERIFY(inbox.markRead("experience-cpu", kStart.addSecs(99)));
    // readAt stays 1,700,000,010 from the first mark, not kStart + 99.
    QCOMPARE(itemOf(inbox.page({}, 100, false), "experience-cpu").at("readAt").as_int64(), 1'700'000'010);
    // An unknown id returns false and leaves the count at 2.
    QVERIFY(!inbox.markRead("experience-none", kStart));
    QCOMPARE(inbox.unreadCount(), 2);

    inbox.markAllRead(kStart.addSecs(500));
    QCOMPARE(inbox.unreadCount(), 0);
    const boost::json::object page = inbox.page({}, 100, false);
    QCOMPARE(itemOf(page, "experience-cpu").at("readAt").as_int64(), 1'700'000'010);
    // disk was still unread, so it takes the markAllRead time: kStart + 500 = 1,700,000,500.
    QCOMPARE(itemOf(page, "experience-disk").at("readAt").as_int64(), 1'700'000'500);
    // daily started read and keeps its sample time: 1,700,000,000 − 108,000 + 60 = 1,699,892,060.
    QCOMPARE(itemOf(page, "experience-daily").at("readAt").as_int64(), 1'700'000'000 - 108000 + 60);
  }

  // Each row pairs a query string with the number of items the list route returns. Zero and
  // negative limits give 1, 500 is held at 100, and a non-number or a missing limit falls back to
  // 40. The last three give 8 because the inbox holds only eight items.
  void listLimit_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("count");
    QTest::newRow("0 lists 1") << "?limit=0" << 1;
    QTest::newRow("negative lists 1") << "?limit=-4" << 1;
    QTest::newRow("3") << "?limit=3" << 3;
    QTest::newRow("500 is held at 100") << "?limit=500" << 8;
    QTest::newRow("no number is 40") << "?limit=abc" << 8;
    QTest::newRow("absent is 40") << "" << 8;
    // Alert items that are unread are cpu and disk, so two are listed.
    QTest::newRow("category and unread") << "?category=alert&unreadOnly=true" << 2;
    // Only the literal "true" turns on unread-only. "1" lists all eight.
    QTest::newRow("unreadOnly must be exactly true") << "?unreadOnly=1" << 8;
    // The cursor parameter has no effect; limit=2 alone decides the count.
    QTest::newRow("a cursor is not read") << "?cursor=abc&limit=2" << 2;
  }
  void listLimit() {
    QFETCH(QString, query);
    QFETCH(int, count);
    // The raw body is checked here, not through list, so the success envelope is verified as well.
    const Answer answer = send("GET", "/api/app/v1/notifications" + query);
    QCOMPARE(answer.status, 200);
    const boost::json::object& body = answer.body.as_object();
    QCOMPARE(body.at("success").as_bool(), true);
    QCOMPARE(body.at("message").as_string(), "获取通知成功");
    QCOMPARE(int(body.at("data").at("items").as_array().size()), count);
    const QString timestamp = QString::fromStdString(std::string(body.at("timestamp").as_string()));
    // The envelope timestamp must parse as ISO 8601 with milliseconds and end in Z, i.e. UTC.
    QVERIFY2(QDateTime::fromString(timestamp, Qt::ISODateWithMs).isValid() && timestamp.endsWith('Z'),
             qPrintable(timestamp));
  }

  void readRoutes() {
    // The read route answers with the item id, its new state and the inbox-wide unread count, 3 −
    // 1 = 2.
    const Answer first = send("POST", "/api/app/v1/notifications/experience-disk/actions/read");
    QCOMPARE(first.status, 200);
    QCOMPARE(QByteArray::fromStdString(boost::json::serialize(first.body.at("data"))),
             QByteArray(R"({"id":"experience-disk","isRead":true,"unreadCount":2})"));
    // Records the first readAt so the repeated mark below can be compared against it.
    const qint64 readAt = itemOf(list(), "experience-disk").at("readAt").as_int64();
    // Waits more than one second, the resolution of readAt, before marking again.
    QTest::qWait(1100);
    QCOMPARE(send("POST", "/api/app/v1/notifications/experience-disk/actions/read").status, 200);
    // A repeated mark over HTTP keeps the first readAt, as in the direct test.
    QCOMPARE(itemOf(list(), "experience-disk").at("readAt").as_int64(), readAt);

    // An unknown id answers 404 with a failure body that has no data member.
    const Answer unknown = send("POST", "/api/app/v1/notifications/nope/actions/read");
    QCOMPARE(unknown.status, 404);
    QCOMPARE(QByteArray::fromStdString(boost::json::serialize(unknown.body)),
             QByteArray(R"({"success":false,"message":"通知不存在"})"));

    const Answer all = send("POST", "/api/app/v1/notifications/actions/read-all");
    QCOMPARE(all.status, 200);
    QCOMPARE(all.body.at("data").at("unreadCount").as_int64(), 0);
    // The list confirms that read-all took effect on the inbox the list route serves.
    QCOMPARE(list().at("unreadCount").as_int64(), 0);
  }

  // Each row is a method and path combination the notification routes do not serve.
  void otherNotificationRequests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("list by POST") << QByteArray("POST") << "/api/app/v1/notifications";
    QTest::newRow("one item by GET") << QByteArray("GET") << "/api/app/v1/notifications/experience-cpu";
    QTest::newRow("read by GET") << QByteArray("GET") << "/api/app/v1/notifications/experience-cpu/actions/read";
    QTest::newRow("other action") << QByteArray("POST") << "/api/app/v1/notifications/experience-cpu/actions/hide";
  }
  void otherNotificationRequests() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    const Answer answer = send(method, path);
    QCOMPARE(answer.status, 404);
    QCOMPARE(answer.body.at("message").as_string(), "体验模式暂不支持这个功能");
    // A refused request changes nothing: the inbox still has its three unread items.
    QCOMPARE(list().at("unreadCount").as_int64(), 3);
  }

  // The client's own store reads what the simulated panel serves.
  void theClientStoreReadsTheSampleInbox() {
    // TokenSession takes the bare token; the panel's base URL stands in for a real server.
    TokenSession session(m_panel->baseUrl(), QString::fromLatin1(m_token));
    InboxStore store(session);
    // runTask drives each store coroutine to completion before the next check.
    QVERIFY(runTask(store.refresh()).succeeded());
    QVERIFY(!store.error());
    QCOMPARE(store.items().size(), 8);
    QCOMPARE(store.unreadCount(), 3);
    const InboxItemPtr cpu = store.items().first();
    // The served relatedTargetKey "sid:hk2" arrives at the client as sid hk2.
    QCOMPARE(cpu->relatedSid(), std::optional<QString>("hk2"));
    // 1699999520 is kStart minus 8 × 60 = 480 s.
    QCOMPARE(*cpu->occurredAt(), kStart.addSecs(-8 * 60));
    QVERIFY(runTask(store.markRead(cpu)).succeeded());
    QCOMPARE(store.unreadCount(), 2);
    QVERIFY(cpu->isRead());
    // After cpu is read, the unread filter leaves disk and traffic.
    QVERIFY(runTask(store.changeFilter(InboxFilter::unread)).succeeded());
    QCOMPARE(store.items().size(), 2);
    QCOMPARE(store.unreadCount(), 2);
    const auto all = runTask(store.markAllRead());
    // The test expects success together with a false result value.
    QVERIFY(all.succeeded() && !*all.value);
    // Under the unread filter, marking everything read leaves an empty list.
    QVERIFY(store.items().isEmpty());
    QCOMPARE(store.unreadCount(), 0);
  }
};

// Runs without a GUI but with an event loop, which the network replies and QCoro waits need.
QTEST_GUILESS_MAIN(ExperienceNotificationsTest)
#include "test_experience_notifications.moc"
