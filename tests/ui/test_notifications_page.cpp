/*
 * Qt Test suite that drives NotificationsPage against a FakePanel HTTP server. Each test queues
 * JSON answers for the notification list or read endpoints, runs an InboxStore refresh to
 * completion and then inspects the page's widgets by object name. init builds a fresh panel,
 * session, node store (with a ManualClock and temp-dir settings), inbox and a Navigator whose root
 * is the page. cleanup tears these down with the navigator first and the panel last. The static
 * helpers relativeTime, severityTitle and severityColor are checked directly from data tables.
 */
#include "ui/notifications_page.h"

#include "auth/credential_store.h"
#include "auth/session_controller.h"
#include "nodes/node_store.h"
#include "notifications/inbox_filter.h"
#include "notifications/inbox_store.h"
#include "theme/app_theme.h"
#include "theme/transient_bar.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"
#include "ui/widgets/modal_dialog.h"

#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/memory_secure_storage.h"
#include "support/run_task.h"
#include "support/tab_chain.h"
#include "support/token_session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

using namespace std::chrono_literals;

namespace {

// Used for the list GET and as the prefix of each per-item read POST, built as kList +
// "/<id>/actions/read".
const QString kList = QStringLiteral("/api/app/v1/notifications");
const QString kReadAll = QStringLiteral("/api/app/v1/notifications/actions/read-all");
// Fixed instant shared by the manual clock and by item ages, so every relative time the page
// renders is deterministic.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

// One item object; `age` in seconds before kNow, or none for no time.
QString item(const QString& id, bool read = false, std::optional<qint64> age = 60, const QString& extra = {}) {
  // The id also fills the title and summary, so item("a") is titled "标题 a"; the read flag becomes
  // a bare JSON boolean.
  QString o =
      QStringLiteral(
          R"({"id":"%1","title":"标题 %1","summary":"摘要 %1","severity":"warning","category":"alert","isRead":%2)")
          .arg(id, read ? "true" : "false");
  // occurredAt is in epoch seconds: age 60 gives kNow minus 60 s, and a nullopt age leaves the
  // field out entirely.
  if (age) o += QStringLiteral(R"(,"occurredAt":%1)").arg(kNow.toSecsSinceEpoch() - *age);
  // extra is raw JSON members spliced in after a comma, so callers pass already-quoted key/value
  // text.
  if (!extra.isEmpty()) o += QLatin1Char(',') + extra;
  return o + QLatin1Char('}');
}

// Wraps items in a 200 success envelope; e.g. page({item("a")}, 1) gives items [a], unreadCount 1
// and the default tail hasMore false, while paging tests pass hasMore true plus a nextCursor.
FakeAnswer page(const QStringList& items, int unread, const QString& tail = QStringLiteral(R"("hasMore":false)")) {
  return FakeAnswer::raw(200, QStringLiteral(R"({"success":true,"data":{"items":[%1],"unreadCount":%2,%3}})")
                                  .arg(items.join(QLatin1Char(',')))
                                  .arg(unread)
                                  .arg(tail)
                                  .toUtf8());
}

template <typename T>
T* named(const QObject* root, const char* name) {
  // Returns nullptr when no descendant has that object name; several tests rely on this to assert
  // that a widget was never built.
  return root->findChild<T*>(QString::fromLatin1(name));
}

QString labelText(const QObject* root, const char* name) {
  const QLabel* label = named<QLabel>(root, name);
  // A label that is missing or not visible within its window reads as "<hidden>", so it never
  // equals any expected text.
  return label && label->isVisibleTo(label->window()) ? label->text() : QStringLiteral("<hidden>");
}

}  // namespace

// The fixture fields are recreated in init before every test function, except m_dir and m_clock,
// which live as long as the test object.
class NotificationsPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<TokenSession> m_session;
  // Holds prefs.ini and demo.ini; the directory is created once, so the files persist between test
  // functions.
  QTemporaryDir m_dir;
  // Starts at kNow and moves only when a test advances it.
  ManualClock m_clock{kNow};
  std::unique_ptr<NodeStore> m_nodes;
  std::unique_ptr<InboxStore> m_inbox;
  std::unique_ptr<Navigator> m_navigator;
  // Raw pointer handed to the navigator as its root; the test never deletes it directly.
  NotificationsPage* m_page = nullptr;

  // Only cards visible in the page count. Sorting by y makes index 0 the topmost card, since
  // findChildren order does not follow the layout.
  QList<QWidget*> rows() const {
    QList<QWidget*> out;
    for (QWidget* w : m_page->findChildren<QWidget*>(QStringLiteral("notificationRow"))) {
      if (w->isVisibleTo(m_page)) out.append(w);
    }
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return out;
  }
  // Queues exactly one GET answer and runs the refresh to completion. failedLoads expects true
  // even for a 503 answer, so the result reports that the task finished, not what the panel said.
  bool refreshWith(const FakeAnswer& answer) {
    m_panel->queueAnswer("GET", kList, answer);
    return runTask(m_inbox->refresh()).succeeded();
  }
  // Matches chips by their visible caption and returns nullptr when no chip has it.
  QAbstractButton* chip(const QString& label) const {
    for (QAbstractButton* b : m_page->findChildren<QAbstractButton*>(QStringLiteral("chip"))) {
      if (b->text() == label) return b;
    }
    return nullptr;
  }

 private Q_SLOTS:
  // Runs before every test function, giving each one a new panel, stores and window.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    // One node, hk1, so the node store can resolve the related target "sid:hk1" once started.
    m_panel->setAnswer("GET", "/api/allnode_status",
                       FakeAnswer::raw(200, R"({"success":true,"data":{"hk1":{"name":"HK-1 香港","stat":{}}}})"));
    // Lets the node store's stats socket connect when a test calls start().
    m_panel->acceptWebSockets("/ws/stats");
    m_session = std::make_unique<TokenSession>(m_panel->baseUrl());
    NodeStoreOptions options;
    options.clock = &m_clock;
    const QString ini = m_dir.filePath(QStringLiteral("prefs.ini"));
    // Settings come from a factory pointing at the temp ini, so preferences never touch the user's
    // real settings.
    options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    m_nodes = std::make_unique<NodeStore>(*m_session, std::move(options));
    m_inbox = std::make_unique<InboxStore>(*m_session);
    m_navigator = std::make_unique<Navigator>();
    // The page keeps references to the inbox, node store and session, so those must outlive it;
    // cleanup therefore destroys the navigator before them.
    m_page = new NotificationsPage(*m_inbox, *m_nodes, *m_session);
    // Card times read this manual clock rather than the system clock.
    m_page->setClock(m_clock);
    m_navigator->setRoot(m_page);
    buildAppTheme().apply(m_navigator.get());
    m_navigator->resize(900, 700);
    m_navigator->show();
    // Geometry, visibility and focus checks are only meaningful once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_navigator.get()));
  }
  // Reverse dependency order: the window holding the page goes first, the stores and session next,
  // and the panel they all talk to last.
  void cleanup() {
    m_navigator.reset();
    m_inbox.reset();
    m_nodes.reset();
    m_session.reset();
    m_panel.reset();
  }

  // The rows show the header text treating zero and negative counts alike, while the mark-all
  // button is disabled only for exactly zero: -2 gives "没有未读通知" with the button enabled.
  void headerFollowsTheCount_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("none") << 0 << "没有未读通知" << false;
    QTest::newRow("one") << 1 << "1 条未读" << true;
    QTest::newRow("many") << 12 << "12 条未读" << true;
    QTest::newRow("negative from the panel") << -2 << "没有未读通知" << true;
  }
  void headerFollowsTheCount() {
    QFETCH(int, count);
    QFETCH(QString, line);
    QFETCH(bool, enabled);
    QVERIFY(refreshWith(page({item("a")}, count)));
    QCOMPARE(labelText(m_page, "unreadLine"), line);
    QCOMPARE(named<QAbstractButton>(m_page, "markAllRead")->isEnabled(), enabled);
  }

  void contentStates_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("text");
    QTest::newRow("all") << "全部"
                         << "新的状态变化、告警和续费提醒会出现在这里。";
    QTest::newRow("unread") << "仅未读"
                            << "没有未读通知。";
    QTest::newRow("alert") << "告警"
                           << "这个分类下还没有通知。";
    QTest::newRow("system") << "系统"
                            << "这个分类下还没有通知。";
  }
  void contentStates() {
    QFETCH(QString, filter);
    QFETCH(QString, text);
    // Starts from a one-card list under the default filter so the later empty state is a change on
    // screen.
    QVERIFY(refreshWith(page({item("a")}, 1)));
    QCOMPARE(rows().size(), 1);
    // While the list of the new filter loads: the spinner and its title, no rows.
    m_panel->queueAnswer("GET", kList, page({}, 0).after(200ms));
    QAbstractButton* target = chip(filter);
    QVERIFY(target);
    // "全部" is already selected, so clicking it must send nothing; this branch reaches the empty
    // list through a refresh instead.
    if (filter == QStringLiteral("全部")) {
      m_panel->clearRequests();
      // The selected chip does nothing; an empty list comes from a refresh instead.
      target->click();
      QTest::qWait(30);
      QVERIFY(m_panel->requests().isEmpty());
      auto refreshing = m_inbox->refresh();
      // A refresh leaves the current cards in place while it loads, unlike a filter change, which
      // clears them at once.
      QCOMPARE(rows().size(), 1);  // a refresh keeps the list on screen
      QVERIFY(runTask(std::move(refreshing)).succeeded());
    } else {
      target->click();
      // A filter change starts a new load immediately, and the spinner title replaces the cards
      // until it finishes.
      QVERIFY(QTest::qWaitFor([&] { return m_inbox->loading(); }, 10000));
      QCOMPARE(labelText(m_page, "noteTitle"), QStringLiteral("正在同步通知"));
      QVERIFY(rows().isEmpty());
      QVERIFY(QTest::qWaitFor([&] { return !m_inbox->loading(); }, 10000));
    }
    // Each filter has its own empty-state text, and none of them offers an action button.
    QCOMPARE(labelText(m_page, "noteTitle"), QStringLiteral("暂无通知"));
    QCOMPARE(labelText(m_page, "noteText"), text);
    QVERIFY(!named<QAbstractButton>(m_page, "noteAction")->isVisibleTo(m_page));
    QCOMPARE(chip(filter)->property("selected").toBool(), true);
  }

  // A failed first load shows the message with "重试", a malformed answer included; a failure while
  // items are listed keeps them and shows nothing.
  void failedLoads_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Markup in the panel's message must come through literally; the PlainText check below
    // confirms it is not rendered.
    QTest::newRow("refusal") << QByteArray(R"({"success":false,"message":"<b>面板</b>维护中"})") << 503
                             << "<b>面板</b>维护中";
    // unreadCount sent as a JSON string makes the whole answer rejected with the
    // incompatible-format message.
    QTest::newRow("unreadable count") << QByteArray(R"({"success":true,"data":{"items":[],"unreadCount":"2"}})") << 200
                                      << "面板返回格式不兼容";
  }
  void failedLoads() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(refreshWith(FakeAnswer::raw(status, body)));
    QCOMPARE(labelText(m_page, "noteTitle"), QStringLiteral("通知暂时无法加载"));
    QCOMPARE(labelText(m_page, "noteText"), message);
    QCOMPARE(named<QLabel>(m_page, "noteText")->textFormat(), Qt::PlainText);
    auto* retry = named<QAbstractButton>(m_page, "noteAction");
    QCOMPARE(retry->text(), QStringLiteral("重试"));
    // The retry button issues a fresh GET, answered here with one card, which hides the centre
    // note.
    m_panel->queueAnswer("GET", kList, page({item("a")}, 1));
    retry->click();
    QVERIFY(QTest::qWaitFor([&] { return rows().size() == 1; }, 10000));
    QVERIFY(!named<QWidget>(m_page, "centerNote")->isVisibleTo(m_page));
    // Repeating the same failure once cards exist keeps them and shows no note.
    QVERIFY(refreshWith(FakeAnswer::raw(status, body)));
    QCOMPARE(rows().size(), 1);
    QVERIFY(!named<QWidget>(m_page, "centerNote")->isVisibleTo(m_page));
  }

  void relativeTimes_data() {
    // Thresholds per these rows: under 60 s, or any future time, reads "刚刚"; minutes and hours are
    // floored, so 3599 s is 59 minutes and 86399 s is 23 hours. Whole days run up to 6, and
    // exactly 7 days already switches to a calendar date.
    QTest::addColumn<qint64>("age");  // seconds; a negative age is a time in the future
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("text");
    // The age is ignored here because known is false and no time is passed.
    QTest::newRow("no time") << qint64(0) << false << "时间未知";
    QTest::newRow("30 s") << qint64(30) << true << "刚刚";
    QTest::newRow("59 s") << qint64(59) << true << "刚刚";
    QTest::newRow("future") << qint64(-3600) << true << "刚刚";
    QTest::newRow("1 min") << qint64(60) << true << "1 分钟前";
    QTest::newRow("59 min") << qint64(59 * 60 + 59) << true << "59 分钟前";
    QTest::newRow("1 h") << qint64(3600) << true << "1 小时前";
    QTest::newRow("23 h 59 min") << qint64(86399) << true << "23 小时前";
    QTest::newRow("25 h") << qint64(25 * 3600) << true << "1 天前";
    QTest::newRow("6 d 23 h") << qint64(6 * 86400 + 23 * 3600) << true << "6 天前";
    QTest::newRow("exactly 7 d") << qint64(7 * 86400) << true << "2026-03-03";
    QTest::newRow("a year") << qint64(400 * 86400) << true << "2025-02-03";
  }
  void relativeTimes() {
    QFETCH(qint64, age);
    QFETCH(bool, known);
    QFETCH(QString, text);
    // For a known time the instant is kNow minus age, e.g. age 3600 gives one hour earlier and "1
    // 小时前".
    const std::optional<QDateTime> time = known ? std::optional(kNow.addSecs(-age)) : std::nullopt;
    QCOMPARE(NotificationsPage::relativeTime(time, kNow), text);
  }

  // The card reads the page's clock and moves on with the next rebuild.
  void cardsUseThePageClock() {
    // The card is 30 s old, so it shows "刚刚". After advancing the clock by 2 h the same item is 2
    // h 30 s old and reads "2 小时前", but only because the second refresh rebuilds the card.
    QVERIFY(refreshWith(page({item("a", false, 30)}, 1)));
    QCOMPARE(labelText(rows().value(0), "time"), QStringLiteral("刚刚"));
    m_clock.advance(2h);
    QVERIFY(refreshWith(page({item("a", false, 30)}, 1)));
    QCOMPARE(labelText(rows().value(0), "time"), QStringLiteral("2 小时前"));
  }

  // "warn" and the item() default "warning" both map to "警告" (see openingACard). "resolved" and
  // "success" share a title and colour, and any unknown severity falls back to the info row.
  void severityAndCategoryTables_data() {
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QRgb>("rgb");
    QTest::newRow("critical") << "critical"
                              << "严重" << QRgb(0xFFFF453A);
    QTest::newRow("error") << "error"
                           << "错误" << QRgb(0xFFFF453A);
    QTest::newRow("warn") << "warn"
                          << "警告" << QRgb(0xFFFF9F0A);
    QTest::newRow("resolved") << "resolved"
                              << "已恢复" << QRgb(0xFF30D158);
    QTest::newRow("success") << "success"
                             << "已恢复" << QRgb(0xFF30D158);
    QTest::newRow("info") << "info"
                          << "提示" << QRgb(0xFF8E8E93);
    QTest::newRow("unknown") << "fatal"
                             << "提示" << QRgb(0xFF8E8E93);
  }
  void severityAndCategoryTables() {
    QFETCH(QString, severity);
    QFETCH(QString, title);
    QFETCH(QRgb, rgb);
    QCOMPARE(NotificationsPage::severityTitle(severity), title);
    // Colours are compared as full ARGB values, alpha included.
    QCOMPARE(NotificationsPage::severityColor(severity).rgba(), rgb);
  }

  void unknownCategoryReadsAsSystem() {
    // This item has no isRead, no occurredAt and an unknown category and severity, which exercises
    // every fallback at once.
    QVERIFY(refreshWith(
        page({R"({"id":"x","category":"weather","severity":"odd","title":"t","summary":" \n ","body":""})"}, 1)));
    QWidget* row = rows().value(0);
    QVERIFY(row);
    QCOMPARE(labelText(row, "category"), QStringLiteral("系统"));
    QCOMPARE(labelText(row, "icon"), QString(QChar(0xe7f5)));  // the empty bell
    // A missing isRead counts as unread, and the marker uses the same colour as the info severity.
    QCOMPARE(labelText(row, "unread"), QStringLiteral("· 未读"));
    QCOMPARE(named<QLabel>(row, "unread")->palette().color(QPalette::WindowText).rgba(), QRgb(0xFF8E8E93));
    QVERIFY(!named<QWidget>(row, "preview")->isVisibleTo(row));  // a blank summary and body: no preview
    // open() shows the sheet directly, without the tap path.
    m_page->open(m_inbox->items().first());
    QVERIFY(m_page->sheet());
    QCOMPARE(labelText(m_page->sheet(), "sheetSeverity"), QStringLiteral("提示"));
    QVERIFY(!named<QTextEdit>(m_page->sheet(), "sheetBody"));  // nor a text block
  }

  // Tapping an unread card marks it read and lowers the count before the sheet opens; the node it is
  // about can be opened from there when the node store knows it.
  void openingACard() {
    // Starting the store fetches the node status answer from init; the wait ensures hk1 is known
    // before the cards are built.
    m_nodes->start();
    QVERIFY(QTest::qWaitFor([&] { return m_nodes->node("hk1").has_value(); }, 5000));
    // Card a is unread, about known node hk1 and has a two-line body. Card b is read and about an
    // unknown node. Card c is read and has no time. The unread count is 2.
    QVERIFY(refreshWith(page({item("a", false, 30, R"("relatedTargetKey":"sid:hk1","body":"第一行\n第二行")"),
                              item("b", true, 30, R"("relatedTargetKey":"sid:gone")"), item("c", true, std::nullopt)},
                             2)));
    // The held answer keeps the read POST pending, so the checks below see the optimistic update
    // before any reply.
    m_panel->setAnswer("POST", kList + "/a/actions/read", FakeAnswer::hold());
    QWidget* first = rows().value(0);
    QVERIFY(first);
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(m_page->sheet());
    // The count drops from 2 to 1 at the tap, without waiting for the panel.
    QCOMPARE(labelText(m_page, "unreadLine"), QStringLiteral("1 条未读"));
    QVERIFY(!named<QLabel>(first, "unread")->isVisibleTo(first));
    // Exactly one read request is sent for the tapped card.
    QVERIFY(QTest::qWaitFor([&] { return m_panel->count("POST", kList + "/a/actions/read") == 1; }, 10000));

    QWidget* sheet = m_page->sheet();
    // The sheet is parented to the top-level window, not to the page.
    QCOMPARE(sheet->parentWidget(), m_navigator->window());
    // With the 700 px window the panel may be at most 560 px tall.
    QVERIFY(named<QWidget>(sheet, "sheetPanel")->height() <= int(m_navigator->height() * 0.8));
    QCOMPARE(labelText(sheet, "sheetSeverity"), QStringLiteral("警告"));
    // The sheet shows an absolute time to the minute, so 30 s before noon appears as 11:59.
    QCOMPARE(labelText(sheet, "sheetTime"), QStringLiteral("2026-03-10 11:59"));
    QCOMPARE(named<QLabel>(sheet, "sheetTitle")->textFormat(), Qt::PlainText);
    auto* body = named<QTextEdit>(sheet, "sheetBody");
    QCOMPARE(body->toPlainText(), QStringLiteral("第一行\n第二行"));
    QVERIFY(body->isReadOnly() && (body->textInteractionFlags() & Qt::TextSelectableByMouse));
    QCOMPARE(body->document()->firstBlock().blockFormat().lineHeight(), 150.0);
    auto* node = named<QAbstractButton>(sheet, "openNode");
    QVERIFY(node);
    QVERIFY(node->text().startsWith(QStringLiteral("查看节点 HK")));
    // Choosing the node closes the sheet and pushes a detail page for hk1 titled from the node
    // store's name.
    node->click();
    QVERIFY(QTest::qWaitFor([&] { return !m_page->sheet(); }, 10000));
    QCOMPARE(m_navigator->depth(), 1);
    auto* detail = qobject_cast<NodeDetailPage*>(m_navigator->top());
    QVERIFY(detail);
    QCOMPARE(detail->sid(), QStringLiteral("hk1"));
    QCOMPARE(detail->titleText(), QStringLiteral("HK-1 香港"));
    // Returns to the notifications page for the second half of the test.
    m_navigator->pop();

    // A read card sends nothing; a node the store does not hold offers no button.
    m_panel->clearRequests();
    // After sorting, row 1 is card b, which is already read.
    QTest::mouseClick(rows().value(1), Qt::LeftButton);
    QVERIFY(m_page->sheet());
    QVERIFY(!named<QAbstractButton>(m_page->sheet(), "openNode"));
    // Escape is sent only once the sheet is fully on screen.
    QTRY_VERIFY(static_cast<OverlaySurface*>(m_page->sheet())->isOnScreen());
    QTest::keyClick(m_page->sheet(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !m_page->sheet(); }, 10000));
    // Card c has no occurredAt, so both the sheet and its card read "时间未知".
    m_page->open(m_inbox->items().at(2));
    QCOMPARE(labelText(m_page->sheet(), "sheetTime"), QStringLiteral("时间未知"));
    QTest::qWait(30);
    QVERIFY(m_panel->requests("POST", kList + "/b/actions/read").isEmpty());
    QCOMPARE(labelText(rows().value(2), "time"), QStringLiteral("时间未知"));
  }

  // A refresh brings new objects for the notifications already shown: their cards stay (the one the
  // keyboard is on keeps the focus), show what the refresh brought and open that.
  void aRefreshKeepsTheCards() {
    QVERIFY(refreshWith(page({item("a"), item("b")}, 2)));
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    const QList<QWidget*> before = rows();
    QCOMPARE(before.size(), 2);
    // The QPointer becomes null if the refresh destroyed the focused card, which the next checks
    // would catch.
    const QPointer<QWidget> second = before[1];
    second->setFocus(Qt::TabFocusReason);
    QVERIFY(refreshWith(page({item("a"), item("b", true)}, 1)));  // b was read elsewhere meanwhile
    QVERIFY(second);
    // The same widget pointers in the same order show that the cards were reused, not rebuilt.
    QCOMPARE(rows(), before);
    QVERIFY(second->hasFocus());
    QVERIFY(!named<QLabel>(second, "unread")->isVisibleTo(second));
    m_panel->clearRequests();
    // Space activates the focused card just as a click does.
    QTest::keyClick(second, Qt::Key_Space);
    QVERIFY(m_page->sheet());
    QTest::qWait(30);
    QVERIFY(m_panel->requests("POST", kList + "/b/actions/read").isEmpty());  // read already: nothing sent
  }

  void refusedReadMarkTurnsTheCardUnreadAgain() {
    QVERIFY(refreshWith(page({item("a")}, 1)));
    // The 404 refusal arrives after the optimistic update.
    m_panel->setAnswer("POST", kList + "/a/actions/read",
                       FakeAnswer::raw(404, R"({"success":false,"message":"通知不存在"})"));
    QTest::mouseClick(rows().value(0), Qt::LeftButton);
    // The header shows zero at once; after the refusal both the count and the card's marker
    // return, and no transient bar appears for this case.
    QCOMPARE(labelText(m_page, "unreadLine"), QStringLiteral("没有未读通知"));
    QVERIFY(QTest::qWaitFor([&] { return m_inbox->unreadCount() == 1; }, 10000));
    QCOMPARE(labelText(m_page, "unreadLine"), QStringLiteral("1 条未读"));
    QVERIFY(named<QLabel>(rows().value(0), "unread")->isVisibleTo(rows().value(0)));
    QVERIFY(!m_navigator->findChild<TransientBar*>());
  }

  // A notification whose id cannot be addressed is never marked; the user hears that it failed, over
  // the sheet that opened for it.
  void unaddressableReadMarkIsReported() {
    // The id ".." cannot be placed in a request path, so the mark fails locally and no request is
    // ever sent.
    QVERIFY(refreshWith(page({item("..")}, 1)));
    m_panel->clearRequests();
    QTest::mouseClick(rows().value(0), Qt::LeftButton);
    QVERIFY(m_page->sheet());
    TransientBar* bar = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (bar = m_navigator->findChild<TransientBar*>()) != nullptr; }, 10000));
    QCOMPARE(bar->text(), QStringLiteral("标记失败：面板返回格式不兼容"));
    QVERIFY(bar->isVisible());
    const QObjectList stacked = m_navigator->window()->children();  // later children paint above
    // The bar must be a later child of the window than the sheet so it paints over it.
    QVERIFY(stacked.indexOf(bar) > stacked.indexOf(m_page->sheet()));
    QCOMPARE(labelText(m_page, "unreadLine"), QStringLiteral("1 条未读"));
    QTest::qWait(30);
    QVERIFY(m_panel->requests().isEmpty());
  }

  void markAllWithConfirmation_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QByteArray>("answer");
    // An empty bar value means no transient bar is expected.
    QTest::addColumn<QString>("bar");  // empty: none
    QTest::newRow("cancelled") << false << QByteArray() << "";
    QTest::newRow("confirmed") << true << QByteArray(R"({"success":true,"data":{"unreadCount":0}})") << "";
    QTest::newRow("refused") << true << QByteArray(R"({"success":false,"message":"<i>只读</i>设备"})")
                             << "标记失败：<i>只读</i>设备";
  }
  void markAllWithConfirmation() {
    QFETCH(bool, confirm);
    QFETCH(QByteArray, answer);
    QFETCH(QString, bar);
    QVERIFY(refreshWith(page({item("a"), item("b")}, 2)));
    if (!answer.isEmpty())
      m_panel->setAnswer("POST", kReadAll, FakeAnswer::raw(answer.contains("false") ? 403 : 200, answer));
    m_panel->clearRequests();
    named<QAbstractButton>(m_page, "markAllRead")->click();
    auto* dialog = m_navigator->findChild<ModalDialog*>("markAllDialog");
    QVERIFY(dialog);
    QCOMPARE(labelText(dialog, "dialogTitle"), QStringLiteral("全部标为已读？"));
    // The dialog text quotes the current unread count, here 2.
    QCOMPARE(labelText(dialog, "dialogText"), QStringLiteral("2 条未读通知会标为已读，不能撤销。"));
    // The button is clicked only after the dialog is on screen, since keys or clicks before that
    // must not count.
    QTRY_VERIFY(dialog->isOnScreen());
    named<QAbstractButton>(dialog, confirm ? "confirm" : "cancel")->click();
    // The count reaches zero only for a confirmed, successful mark. A refusal keeps "2 条未读" and
    // shows the panel's message with its markup left literal.
    const bool marked = confirm && bar.isEmpty();
    if (marked) QVERIFY(QTest::qWaitFor([&] { return m_inbox->unreadCount() == 0; }, 10000));
    if (!bar.isEmpty()) QVERIFY(QTest::qWaitFor([&] { return m_page->findChild<TransientBar*>() != nullptr; }, 10000));
    // Cancelling leaves nothing to wait for, so a fixed pause gives any stray request time to
    // arrive before counting.
    if (!confirm) QTest::qWait(100);
    QCOMPARE(m_panel->count("POST", kReadAll), confirm ? 1 : 0);
    QCOMPARE(labelText(m_page, "unreadLine"), marked ? QStringLiteral("没有未读通知") : QStringLiteral("2 条未读"));
    auto* shown = m_page->findChild<TransientBar*>();
    QCOMPARE(shown ? shown->text() : QString(), bar);
  }

  // A key never confirms a dialog the user has not seen: Enter sent before the confirmation reached the
  // screen marks nothing; Enter once it shows confirms ("全部已读" has the focus).
  void enterConfirmsOnlyAShownDialog() {
    QVERIFY(refreshWith(page({item("a"), item("b")}, 2)));
    m_panel->setAnswer("POST", kReadAll, FakeAnswer::raw(200, R"({"success":true,"data":{"unreadCount":0}})"));
    m_panel->clearRequests();
    named<QAbstractButton>(m_page, "markAllRead")->click();
    // This Return is sent before the dialog has reached the screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* dialog = m_navigator->findChild<ModalDialog*>("markAllDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isOnScreen());
    // A short pause after the dialog shows proves that the early Return posted nothing and left
    // the dialog open.
    QTest::qWait(50);
    QCOMPARE(m_panel->count("POST", kReadAll), 0);
    QVERIFY(!dialog->isFinished());
    // Once the dialog is shown, the focused confirm button accepts Return.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return m_panel->count("POST", kReadAll) == 1; }, 10000));
  }

  // A page that does not fill the view still brings the next one, without a scroll; a next page that
  // fails is not asked for again and again.
  void shortPagesLoadTheNextOne() {
    // Two cards do not fill the view, so the next page (cursor p2) is fetched, then p3, which
    // fails with a 500.
    QVERIFY(refreshWith(page({item("a"), item("b")}, 2, R"("hasMore":true,"nextCursor":"p2")")));
    m_panel->queueAnswer("GET", kList, page({item("c")}, 2, R"("hasMore":true,"nextCursor":"p3")"));
    m_panel->queueAnswer("GET", kList, FakeAnswer::raw(500, R"({"success":false,"message":"忙"})"));
    QVERIFY(QTest::qWaitFor([&] { return m_panel->count("GET", kList) == 3; }, 10000));
    // Follow-up requests carry the page size 40 and the cursor from the previous answer.
    QCOMPARE(m_panel->requests("GET", kList)[1].rawQuery, QStringLiteral("limit=40&cursor=p2"));
    QCOMPARE(m_panel->requests("GET", kList)[2].rawQuery, QStringLiteral("limit=40&cursor=p3"));
    QTRY_VERIFY(!m_inbox->loadingMore());  // the failure is in
    // After the failure is in, 400 ms pass with no further GET, so the failed page is not retried
    // on its own; the two pages already loaded stay listed without a note.
    QTest::qWait(400);
    QCOMPARE(m_panel->count("GET", kList), 3);
    QCOMPARE(rows().size(), 3);
    QVERIFY(!named<QWidget>(m_page, "centerNote")->isVisibleTo(m_page));
    // A refresh starts over.
    m_panel->queueAnswer("GET", kList, page({item("a")}, 1, R"("hasMore":true,"nextCursor":"q")"));
    m_panel->queueAnswer("GET", kList, page({item("z")}, 1));
    QTest::keyClick(m_page, Qt::Key_F5);
    QVERIFY(QTest::qWaitFor([&] { return m_panel->count("GET", kList) == 5; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return rows().size() == 2; }, 10000));
  }

  // Choosing a chip or reaching one with Tab moves no chip: selected, outlined or not, each keeps its size.
  void chipsKeepTheirPlaces() {
    QVERIFY(refreshWith(page({item("a")}, 1)));
    // Records every chip's geometry so a change in selection or focus outline can be detected as
    // movement.
    const auto places = [this] {
      QList<QRect> out;
      for (QAbstractButton* b : m_page->findChildren<QAbstractButton*>(QStringLiteral("chip")))
        out.append(b->geometry());
      return out;
    };
    QCoreApplication::processEvents();
    const QList<QRect> before = places();
    chip(QStringLiteral("全部"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip(QStringLiteral("全部")), Qt::Key_Tab);
    QVERIFY(chip(QStringLiteral("仅未读"))->hasFocus());
    // A chip focused by Tab carries the focusRing property.
    QVERIFY(chip(QStringLiteral("仅未读"))->property("focusRing").toBool());
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
    // Selecting "告警" starts a load, which this empty answer completes.
    m_panel->queueAnswer("GET", kList, page({}, 0));
    QTest::mouseClick(chip(QStringLiteral("告警")), Qt::LeftButton);
    QTRY_COMPARE(m_inbox->filter(), InboxFilter::alert);
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
  }

  // Focus outlines are for the keyboard only: a chip chosen with the mouse looks as it does without the
  // focus. From the keyboard every stop of the page shows where the focus is, in reading order, and
  // Space chooses a chip.
  void focusShowsOnlyForTheKeyboard() {
    QVERIFY(refreshWith(page({item("a"), item("b")}, 2)));
    m_navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
    m_panel->queueAnswer("GET", kList, page({}, 0));
    QAbstractButton* alert = chip(QStringLiteral("告警"));
    QTest::mouseClick(alert, Qt::LeftButton);
    QTRY_COMPARE(m_inbox->filter(), InboxFilter::alert);
    QCoreApplication::processEvents();
    QVERIFY(alert->hasFocus());
    // The chip is grabbed while it has mouse focus; after focus moves away it must render
    // identically, so a mouse click draws no outline.
    const QImage clicked = alert->grab().toImage();
    named<QWidget>(m_page, "refresh")->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    QCOMPARE(alert->grab().toImage(), clicked);

    // Returning to "全部" restores the two cards so they join the tab chain.
    m_panel->queueAnswer("GET", kList, page({item("a"), item("b")}, 2));
    QTest::mouseClick(chip(QStringLiteral("全部")), Qt::LeftButton);
    QTRY_COMPARE(rows().size(), 2);
    // The chain is walked from "刷新" and collects every Tab stop in order.
    const QList<QWidget*> chain = tabChain(m_page, named<QWidget>(m_page, "refresh"));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    // 刷新, 全部已读, the eight chips, the two cards.
    QVERIFY2(chain.size() == 12, qPrintable(names.join(", ")));
    const QStringList problems = keyboardProblems(chain, m_page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));

    // Space on a keyboard-focused chip selects its filter, answered by this empty list.
    m_panel->queueAnswer("GET", kList, page({}, 0));
    QAbstractButton* unread = chip(QStringLiteral("仅未读"));
    unread->setFocus(Qt::TabFocusReason);
    QTest::keyClick(unread, Qt::Key_Space);
    QTRY_COMPARE(m_inbox->filter(), InboxFilter::unread);
  }

  // The thin dark scroll bar keeps its room whether the list scrolls or not: "刷新" and "全部已读" stay
  // where they are when the list grows past the view.
  void theScrollBarMovesNothing() {
    QVERIFY(refreshWith(page({item("a")}, 1)));
    QScrollBar* bar = named<QScrollArea>(m_page, "notificationsScroll")->verticalScrollBar();
    // With one card nothing scrolls, so the maximum is 0.
    QTRY_COMPARE(bar->maximum(), 0);
    const auto xOf = [this](const char* name) { return named<QWidget>(m_page, name)->mapTo(m_page, QPoint(0, 0)).x(); };
    const int markAll = xOf("markAllRead");
    const int refresh = xOf("refresh");
    QStringList many;
    for (int i = 0; i < 30; ++i) many.append(item(QStringLiteral("n%1").arg(i)));
    // Thirty cards overflow the 700 px window and make the list scroll; the buttons' x positions
    // must not shift, which holds because the 8 px bar's room is kept either way.
    QVERIFY(refreshWith(page(many, 30)));
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(xOf("markAllRead"), markAll);
    QCOMPARE(xOf("refresh"), refresh);
    QCOMPARE(bar->width(), 8);
    QVERIFY(bar->isVisible());
  }

  // A long list asks for the next page only near its end.
  void longListsPageOnScroll() {
    QStringList many;
    for (int i = 0; i < 30; ++i) many.append(item(QStringLiteral("n%1").arg(i)));
    // Thirty cards fill the view, so no next page is fetched without scrolling.
    QVERIFY(refreshWith(page(many, 30, R"("hasMore":true,"nextCursor":"next")")));
    QTest::qWait(100);
    QCOMPARE(m_panel->count("GET", kList), 1);
    m_panel->queueAnswer("GET", kList, page({item("last")}, 30));
    QScrollBar* bar = named<QScrollArea>(m_page, "notificationsScroll")->verticalScrollBar();
    QVERIFY(bar->maximum() > 1000);
    // 500 px before the end is not near enough to fetch, while 300 px is; the threshold lies
    // between the two.
    bar->setValue(bar->maximum() - 500);
    QTest::qWait(100);
    QCOMPARE(m_panel->count("GET", kList), 1);
    bar->setValue(bar->maximum() - 300);
    QVERIFY(QTest::qWaitFor([&] { return m_panel->count("GET", kList) == 2; }, 10000));
    // The one extra card from the next page brings the list to 31.
    QVERIFY(QTest::qWaitFor([&] { return rows().size() == 31; }, 10000));
  }

  void titlesArePlainText() {
    // Neither field is rendered as markup. With no body, the summary becomes the sheet's body
    // text.
    QVERIFY(refreshWith(page({R"({"id":"h","title":"<img src=x>标题","summary":"<a href=y>链接</a>"})"}, 1)));
    m_page->open(m_inbox->items().first());
    QCOMPARE(labelText(m_page->sheet(), "sheetTitle"), QStringLiteral("<img src=x>标题"));
    QCOMPARE(named<QTextEdit>(m_page->sheet(), "sheetBody")->toPlainText(), QStringLiteral("<a href=y>链接</a>"));
  }

  // The sheet of a notification about a node the store knows, with its "查看节点" button.
  void nodeSheetScreenshot() {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    // Runs only when the screenshot directory environment variable is set, and is skipped
    // otherwise.
    if (dir.isEmpty()) QSKIP("set QUORVIK_SCREENSHOT_DIR to write screenshots");
    buildAppTheme().apply(*qApp);
    m_navigator->resize(1280, 820);
    m_nodes->start();
    QVERIFY(QTest::qWaitFor([&] { return m_nodes->node("hk1").has_value(); }, 5000));
    // The extra members repeat keys that item() already wrote, such as severity and title, to
    // style the screenshot.
    QVERIFY(refreshWith(page({item("a", false, 3 * 3600,
                                   R"("relatedTargetKey":"sid:hk1","severity":"resolved","category":"availability",)"
                                   R"("title":"HK-1 延迟已恢复","summary":"平均延迟回到 42 ms，丢包率 0.1%。",)"
                                   R"("body":"过去 30 分钟的平均延迟回到 42 ms。\n丢包率 0.1%，低于告警阈值。\n\n)"
                                   R"(可以在节点详情页查看网络质量历史。")")},
                             1)));
    // A successful read answer lets the mark made by opening the sheet complete cleanly.
    m_panel->setAnswer("POST", kList + "/a/actions/read", FakeAnswer::raw(200, R"({"success":true})"));
    m_page->open(m_inbox->items().first());
    // Gives the sheet time to settle before grabbing the window.
    QTest::qWait(300);
    QVERIFY(m_navigator->grab().save(dir + QStringLiteral("/notifications-sheet-node.png")));
  }

  // Screenshots of the page and the sheet against the simulated panel of demonstration mode.
  void screenshots() {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("set QUORVIK_SCREENSHOT_DIR to write screenshots");
    // Drops the fixture's window and page so only the window built here is captured; cleanup then
    // resets the rest.
    m_navigator.reset();
    // In-memory secure storage keeps credentials out of the real store; enterExperience connects
    // to the simulated panel.
    SessionController session(SessionController::Options{std::make_shared<MemorySecureStorage>(), {}, {}, {}, {}});
    QVERIFY(runTask(session.enterExperience()).succeeded());
    QVERIFY(session.isConnected());
    NodeStoreOptions options;
    const QString ini = m_dir.filePath(QStringLiteral("demo.ini"));
    options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    NodeStore nodes(session, std::move(options));
    InboxStore inbox(session);
    Navigator window;
    auto* page = new NotificationsPage(inbox, nodes, session);
    window.setRoot(page);
    buildAppTheme().apply(*qApp);  // as the client does
    window.resize(1280, 820);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    nodes.start();
    QVERIFY(runTask(inbox.refresh()).succeeded());
    // The simulated panel is expected to serve exactly eight notifications.
    QCOMPARE(inbox.items().size(), 8);
    QTest::qWait(1500);
    QVERIFY(window.grab().save(dir + QStringLiteral("/notifications-page.png")));
    page->open(inbox.items().first());
    QTest::qWait(500);
    QVERIFY(window.grab().save(dir + QStringLiteral("/notifications-sheet.png")));
    // Stops the node store before the locals it depends on are destroyed in reverse order.
    nodes.stop();
  }
};

// Expands to a main() that creates the application and runs each private slot, with init and
// cleanup around each test function.
QTEST_MAIN(NotificationsPageTest)
#include "test_notifications_page.moc"
