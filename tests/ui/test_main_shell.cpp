// The shell over a real session: tabs built at once and kept, the badge, the inbox refresh on entering
// 通知, the layout switch at 840 px, the node store paused while the window is minimised or hidden, and
// the demonstration banner.
#include "support/session_fixture.h"

#include "nodes/node_store.h"
#include "notifications/inbox_store.h"
#include "support/stand_in_page.h"
#include "theme/app_theme.h"
#include "ui/main_shell.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>

using namespace session_test;

namespace {

const QString kInbox = QStringLiteral("/api/app/v1/notifications");

FakeAnswer inboxPage(int unread) {
  return FakeAnswer::json(
      200, {{"success", true},
            {"data", {{"items", boost::json::array{}}, {"unreadCount", unread}, {"nextCursor", nullptr}}}});
}

QAbstractButton* destination(MainShell& shell, int index) {
  const char* bar = shell.usesRail() ? "sideRail" : "bottomBar";
  QWidget* nav = shell.findChild<QWidget*>(QString::fromLatin1(bar));
  return nav->findChild<QAbstractButton*>(QStringLiteral("nav%1").arg(index));
}

}  // namespace

class MainShellTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void badge_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("one") << 1 << "1";
    QTest::newRow("99") << 99 << "99";
    QTest::newRow("100") << 100 << "99+";
    QTest::newRow("many") << 123456 << "99+";
  }
  void badge() {
    QFETCH(int, unread);
    QTEST(MainShell::badgeText(unread), "text");
  }

  // Once when the shell starts, once on entering 通知 from another tab, never on choosing it again; the
  // badge shows what the inbox counted.
  void inboxRefreshOnEntry() {
    Fixture f;
    f.panel->setAnswer("GET", kInbox, inboxPage(120));
    QVERIFY(f.connectWith(f.account(f.now.addSecs(3600))));
    MainShell shell(f.session.get());
    shell.resize(1000, 700);
    QCOMPARE(f.panel->count("GET", kInbox), 0);
    shell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell));
    QTRY_COMPARE(f.panel->count("GET", kInbox), 1);
    QTRY_COMPARE(shell.inboxStore()->unreadCount(), 120);
    QCOMPARE(MainShell::badgeText(int(shell.inboxStore()->unreadCount())), QStringLiteral("99+"));

    destination(shell, MainShell::notificationsIndex)->click();
    QCOMPARE(shell.currentIndex(), MainShell::notificationsIndex);
    QTRY_COMPARE(f.panel->count("GET", kInbox), 2);
    destination(shell, MainShell::notificationsIndex)->click();
    destination(shell, 4)->click();
    QCOMPARE(shell.currentIndex(), 4);
    QTest::qWait(50);
    QCOMPARE(f.panel->count("GET", kInbox), 2);
  }

  // Every page exists from the start and keeps its object and the chosen tab across the 840 px switch.
  void layoutSwitchKeepsPages() {
    Fixture f;
    f.panel->setAnswer("GET", kInbox, inboxPage(0));
    QVERIFY(f.connectWith(f.account(f.now.addSecs(3600))));
    MainShell shell(f.session.get());
    shell.resize(1280, 800);
    shell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell));
    QList<QPointer<QWidget>> pages;
    for (int i = 0; i < 5; ++i) {
      QVERIFY(shell.page(i));
      pages << shell.page(i);
    }
    QVERIFY(shell.usesRail());
    destination(shell, 4)->click();
    for (int width : {839, 840, 700, 1280}) {
      shell.resize(width, 800);
      QCOMPARE(shell.usesRail(), width >= MainShell::railWidthFrom);
      QCOMPARE(shell.findChild<QWidget*>(QStringLiteral("bottomBar"))->isVisible(), width < MainShell::railWidthFrom);
      QCOMPARE(shell.currentIndex(), 4);
      QVERIFY(destination(shell, 4)->isChecked());
      for (int i = 0; i < 5; ++i) QCOMPARE(shell.page(i), pages[i].data());
      QVERIFY(shell.page(4)->isVisible());
      QVERIFY(!shell.page(0)->isVisible());
    }
  }

  // Minimised or hidden stops the live statistics; shown again restarts them and refreshes the inbox.
  // Losing focus changes nothing.
  void windowVisibility() {
    Fixture f;
    f.panel->setAnswer("GET", kInbox, inboxPage(0));
    QVERIFY(f.connectWith(f.account(f.now.addSecs(3600))));
    QWidget window;
    auto* shell = new MainShell(f.session.get(), &window);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(f.panel->count("GET", kInbox), 1);
    QTRY_VERIFY(shell->nodeStore()->linkState() != LinkState::stopped);

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    QVERIFY(shell->nodeStore()->linkState() != LinkState::stopped);

    window.showMinimized();
    QTRY_COMPARE(shell->nodeStore()->linkState(), LinkState::stopped);
    QTest::qWait(50);  // the offscreen platform confirms a state change a turn later
    window.showNormal();
    QTRY_VERIFY(shell->nodeStore()->linkState() != LinkState::stopped);
    QTRY_COMPARE(f.panel->count("GET", kInbox), 2);

    window.hide();
    QTRY_COMPARE(shell->nodeStore()->linkState(), LinkState::stopped);
    QTest::qWait(50);
    window.show();
    QTRY_VERIFY(shell->nodeStore()->linkState() != LinkState::stopped);
    QTRY_COMPARE(f.panel->count("GET", kInbox), 3);
  }

  // The banner stands exactly while the simulated panel runs; pushed pages go with the shell.
  void demonstrationBannerAndPushedPages() {
    Fixture f;
    auto session = f.makeSession();
    runTask(session->enterExperience());
    QCOMPARE(session->phase(), SessionPhase::connected);
    QPointer<QWidget> pushed;
    {
      MainShell shell(session.get());
      shell.resize(900, 700);
      shell.show();
      QVERIFY(QTest::qWaitForWindowExposed(&shell));
      auto* banner = shell.findChild<QLabel*>(QStringLiteral("demoBanner"));
      QVERIFY(banner->isVisible());
      QCOMPARE(banner->text(), QStringLiteral("体验模式 · 示例数据"));
      pushed = new StandInPage(QStringLiteral("节点"), QStringLiteral("…"));
      shell.navigator()->push(pushed);
      QVERIFY(pushed->isVisible());
    }
    QVERIFY(pushed.isNull());

    Fixture g;
    g.panel->setAnswer("GET", kInbox, inboxPage(0));
    QVERIFY(g.connectWith(g.account(g.now.addSecs(3600))));
    MainShell plain(g.session.get());
    plain.show();
    QVERIFY(!plain.findChild<QLabel*>(QStringLiteral("demoBanner"))->isVisible());
  }
};

QTEST_MAIN(MainShellTest)
#include "test_main_shell.moc"
