// Every dialog, sheet and menu of the client on a real X display (Qt's xcb platform under Xvfb, run by
// scripts/xvfb-test with and without a window manager). Each one is opened the way a user opens it, in
// the client's own window over a demonstration session (the sign-out confirmation over a real account
// connection), and the screen itself is read back: the themed surface must cover the area the surface
// takes and must not be one flat colour. Keys must not answer a dialog that is not on screen. The shell's
// pages are walked by Tab there too: the navigation shows the focus on the selected destination, Tab
// enters it and the billing segments at their selection, a focused segment's ring is closed, and a
// scrolling page brings the stop Tab reaches into view. The billing page scrolls exactly as far as its
// content reaches at the width it is shown at.

#include "support/assistant_script.h"
#include "support/billing_answers.h"
#include "support/scripted_panel_session.h"
#include "support/session_fixture.h"
#include "support/tab_chain.h"

#include "nodes/node_store.h"
#include "notifications/inbox_store.h"
#include "quorvik_app.h"
#include "quorvik_engine.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_tab.h"
#include "ui/billing/billing_page.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/node_detail_page.h"
#include "ui/main_shell.h"
#include "ui/navigator.h"
#include "ui/sftp_page.h"
#include "ui/widgets/overlay_surface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <utility>

using namespace session_test;

namespace {

constexpr QRgb kCard = 0xFF1C1C1E;  // dialogs, sheets and the file dialog
constexpr QRgb kMenu = 0xFF2C2C2E;  // menus

// What a surface left on the screen: the share of pixels in its themed colour and the share of pixels
// far from it (text, icons), over the surface's area less a margin for its rounded corners.
struct Paint {
  double themed = 0;
  double ink = 0;
  bool looksPainted() const { return themed >= 0.4 && ink >= 0.003; }
};

Paint measure(QRect global, QRgb colour) {
  global.adjust(12, 12, -12, -12);
  const QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
  qint64 themed = 0;
  qint64 ink = 0;
  const QColor want = QColor::fromRgb(colour);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int d = std::max({std::abs(qRed(line[x]) - want.red()), std::abs(qGreen(line[x]) - want.green()),
                              std::abs(qBlue(line[x]) - want.blue())});
      if (d <= 3) ++themed;
      if (d >= 48) ++ink;
    }
  }
  const double all = double(image.width()) * image.height();
  return {themed / all, ink / all};
}

QString describe(const Paint& paint) {
  return QStringLiteral("themed %1%, ink %2%").arg(paint.themed * 100, 0, 'f', 1).arg(paint.ink * 100, 0, 'f', 2);
}

// Whatever shows above the client's window: a layer drawn in it, or a window of its own.
QList<QWidget*> surfacesOver(QWidget* window) {
  QList<QWidget*> shown;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != window && top->isVisible() && !top->inherits("QTipLabel")) shown.append(top);
  }
  for (OverlaySurface* layer : window->findChildren<OverlaySurface*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (layer->isVisible()) shown.append(layer);
  }
  return shown;
}

// The part of a surface that carries its colour, in screen coordinates.
QRect areaOf(QWidget* surface) {
  if (!surface->isWindow()) {
    for (const char* name : {"dialogPanel", "sheetPanel", "menuPanel"}) {
      if (auto* panel = surface->findChild<QWidget*>(QString::fromLatin1(name))) {
        return QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size());
      }
    }
  }
  return QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size());
}

// The client's window as the engine makes it: the host window with the engine's view attached, the
// app's root inside the view.
QWidget* hostWindow(QSize size) {
  QuorvikHostWindowRef host = QuorvikHostWindowCreate("Quorvik", 10, 10, size.width(), size.height());
  auto* view = new QWidget;
  view->resize(size);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  (void)view->grab(QRect(0, 0, 1, 1));  // the engine draws a first frame while the view is hidden
  QuorvikHostWindowAttachView(host, reinterpret_cast<QuorvikNativeWindow>(view));
  return view->window();
}

QWidget* viewOf(QWidget* window) { return window->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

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
        QTest::qWait(150);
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

// What keeps the focus ring of `w` from being closed, as the screen shows it: the sides through which
// its inside is open. The ring's pixels (the ring's grey or brighter) are walls; the inside is filled
// from a point just below the top edge, in the middle. Empty when the ring is closed.
QStringList ringOpenings(QWidget* w) {
  const QImage shot = onScreen(w).convertToFormat(QImage::Format_RGB32);
  const auto wall = [&](QPoint p) { return qGreen(shot.pixel(p)) >= 90; };
  QPoint seed(shot.width() / 2, 3);
  while (seed.y() < shot.height() / 2 && wall(seed)) seed.ry()++;
  if (wall(seed)) return {QStringLiteral("no inside to fill")};
  QList<bool> seen(qsizetype(shot.width()) * shot.height(), false);
  QList<QPoint> todo{seed};
  QStringList open;
  while (!todo.isEmpty()) {
    const QPoint p = todo.takeLast();
    if (!shot.rect().contains(p) || seen[p.y() * shot.width() + p.x()] || wall(p)) continue;
    seen[p.y() * shot.width() + p.x()] = true;
    const char* side = p.x() == 0                   ? "left"
                       : p.x() == shot.width() - 1  ? "right"
                       : p.y() == 0                 ? "top"
                       : p.y() == shot.height() - 1 ? "bottom"
                                                    : nullptr;
    const QString opening = side ? QStringLiteral("open on the ") + QLatin1String(side) : QString();
    if (side && !open.contains(opening)) open.append(opening);
    todo.append({p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)});
  }
  return open;
}

class AccessSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;
  std::optional<PanelConnectionInfo> info;
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};

// With QUORVIK_SCREENSHOT_DIR set, the window as the screen shows it, for review (docs/screenshots).
void picture(QWidget* window, const char* name) {
  const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QVERIFY(settled(window).save(dir + u'/' + QString::fromLatin1(name)));
}

// A key as the user types it: to the focus widget of the active window.
void type(Qt::Key key) {
  // An open popup (Qt's own menus) takes the keys before the focus widget.
  QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                    : QApplication::focusWidget()     ? QApplication::focusWidget()
                                                      : QApplication::activeWindow();
  QVERIFY2(target, "no focus widget and no active window");
  QTest::keyClick(target, key);
}

// Whether a key typed now reaches `surface`: a window of its own is the active one (a popup the active
// popup); a layer drawn in the window is on screen, its window is active and the focus is inside it.
bool holdsKeys(QWidget* surface) {
  if (surface->isWindow()) {
    QWidget* popup = QApplication::activePopupWidget();
    return popup ? popup == surface : QApplication::activeWindow() == surface;
  }
  auto* layer = qobject_cast<OverlaySurface*>(surface);
  QWidget* focus = QApplication::focusWidget();
  return (!layer || layer->isOnScreen()) && QApplication::activeWindow() == surface->window() && focus &&
         (focus == surface || surface->isAncestorOf(focus));
}

template <typename T>
T* named(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

class XcbSurfacesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> m_demo;
  std::unique_ptr<QWidget> m_window;
  QuorvikApp* m_app = nullptr;

  MainShell* shell() const { return m_app->shell(); }

  // Runs `open` and returns the one surface it brought up.
  QWidget* opened(const std::function<void()>& open) {
    const QList<QWidget*> before = surfacesOver(m_window.get());
    open();
    QWidget* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QWidget* w : surfacesOver(m_window.get())) {
            if (!before.contains(w)) found = w;
          }
          return found != nullptr;
        },
        5000);
    return found;
  }

  // Waits until the surface shows on the screen: the window exposed and its pixels in place.
  static bool shows(QWidget* surface, QRgb colour, Paint* last) {
    if (surface->isWindow() && !QTest::qWaitForWindowExposed(surface, 5000)) return false;
    // A layer's pixels count once it has painted: before that the screen may still show the last one.
    if (auto* layer = qobject_cast<OverlaySurface*>(surface);
        layer && !QTest::qWaitFor([&] { return layer->isOnScreen(); }, 5000))
      return false;
    return QTest::qWaitFor(
        [&] {
          *last = measure(areaOf(surface), colour);
          return last->looksPainted();
        },
        5000);
  }

  // Tabs on from `from` while the focus stays inside `scroll`'s content, and names every stop that
  // is not brought inside the view; `each` sees every stop reached.
  static QStringList stopsOutOfView(QScrollArea* scroll, QWidget* from, const std::function<void(QWidget*)>& each) {
    QTest::keyClick(from, Qt::Key_F24);  // the keyboard drives the focus from here on
    from->setFocus(Qt::TabFocusReason);
    QWidget* viewport = scroll->viewport();
    QStringList out;
    for (int i = 0; i < 30; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QPointer<QWidget> stop = QApplication::focusWidget();
      if (!stop || !scroll->widget()->isAncestorOf(stop)) break;
      each(stop);
      const auto inView = [&] {
        if (!stop) return false;
        const QRect area(stop->mapTo(viewport, QPoint(0, 0)), stop->size());
        return area.top() >= 0 && area.bottom() < viewport->height();
      };
      if (!QTest::qWaitFor(inView, 2000))
        out.append(stop->objectName() + u'(' + stop->property("text").toString() + u')');
    }
    return out;
  }

  // Esc once the surface holds the keyboard (sent sooner, it would reach the page under it and leave
  // that page); true once the surface has gone.
  [[nodiscard]] static bool closeWithEscape(QWidget* surface) {
    QPointer<QWidget> open = surface;
    if (!QTest::qWaitFor([&] { return open && holdsKeys(open); }, 5000)) return false;
    type(Qt::Key_Escape);
    return QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 5000);
  }

  void selectTab(int index) {
    shell()->select(index);
    QTRY_VERIFY(shell()->page(index)->isVisible());
  }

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
    m_window.reset(hostWindow(QSize(1280, 820)));
    m_app = new QuorvikApp(m_demo->session.get(), viewOf(m_window.get()));
    viewOf(m_window.get())->layout()->addWidget(m_app);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Keys go to the active window; without a window manager nobody else activates it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QVERIFY(runTask(m_demo->session->enterExperience()).succeeded());
    QTRY_VERIFY(shell());
    QTRY_VERIFY_WITH_TIMEOUT(shell()->nodeStore()->loaded(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(shell()->inboxStore()->unreadCount() > 0, 10000);
  }
  void cleanupTestCase() {
    m_window.reset();
    m_demo.reset();
  }
  void cleanup() {
    // Nothing a failed step left open may cover the next one.
    for (QWidget* w : surfacesOver(m_window.get())) w->close();
    if (shell()) shell()->navigator()->popToRoot();
    QTest::qWait(0);
  }

  // Pictures of the shell at the window's size and narrow (servers, notifications, settings), for review.
  void shellPictures() {
    if (qEnvironmentVariableIsEmpty("QUORVIK_SCREENSHOT_DIR")) QSKIP("QUORVIK_SCREENSHOT_DIR not set");
    selectTab(0);
    QTRY_VERIFY(named<QWidget>(shell()->page(0), "nodeGrid")->isVisible());
    picture(m_window.get(), "shell-1280-servers.png");
    selectTab(MainShell::notificationsIndex);
    QTRY_VERIFY(named<QWidget>(shell()->page(MainShell::notificationsIndex), "notificationRow"));
    picture(m_window.get(), "shell-1280-notifications.png");
    m_window->resize(700, 820);
    QTRY_VERIFY(!shell()->usesRail());
    selectTab(4);
    picture(m_window.get(), "shell-700-settings.png");
    selectTab(0);
    picture(m_window.get(), "shell-700-servers.png");
    m_window->resize(1280, 820);
    QTRY_VERIFY(shell()->usesRail());
  }

  // While the window is minimised the dialog is not on screen: Enter does nothing until it shows again.
  // (Without a window manager nothing minimises a window.)
  void keysWaitWhileMinimised() {
    selectTab(MainShell::notificationsIndex);
    auto* markAll = named<QAbstractButton>(shell()->page(MainShell::notificationsIndex), "markAllRead");
    QTRY_VERIFY(markAll->isEnabled());
    QWidget* dialog = opened([&] { markAll->click(); });
    QVERIFY(dialog);
    Paint paint;
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    m_window->showMinimized();
    if (!QTest::qWaitFor([&] { return !m_window->windowHandle()->isExposed(); }, 3000)) {
      m_window->showNormal();
      m_window->activateWindow();
      QTRY_VERIFY(qobject_cast<OverlaySurface*>(dialog)->isOnScreen());
      QVERIFY(closeWithEscape(dialog));
      QSKIP("no window manager minimises the window");
    }
    QPointer<QWidget> open = dialog;
    QTest::keyClick(dialog->findChild<QWidget*>(QStringLiteral("confirm")), Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(open && open->isVisible());
    m_window->showNormal();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    QVERIFY(closeWithEscape(dialog));
  }

  // "全部已读": painted over the window; Enter before it is on screen does nothing; Esc closes it
  // without marking; Enter once it shows confirms.
  void markAllConfirmation() {
    selectTab(MainShell::notificationsIndex);
    auto* page = shell()->page(MainShell::notificationsIndex);
    auto* markAll = named<QAbstractButton>(page, "markAllRead");
    QTRY_VERIFY(markAll->isEnabled());
    const qint64 unread = shell()->inboxStore()->unreadCount();
    QWidget* dialog = opened([&] {
      markAll->click();
      // The same turn of the event loop: nothing of the dialog has reached the screen yet.
      type(Qt::Key_Return);
    });
    QVERIFY(dialog);
    Paint paint;
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    QTest::qWait(200);
    QCOMPARE(shell()->inboxStore()->unreadCount(), unread);
    QVERIFY(closeWithEscape(dialog));
    QTest::qWait(200);
    QCOMPARE(shell()->inboxStore()->unreadCount(), unread);

    dialog = opened([&] { markAll->click(); });
    QVERIFY(dialog);
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    picture(m_window.get(), "dialog-mark-all.png");
    type(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(shell()->inboxStore()->unreadCount(), qint64(0), 5000);
  }

  // A notification opens in the sheet; Esc closes it.
  void notificationSheet() {
    selectTab(MainShell::notificationsIndex);
    auto* page = shell()->page(MainShell::notificationsIndex);
    QTRY_VERIFY(named<QWidget>(page, "notificationRow"));
    QWidget* row = named<QWidget>(page, "notificationRow");
    QWidget* sheet = opened([&] { QTest::mouseClick(row, Qt::LeftButton); });
    QVERIFY(sheet);
    Paint paint;
    QVERIFY2(shows(sheet, kCard, &paint), qPrintable(describe(paint)));
    QVERIFY(closeWithEscape(sheet));
  }

  // Keyboard on the shell's pages in the client's window: Tab meets the stops in reading order, each
  // shows that it has the focus, and none keeps an outline when a click gave it the focus.
  void keyboardOnTheShellPages_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("first");
    QTest::newRow("servers") << 0 << QStringLiteral("billing");
    QTest::newRow("notifications") << int(MainShell::notificationsIndex) << QStringLiteral("refresh");
    QTest::newRow("settings") << 4 << QStringLiteral("signOut");
  }
  void keyboardOnTheShellPages() {
    QFETCH(int, tab);
    QFETCH(QString, first);
    selectTab(tab);
    QWidget* page = shell()->page(tab);
    QWidget* from = nullptr;
    QTRY_VERIFY((from = page->findChild<QWidget*>(first)) && from->isVisible());
    if (tab == MainShell::notificationsIndex) QTRY_VERIFY(named<QWidget>(page, "notificationRow"));
    const QList<QWidget*> chain = tabChain(page, from);
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QVERIFY2(chain.size() >= 2, qPrintable(names.join(", ")));
    const QStringList problems = keyboardProblems(chain, page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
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
    resizeTo(1280);
  }

  // From every tab but the servers page the keyboard meets the navigation as one stop, the selected
  // destination: Shift+Tab reaches it from the page after it, Tab from the stop before. The arrows move
  // the focus and the selection together, and the next Tab leaves the navigation for the page. (The
  // assistant's page holds no stop in demonstration mode: the keys then start from a window without
  // focus, and Tab comes back round to the one stop there is.)
  void keyboardEntersTheNavigationAtTheSelection_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("tab");
    for (const auto& [width, bar] : {std::pair{1280, "sideRail"}, std::pair{800, "bottomBar"}}) {
      for (int tab = 1; tab < 5; ++tab)
        QTest::addRow("%s, tab %d", bar, tab) << width << QString::fromLatin1(bar) << tab;
    }
  }
  void keyboardEntersTheNavigationAtTheSelection() {
    QFETCH(int, width);
    QFETCH(QString, bar);
    QFETCH(int, tab);
    resizeTo(width);
    QWidget* nav = shell()->findChild<QWidget*>(bar);
    QVERIFY(nav && nav->isVisible());
    const auto destination = [&](int index) {
      return nav->findChild<QAbstractButton*>(QStringLiteral("nav%1").arg(index));
    };
    QTest::mouseClick(destination(tab), Qt::LeftButton);
    QTRY_VERIFY(shell()->page(tab)->isVisible());
    QCOMPARE(shell()->currentIndex(), tab);
    const auto focused = [] { return QApplication::focusWidget(); };
    const auto focusName = [&] { return focused() ? widgetName(focused()) : QStringLiteral("nothing"); };
    const auto inNav = [&] { return focused() && nav->isAncestorOf(focused()); };

    QWidget* inPage = firstStop(shell()->page(tab));
    // The page holds the next stop, or (none) the focus comes back round to the destination.
    const auto leftForThePage = [&] {
      return inPage ? focused() && shell()->page(tab)->isAncestorOf(focused()) : focused() == destination(tab);
    };
    QTest::keyClick(m_window.get(), Qt::Key_F24);  // the keyboard drives the focus from here on
    if (inPage) inPage->setFocus(Qt::TabFocusReason);
    else if (focused()) focused()->clearFocus();
    QTest::keyClick(focused() ? focused() : m_window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY2(focused() == destination(tab), qPrintable(focusName()));
    type(Qt::Key_Tab);
    QVERIFY2(leftForThePage(), qPrintable(focusName()));
    for (int i = 0; i < 400 && focused() && !inNav(); ++i) type(Qt::Key_Tab);
    QVERIFY2(focused() == destination(tab), qPrintable(focusName()));

    const bool vertical = bar == QStringLiteral("sideRail");
    type(vertical ? Qt::Key_Up : Qt::Key_Left);
    QTRY_VERIFY2(focused() == destination(tab - 1), qPrintable(focusName()));
    QCOMPARE(shell()->currentIndex(), tab - 1);
    QVERIFY(destination(tab - 1)->isChecked());
    type(vertical ? Qt::Key_Down : Qt::Key_Right);
    QTRY_VERIFY2(focused() == destination(tab), qPrintable(focusName()));
    QCOMPARE(shell()->currentIndex(), tab);
    QVERIFY(destination(tab)->isChecked());
    type(Qt::Key_Tab);
    QVERIFY2(leftForThePage(), qPrintable(focusName()));
    resizeTo(1280);
  }

  // The billing page's segments, met by Tab from the refresh button at the selected one and walked
  // with the arrows: each one with the focus shows a ring closed on all four sides. Tab leaves them,
  // Shift+Tab comes back to the selected one.
  void billingSegmentsShowAClosedRing() {
    auto* page = new BillingPage(*m_demo->session, *shell()->nodeStore());
    shell()->navigator()->push(page);
    auto* picker = page->findChild<SegmentedControl*>(QStringLiteral("segments"));
    QTRY_VERIFY(picker->isVisible());
    const QList<QAbstractButton*> segments = picker->findChildren<QAbstractButton*>();
    QCOMPARE(segments.size(), 3);
    QWidget* refresh = page->findChild<QWidget*>(QStringLiteral("refresh"));
    QTRY_VERIFY_WITH_TIMEOUT(refresh->isEnabled(), 10000);  // disabled while the page loads
    QTest::keyClick(refresh, Qt::Key_F24);                  // the keyboard drives the focus from here on
    refresh->setFocus(Qt::TabFocusReason);
    type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), segments[0]);
    QStringList faults;
    for (int i = 0; i < segments.size(); ++i) {
      if (i > 0) type(Qt::Key_Right);
      QTRY_VERIFY(segments[i]->hasFocus());
      QCOMPARE(picker->currentIndex(), i);
      QStringList open;
      const bool closed = QTest::qWaitFor(
          [&] {
            open = ringOpenings(segments[i]);
            return open.isEmpty();
          },
          3000);
      if (!closed) faults.append(segments[i]->text() + QStringLiteral(": ") + open.join(u", "));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    type(Qt::Key_Tab);
    QWidget* after = QApplication::focusWidget();
    QVERIFY(after && !picker->isAncestorOf(after));
    QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), segments[2]);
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
    bool pickerReached = false;
    const QStringList out = stopsOutOfView(
        scroll, refresh, [&](QWidget* stop) { pickerReached = pickerReached || picker->isAncestorOf(stop); });
    QVERIFY(pickerReached);
    QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("out of view: ") + out.join(QStringLiteral(", "))));
    resizeTo(1280);
  }

  // The settings tab in a low window, scrolled to its end, entered by Tab from the navigation: every
  // stop it reaches is brought into view, the first (above the view) too.
  void settingsBringsTheFocusedStopIntoView() {
    resizeTo(1280, 360);
    selectTab(4);
    QPointer<QScrollArea> scroll = shell()->page(4)->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QWidget* nav =
        shell()->findChild<QWidget*>(QStringLiteral("sideRail"))->findChild<QWidget*>(QStringLiteral("nav4"));
    int reached = 0;
    const QStringList out = stopsOutOfView(scroll, nav, [&](QWidget*) { ++reached; });
    QVERIFY(reached > 1);
    QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("out of view: ") + out.join(QStringLiteral(", "))));
    resizeTo(1280);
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

  // The servers page's sort menu, at full width and in a narrow window: painted, inside the window.
  void serversSortMenu_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("1280") << 1280;
    QTest::newRow("420") << 420;
  }
  void serversSortMenu() {
    QFETCH(int, width);
    m_window->resize(width, 820);
    QTRY_COMPARE(m_window->width(), width);
    selectTab(0);
    auto* button = named<QAbstractButton>(shell()->page(0), "sortButton");
    QTRY_VERIFY(button->isVisible());
    QWidget* menu = opened([&] { button->click(); });
    QVERIFY(menu);
    Paint paint;
    QVERIFY2(shows(menu, kMenu, &paint), qPrintable(describe(paint)));
    picture(m_window.get(), width < 1000 ? "menu-servers-sort-narrow.png" : "menu-servers-sort.png");
    const QRect window(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    QVERIFY(window.contains(areaOf(menu)));
    QVERIFY(closeWithEscape(menu));
    m_window->resize(1280, 820);
  }

  // The file browser: its sort menu, an entry's menu, the actions sheet, the name dialogs, the
  // confirmation, and the open and save dialogs for local files; Esc closes each, then leaves the page.
  void fileBrowser() {
    selectTab(1);
    // The navigator owns the page: a stray Esc would delete it under the test.
    QPointer<SftpPage> page = new SftpPage(QStringLiteral("hk1"), QStringLiteral("HK-1"), *m_demo->session);
    shell()->navigator()->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 5000);
    QPointer<QListWidget> list = named<QListWidget>(page, "entries");
    QVERIFY(list);
    QTRY_VERIFY(list->count() > 0);
    QListWidgetItem* readme = nullptr;
    for (int i = 0; i < list->count(); ++i) {
      QWidget* rowWidget = list->itemWidget(list->item(i));
      auto* name = rowWidget ? rowWidget->findChild<QLabel*>(QStringLiteral("entryName")) : nullptr;
      if (name && name->text() == QLatin1String("README.txt")) readme = list->item(i);
    }
    QVERIFY(readme);
    const QPoint readmeAt = list->visualItemRect(readme).center();
    Paint paint;

    struct Case {
      const char* what;
      std::function<void()> open;
      QRgb colour;
      const char* picture;
    };
    const QList<Case> cases{
        {"sort menu", [&] { named<QAbstractButton>(page, "sort")->click(); }, kMenu, "files-sort-menu.png"},
        {"entry menu", [&] { list->itemWidget(readme)->findChild<QAbstractButton*>("entryMenu")->click(); }, kMenu,
         "files-entry-menu.png"},
        {"actions sheet", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, readmeAt); }, kCard,
         "files-actions-sheet.png"},
        {"new directory", [&] { named<QAbstractButton>(page, "mkdir")->click(); }, kCard, "files-new-directory.png"},
        {"open a local file", [&] { named<QAbstractButton>(page, "upload")->click(); }, kCard, "files-open-dialog.png"},
    };
    for (const Case& c : cases) {
      QVERIFY2(page && list, c.what);
      QWidget* surface = opened(c.open);
      QVERIFY2(surface, c.what);
      QVERIFY2(shows(surface, c.colour, &paint), qPrintable(QString::fromLatin1(c.what) + u' ' + describe(paint)));
      picture(m_window.get(), c.picture);
      QVERIFY2(closeWithEscape(surface), c.what);
      QTRY_VERIFY_WITH_TIMEOUT(page && !page->isBusy(), 5000);
    }

    // From the sheet: rename, delete and download open their dialogs.
    for (const char* action : {"改名", "删除", "下载"}) {
      QVERIFY2(page && list, action);
      QWidget* sheet = opened([&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, readmeAt); });
      QVERIFY(sheet);
      QVERIFY(shows(sheet, kCard, &paint));
      QAbstractButton* row = nullptr;
      for (auto* b : sheet->findChildren<QAbstractButton*>()) {
        if (b->text() == QString::fromUtf8(action)) row = b;
      }
      QVERIFY2(row, action);
      QWidget* dialog = opened([&] { row->click(); });
      QVERIFY2(dialog, action);
      QVERIFY2(shows(dialog, kCard, &paint), qPrintable(QString::fromUtf8(action) + u' ' + describe(paint)));
      if (QByteArray(action) == "删除") picture(m_window.get(), "files-delete-confirmation.png");
      QVERIFY2(closeWithEscape(dialog), action);
      QTRY_VERIFY_WITH_TIMEOUT(page && !page->isBusy(), 5000);
    }

    // With nothing open, Esc leaves the file browser.
    QVERIFY(page);
    QTRY_VERIFY(QApplication::activeWindow() == m_window.get() && OverlaySurface::topmost(m_window.get()) == nullptr);
    type(Qt::Key_Escape);
    QTRY_VERIFY(page.isNull());
  }

  // The text fields' own menu (cut, copy, paste) is Qt's popup window, in the menu colour.
  void textFieldMenu() {
    selectTab(0);
    auto* search = named<QLineEdit>(shell()->page(0), "search");
    QVERIFY(search);
    search->setText(QStringLiteral("HK"));
    QWidget* menu = opened([&] {
      const QPoint at = search->rect().center();
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, search->mapToGlobal(at));
      QApplication::sendEvent(search, &event);
    });
    QVERIFY(menu);
    Paint paint;
    QVERIFY2(shows(menu, kMenu, &paint), qPrintable(describe(paint)));
    picture(m_window.get(), "menu-text-field.png");
    QVERIFY(closeWithEscape(menu));
    search->clear();
  }

  // The assistant in demonstration mode: only its notice.
  void assistantInDemonstrationMode() {
    selectTab(2);
    auto* notice = named<QLabel>(shell()->page(2), "notice");
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("体验模式不提供 AI 助手，连接自己的面板后即可使用"));
    picture(m_window.get(), "ai-demo-notice.png");
  }

  // Signed in to the loopback assistant: the conversation sheet, its menu and the rename and delete
  // dialogs paint and take keys only once shown; then a question answered with a card and an approval.
  void assistant() {
    FakeAssistantServer server;
    QVERIFY(server.listen());
    assistant_script::serve(server);
    Fixture f;
    f.now = QDateTime::currentDateTime();
    QVERIFY(f.connectWith(StoredConnection(saved_connections::accountFields(server.baseUrl(), f.now.addSecs(3600)))));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* app = new QuorvikApp(f.session.get(), &window);
    layout->addWidget(app);
    window.setGeometry(40, 40, 1280, 820);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(app->shell());
    app->shell()->select(2);
    auto* tab = qobject_cast<AiTab*>(app->shell()->page(2));
    QVERIFY(tab);
    QTRY_VERIFY(tab->controller() && !tab->controller()->loading() && tab->entryKeys().size() == 2);
    const auto open = [&](const std::function<void()>& how) {
      const QList<QWidget*> before = surfacesOver(&window);
      how();
      QWidget* found = nullptr;
      (void)QTest::qWaitFor(
          [&] {
            for (QWidget* w : surfacesOver(&window))
              if (!before.contains(w)) found = w;
            return found != nullptr;
          },
          5000);
      return found;
    };
    Paint paint;

    // The sheet: Enter in the turn it opens picks nothing; painted; Esc closes it.
    auto* button = named<QAbstractButton>(tab, "conversationButton");
    QWidget* sheet = open([&] {
      button->click();
      type(Qt::Key_Return);
    });
    QVERIFY(sheet);
    QVERIFY2(shows(sheet, kCard, &paint), qPrintable(describe(paint)));
    QTest::qWait(100);
    QVERIFY(sheet->isVisible());
    QCOMPARE(server.count("POST", assistant_script::kBase + QStringLiteral("/conversations")), 0);
    picture(&window, "ai-conversation-sheet.png");

    // A row's menu, then "重命名会话": the dialog, focused on its field; Esc answers nothing.
    QList<QToolButton*> menus = sheet->findChildren<QToolButton*>(QStringLiteral("rowMenu"));
    QCOMPARE(menus.size(), 2);
    QWidget* menu = open([&] { menus.first()->click(); });
    QVERIFY(menu);
    QVERIFY2(shows(menu, kMenu, &paint), qPrintable(describe(paint)));
    picture(&window, "ai-conversation-menu.png");
    QTRY_VERIFY(holdsKeys(menu));
    QWidget* rename = open([&] {
      type(Qt::Key_Home);  // the first item
      type(Qt::Key_Return);
    });
    QVERIFY(rename);
    QVERIFY2(shows(rename, kCard, &paint), qPrintable(describe(paint)));
    QTRY_VERIFY(named<QLineEdit>(rename, "title")->hasFocus());
    QCOMPARE(named<QLineEdit>(rename, "title")->text(), QStringLiteral("日常巡检"));
    picture(&window, "ai-rename-dialog.png");
    QVERIFY(closeWithEscape(rename));
    QTest::qWait(100);
    for (const FakeRequest& request : server.requests()) QVERIFY(request.method != "PATCH");

    // The delete dialog: Enter before it is on screen deletes nothing, Esc keeps the conversation.
    QPointer<GlobalAiController> controller = tab->controller();
    QWidget* remove = open([&] {
      tab->remove(controller, AiConversation{QStringLiteral("s2"), QString()});
      type(Qt::Key_Return);
    });
    QVERIFY(remove);
    QVERIFY2(shows(remove, kCard, &paint), qPrintable(describe(paint)));
    QCOMPARE(named<QLabel>(remove, "dialogText")->text(), QStringLiteral("删除“未命名会话”？"));
    picture(&window, "ai-delete-dialog.png");
    QVERIFY(closeWithEscape(remove));
    QTest::qWait(100);
    for (const FakeRequest& request : server.requests()) QVERIFY(request.method != "DELETE");

    // A question answered: reasoning, a step, a load card, the reply and an approval.
    auto* composer = named<AiComposer>(tab, "composer");
    composer->setFocus();
    composer->insertPlainText(QStringLiteral("东京-01 的负载高吗？"));
    type(Qt::Key_Return);
    QTRY_COMPARE(server.openStreams().size(), 1);
    server.sendPieces(FakeAssistantServer::split(assistant_script::turnEvents(QDateTime::currentDateTime()), 40));
    QTRY_VERIFY(tab->entry(QStringLiteral("approval:ap-1")));
    QTRY_VERIFY(tab->followsLatest());
    picture(&window, "ai-conversation.png");
    // Scrolled back to the top of the load card.
    QScrollBar* bar = named<QScrollArea>(tab, "messages")->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->setValue(tab->entry(QStringLiteral("job-1:load-1"))->y() - 8);
    QTRY_VERIFY(!tab->followsLatest());
    picture(&window, "ai-conversation-card.png");
    server.endStreams();
  }

  // Signing out of a real connection asks first: painted; Enter before it shows does nothing; Esc
  // keeps the connection; "退出登录" signs out.
  void signOutConfirmation() {
    Fixture f;
    QVERIFY(f.connectWith(f.account(f.now.addSecs(3600))));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* app = new QuorvikApp(f.session.get(), &window);
    layout->addWidget(app);
    window.setGeometry(40, 40, 1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(app->shell());
    app->shell()->select(4);
    auto* signOut = named<QAbstractButton>(app->shell()->page(4), "signOut");
    QTRY_VERIFY(signOut->isVisible());

    const auto open = [&] {
      const QList<QWidget*> before = surfacesOver(&window);
      signOut->click();
      type(Qt::Key_Return);
      QWidget* found = nullptr;
      (void)QTest::qWaitFor(
          [&] {
            for (QWidget* w : surfacesOver(&window))
              if (!before.contains(w)) found = w;
            return found != nullptr;
          },
          5000);
      return found;
    };
    QWidget* dialog = open();
    QVERIFY(dialog);
    Paint paint;
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    QCOMPARE(f.session->phase(), SessionPhase::connected);
    QPointer<QWidget> shown = dialog;
    type(Qt::Key_Escape);
    QTRY_VERIFY(shown.isNull() || !shown->isVisible());
    QCOMPARE(f.session->phase(), SessionPhase::connected);

    dialog = open();
    QVERIFY(dialog);
    QVERIFY2(shows(dialog, kCard, &paint), qPrintable(describe(paint)));
    picture(&window, "dialog-sign-out.png");
    QCOMPARE(f.session->phase(), SessionPhase::connected);
    auto* confirm = dialog->findChild<QAbstractButton*>(QStringLiteral("confirm"));
    QVERIFY(confirm);
    confirm->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::signedOut);
  }
};

QTEST_MAIN(XcbSurfacesTest)
#include "xcb_surfaces.moc"
