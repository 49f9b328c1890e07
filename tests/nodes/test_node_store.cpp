// The node store fed through its live source by a loopback panel, with a manual clock, and its sort
// preference in a temporary settings file.

#include "realtime_test_support.h"

#include "nodes/node_sorter.h"
#include "nodes/node_store.h"

#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/scripted_panel_session.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

// One node as a frame describes it; tests build these positionally, in field order sid, top,
// online, cpu, name, group, tags, hostname, so a row like {"b", 3, false} is an offline node with
// top 3 and the defaults for the rest.
struct Node {
  QString sid;
  qint64 top = 0;
  bool online = true;
  // Sent as given; the store's trend shows it as a percent, so 0.5 reads back as 50.0.
  double cpu = 0.1;  // fraction
  QString name = {};
  QString group = {};
  QStringList tags = {};
  QString hostname = {};
};

// Turns nodes into one statistics frame, keeping their order: each object always carries top,
// status as 1 or 0, stat.cpu.multi, stat.host.hostname and a tags array (empty when there are
// none), while name and group_name are left out when empty.
QByteArray frameOf(const QList<Node>& nodes) {
  QList<std::pair<QString, boost::json::object>> objects;
  for (const Node& n : nodes) {
    boost::json::object o{{"top", n.top}, {"status", n.online ? 1 : 0}};
    o["stat"] = {{"cpu", {{"multi", n.cpu}}}, {"host", {{"hostname", n.hostname.toStdString()}}}};
    if (!n.name.isEmpty()) o["name"] = n.name.toStdString();
    if (!n.group.isEmpty()) o["group_name"] = n.group.toStdString();
    boost::json::array tags;
    for (const QString& tag : n.tags) tags.emplace_back(tag.toStdString());
    o["tags"] = std::move(tags);
    objects.append({n.sid, std::move(o)});
  }
  return statsFrame(objects);
}

// The sids of a snapshot list in the list's own order, used to compare orders as plain strings.
QStringList sidsOf(const QList<NodeSnapshot>& list) {
  QStringList sids;
  for (const NodeSnapshot& snapshot : list) sids.append(snapshot.sid());
  return sids;
}

// Hands the store a factory rather than one QSettings, so each call opens a fresh object over the
// same INI file and the store can open it at whatever turn it needs.
std::function<std::unique_ptr<QSettings>()> settingsAt(const QString& path) {
  return [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
}

// A store whose source talks to a loopback panel; feed() sends one frame and waits until it is applied.
struct Rig {
  // The panel must listen before the session is built, since the session takes the panel's base
  // URL; the store gets the manual clock and a settings file inside the temporary directory.
  Rig() {
    QVERIFY(panel.listen());
    panel.acceptWebSockets(QStringLiteral("/ws/stats"));
    session = std::make_unique<ScriptedPanelSession>(panel.baseUrl());
    store = std::make_unique<NodeStore>(*session, NodeStoreOptions{&clock, settingsAt(dir.filePath("prefs.ini"))});
  }

  // With an initial status, the panel's status answer carries the "data" part of the same frame,
  // so the store can be loaded before any live message; without one, only the socket is waited
  // for.
  void open(const QList<Node>& initialStatus = {}) {
    if (!initialStatus.isEmpty()) {
      boost::json::object body{{"success", true},
                               {"data", boost::json::parse(frameOf(initialStatus).toStdString()).at("data")}};
      panel.setAnswer("GET", "/api/allnode_status", FakeAnswer::json(200, body));
    }
    store->start();
    QTRY_COMPARE(panel.webSockets().size(), 1);
    if (!initialStatus.isEmpty()) QTRY_VERIFY(store->loaded());
  }

  // The clock moves 1 s first, so each frame is applied at a new time: after open at t0, the first
  // feed waits for lastUpdated to be t0+1s, which an earlier frame can never match.
  void feed(const QList<Node>& nodes) {
    clock.advance(1s);
    panel.webSockets().last()->sendTextMessage(QString::fromUtf8(frameOf(nodes)));
    QTRY_COMPARE(store->lastUpdated(), std::optional<QDateTime>(clock.now()));
  }

  QStringList order() const { return sidsOf(store->nodes()); }

  // Members are destroyed in reverse order, so the store, which holds the session and the clock,
  // goes before them.
  FakePanel panel;
  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<ScriptedPanelSession> session;
  std::unique_ptr<NodeStore> store;
};

}  // namespace

class NodeStoreTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void liveLinkKeepsOrderAndOnlyTheOnlineFlagMovesNodes() {
    Rig rig;
    // The status answer arrives while the link is still connecting: sorted in full (higher top first).
    rig.open({{"a", 1}, {"b", 3}, {"c", 2}});
    QCOMPARE(rig.store->linkState(), LinkState::connecting);
    QCOMPARE(rig.order(), (QStringList{"b", "c", "a"}));

    // On the live link changed values keep the places.
    rig.feed({{"a", 9}, {"b", 3}, {"c", 2}});
    // A failed QTRY inside the helper returns only from the helper, so this check stops the test
    // there.
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(rig.store->linkState(), LinkState::live);
    QCOMPARE(rig.order(), (QStringList{"b", "c", "a"}));

    // Going offline moves behind every online node; new nodes join the end of their run.
    rig.feed({{"a", 9}, {"b", 3, false}, {"c", 2}});
    QCOMPARE(rig.order(), (QStringList{"c", "a", "b"}));
    // Traced: online run c, a stays and new d (top 99) joins its end; offline run b stays and new
    // e follows, giving c, a, d, b, e.
    rig.feed({{"e", 50, false}, {"d", 99}, {"a", 9}, {"b", 3, false}, {"c", 2}});
    QCOMPARE(rig.order(), (QStringList{"c", "a", "d", "b", "e"}));
    // Back online: after the online nodes, ahead of the offline ones.
    rig.feed({{"e", 50, false}, {"d", 99}, {"a", 9}, {"b", 3}, {"c", 2}});
    // b moves from the head of the offline run to the tail of the online run, which here is the
    // same position.
    QCOMPARE(rig.order(), (QStringList{"c", "a", "d", "b", "e"}));
    QCOMPARE(rig.store->onlineCount(), 4);

    // A node missing from an update loses its place and its trend; coming back it starts afresh.
    QCOMPARE(rig.store->trend("a")->size(NodeTrend::Series::cpu), 5);
    rig.feed({{"e", 50, false}, {"d", 99}, {"b", 3}, {"c", 2}});
    QCOMPARE(rig.order(), (QStringList{"c", "d", "b", "e"}));
    QCOMPARE(rig.store->trend("a"), nullptr);
    QCOMPARE(rig.store->node("a"), std::nullopt);
    QCOMPARE(rig.store->onlineCount(), 3);
    rig.feed({{"e", 50, false}, {"d", 99}, {"b", 3}, {"c", 2}, {"a", 9, true, 0.5}});
    // The trend starts over with one sample, the 0.5 fraction shown as 50.0.
    QCOMPARE(rig.store->trend("a")->cpu(), QList<double>{50.0});
    // c has seven samples: the status and six frames, with no gap.
    QCOMPARE(rig.store->trend("c")->size(NodeTrend::Series::cpu), 7);
    // One node swapped for another keeps the count, not the gone node's trend.
    rig.feed({{"e", 50, false}, {"d", 99}, {"b", 3}, {"c", 2}, {"x", 9}});
    QCOMPARE(rig.store->trend("a"), nullptr);
    QCOMPARE(rig.store->trend("x")->size(NodeTrend::Series::cpu), 1);
    QCOMPARE(rig.order(), (QStringList{"c", "d", "b", "x", "e"}));
    rig.feed({{"e", 50, false}, {"d", 99}, {"b", 3}, {"c", 2}, {"a", 9, true, 0.5}});

    // Asked for, the order is the sort's again.
    rig.store->refreshOrder();
    // The full sort puts online nodes by top descending (d 99, a 9, b 3, c 2), then the offline e.
    QCOMPARE(rig.order(), (QStringList{"d", "a", "b", "c", "e"}));
  }

  // The default sort breaks ties of top by sid as NodeSorter does, in both directions: sids that share
  // their first code units, end early, hold a code unit 0, or lie outside ASCII and the BMP.
  void defaultSortBreaksTiesAsTheSorter() {
    Rig rig;
    const QStringList sids{QStringLiteral("node-10"),
                           QStringLiteral("node-2"),
                           QStringLiteral("node-1"),
                           QStringLiteral("node"),
                           QStringLiteral("nod"),
                           QStringLiteral("ab"),
                           QString::fromUtf16(u"ab\u0000", 3),
                           QString::fromUtf16(u"ab\u0000c", 4),
                           QStringLiteral("abc"),
                           QStringLiteral("节点二"),
                           QStringLiteral("节点"),
                           QStringLiteral("é"),
                           QString::fromUtf16(u"\U0001F600a", 3),
                           QString::fromUtf16(u"\uFFFF", 1),
                           QStringLiteral("Z"),
                           QStringLiteral("a")};
    QList<Node> nodes;
    // Tops i % 3 make many ties and every fifth node is offline, so the tie-break by sid decides
    // most places.
    for (qsizetype i = 0; i < sids.size(); ++i) nodes.append({sids[i], i % 3, i % 5 != 4});
    rig.open(nodes);
    QCOMPARE(rig.store->nodes().size(), sids.size());
    for (int flip = 0; flip < 2; ++flip) {
      // Selecting the current type again flips the direction, so the second pass checks ascending
      // order against the sorter.
      if (flip) rig.store->selectSort(NodeSortType::byDefault);
      QCOMPARE(rig.store->sort().ascending, flip == 1);
      QCOMPARE(rig.order(), NodeSorter::orderedSids(rig.store->nodes(), rig.store->sort()));
    }
  }

  void realtimeSortResortsEveryUpdateUntilSwitchedOff() {
    Rig rig;
    rig.open();
    rig.feed({{"a", 1}, {"b", 2}});
    QCOMPARE(rig.order(), (QStringList{"b", "a"}));
    // With realtime sort off, a higher top for a does not move it ahead of b.
    rig.feed({{"a", 5}, {"b", 2}});
    QCOMPARE(rig.order(), (QStringList{"b", "a"}));

    QSignalSpy changed(rig.store.get(), &NodeStore::changed);
    rig.store->setRealtimeSort(true);
    // Turning realtime sort on emits exactly one change and resorts at once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(rig.order(), (QStringList{"a", "b"}));  // at once
    rig.feed({{"a", 5}, {"b", 7}});
    QCOMPARE(rig.order(), (QStringList{"b", "a"}));

    rig.store->setRealtimeSort(false);
    // Switching it off keeps the order it last produced.
    QCOMPARE(rig.order(), (QStringList{"b", "a"}));
    rig.feed({{"a", 9}, {"b", 7}});
    QCOMPARE(rig.order(), (QStringList{"b", "a"}));
  }

  void searchAndGroupFilters() {
    Rig rig;
    rig.open();
    rig.feed({{"n1", 1, true, 0.1, "HK-Edge", "亚洲"},
              {"n2", 2, true, 0.1, "东京", "亚洲", {"Premium-hk"}},
              {"n3", 3, false, 0.1, "Frankfurt", "欧洲HK"},
              {"n4", 4, true, 0.1, "Paris", "欧洲", {}, "hk-paris.example"},
              {"n5", 0, true, 0.95, "未分组"}});

    // Traced in store order n4, n2, n1, n5, n3: 欧洲 from n4, 亚洲 from n2, 欧洲HK from n3; n5 has no
    // group and adds none.
    QCOMPARE(rig.store->groups(), (QStringList{"欧洲", "亚洲", "欧洲HK"}));  // by each group's first node
    // Only n5 has the high cpu value, 0.95 against 0.1.
    QCOMPARE(sidsOf(rig.store->alertNodes()), QStringList{"n5"});

    // Trimmed, case ignored, over name, tags and group; never the host name.
    rig.store->setSearch(QStringLiteral("  hK "));
    // The search text is kept as typed; trimming applies only to matching.
    QCOMPARE(rig.store->search(), QStringLiteral("  hK "));
    // Matches n2 by tag, n1 by name and n3 by group; n4 matches only by host name and stays out.
    QCOMPARE(sidsOf(rig.store->visibleNodes()), (QStringList{"n2", "n1", "n3"}));

    rig.store->selectGroup(QStringLiteral("亚洲"));
    QCOMPARE(sidsOf(rig.store->visibleNodes()), (QStringList{"n2", "n1"}));
    rig.store->setSearch(QString());
    // Clearing the search keeps the group filter.
    QCOMPARE(sidsOf(rig.store->visibleNodes()), (QStringList{"n2", "n1"}));
    QCOMPARE(rig.store->onlineCount(), 4);             // the filter does not apply
    rig.store->selectGroup(QStringLiteral("欧洲hk"));  // exact, case-sensitive
    QVERIFY(rig.store->visibleNodes().isEmpty());

    // A group that no update holds any more goes back to all groups.
    rig.store->selectGroup(QStringLiteral("欧洲"));
    // The selected group survives while any node still holds it.
    rig.feed({{"n1", 1, true, 0.1, "HK-Edge", "亚洲"}, {"n4", 4, true, 0.1, "Paris", "欧洲"}});
    QCOMPARE(rig.store->selectedGroup(), std::optional<QString>(QStringLiteral("欧洲")));
    rig.feed({{"n1", 1, true, 0.1, "HK-Edge", "亚洲"}});
    QCOMPARE(rig.store->selectedGroup(), std::nullopt);
    QCOMPARE(rig.store->groups(), QStringList{"亚洲"});

    // A reader's list is its own.
    QList<NodeSnapshot> mine = rig.store->nodes();
    mine.clear();
    QCOMPARE(rig.store->nodes().size(), 1);
  }

  void selectSortFlipsAndPersists() {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    // This store is never started, so no link is opened; only preferences are exercised.
    ScriptedPanelSession session(QUrl("http://127.0.0.1:9"));
    {
      NodeStore store(session, {nullptr, settingsAt(path)});
      // Lets the store's deferred load of the stored preference run first, so it cannot overwrite
      // the selections below.
      QTest::qWait(0);
      struct Step {
        NodeSortType type;
        bool ascending;
      };
      // Each step is the result of one selection: a new type starts in its own direction (name
      // ascending, cpu descending), and choosing the same type again flips it.
      const Step steps[] = {{NodeSortType::byDefault, true},    {NodeSortType::name, true}, {NodeSortType::name, false},
                            {NodeSortType::expiration, true},   {NodeSortType::cpu, false}, {NodeSortType::cpu, true},
                            {NodeSortType::totalTraffic, false}};
      for (const Step& step : steps) {
        store.selectSort(step.type);
        QCOMPARE(store.sort(), (NodeSortConfig{step.type, step.ascending}));
      }
      store.setRealtimeSort(true);
    }
    QSettings written(path, QSettings::IniFormat);
    QCOMPARE(written.value("quorvik.sort.type").toString(), QStringLiteral("totalTraffic"));

    NodeStore again(session, {nullptr, settingsAt(path)});
    QSignalSpy changed(&again, &NodeStore::changed);
    // Until the event loop turns, the sort is the default, not the stored one.
    QCOMPARE(again.sort(), NodeSortConfig{});  // loaded at a later turn
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(again.sort(), (NodeSortConfig{NodeSortType::totalTraffic, false}));
    QVERIFY(again.realtimeSort());
  }

  void storedPreferenceRules_data() {
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QVariant>("ascending");
    QTest::addColumn<QVariant>("realtime");
    QTest::addColumn<int>("expectedType");
    QTest::addColumn<bool>("expectedAscending");
    QTest::addColumn<bool>("expectedRealtime");

    // A null QVariant marks a key that is left unwritten.
    const QVariant none;
    const int byDefault = int(NodeSortType::byDefault);
    // An unknown type falls back to byDefault descending, yet the stored realtime flag is still
    // applied.
    QTest::newRow("unknown type, realtime applies")
        << QVariant("bogus") << QVariant(true) << QVariant(true) << byDefault << false << true;
    QTest::newRow("name without direction starts ascending")
        << QVariant("name") << none << none << int(NodeSortType::name) << true << false;
    QTest::newRow("memory without direction starts descending")
        << QVariant("memory") << none << QVariant(false) << int(NodeSortType::memory) << false << false;
    QTest::newRow("stored direction wins")
        << QVariant("expiration") << QVariant(false) << none << int(NodeSortType::expiration) << false << false;
    QTest::newRow("case matters") << QVariant("CPU") << QVariant(true) << none << byDefault << false << false;
    QTest::newRow("nothing stored") << none << none << none << byDefault << false << false;
  }

  void storedPreferenceRules() {
    QFETCH(QVariant, type);
    QFETCH(QVariant, ascending);
    QFETCH(QVariant, realtime);
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
      QSettings settings(path, QSettings::IniFormat);
      if (type.isValid()) settings.setValue("quorvik.sort.type", type);
      if (ascending.isValid()) settings.setValue("quorvik.sort.asc", ascending);
      if (realtime.isValid()) settings.setValue("quorvik.sort.realtime", realtime);
    }
    ScriptedPanelSession session(QUrl("http://127.0.0.1:9"));
    NodeStore store(session, {nullptr, settingsAt(path)});
    QSignalSpy changed(&store, &NodeStore::changed);
    // Loading emits exactly one change, even when nothing was stored.
    QTRY_COMPARE(changed.size(), 1);
    QTEST(int(store.sort().type), "expectedType");
    QTEST(store.sort().ascending, "expectedAscending");
    QTEST(store.realtimeSort(), "expectedRealtime");
  }

  void linkStateAndErrorsMirrorTheSource() {
    Rig rig;
    QSignalSpy changed(rig.store.get(), &NodeStore::changed);
    rig.open();
    QCOMPARE(rig.store->linkState(), LinkState::connecting);
    // One node with every default field.
    rig.feed({{"a"}});
    QCOMPARE(rig.store->linkState(), LinkState::live);
    QCOMPARE(rig.store->lastError(), std::nullopt);

    // The panel closing the socket sends the source into reconnecting, with the disconnect message
    // as the error.
    rig.panel.webSockets().last()->close();
    QTRY_COMPARE(rig.store->linkState(), LinkState::reconnecting);
    QCOMPARE(rig.store->lastError(), std::optional<QString>(QStringLiteral("实时连接已断开，正在自动重连")));

    // Stopping keeps what the store holds.
    rig.store->stop();
    QCOMPARE(rig.store->linkState(), LinkState::stopped);
    QCOMPARE(rig.order(), QStringList{"a"});
    QVERIFY(rig.store->loaded());

    // Disposed, the store tells its listeners nothing more.
    rig.store->start();
    rig.store->dispose();
    QCOMPARE(rig.store->linkState(), LinkState::stopped);
    const int before = int(changed.size());
    rig.store->setSearch(QStringLiteral("a"));
    // Gives any queued change signal time to arrive before checking that none did.
    QTest::qWait(50);
    QCOMPARE(changed.size(), before);
  }
};

// Runs the tests with a QCoreApplication, so sockets and timers get an event loop without a GUI.
QTEST_GUILESS_MAIN(NodeStoreTest)
#include "test_node_store.moc"
