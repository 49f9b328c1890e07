// The servers page over a real node store fed through a loopback panel: summary states, access
// gating, the empty notes, the alert banner, expand-all, the sort menu, the search field's focus and
// the cards that persist across updates.
#include "home_fixture.h"

#include "core/format.h"
#include "core/panel_endpoint.h"
#include "support/tab_chain.h"
#include "theme/text_field.h"
#include "ui/billing/billing_page.h"
#include "ui/detail/node_detail_page.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"
#include "ui/widgets/overlay_surface.h"
#include "ui/widgets/popup_menu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace home_test;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

NodeSnapshot alertNode(const char* sid, double cpu, double memory, std::optional<double> ratio = std::nullopt) {
  NodeSnapshot::Fields f;
  f.sid = QString::fromLatin1(sid);
  f.name = QStringLiteral("节点-") + f.sid;
  f.online = true;
  f.cpuPercent = cpu;
  f.memoryPercent = memory;
  if (ratio) {
    f.trafficUsed = *ratio * 1000;
    f.trafficLimit = 1000;
  }
  return NodeSnapshot(f);
}

const Fleet& sampleFleet() {
  static const Fleet fleet{
      {"a", {.name = "Alpha", .cpu = 20, .group = "亚洲", .tags = {QStringLiteral("web")}}},
      {"b", {.name = "Bravo", .cpu = 95, .memory = 40, .group = "欧洲"}},
      {"c", {.name = "Charlie", .cpu = 30, .group = "亚洲"}},
      {"d", {.name = "Delta", .cpu = 10, .online = false}},
      {"e", {.name = "Echo", .cpu = 15, .group = "欧洲", .tags = {QStringLiteral("db")}}},
  };
  return fleet;
}

QStringList cardNames(const NodeGrid* grid) {
  QStringList names;
  for (const QString& sid : grid->order()) names.append(grid->card(sid)->snapshot().name());
  return names;
}

}  // namespace

class HomePageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void columns_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("narrow") << 300 << 1;
    QTest::newRow("699") << 699 << 1;
    QTest::newRow("700") << 700 << 2;
    QTest::newRow("1043") << 1043 << 2;
    QTest::newRow("1044") << 1044 << 3;
    QTest::newRow("1395") << 1395 << 3;
    QTest::newRow("1396") << 1396 << 4;
    QTest::newRow("very wide") << 4000 << 4;
  }
  void columns() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(nodeGridColumns(width), columns);
  }

  // The grid follows the page: 1280 wide gives three columns 12 px apart, 600 one column.
  void gridFollowsWidth() {
    Fixture f;
    f.serveStatus(sampleFleet());
    QVERIFY(f.start());
    QTRY_VERIFY(f.store->loaded());
    QTRY_COMPARE(f.page->grid()->order().size(), 5);
    NodeGrid* grid = f.page->grid();
    QCOMPARE(grid->columns(), 3);
    const QRect first = grid->card(grid->order()[0])->geometry();
    const QRect second = grid->card(grid->order()[1])->geometry();
    QCOMPARE(second.left() - first.right() - 1, 12);
    QCOMPARE(first.top(), second.top());
    const QRect fourth = grid->card(grid->order()[3])->geometry();
    QCOMPARE(fourth.left(), first.left());
    QCOMPARE(fourth.top() - first.bottom() - 1, 12);

    f.navigator->resize(600, 820);
    QTRY_COMPARE(grid->columns(), 1);
    const QRect a = grid->card(grid->order()[0])->geometry();
    const QRect b = grid->card(grid->order()[1])->geometry();
    QCOMPARE(b.top() - a.bottom() - 1, 10);
    QCOMPARE(a.left(), b.left());
    QCOMPARE(grid->width(), f.page->width() - 40 -
                                (f.page->findChild<QScrollArea*>()->verticalScrollBar()->isVisible()
                                     ? f.page->findChild<QScrollArea*>()->verticalScrollBar()->width()
                                     : 0));
  }

  // Before the first update: ring and "正在连接…" (or the source's error), skeleton, no group row.
  void summaryBeforeLoad() {
    Fixture f;
    f.panel.refuseWebSockets(QStringLiteral("/ws/stats"), FakeAnswer::json(500, boost::json::object{}));
    f.navigator->show();
    QCOMPARE(f.page->summaryText(), QStringLiteral("正在连接…"));
    QVERIFY(f.get<QWidget>("skeleton")->isVisible());
    QTRY_VERIFY(f.get<QWidget>("skeleton")->property("pulsing").toBool());
    QVERIFY(!f.get<QWidget>("groupRow")->isVisible());
    QVERIFY(!f.get<QWidget>("nodeGrid")->isVisible());

    f.panel.setAnswer("GET", QStringLiteral("/api/allnode_status"), FakeAnswer::json(500, boost::json::object{}));
    f.store->start();
    QTRY_VERIFY(f.store->lastError().has_value());
    QCOMPARE(f.page->summaryText(), *f.store->lastError());
    QVERIFY(!f.page->summaryText().isEmpty());
    QVERIFY(f.get<QWidget>("skeleton")->isVisible());
  }

  // After loading: counts; while the link is not live " · 同步中 · HH:MM 更新" follows, and goes again.
  void summaryAfterLoad() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    QCOMPARE(f.page->summaryText(), QStringLiteral("5 台节点 · 4 在线 · 1 告警"));
    QVERIFY(!f.get<QWidget>("skeleton")->isVisible());
    QVERIFY(f.get<QWidget>("groupRow")->isVisible());

    Fleet calm = sampleFleet();
    calm[1].second.cpu = 20;
    QVERIFY(f.send(calm));
    QCOMPARE(f.page->summaryText(), QStringLiteral("5 台节点 · 4 在线"));

    f.socket->close();
    QTRY_VERIFY(f.store->linkState() != LinkState::live);
    const QString updated = Format::time(*f.store->lastUpdated());
    QCOMPARE(f.page->summaryText(), QStringLiteral("5 台节点 · 4 在线 · 同步中 · %1 更新").arg(updated));
    QVERIFY(f.waitForSocket(1));
    QVERIFY(f.send(calm));
    QCOMPARE(f.store->linkState(), LinkState::live);
    QCOMPARE(f.page->summaryText(), QStringLiteral("5 台节点 · 4 在线"));
  }

  void accessGating_data() {
    QTest::addColumn<int>("kind");  // 0 account, 1 read-only device, 2 device without scope, 3 full device, 4 none
    QTest::addColumn<bool>("billing");
    QTest::addColumn<bool>("hint");
    QTest::newRow("account") << 0 << true << false;
    QTest::newRow("read-only device") << 1 << false << true;
    QTest::newRow("device without scope") << 2 << false << false;
    QTest::newRow("full device") << 3 << true << false;
    QTest::newRow("no connection") << 4 << false << false;
  }
  void accessGating() {
    QFETCH(int, kind);
    QFETCH(bool, billing);
    QFETCH(bool, hint);
    Fixture f;
    f.navigator->show();
    const QUrl base = f.panel.baseUrl();
    const std::optional<PanelConnectionInfo> access[] = {account(base), device(base, "readonly"), device(base, nullptr),
                                                         device(base, "full"), std::nullopt};
    f.session->setAccess(access[kind]);
    QCOMPARE(f.get<QWidget>("billing")->isVisible(), billing);
    QCOMPARE(f.get<QWidget>("readonlyHint")->isVisible(), hint);
    if (hint) {
      QCOMPARE(f.get<QLabel>("readonlyHint")->text(),
               QStringLiteral("当前为只读授权：只能查看监控，管理请在网页面板操作。"));
    }
  }

  // Billing opens the billing page; a card opens that node's detail page, and Esc goes back.
  void pagesOpened() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    QTest::mouseClick(f.get<QAbstractButton>("billing"), Qt::LeftButton);
    QCOMPARE(f.navigator->depth(), 1);
    auto* billing = qobject_cast<BillingPage*>(f.navigator->top());
    QVERIFY(billing);
    QCOMPARE(billing->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("账单"));
    f.navigator->pop();
    QTRY_COMPARE(f.navigator->depth(), 0);

    NodeCard* card = f.page->grid()->card(QStringLiteral("c"));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 20));
    QCOMPARE(f.navigator->depth(), 1);
    auto* detail = qobject_cast<NodeDetailPage*>(f.navigator->top());
    QVERIFY(detail);
    QCOMPARE(detail->sid(), QStringLiteral("c"));
    QCOMPARE(detail->titleText(), QStringLiteral("Charlie"));
    QTest::keyClick(detail, Qt::Key_Escape);
    QTRY_COMPARE(f.navigator->depth(), 0);
  }

  void emptyTexts() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send({}));
    auto* empty = f.get<QLabel>("emptyText");
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("暂无节点"));

    QVERIFY(f.send(sampleFleet()));
    QVERIFY(!empty->isVisible());
    QTest::keyClicks(f.get<TextField>("search"), QStringLiteral("zzz"));
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("没有匹配的节点"));
    QVERIFY(!f.page->grid()->isVisible());

    // Blanks alone are no search: every node shows again.
    f.get<TextField>("search")->setText(QStringLiteral("   "));
    QVERIFY(!empty->isVisible());
    QCOMPARE(f.page->grid()->order().size(), 5);
  }

  // Typing stays in the field while the store notifies, frames included.
  void searchKeepsFocusAndCursor() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    f.navigator->activateWindow();
    auto* search = f.get<TextField>("search");
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("arl"));
    QCOMPARE(f.store->search(), QStringLiteral("arl"));
    QCOMPARE(cardNames(f.page->grid()), QStringList{QStringLiteral("Charlie")});
    search->setCursorPosition(1);
    QVERIFY(f.send(sampleFleet()));
    QVERIFY(search->hasFocus());
    QCOMPARE(search->cursorPosition(), 1);
    QCOMPARE(search->text(), QStringLiteral("arl"));
    QTest::keyClicks(search, QStringLiteral("x"));
    QCOMPARE(search->text(), QStringLiteral("axrl"));
    QCOMPARE(search->cursorPosition(), 2);

    // The clear action shows while there is a search, and empties it.
    auto* clear = search->findChild<QAction*>(QStringLiteral("clearSearch"));
    QVERIFY(clear && clear->isVisible());
    clear->trigger();
    QCOMPARE(f.store->search(), QString());
    QVERIFY(!clear->isVisible());
  }

  // One card per node, kept across updates; values repaint in place without a new layout.
  void cardsPersist() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    NodeGrid* grid = f.page->grid();
    NodeCard* alpha = grid->card(QStringLiteral("a"));
    QVERIFY(alpha);
    QTest::qWait(50);  // the scroll bar that the first cards bring settles the width
    const int layouts = grid->layoutCount();
    Fleet next = sampleFleet();
    next[0].second.cpu = 55;
    QVERIFY(f.send(next));
    QCOMPARE(grid->card(QStringLiteral("a")), alpha);
    QCOMPARE(alpha->snapshot().cpuPercent(), 55.0);
    QCOMPARE(grid->layoutCount(), layouts);
    QCOMPARE(grid->cardCount(), 5);

    // A node that leaves takes its card with it; the others stay.
    next.pop_back();
    QVERIFY(f.send(next));
    QCOMPARE(grid->cardCount(), 4);
    QVERIFY(!grid->card(QStringLiteral("e")));
    QCOMPARE(grid->card(QStringLiteral("a")), alpha);
  }

  // Expand-all when every shown card is open closes all of them, hidden ones included.
  void expandAll() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    auto* button = f.get<QAbstractButton>("expandAll");
    QCOMPARE(button->toolTip(), QStringLiteral("展开全部节点"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(f.page->expanded().size(), 5);
    QCOMPARE(button->toolTip(), QStringLiteral("收起全部节点"));
    QVERIFY(f.page->grid()->card(QStringLiteral("a"))->isExpanded());

    QTest::keyClicks(f.get<TextField>("search"), QStringLiteral("alp"));
    QCOMPARE(f.page->grid()->order().size(), 1);
    QCOMPARE(button->toolTip(), QStringLiteral("收起全部节点"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(f.page->expanded().isEmpty());
    f.get<TextField>("search")->clear();
    for (const QString& sid : f.page->grid()->order()) QVERIFY(!f.page->grid()->card(sid)->isExpanded());

    // With only some open, the button opens the shown ones.
    NodeCard* card = f.page->grid()->card(QStringLiteral("b"));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->toggleRect().center());
    QCOMPARE(f.page->expanded(), QSet<QString>{QStringLiteral("b")});
    QVERIFY(card->isExpanded());
    QCOMPARE(button->toolTip(), QStringLiteral("展开全部节点"));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->toggleRect().center());
    QVERIFY(f.page->expanded().isEmpty());
  }

  // The sort menu marks the current type with its direction; choosing it again flips the arrow.
  void sortMenu() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    auto* menu = f.page->findChild<PopupMenu*>(QStringLiteral("sortMenu"));
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 12);
    QVERIFY(actions[10]->isSeparator());
    QCOMPARE(actions[0]->text(), nodeSortTypeLabel(NodeSortType::byDefault) + QStringLiteral(" ↓"));
    QVERIFY(actions[0]->isChecked());
    QCOMPARE(actions[1]->text(), nodeSortTypeLabel(NodeSortType::name));
    QVERIFY(!actions[1]->isChecked());

    actions[1]->trigger();
    QCOMPARE(actions[1]->text(), nodeSortTypeLabel(NodeSortType::name) + QStringLiteral(" ↑"));
    QVERIFY(actions[1]->isChecked());
    QVERIFY(!actions[0]->isChecked());
    QCOMPARE(actions[0]->text(), nodeSortTypeLabel(NodeSortType::byDefault));
    QCOMPARE(cardNames(f.page->grid()),
             (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"),
                          QStringLiteral("Echo"), QStringLiteral("Delta")}));
    actions[1]->trigger();
    QCOMPARE(actions[1]->text(), nodeSortTypeLabel(NodeSortType::name) + QStringLiteral(" ↓"));
    QCOMPARE(cardNames(f.page->grid()).first(), QStringLiteral("Echo"));

    // Realtime sort: checked and the button lit while on.
    QCOMPARE(actions[11]->text(), QStringLiteral("实时排序"));
    QVERIFY(!actions[11]->isChecked());
    actions[11]->trigger();
    QVERIFY(f.store->realtimeSort());
    QVERIFY(actions[11]->isChecked());
    actions[11]->trigger();
    QVERIFY(!f.store->realtimeSort());

    // The button opens it in the window, under the button; Esc closes it.
    f.get<QAbstractButton>("sortButton")->click();
    QPointer<OverlaySurface> open = menu->surface();
    QVERIFY(open);
    QCOMPARE(open->parentWidget(), f.page->window());
    QTRY_VERIFY(open->isOnScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(open.isNull());
  }

  // Group tabs: "全部" and each group; a tap filters, the selected tab follows the store.
  void groupTabs() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    auto* strip = f.get<QWidget>("groupTabs");
    QList<QAbstractButton*> tabs = strip->findChildren<QAbstractButton*>();
    QCOMPARE(tabs.size(), 3);
    QCOMPARE(tabs[0]->accessibleName(), QStringLiteral("全部"));
    QStringList names{tabs[1]->accessibleName(), tabs[2]->accessibleName()};
    QCOMPARE(names, f.store->groups());
    const int europe = int(names.indexOf(QStringLiteral("欧洲"))) + 1;
    const auto places = [&] {
      QList<QRect> out;
      for (QAbstractButton* tab : tabs) out.append(tab->geometry());
      return out;
    };
    const QList<QRect> before = places();
    QTest::mouseClick(tabs[europe], Qt::LeftButton);
    QCOMPARE(f.store->selectedGroup(), std::optional<QString>(QStringLiteral("欧洲")));
    // The selected tab's semi-bold label had its room already: no tab moves or changes its size.
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
    QCOMPARE(cardNames(f.page->grid()), (QStringList{QStringLiteral("Bravo"), QStringLiteral("Echo")}));
    QTest::mouseClick(tabs[0], Qt::LeftButton);
    QCOMPARE(f.store->selectedGroup(), std::nullopt);
    QCOMPARE(f.page->grid()->order().size(), 5);
  }

  // Tab follows reading order: billing, the search, the group tabs from the left, then the three round
  // buttons at the right of the same row, then the cards; every stop shows that it has the focus.
  void keyboardFollowsReadingOrder() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    f.navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.navigator.get()));
    QCoreApplication::processEvents();
    const QList<QWidget*> chain = tabChain(f.page, f.get<QWidget>("billing"));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    const qsizetype firstCard = names.indexOf(QRegularExpression(QStringLiteral("^NodeCard")));
    QVERIFY2(names.mid(0, 2) == (QStringList{"billing", "search"}), qPrintable(names.join(", ")));
    QVERIFY2(names.mid(5, 3) == (QStringList{"expandAll", "sortButton", "resort"}), qPrintable(names.join(", ")));
    QCOMPARE(firstCard, 8);
    QCOMPARE(chain.size(), 8 + 5);  // the three tabs before, the five cards after
    const QStringList problems = keyboardProblems(chain, f.page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  // The banner: shown only with alerts; follows the store's alert list.
  void bannerFollowsAlerts() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.send(sampleFleet()));
    AlertCarousel* banner = f.page->carousel();
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->current()->sid(), QStringLiteral("b"));
    QCOMPARE(banner->counterText(), QString());
    Fleet calm = sampleFleet();
    calm[1].second.cpu = 10;
    QVERIFY(f.send(calm));
    QVERIFY(!banner->isVisible());
    QCOMPARE(f.ticks.running(AlertCarousel::interval), 0);
  }

  void reasons_data() {
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("memory");
    QTest::addColumn<std::optional<double>>("ratio");
    QTest::addColumn<QString>("reason");
    QTest::newRow("cpu beats memory") << 95.0 << 95.0 << std::optional<double>() << "CPU 95%";
    QTest::newRow("cpu exactly 90") << 90.0 << 10.0 << std::optional<double>() << "CPU 90%";
    QTest::newRow("memory") << 50.0 << 92.4 << std::optional<double>(0.95) << "内存 92%";
    QTest::newRow("traffic only") << 10.0 << 10.0 << std::optional<double>(0.915) << "月流量 92%";
    QTest::newRow("traffic 0.89") << 10.0 << 10.0 << std::optional<double>(0.89) << "异常";
    QTest::newRow("nothing") << 10.0 << 10.0 << std::optional<double>() << "异常";
  }
  void reasons() {
    QFETCH(double, cpu);
    QFETCH(double, memory);
    QFETCH(std::optional<double>, ratio);
    QFETCH(QString, reason);
    QCOMPARE(alertReason(alertNode("x", cpu, memory, ratio)), reason);
  }

  // With one alert the banner stays and shows no counter; with three it moves every tick and the
  // counter runs 1, 2, 3, 1 of 3. A change of node fades; a new value of the same node does not.
  void carouselTicks() {
    ManualTicks ticks;
    AlertCarousel banner(ticks);
    banner.resize(500, 42);
    banner.setAlerts({alertNode("a", 95, 10)});
    QVERIFY(!banner.isHidden());
    QCOMPARE(ticks.running(AlertCarousel::interval), 1);
    QCOMPARE(banner.counterText(), QString());
    ticks.fire(AlertCarousel::interval);
    QCOMPARE(banner.current()->sid(), QStringLiteral("a"));
    QVERIFY(!banner.isFading());
    banner.setAlerts({alertNode("a", 97, 10)});
    QVERIFY(!banner.isFading());
    QCOMPARE(banner.current()->cpuPercent(), 97.0);

    const QList<NodeSnapshot> three{alertNode("a", 95, 10), alertNode("b", 95, 10), alertNode("c", 95, 10)};
    banner.setAlerts(three);
    QCOMPARE(banner.counterText(), QStringLiteral("1/3"));
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
      ticks.fire(AlertCarousel::interval);
      seen << banner.counterText() + QLatin1Char(':') + banner.current()->sid();
      QVERIFY(banner.isFading());
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("2/3:b"), QStringLiteral("3/3:c"), QStringLiteral("1/3:a")}));

    // Gone and back: it starts again at the first.
    ticks.fire(AlertCarousel::interval);
    QCOMPARE(banner.current()->sid(), QStringLiteral("b"));
    banner.setAlerts({});
    QVERIFY(banner.isHidden());
    QCOMPARE(ticks.running(AlertCarousel::interval), 0);
    banner.setAlerts(three);
    QCOMPARE(banner.counterText(), QStringLiteral("1/3"));
    QCOMPARE(banner.current()->sid(), QStringLiteral("a"));
    QCOMPARE(ticks.running(AlertCarousel::interval), 1);
  }
};

QTEST_MAIN(HomePageTest)
#include "test_home_page.moc"
