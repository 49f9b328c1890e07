/*
 * Tests the notification inbox store and its item reader against a fake panel server on a local
 * port. Each InboxStoreTest case builds a fresh FakePanel, a TokenSession aimed at its base URL
 * and an InboxStore over that session, then tears them down in reverse. Cases queue or set canned
 * answers per method and path, drive the store's asynchronous refresh, changeFilter, loadMore,
 * markRead and markAllRead tasks through runTask, and check the store's state, how often it
 * emitted changed, and the requests the panel recorded. InboxItemTest checks InboxItem::fromJson
 * and the derived texts on their own. main runs both classes in one process.
 */
#include "notifications/inbox_store.h"

#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"
#include "support/token_session.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Registers the enum with the meta-type system so QTest::addColumn and QFETCH can carry it in data
// rows.
Q_DECLARE_METATYPE(InboxFilter)

namespace {

// The read and read-all paths below are built on this list path.
const QString kList = QStringLiteral("/api/app/v1/notifications");
const QString kReadAll = QStringLiteral("/api/app/v1/notifications/actions/read-all");
// The message the store reports for any answer it cannot read; cases compare error texts against
// it exactly.
const QString kIncompatible = QStringLiteral("面板返回格式不兼容");

// The segment is inserted verbatim, so callers pass an already percent-encoded id; "a" gives the
// list path followed by "/a/actions/read".
QString readPath(const QString& segment) {
  return kList + QLatin1Char('/') + segment + QStringLiteral("/actions/read");
}

// A list answer with these items (JSON texts) and the rest of the page.
FakeAnswer listAnswer(const QStringList& items, int unread = 0, const char* tail = R"("hasMore":false)") {
  // Items are joined with commas inside the array and the tail is spliced in raw, so a case can
  // supply odd hasMore or nextCursor values; listAnswer({item("a")}) yields an items array of one
  // object, "unreadCount":0 and "hasMore":false.
  const QString body = QStringLiteral(R"({"success":true,"data":{"items":[%1],"unreadCount":%2,%3}})")
                           .arg(items.join(QLatin1Char(',')))
                           .arg(unread)
                           .arg(QString::fromUtf8(tail));
  return FakeAnswer::raw(200, body.toUtf8());
}

// %1 appears twice and is filled with the id, %2 with the flag; item("a") gives id "a", title "t
// a" and isRead false.
QString item(const QString& id, bool read = false) {
  return QStringLiteral(R"({"id":"%1","title":"t %1","isRead":%2})").arg(id, read ? "true" : "false");
}

// Reduces a list to its ids so whole lists can be compared in one QCOMPARE.
QStringList ids(const QList<InboxItemPtr>& items) {
  QStringList out;
  for (const InboxItemPtr& i : items) out.append(i->id());
  return out;
}

FakeAnswer ok() { return FakeAnswer::raw(200, R"({"success":true,"message":"ok"})"); }

// A held request answered now with this answer's status and body.
void answerHeld(FakeExchange* exchange, const FakeAnswer& answer) {
  // The length header is taken from the body size; the test decides when a held request completes
  // and so controls the order in which answers arrive.
  exchange->writeHead(answer.status, {{"Content-Type", answer.contentType},
                                      {"Content-Length", QByteArray::number(answer.body.size())}});
  exchange->write(answer.body);
  exchange->finish();
}

}  // namespace

class InboxStoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<TokenSession> m_session;
  // The store is built over a reference to the session, so it must be destroyed before the
  // session.
  std::unique_ptr<InboxStore> m_store;

  // Refreshes with these items listed (3 unread by default).
  void load(const QStringList& items, int unread = 3) {
    // Each queued answer serves one matching request; the size check confirms every listed item
    // was kept by the reader.
    m_panel->queueAnswer("GET", kList, listAnswer(items, unread));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QCOMPARE(m_store->items().size(), items.size());
  }

 private Q_SLOTS:
  // Runs before every test function, so each case starts with an empty panel log and a fresh
  // store.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_session = std::make_unique<TokenSession>(m_panel->baseUrl());
    m_store = std::make_unique<InboxStore>(*m_session);
  }
  void cleanup() {
    // Store first, since it refers to the session; the panel goes last.
    m_store.reset();
    m_session.reset();
    m_panel.reset();
  }

  void freshStoreSendsNothing() {
    QVERIFY(m_store->items().isEmpty());
    QCOMPARE(m_store->filter(), InboxFilter::all);
    QCOMPARE(m_store->unreadCount(), 0);
    QVERIFY(!m_store->loading() && !m_store->loadingMore() && !m_store->error());
    // The starting filter is all, so choosing it again sends nothing, and with no cursor loadMore
    // sends nothing either.
    QVERIFY(runTask(m_store->changeFilter(InboxFilter::all)).succeeded());
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    // Gives any stray request 50 ms to reach the panel before the log is checked.
    QTest::qWait(50);
    QVERIFY(m_panel->requests().isEmpty());
  }

  // Every query starts with limit=40; unread adds unreadOnly=true and each category filter adds
  // category=<name>.
  void queryPerFilter_data() {
    QTest::addColumn<InboxFilter>("filter");
    QTest::addColumn<QString>("query");
    QTest::newRow("all") << InboxFilter::all << "limit=40";
    QTest::newRow("unread") << InboxFilter::unread << "limit=40&unreadOnly=true";
    QTest::newRow("alert") << InboxFilter::alert << "limit=40&category=alert";
    QTest::newRow("availability") << InboxFilter::availability << "limit=40&category=availability";
    QTest::newRow("billing") << InboxFilter::billing << "limit=40&category=billing";
    QTest::newRow("system") << InboxFilter::system << "limit=40&category=system";
  }
  void queryPerFilter() {
    QFETCH(InboxFilter, filter);
    QFETCH(QString, query);
    m_panel->setAnswer("GET", kList, listAnswer({item("a")}));
    // The list is emptied first, so a view shows the loading state again.
    QSignalSpy changed(m_store.get(), &InboxStore::changed);
    // All is the starting filter, so changeFilter would send nothing; an explicit refresh produces
    // the one request instead.
    if (filter == InboxFilter::all) {
      QVERIFY(runTask(m_store->refresh()).succeeded());
    } else {
      QVERIFY(runTask(m_store->changeFilter(filter)).succeeded());
      // Three changed signals: the list emptied, the refresh started, and the refresh ended.
      QCOMPARE(changed.size(), 3);  // emptied, refresh started, refresh ended
    }
    QCOMPARE(m_panel->requests().size(), 1);
    QCOMPARE(m_panel->requests()[0].rawQuery, query);
    QCOMPARE(m_store->filter(), filter);
    // The same filter again: no request, the list stays.
    QVERIFY(runTask(m_store->changeFilter(filter)).succeeded());
    QCOMPARE(m_panel->requests().size(), 1);
    QCOMPARE(ids(m_store->items()), QStringList{"a"});
  }

  // A cursor full of reserved characters and an id with a slash, a blank and a non-ASCII letter reach
  // the panel byte for byte.
  void cursorAndIdArriveExactly() {
    m_panel->queueAnswer("GET", kList,
                         listAnswer({R"({"id":"x/y ü"})"}, 1, R"("hasMore":true,"nextCursor":"a+b/c=d%e")"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    m_panel->queueAnswer("GET", kList, listAnswer({item("b")}, 1));
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    const FakeRequest next = m_panel->requests().last();
    // The reserved characters + / = % travel as %2B %2F %3D %25, while the decoded query pair
    // gives the cursor back unchanged; index 1 is the cursor because limit comes first.
    QCOMPARE(next.rawQuery, QStringLiteral("limit=40&cursor=a%2Bb%2Fc%3Dd%25e"));
    QCOMPARE(next.queryItems().value(1), (std::pair<QString, QString>{"cursor", "a+b/c=d%e"}));

    // The slash, the blank and ü (as UTF-8 bytes) are percent-encoded into one path segment, so
    // the slash does not split the path.
    const QString encoded = QStringLiteral("x%2Fy%20%C3%BC");
    m_panel->setAnswer("POST", readPath(encoded), ok());
    QVERIFY(runTask(m_store->markRead(m_store->items().first())).succeeded());
    QCOMPARE(m_panel->count("POST", readPath(encoded)), 1);
    // The mark is a POST with an empty JSON object as body, carrying the session's bearer header.
    QCOMPARE(m_panel->requests().last().body, QByteArray("{}"));
    QCOMPARE(m_panel->requests().last().header("Authorization"), QByteArray("Bearer token"));
    QVERIFY(m_store->items().first()->isRead());
  }

  // An id of dots alone would address another path; it is never sent, the item stays unread, and the
  // mark fails, so the page can say so.
  void dotIdsAreNotSent_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("one dot") << ".";
    QTest::newRow("two dots") << "..";
  }
  void dotIdsAreNotSent() {
    QFETCH(QString, id);
    // Two unread items: the dot id first and "a.b" last.
    load({QStringLiteral(R"({"id":"%1"})").arg(id), item("a.b")}, 2);
    m_panel->clearRequests();
    const auto marked = runTask(m_store->markRead(m_store->items().first()));
    // The refusal uses the same format kind and message as an unreadable answer.
    QVERIFY(marked.error);
    QCOMPARE(marked.error->kind(), PanelErrorKind::format);
    QCOMPARE(marked.error->message(), kIncompatible);
    QTest::qWait(50);
    QVERIFY(m_panel->requests().isEmpty());
    QVERIFY(!m_store->items().first()->isRead());
    // The unread count is still 2, so no decrement remains from the refused mark.
    QCOMPARE(m_store->unreadCount(), 2);
    // Dots beside other characters are an ordinary id.
    m_panel->setAnswer("POST", readPath("a.b"), ok());
    QVERIFY(runTask(m_store->markRead(m_store->items().last())).succeeded());
    QCOMPARE(m_panel->count("POST", readPath("a.b")), 1);
  }

  void pageDecoding() {
    // Non-objects, a missing, empty, null or boolean id are dropped silently; a numeric id 42 is
    // kept as text, so only "42" and "s" remain.
    m_panel->queueAnswer("GET", kList,
                         listAnswer({"7", "null", R"({"title":"no id"})", R"({"id":""})", R"({"id":null})",
                                     R"({"id":true})", R"({"id":42,"isRead":true})", item("s")},
                                    5, R"("hasMore":1,"nextCursor":null)"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QCOMPARE(ids(m_store->items()), (QStringList{"42", "s"}));
    QCOMPARE(m_store->unreadCount(), 5);
    // "hasMore" 1 is no further page.
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    // Still one request: a numeric hasMore does not count as true, and there is no cursor either.
    QCOMPARE(m_panel->requests().size(), 1);

    // "items" that is no list, a fractional count, no count at all.
    m_panel->queueAnswer("GET", kList, FakeAnswer::raw(200, R"({"data":{"items":{"id":"a"},"unreadCount":2.9}})"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QVERIFY(m_store->items().isEmpty());
    QCOMPARE(m_store->unreadCount(), 2);
    m_panel->queueAnswer("GET", kList, FakeAnswer::raw(200, R"({"data":{"items":[],"unreadCount":null}})"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QCOMPARE(m_store->unreadCount(), 0);
    // None of these lenient cases sets an error.
    QVERIFY(!m_store->error());
  }

  // An answer the client cannot read is a failure with a message, never an empty inbox.
  void malformedAnswerIsAFormatFailure_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no data") << QByteArray(R"({"success":true})");
    QTest::newRow("data not an object") << QByteArray(R"({"success":true,"data":[]})");
    QTest::newRow("count as text") << QByteArray(R"({"data":{"items":[],"unreadCount":"3"}})");
    QTest::newRow("count as flag") << QByteArray(R"({"data":{"items":[],"unreadCount":true}})");
    QTest::newRow("cursor as number") << QByteArray(R"({"data":{"items":[],"nextCursor":5}})");
    QTest::newRow("event type not text") << QByteArray(R"({"data":{"items":[{"id":"a","eventType":1}]}})");
    QTest::newRow("target key not text") << QByteArray(R"({"data":{"items":[{"id":"a","relatedTargetKey":{}}]}})");
    // A time far outside any representable date fails the whole page rather than dropping the
    // time.
    QTest::newRow("time beyond the dates") << QByteArray(R"({"data":{"items":[{"id":"a","occurredAt":1e300}]}})");
  }
  void malformedAnswerIsAFormatFailure() {
    QFETCH(QByteArray, body);
    // A kept item and a count of 3 make it visible that a failed refresh changes neither.
    load({item("kept")});
    m_panel->queueAnswer("GET", kList, FakeAnswer::raw(200, body));
    const auto outcome = runTask(m_store->refresh());
    // The task itself succeeds; the failure is reported only through error().
    QVERIFY(outcome.succeeded());
    QCOMPARE(m_store->error(), std::optional<QString>(kIncompatible));
    QVERIFY(!m_store->loading());
    QCOMPARE(ids(m_store->items()), QStringList{"kept"});
    QCOMPARE(m_store->unreadCount(), 3);
  }

  void loadMoreAppendsOnlyNewIds() {
    m_panel->queueAnswer("GET", kList, listAnswer({item("a"), item("b")}, 4, R"("hasMore":true,"nextCursor":"c1")"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    // This page repeats a and b; only c and d are appended, in page order, and hasMore is true
    // without a cursor.
    m_panel->queueAnswer("GET", kList,
                         listAnswer({item("b"), item("c"), item("a"), item("d")}, 3, R"("hasMore":true)"));
    QSignalSpy changed(m_store.get(), &InboxStore::changed);
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    // Two signals: the page load started and ended.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(ids(m_store->items()), (QStringList{"a", "b", "c", "d"}));
    // The unread count is taken from the newest page, 3, not kept from the first.
    QCOMPARE(m_store->unreadCount(), 3);
    QVERIFY(!m_store->loadingMore());
    // hasMore without a cursor: nothing is sent.
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    QCOMPARE(m_panel->requests().size(), 2);
  }

  // A failed refresh keeps the list; a page load neither clears its error nor starts while it runs.
  void errorsKeepTheListUntilTheNextRefresh() {
    m_panel->queueAnswer("GET", kList, listAnswer({item("a")}, 1, R"("hasMore":true,"nextCursor":"n")"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    // A 500 answer's message becomes the store's error text.
    m_panel->queueAnswer("GET", kList, FakeAnswer::raw(500, R"({"success":false,"message":"面板忙"})"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QCOMPARE(m_store->error(), std::optional<QString>("面板忙"));
    QCOMPARE(ids(m_store->items()), QStringList{"a"});
    m_panel->queueAnswer("GET", kList, listAnswer({item("b")}, 1));
    // The page load still uses cursor "n" from the last successful refresh, appends b, and leaves
    // the error as it was.
    QVERIFY(runTask(m_store->loadMore()).succeeded());
    QCOMPARE(ids(m_store->items()), (QStringList{"a", "b"}));
    QCOMPARE(m_store->error(), std::optional<QString>("面板忙"));
    m_panel->queueAnswer("GET", kList, listAnswer({item("c")}, 1));
    // A successful refresh clears the error and replaces the whole list.
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QVERIFY(!m_store->error());
    QCOMPARE(ids(m_store->items()), QStringList{"c"});
  }

  // Of two refreshes in quick succession only the second applies; the first's earlier answer
  // leaves `loading` set.
  void onlyTheLatestRefreshApplies() {
    // Both answers are held, so neither request completes until the test answers it.
    m_panel->queueAnswer("GET", kList, FakeAnswer::hold());
    m_panel->queueAnswer("GET", kList, FakeAnswer::hold());
    auto first = m_store->refresh();
    // Waiting until the first request is held makes the first held exchange belong to the first
    // refresh.
    QTRY_COMPARE(m_panel->heldExchanges().size(), 1);
    auto second = m_store->refresh();
    QTRY_COMPARE(m_panel->heldExchanges().size(), 2);
    const QList<FakeExchange*> held = m_panel->heldExchanges();
    // The older refresh gets its answer first; a newer refresh has started, so this answer is
    // discarded.
    answerHeld(held[0], listAnswer({item("first")}, 1));
    QTRY_VERIFY(first.isReady());  // its answer came and was dropped
    // Loading stays set because the newest refresh is still out.
    QVERIFY(m_store->loading());
    QVERIFY(m_store->items().isEmpty());
    answerHeld(held[1], listAnswer({item("second")}, 2));
    QVERIFY(runTask(std::move(second)).succeeded());
    QVERIFY(!m_store->loading());
    QCOMPARE(ids(m_store->items()), QStringList{"second"});
    QCOMPARE(m_store->unreadCount(), 2);
    // The first task finished earlier; collecting it now changes nothing.
    QVERIFY(runTask(std::move(first)).succeeded());
    QCOMPARE(ids(m_store->items()), QStringList{"second"});
  }

  // A refresh that starts while a page loads makes that page stale.
  void aRefreshDropsTheRunningPage() {
    m_panel->queueAnswer("GET", kList, listAnswer({item("a")}, 1, R"("hasMore":true,"nextCursor":"n")"));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    // The page answer is delayed 300 ms, so it is still on its way when the refresh below
    // completes.
    m_panel->queueAnswer("GET", kList, listAnswer({item("stale")}, 9).after(300ms));
    auto more = m_store->loadMore();
    // The flag is set on the call itself, before the event loop has run.
    QVERIFY(m_store->loadingMore());
    // Answers are served in queue order, so this one goes to the refresh sent after the page
    // request.
    m_panel->queueAnswer("GET", kList, listAnswer({item("b")}, 1));
    QVERIFY(runTask(m_store->refresh()).succeeded());
    QVERIFY(runTask(std::move(more)).succeeded());
    QVERIFY(!m_store->loadingMore());
    QCOMPARE(ids(m_store->items()), QStringList{"b"});
    // The count comes from the refresh (1), not from the stale page (9).
    QCOMPARE(m_store->unreadCount(), 1);
  }

  void markReadIsOptimisticAndRolledBack_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("during");
    QTest::addColumn<int>("after");
    // Columns: unread count before, whether the panel refuses, the count while the mark is out,
    // and the count afterwards.
    QTest::newRow("accepted") << 3 << false << 2 << 2;
    QTest::newRow("refused") << 3 << true << 2 << 3;
    // The count does not drop below 0 while the mark is out, yet a refusal adds one back, so 0
    // becomes 1.
    QTest::newRow("count 0 stays 0, refusal gives 1") << 0 << true << 0 << 1;
  }
  void markReadIsOptimisticAndRolledBack() {
    QFETCH(int, count);
    QFETCH(bool, refused);
    QFETCH(int, during);
    QFETCH(int, after);
    // The first item is unread and the last is already read.
    load({item("a"), item("r", true)}, count);
    // The answer is delayed 100 ms so the optimistic state can be observed before it arrives.
    m_panel->setAnswer(
        "POST", readPath("a"),
        (refused ? FakeAnswer::raw(404, R"({"success":false,"message":"通知不存在"})") : ok()).after(100ms));
    const InboxItemPtr target = m_store->items().first();
    QSignalSpy changed(m_store.get(), &InboxStore::changed);
    // Starting the task applies the change at once; only the panel's answer waits.
    auto marking = m_store->markRead(target);
    // Read at once, in every list that holds the item.
    QVERIFY(target->isRead());
    QCOMPARE(m_store->unreadCount(), during);
    QCOMPARE(changed.size(), 1);
    QVERIFY(runTask(std::move(marking)).succeeded());
    // On refusal the read flag is restored on the same item object.
    QCOMPARE(target->isRead(), !refused);
    QCOMPARE(m_store->items().first()->isRead(), !refused);
    QCOMPARE(m_store->unreadCount(), after);
    // A refusal emits a second change for the rollback.
    QCOMPARE(changed.size(), refused ? 2 : 1);
    // A read item sends nothing.
    m_panel->clearRequests();
    QVERIFY(runTask(m_store->markRead(m_store->items().last())).succeeded());
    QTest::qWait(20);
    QVERIFY(m_panel->requests().isEmpty());
  }

  void markAllRead_data() {
    QTest::addColumn<InboxFilter>("filter");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("listed");
    // Columns: filter, the panel's answer, the expected unread count and the number of items left
    // listed.
    QTest::newRow("all, no count") << InboxFilter::all << QByteArray(R"({"success":true})") << 0 << 2;
    QTest::newRow("all, count given") << InboxFilter::all << QByteArray(R"({"success":true,"data":{"unreadCount":4}})")
                                      << 4 << 2;
    // A negative count from the panel is clamped to 0.
    QTest::newRow("count clamped") << InboxFilter::all << QByteArray(R"({"success":true,"data":{"unreadCount":-3}})")
                                   << 0 << 2;
    // Under the unread filter every listed item becomes read, so the list empties.
    QTest::newRow("unread empties the list") << InboxFilter::unread << QByteArray(R"({"success":true})") << 0 << 0;
  }
  void markAllRead() {
    QFETCH(InboxFilter, filter);
    QFETCH(QByteArray, answer);
    QFETCH(int, count);
    QFETCH(int, listed);
    m_panel->setAnswer("GET", kList, listAnswer({item("a"), item("b")}, 2));
    QVERIFY(runTask(m_store->changeFilter(filter)).succeeded());
    // Under all the filter change sent nothing, so a refresh loads the two items; under unread the
    // change already loaded them.
    if (filter == InboxFilter::all) QVERIFY(runTask(m_store->refresh()).succeeded());
    // A copy of the pointers, so items dropped from the unread list can still be checked.
    const QList<InboxItemPtr> before = m_store->items();
    m_panel->setAnswer("POST", kReadAll, FakeAnswer::raw(200, answer));
    QSignalSpy changed(m_store.get(), &InboxStore::changed);
    const auto outcome = runTask(m_store->markAllRead());
    QVERIFY(outcome.succeeded());
    // The value is an optional error message, empty on success.
    QVERIFY(!*outcome.value);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_store->unreadCount(), count);
    QCOMPARE(m_store->items().size(), listed);
    // Every item listed before is marked read, including those no longer listed.
    for (const InboxItemPtr& i : before) QVERIFY(i->isRead());
    QCOMPARE(m_panel->requests().last().body, QByteArray("{}"));
  }

  void failedMarkAllReadChangesNothing() {
    load({item("a")}, 1);
    m_panel->setAnswer("POST", kReadAll, FakeAnswer::raw(403, R"({"success":false,"message":"只读设备"})"));
    QSignalSpy changed(m_store.get(), &InboxStore::changed);
    const auto outcome = runTask(m_store->markAllRead());
    QVERIFY(outcome.succeeded());
    // The task succeeds and carries the panel's message as its value; no state changes and no
    // signal is emitted.
    QCOMPARE(*outcome.value, std::optional<QString>("只读设备"));
    QVERIFY(changed.isEmpty());
    QVERIFY(!m_store->items().first()->isRead());
    QCOMPARE(m_store->unreadCount(), 1);
  }

  // The store may go with its shell while a request is out; the late answer touches nothing.
  void aDiscardedStoreIgnoresLateAnswers() {
    // The delay keeps the request out while the store is destroyed.
    m_panel->setAnswer("GET", kList, listAnswer({item("a")}).after(100ms));
    auto refreshing = m_store->refresh();
    m_store.reset();
    // The task still completes after the store is gone.
    QVERIFY(runTask(std::move(refreshing)).succeeded());
  }
};

// The item reader on its own: what each member turns into.
class InboxItemTest : public QObject {
  Q_OBJECT

  static InboxItemPtr read(const char* json) { return InboxItem::fromJson(boost::json::parse(json)); }

 private Q_SLOTS:
  void members() {
    // Category and severity are lower-cased, the "sid:" prefix is stripped from the target key,
    // and the unknown "extra" member is ignored.
    const InboxItemPtr i =
        read(R"({"id":"n1","category":"ALERT","severity":" Warn","title":"标题",)"
             R"("summary":"s","body":"b","isRead":true,"eventType":"x","relatedTargetKey":"sid:hk1",)"
             R"("extra":[1]})");
    QVERIFY(i);
    QCOMPARE(i->id(), QStringLiteral("n1"));
    QCOMPARE(i->category(), QStringLiteral("alert"));
    QCOMPARE(i->severity(), QStringLiteral(" warn"));  // lower-cased, not trimmed
    QCOMPARE(i->title(), QStringLiteral("标题"));
    QVERIFY(i->isRead());
    QCOMPARE(i->relatedSid(), std::optional<QString>("hk1"));

    // A numeric id becomes its text, a null category falls back to "system", a missing severity to
    // "info", and a string "true" is not read as true.
    const InboxItemPtr bare = read(R"({"id":7.5,"category":null,"isRead":"true","relatedTargetKey":null})");
    QCOMPARE(bare->id(), QStringLiteral("7.5"));
    QCOMPARE(bare->category(), QStringLiteral("system"));
    QCOMPARE(bare->severity(), QStringLiteral("info"));
    QVERIFY(bare->title().isEmpty() && bare->summary().isEmpty() && bare->body().isEmpty());
    QVERIFY(!bare->isRead());
    QVERIFY(!bare->relatedSid());
    // Only a JSON boolean sets isRead; the number 1 does not.
    QVERIFY(!read(R"({"id":1,"isRead":1})")->isRead());
  }

  void times_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("millis");  // -1: no time
    // Values up to and including 1e10 count as seconds, larger ones as milliseconds; fractional
    // seconds are cut to whole milliseconds, so .5678 gives 567.
    QTest::newRow("seconds") << QByteArray("1700000000") << qint64(1700000000000);
    QTest::newRow("milliseconds") << QByteArray("1700000000000") << qint64(1700000000000);
    QTest::newRow("fractional seconds") << QByteArray("1700000000.5678") << qint64(1700000000567);
    QTest::newRow("exactly 1e10 is seconds") << QByteArray("10000000000") << qint64(10000000000000);
    QTest::newRow("just above is milliseconds") << QByteArray("10000000001") << qint64(10000000001);
    // Zero, negatives, text and null all give no time.
    QTest::newRow("zero") << QByteArray("0") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("text") << QByteArray("\"2024-01-01T00:00:00Z\"") << qint64(-1);
    QTest::newRow("null") << QByteArray("null") << qint64(-1);
  }
  void times() {
    QFETCH(QByteArray, value);
    QFETCH(qint64, millis);
    // The value is spliced raw into the object, so each row can supply any JSON type.
    const InboxItemPtr i = read(QByteArray(R"({"id":"a","occurredAt":)" + value + "}").constData());
    QVERIFY(i);
    if (millis < 0) {
      QVERIFY(!i->occurredAt());
    } else {
      QVERIFY(i->occurredAt());
      QCOMPARE(i->occurredAt()->toMSecsSinceEpoch(), millis);
      // Times come back in local time.
      QCOMPARE(i->occurredAt()->timeSpec(), Qt::LocalTime);
    }
  }

  void derivedTexts_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("preview");
    // The display text is the trimmed body, or the trimmed summary when the body is blank; the
    // preview is the trimmed summary, or else the body.
    QTest::newRow("both") << " short "
                          << "\nlong text\n"
                          << "long text"
                          << "short";
    QTest::newRow("blank body") << "s"
                                << "  \t"
                                << "s"
                                << "s";
    // For the preview each whitespace run that holds a line break becomes one space, while "  "
    // between b and c stays; the display text keeps the body unchanged.
    QTest::newRow("blank summary") << " \n"
                                   << "a\n\n  b  c\r\nd" << QString("a\n\n  b  c\r\nd") << "a b  c d";
    QTest::newRow("both blank") << ""
                                << " "
                                << ""
                                << "";
  }
  void derivedTexts() {
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, display);
    QFETCH(QString, preview);
    // Arguments are id, category, severity, title, summary, body, then two optionals and the read
    // flag; the second optional is the related target key, as relatedSid shows.
    const InboxItem i("a", "system", "info", "t", summary, body, std::nullopt, std::nullopt, false);
    QCOMPARE(i.displayBody(), display);
    QCOMPARE(i.preview(), preview);
  }

  void relatedSid_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("sid");  // "-" for none
    QTest::newRow("server") << "sid:hk1"
                            << "hk1";
    QTest::newRow("bare prefix") << "sid:"
                                 << "";
    // The "sid:" prefix is matched case-sensitively, so upper case gives no sid; a bare prefix
    // gives an empty sid, not none.
    QTest::newRow("other case") << "SID:hk1"
                                << "-";
    QTest::newRow("rule") << "rule:7"
                          << "-";
  }
  void relatedSid() {
    QFETCH(QString, key);
    QFETCH(QString, sid);
    const InboxItem i("a", "system", "info", "t", "", "", std::nullopt, key, false);
    QCOMPARE(i.relatedSid(), sid == "-" ? std::nullopt : std::optional<QString>(sid));
  }
};

// A QCoreApplication is enough, since no widgets are shown.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int status = 0;
  {
    // Each test object lives in its own scope and is destroyed before the next runs; statuses are
    // ORed so any failure makes the exit code non-zero.
    InboxItemTest items;
    status |= QTest::qExec(&items, argc, argv);
  }
  {
    InboxStoreTest store;
    status |= QTest::qExec(&store, argc, argv);
  }
  return status;
}

#include "test_inbox_store.moc"
