// The terminal tab over a node store fed by a loopback panel that also answers the readiness checks:
// groups and tiles, search, what a click does, refresh, read-only connections and the grid.

#include "../nodes/realtime_test_support.h"
#include "../terminal/hints_test_support.h"

#include "nodes/node_store.h"
#include "theme/transient_bar.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"
#include "ui/terminal_tab.h"
#include "ui/widgets/search_field.h"

#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/shown_tool_tip.h"
#include "support/tab_chain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

struct Node {
  QString sid;
  QString name;
  bool online = true;
};

QByteArray frameOf(const QList<Node>& nodes) {
  QList<std::pair<QString, boost::json::object>> objects;
  for (const Node& n : nodes)
    objects.append({n.sid, boost::json::object{{"name", n.name.toStdString()}, {"status", n.online ? 1 : 0}}});
  return statsFrame(objects);
}

QByteArray hintBody(bool configured) {
  return QByteArray(R"({"success":true,"data":{"hasCredential":)") + (configured ? "true" : "false") + "}}";
}

// In the store's order: online first, then by name.
const QList<Node> kFleet{{"a", "alpha"}, {"b", "beta"}, {"g", "gamma"}, {"d", "delta", false}, {"e", "epsilon"}};

// The tab in a window, over a store that a loopback panel feeds; readiness answers by sid.
struct Rig {
  explicit Rig(bool readonly = false) {
    QVERIFY(panel.listen());
    panel.acceptWebSockets(QStringLiteral("/ws/stats"));
    panel.setHandler([this](const FakeRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.endsWith(QStringLiteral("/ssh-hints"))) return std::nullopt;
      const QString sid = request.path.section('/', -2, -2);
      if (held.contains(sid)) return FakeAnswer::hold();
      if (refused.contains(sid)) return FakeAnswer::raw(200, refused.value(sid));
      return FakeAnswer::raw(200, hintBody(configured.value(sid, true)));
    });
    session = std::make_unique<HintsSession>(panel.baseUrl());
    session->readonly = readonly;
    const QString prefs = dir.filePath(QStringLiteral("prefs.ini"));
    store = std::make_unique<NodeStore>(
        *session,
        NodeStoreOptions{&clock, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    window.resize(1200, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(&window);
    tab = new TerminalTab(*store, *session);
    navigator->setRoot(tab);
    layout->addWidget(navigator);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    store->start();
    QTRY_COMPARE(panel.webSockets().size(), 1);
  }
  ~Rig() { store->dispose(); }

  void feed(const QList<Node>& nodes) {
    clock.advance(1s);
    panel.webSockets().last()->sendTextMessage(QString::fromUtf8(frameOf(nodes)));
    QTRY_COMPARE(store->lastUpdated(), std::optional<QDateTime>(clock.now()));
  }
  // b not configured, g still being checked, e refused, d offline.
  void feedMixedFleet() {
    configured["b"] = false;
    held.insert("g");
    refused["e"] = R"({"success":false,"message":"节点维护中"})";
    feed(kFleet);
    // A refused check stays among 检测中 too; its message tells that its answer is in.
    QTRY_COMPARE(static_cast<QLabel*>(part("e", "subtitle"))->text(), QStringLiteral("节点维护中"));
  }
  int asked(const QString& sid) const { return panel.count("GET", hintsPath(sid)); }
  int askedInAll() const {
    int n = 0;
    for (const FakeRequest& request : panel.requests()) n += request.path.endsWith(QStringLiteral("/ssh-hints"));
    return n;
  }
  QStringList shown() const { return sectionsText(tab->sections()); }
  QAbstractButton* tile(const QString& sid) const {
    return tab->findChild<QAbstractButton*>(QStringLiteral("tile:") + sid);
  }
  QWidget* part(const QString& sid, const char* name) const {
    return tile(sid)->findChild<QWidget*>(QLatin1String(name));
  }

  FakePanel panel;
  ManualClock clock;
  QTemporaryDir dir;
  QSet<QString> held;
  QHash<QString, bool> configured;
  QHash<QString, QByteArray> refused;
  std::unique_ptr<HintsSession> session;
  std::unique_ptr<NodeStore> store;
  QWidget window;
  Navigator* navigator = nullptr;
  TerminalTab* tab = nullptr;
};

}  // namespace

class TerminalTabTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void nodesGoIntoTheirGroupsWithTheirTiles() {
    Rig rig;
    rig.feedMixedFleet();
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a", "检测中:e,g", "未配置 SSH:b", "离线:d"}));
    QCOMPARE(rig.asked("d"), 0);  // offline nodes are not checked

    QVERIFY(rig.part("g", "spinner")->isVisible());
    QVERIFY(!rig.part("g", "dot")->isVisible());
    QCOMPARE(static_cast<QLabel*>(rig.part("e", "subtitle"))->text(), QStringLiteral("节点维护中"));
    QVERIFY(rig.part("e", "subtitle")->isVisible());
    QVERIFY(rig.part("a", "chevron")->isVisible());
    QVERIFY(!rig.part("b", "chevron")->isVisible());
    QVERIFY(!rig.tile("d")->isEnabled());
    QVERIFY(rig.tile("a")->isEnabled());

    // Later updates keep the answers and ask nothing again; a node that goes offline moves to 离线.
    QPointer<QAbstractButton> alpha = rig.tile("a");
    rig.feed({{"a", "alpha", false}, {"b", "beta"}, {"g", "gamma"}, {"d", "delta", false}, {"e", "epsilon"}});
    QCOMPARE(rig.shown(), (QStringList{"检测中:e,g", "未配置 SSH:b", "离线:a,d"}));
    QCOMPARE(rig.tile("a"), alpha.data());  // the same tile, updated in place
    rig.feed(kFleet + QList<Node>{{"z", "zeta"}});
    QCOMPARE(rig.shown(), (QStringList{"可连接:a", "检测中:e,g,z", "未配置 SSH:b", "离线:d"}));
    // The checks follow a round later; the new node is the only one asked.
    QTRY_COMPARE(rig.asked("z"), 1);
    QTest::qWait(30);
    QCOMPARE(rig.askedInAll(), 5);
  }

  // A node's name is panel text: its tile and the tile's tooltip show it as it stands.
  void namesShowAsTheyStand() {
    Rig rig;
    const QString name = QStringLiteral("<b>HK</b> &amp; <img src=x>");
    rig.feed({{"a", name}});
    QTRY_VERIFY(rig.tile("a"));
    QCOMPARE(static_cast<QLabel*>(rig.part("a", "name"))->text(), name);
    QCOMPARE(static_cast<QLabel*>(rig.part("a", "name"))->textFormat(), Qt::PlainText);
    QCOMPARE(shownToolTip(rig.tile("a")->toolTip()), name);
  }

  // The search field is the servers page's own (SearchField: the same icon, size and place), and Tab
  // goes through the tab in reading order, every stop showing the focus.
  void keyboardFollowsReadingOrder() {
    Rig rig;
    rig.feed(kFleet);
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a,b,e,g", "离线:d"}));
    auto* search = rig.tab->findChild<QLineEdit*>(QStringLiteral("search"));
    QVERIFY(dynamic_cast<SearchField*>(search));
    QVERIFY(search->actions().isEmpty());  // no icon of its own beside the field's
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    const QList<QWidget*> chain = tabChain(rig.tab, rig.tab->findChild<QWidget*>(QStringLiteral("refresh")));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QVERIFY2(chain.size() == 2 + 4, qPrintable(names.join(", ")));  // refresh, search, the ready tiles
    const QStringList problems = keyboardProblems(chain, rig.tab);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  void searchNarrowsByName() {
    Rig rig;
    rig.feed(kFleet);
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a,b,e,g", "离线:d"}));  // every answer is in
    auto* search = rig.tab->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* empty = rig.tab->findChild<QLabel*>(QStringLiteral("empty"));
    QVERIFY(!empty->isVisible());
    search->setText(QStringLiteral(" ALP"));
    QCOMPARE(rig.shown(), QStringList{"可连接:a"});
    QVERIFY(!rig.tile("b") || !rig.tile("b")->isVisible());  // no tile shows it
    search->setText(QStringLiteral("ta"));
    QCOMPARE(rig.shown(), (QStringList{"可连接:b", "离线:d"}));
    search->setText(QStringLiteral("zzz"));
    QVERIFY(rig.shown().isEmpty());
    QVERIFY(empty->isVisible());
    search->clear();
    QCOMPARE(rig.shown().size(), 2);
  }

  void clicksOpenExplainOrRetry() {
    Rig rig;
    rig.feedMixedFleet();
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a", "检测中:e,g", "未配置 SSH:b", "离线:d"}));

    // Not configured: says what is missing, opens nothing.
    QTest::mouseClick(rig.tile("b"), Qt::LeftButton);
    auto* bar = rig.window.findChild<TransientBar*>();
    QVERIFY(bar);
    QCOMPARE(bar->text(), QStringLiteral("这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。"));
    QCOMPARE(rig.navigator->depth(), 0);

    // Offline and still checking: nothing.
    QTest::mouseClick(rig.tile("d"), Qt::LeftButton);
    QTest::mouseClick(rig.tile("g"), Qt::LeftButton);
    QCOMPARE(rig.navigator->depth(), 0);

    // A failed check is asked again; the click on "g" asked nothing in the meantime.
    rig.refused.remove("e");
    QTest::mouseClick(rig.tile("e"), Qt::LeftButton);
    QTRY_COMPARE(rig.asked("e"), 2);
    QCOMPARE(rig.asked("g"), 1);
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a,e", "检测中:g", "未配置 SSH:b", "离线:d"}));

    // Ready: the node's terminal page, also by keyboard.
    rig.tile("a")->setFocus();
    QTest::keyClick(rig.tile("a"), Qt::Key_Return);
    QCOMPARE(rig.navigator->depth(), 1);
    auto* page = qobject_cast<TerminalPage*>(rig.navigator->top());
    QVERIFY(page);
    QCOMPARE(page->sid(), QStringLiteral("a"));
  }

  void refreshChecksEveryOnlineNodeAgain() {
    Rig rig;
    rig.held.insert("g");
    rig.feed(kFleet);
    QTRY_COMPARE(rig.askedInAll(), 4);
    QTRY_COMPARE(rig.shown().first(), QStringLiteral("可连接:a,b,e"));

    bool done = false;
    QCoro::Task<> refreshing = markWhenDone(rig.tab->refresh(), done);
    // Back to the spinner; the running check of g is not sent twice.
    QCOMPARE(rig.shown(), (QStringList{"检测中:a,b,e,g", "离线:d"}));
    QTRY_COMPARE(rig.askedInAll(), 7);
    QTRY_COMPARE(rig.shown(), (QStringList{"可连接:a,b,e", "检测中:g", "离线:d"}));
    QTest::qWait(30);
    QVERIFY(!done);  // g is still running
    for (FakeExchange* exchange : rig.panel.heldExchanges()) {
      if (!exchange || !exchange->isOpen()) continue;
      const QByteArray body = hintBody(true);
      exchange->writeHead(200,
                          {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
      exchange->write(body);
      exchange->finish();
    }
    QTRY_VERIFY(done);
    QCOMPARE(rig.shown().first(), QStringLiteral("可连接:a,b,e,g"));

    // F5 does the same.
    rig.tab->setFocus();
    QTest::keyClick(&rig.window, Qt::Key_F5);
    QTRY_COMPARE(rig.askedInAll(), 11);
  }

  // Under another page the tab builds nothing while the checks go on; shown again it shows every answer.
  void aHiddenTabCatchesUpWhenShown() {
    Rig rig;
    rig.navigator->push(new QWidget);
    QTRY_VERIFY(!rig.tab->isVisible());
    rig.feed(kFleet);
    QTRY_COMPARE(rig.askedInAll(), 4);
    // Every answer is in, and the round that would take them passes.
    for (const char* sid : {"a", "b", "e", "g"}) QTRY_COMPARE(rig.tab->cache()->hint(sid), SshHint::answered(true));
    QTest::qWait(30);
    QVERIFY(rig.shown().isEmpty());
    QVERIFY(!rig.tile("a"));
    rig.navigator->pop();
    QTRY_VERIFY(rig.tab->isVisible());
    QCOMPARE(rig.shown(), (QStringList{"可连接:a,b,e,g", "离线:d"}));
    QVERIFY(rig.tile("a")->isVisible());
  }

  void aReadonlyConnectionSeesOnlyTheNotice() {
    Rig rig(true);
    rig.feed(kFleet);
    auto* notice = rig.tab->findChild<QLabel*>(QStringLiteral("readonlyNotice"));
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("当前是只读授权，不能使用终端。管理请在网页面板操作。"));
    QVERIFY(!rig.tab->findChild<QWidget*>(QStringLiteral("list"))->isVisible());
    QTest::qWait(250);  // past the tab's 100-ms round of checks: nothing is asked
    QCOMPARE(rig.askedInAll(), 0);
    QCOMPARE(rig.tab->cache(), nullptr);

    // Full access again: the list and its checks.
    rig.session->setReadonly(false);
    QVERIFY(!notice->isVisible());
    QTRY_COMPARE(rig.askedInAll(), 4);
    rig.session->setReadonly(true);
    QVERIFY(notice->isVisible());
    QCOMPARE(rig.tab->cache(), nullptr);
  }

  void aNewConnectionAsksAgain() {
    Rig rig;
    rig.feed(kFleet);
    QTRY_COMPARE(rig.askedInAll(), 4);
    SshHintsCache* first = rig.tab->cache();
    rig.session->switchConnection();
    QVERIFY(rig.tab->cache() != first);
    QTRY_COMPARE(rig.askedInAll(), 8);
  }

  void columnsFollowTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("699") << 699 << 1;
    QTest::newRow("700") << 700 << 2;
    QTest::newRow("1043") << 1043 << 2;
    QTest::newRow("1044") << 1044 << 3;
    QTest::newRow("1100") << 1100 << 3;
    QTest::newRow("1500") << 1500 << 4;
    QTest::newRow("3000") << 3000 << 4;
  }
  void columnsFollowTheWidth() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(TerminalTab::columnsFor(width), columns);
  }

  void tilesSitSideBySideInWideWindows() {
    Rig rig;
    rig.feed(kFleet);
    QTRY_COMPARE(rig.shown().first(), QStringLiteral("可连接:a,b,e,g"));
    QCOMPARE(rig.tab->columns(), TerminalTab::columnsFor(rig.tab->findChild<QWidget*>("list")->width() - 40));
    QVERIFY(rig.tab->columns() >= 2);
    QTRY_COMPARE(rig.tile("a")->y(), rig.tile("b")->y());
    QVERIFY(rig.tile("b")->x() - (rig.tile("a")->x() + rig.tile("a")->width()) == TerminalTab::gridSpacing);

    rig.window.resize(600, 800);
    QTRY_COMPARE(rig.tab->columns(), 1);
    QTRY_VERIFY(rig.tile("b")->y() > rig.tile("a")->y());
    QCOMPARE(rig.tile("b")->x(), rig.tile("a")->x());
  }
};

QTEST_MAIN(TerminalTabTest)
#include "test_terminal_tab.moc"
