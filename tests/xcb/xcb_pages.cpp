// Pages on a real X display (Qt's xcb platform under Xvfb, run by scripts/xvfb-test with and without a
// window manager), read back from the screen: the navigation shows the keyboard focus on the selected
// destination too, a scrolling page brings the stop the keyboard reaches into view, and the billing
// page scrolls exactly as far as its content reaches at the width it is shown at.

#include "support/billing_answers.h"
#include "support/scripted_panel_session.h"
#include "support/session_fixture.h"

#include "nodes/node_store.h"
#include "quorvik_app.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/billing/billing_page.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/node_detail_page.h"
#include "ui/main_shell.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace session_test;

namespace {

// The widget's area as the screen shows it.
QImage onScreen(const QWidget* w) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// The widget's picture once two grabs in a row agree.
QImage settled(const QWidget* w) {
  QImage shot = onScreen(w);
  (void)QTest::qWaitFor(
      [&] {
        QTest::qWait(50);
        QImage next = onScreen(w);
        const bool same = next == shot;
        shot = std::move(next);
        return same;
      },
      3000);
  return shot;
}

// Whether the screen shows a change on `stop` when the keyboard brings the focus to it from `elsewhere`.
bool showsFocus(QWidget* stop, QWidget* elsewhere) {
  QTest::keyClick(elsewhere, Qt::Key_F24);  // the keyboard is in use: focus outlines show
  elsewhere->setFocus(Qt::TabFocusReason);
  const QImage without = settled(stop);
  stop->setFocus(Qt::TabFocusReason);
  return QTest::qWaitFor([&] { return onScreen(stop) != without; }, 3000);
}

// The first widget of a page that Tab stops at.
QWidget* firstStop(QWidget* page) {
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return w;
  }
  return nullptr;
}

class AccessSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;
  std::optional<PanelConnectionInfo> info;
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};

}  // namespace

class XcbPagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> m_demo;
  std::unique_ptr<QWidget> m_window;
  QuorvikApp* m_app = nullptr;

  MainShell* shell() const { return m_app->shell(); }

  void resizeTo(int width, int height = 820) {
    m_window->resize(width, height);
    QTRY_COMPARE(m_window->size(), QSize(width, height));
    QTRY_COMPARE(shell()->usesRail(), width >= MainShell::railWidthFrom);
  }

 private Q_SLOTS:
  void initTestCase() {
    buildAppTheme().apply(*qApp);
    m_demo = std::make_unique<Fixture>();
    m_demo->now = QDateTime::currentDateTime();
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_app = new QuorvikApp(m_demo->session.get(), m_window.get());
    layout->addWidget(m_app);
    m_window->setGeometry(40, 40, 1280, 820);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Keys go to the active window; without a window manager nobody else activates it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QVERIFY(runTask(m_demo->session->enterExperience()).succeeded());
    QTRY_VERIFY(shell());
    QTRY_VERIFY_WITH_TIMEOUT(shell()->nodeStore()->loaded(), 10000);
  }
  void cleanupTestCase() {
    m_window.reset();
    m_demo.reset();
  }
  void cleanup() {
    if (!shell()) return;
    shell()->navigator()->popToRoot();
    shell()->select(0);
  }

  // The selected destination shows the focus, on the rail and on the bottom bar; the arrow key moves
  // the focus and the selection together, and the newly selected destination shows the focus too.
  void navigationShowsTheFocus_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("key");
    QTest::newRow("rail") << 1280 << QStringLiteral("sideRail") << int(Qt::Key_Down);
    QTest::newRow("bottom bar") << 800 << QStringLiteral("bottomBar") << int(Qt::Key_Right);
  }
  void navigationShowsTheFocus() {
    QFETCH(int, width);
    QFETCH(QString, bar);
    QFETCH(int, key);
    resizeTo(width);
    shell()->select(0);
    QWidget* nav = shell()->findChild<QWidget*>(bar);
    QVERIFY(nav && nav->isVisible());
    auto* first = nav->findChild<QAbstractButton*>(QStringLiteral("nav0"));
    auto* second = nav->findChild<QAbstractButton*>(QStringLiteral("nav1"));
    QWidget* elsewhere = firstStop(shell()->page(0));
    QVERIFY(first && second && elsewhere);
    QVERIFY(first->isChecked());
    QVERIFY2(showsFocus(first, elsewhere), "the selected destination shows no focus");

    QTest::keyClick(first, Qt::Key(key));
    QTRY_VERIFY(second->hasFocus());
    QTRY_COMPARE(shell()->currentIndex(), 1);
    QVERIFY(second->isChecked());
    QWidget* another = firstStop(shell()->page(1));
    QVERIFY(another);
    QVERIFY2(showsFocus(second, another), "the destination the arrow selected shows no focus");
  }

  // Scrolled to its end, the node detail page is reached from the app bar by Tab: every stop Tab
  // reaches inside the page's list is inside the list's view, the section picker (above) first.
  void detailBringsTheFocusedStopIntoView() {
    resizeTo(1280, 600);
    auto* page = new NodeDetailPage(QStringLiteral("hk1"), *shell()->nodeStore(), *m_demo->session);
    shell()->navigator()->push(page);
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("scroll"));
    QTRY_VERIFY(scroll->isVisible());
    QScrollBar* bar = scroll->verticalScrollBar();
    auto* picker = page->findChild<SegmentedControl*>(QStringLiteral("sections"));
    QTRY_VERIFY(bar->maximum() > picker->mapTo(scroll->widget(), QPoint(0, picker->height())).y());
    bar->setValue(bar->maximum());
    QWidget* viewport = scroll->viewport();
    QTRY_VERIFY(picker->mapTo(viewport, QPoint(0, picker->height())).y() < 0);

    QWidget* refresh = page->findChild<QWidget*>(QStringLiteral("refresh"));
    QTest::keyClick(refresh, Qt::Key_F24);
    refresh->setFocus(Qt::TabFocusReason);
    QStringList out;
    bool pickerReached = false;
    for (int i = 0; i < 30; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* stop = QApplication::focusWidget();
      if (!stop || !scroll->widget()->isAncestorOf(stop)) break;
      pickerReached = pickerReached || picker->isAncestorOf(stop);
      const auto inView = [&] {
        const QRect area(stop->mapTo(viewport, QPoint(0, 0)), stop->size());
        return area.top() >= 0 && area.bottom() < viewport->height();
      };
      if (!QTest::qWaitFor(inView, 2000))
        out.append(stop->objectName() + u'(' + stop->property("text").toString() + u')');
    }
    QVERIFY(pickerReached);
    QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("out of view: ") + out.join(QStringLiteral(", "))));
  }

  // A thousand nodes, the nodes segment scrolled to its end: the last text stands just above the
  // bottom margin, with no empty list below it, in one column and in two.
  void billingScrollsToItsContent_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("800, one column") << 800;
    QTest::newRow("1280, two columns") << 1280;
  }
  void billingScrollsToItsContent() {
    QFETCH(int, width);
    using namespace billing_answers;
    FakePanel panel;
    QVERIFY(panel.listen());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    panel.setAnswer("GET", kServers, ok({{"data", json::array{server("s1", 30, "CNY", "monthly", now + 5 * kDay)}}}));
    json::array nodes;
    for (int i = 0; i < 1000; ++i) nodes.push_back(feeNode(QStringLiteral("n%1").arg(i), 1000 + i));
    panel.setAnswer("GET", kReport, ok(report(nodes)));
    panel.setAnswer("GET", kHistory, ok({{"data", {{"items", json::array{}}}}}));
    AccessSession session(panel.baseUrl());
    session.info = PanelConnectionInfo{};
    session.info->baseUrl = panel.baseUrl();
    session.info->hasFullAccess = true;
    QTemporaryDir dir;
    const QString prefs = dir.filePath(QStringLiteral("prefs.ini"));
    NodeStore store(session, NodeStoreOptions{nullptr, [prefs] {
                                                return std::make_unique<QSettings>(prefs, QSettings::IniFormat);
                                              }});

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new BillingPage(session, store, &window);
    layout->addWidget(page);
    window.setGeometry(60, 60, width, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!page->costLoading() && !page->feeLoading(), 20000);
    page->selectSegment(BillingPage::Segment::nodes);
    QTRY_COMPARE(page->findChildren<billing_view::ListRow*>(QStringLiteral("feeRow")).size(), 20);
    QCOMPARE(page->isWide(), width >= BillingPage::twoColumnWidth);

    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("scroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QWidget* viewport = scroll->viewport();
    // The lowest text of the body, in the view's coordinates.
    const auto lowestText = [&] {
      int bottom = 0;
      for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<billing_view::ListRow*>(w))) continue;
        bottom = std::max(bottom, w->mapTo(viewport, QPoint(0, w->height())).y());
      }
      return bottom;
    };
    bar->setValue(bar->maximum());
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Below the last text: the page's bottom margin (24) and at most a card's inset.
    constexpr int kMostBelow = 24 + 16;
    QTRY_VERIFY2(
        viewport->height() - lowestText() <= kMostBelow,
        qPrintable(QStringLiteral("%1 px empty below the last text").arg(viewport->height() - lowestText() - 24)));
    QVERIFY(lowestText() <= viewport->height());
  }
};

QTEST_MAIN(XcbPagesTest)
#include "xcb_pages.moc"
