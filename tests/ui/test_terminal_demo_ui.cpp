// End to end in demonstration mode: the terminal tab over the simulated panel's fleet, a terminal page
// opened from it, a command typed on the keyboard and its answer read off the screen model.
// With QUORVIK_SCREENSHOT_DIR set it also saves screenshots of the tab, the page and its file browser.

#include "../terminal/hints_test_support.h"
#include "support/session_fixture.h"

#include "nodes/node_store.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_session.h"
#include "theme/app_theme.h"
#include "ui/navigator.h"
#include "ui/sftp_page.h"
#include "ui/terminal_page.h"
#include "ui/terminal_tab.h"
#include "ui/terminal_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace session_test;

namespace {

// Collects every emulator row and trims trailing empty rows, so the last line is the one holding
// the cursor's prompt; with the prompt on row 3 of 24, four lines remain.
QStringList screenLines(TerminalEmulator& emulator) {
  QStringList lines;
  for (int row = 0; row < emulator.rows(); ++row) lines.append(emulator.rowText(row));
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Does nothing without the screenshot directory; the 300 ms wait lets the window paint before it
// is grabbed.
void saveShot(QWidget& window, const QString& name) {
  const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(300);
  QVERIFY(window.grab().save(dir + QLatin1Char('/') + name));
}

}  // namespace

// Each test builds a window whose Navigator has the TerminalTab as root, over a NodeStore fed by
// the demonstration session.
class TerminalDemoUiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;
  // A member of the test object, so the same prefs.ini is kept across every test in the run.
  QTemporaryDir dir;
  std::unique_ptr<NodeStore> store;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  TerminalTab* tab = nullptr;

  // Each section as text, "label:sid,sid", for example one starting "可连接:" with "hk1" in its list.
  QStringList shown() const { return sectionsText(tab->sections()); }

 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }
  void init() {
    f = std::make_unique<Fixture>();
    f->now = QDateTime::currentDateTime();
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
    const QString prefs = dir.filePath(QStringLiteral("prefs.ini"));
    // No clock is passed; the factory opens a new QSettings on prefs.ini each time the store asks.
    store = std::make_unique<NodeStore>(
        *f->session,
        NodeStoreOptions{nullptr, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(window.get());
    tab = new TerminalTab(*store, *f->session);
    // The tab is the root, so depth 0 means nothing is pushed over it.
    navigator->setRoot(tab);
    layout->addWidget(navigator);
    // The window is exposed before the store starts, so the tab is visible when the first nodes
    // arrive.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    store->start();
  }
  // Widgets go first since the tab and pages hold references to the store and session, then the
  // store is disposed, then the fixture with its session.
  void cleanup() {
    window.reset();
    store->dispose();
    store.reset();
    f.reset();
  }

  void opensHk1TypesHelpAndReadsTheAnswer() {
    // The simulated fleet: hk1 ready, jp3 offline.
    QTRY_VERIFY_WITH_TIMEOUT(shown().value(0).startsWith(QStringLiteral("可连接:")) &&
                                 shown().value(0).split(':').value(1).split(',').contains(QStringLiteral("hk1")),
                             10000);
    QTRY_VERIFY(!shown().filter(QStringLiteral("检测中:")).size());
    QVERIFY(shown().last().startsWith(QStringLiteral("离线:")));
    QVERIFY(shown().last().split(':').value(1).split(',').contains(QStringLiteral("jp3")));
    saveShot(*window, QStringLiteral("terminal-tab.png"));

    auto* hk1 = tab->findChild<QAbstractButton*>(QStringLiteral("tile:hk1"));
    QVERIFY(hk1 && hk1->isEnabled());
    QTest::mouseClick(hk1, Qt::LeftButton);
    // The click pushes the page at once, so it is already on top.
    auto* page = qobject_cast<TerminalPage*>(navigator->top());
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(page->terminal().state(), TerminalSessionState::connected, 10000);
    TerminalEmulator& screen = page->terminal().emulator();
    // Waits for the shell prompt: the last non-empty row ends with "$".
    QTRY_VERIFY(screenLines(screen).value(screenLines(screen).size() - 1).endsWith(QStringLiteral("$")));

    // Typed on the keyboard into the view; the simulated shell answers over the socket.
    TerminalView* view = page->view();
    QTest::keyClicks(view, QStringLiteral("help"));
    QTest::keyClick(view, Qt::Key_Return);
    const QString answer = QStringLiteral(
        "可体验命令：ls、pwd、uptime、df -h、free -h、top、ps aux --sort=-%cpu | head、ip addr、clear、exit");
    // Rows are joined without a separator because the answer can wrap across several rows.
    QTRY_VERIFY_WITH_TIMEOUT(screenLines(screen).join(QString()).contains(answer), 5000);
    QVERIFY(screenLines(screen).contains(QStringLiteral("sample@hk1-edge:~$ help")));

    if (!qEnvironmentVariableIsEmpty("QUORVIK_SCREENSHOT_DIR")) {
      window->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(window.get()));
      // Extra commands are typed only to fill the screenshot.
      for (const QString& command : {QStringLiteral("uptime"), QStringLiteral("ls"), QStringLiteral("df -h")}) {
        QTest::keyClicks(view, command);
        QTest::keyClick(view, Qt::Key_Return);
        QTest::qWait(300);
      }
      saveShot(*window, QStringLiteral("terminal-page.png"));
    }

    // "文件" opens the node's file browser over the terminal.
    auto* files = page->findChild<QAbstractButton*>(QStringLiteral("files"));
    QVERIFY(files->isEnabled());
    QTest::mouseClick(files, Qt::LeftButton);
    auto* browser = qobject_cast<SftpPage*>(navigator->top());
    QVERIFY(browser);
    QTRY_VERIFY_WITH_TIMEOUT(!browser->isBusy(), 5000);
    QVERIFY(browser->findChild<QListWidget*>(QStringLiteral("entries"))->count() > 0);
    saveShot(*window, QStringLiteral("terminal-files.png"));
    // Popping the browser returns to the page, whose terminal stays connected.
    navigator->pop();
    QTRY_COMPARE(navigator->top(), page);
    QCOMPARE(page->terminal().state(), TerminalSessionState::connected);

    // Back to the tab: the page and its terminal are gone.
    const QPointer<TerminalPage> watched(page);
    navigator->pop();
    QTRY_VERIFY(watched.isNull());
  }

  void theOfflineNodeOpensNothing() {
    QTRY_VERIFY_WITH_TIMEOUT(shown().filter(QStringLiteral("离线:")).size() == 1, 10000);
    auto* jp3 = tab->findChild<QAbstractButton*>(QStringLiteral("tile:jp3"));
    QVERIFY(jp3);
    QVERIFY(!jp3->isEnabled());
    QTest::mouseClick(jp3, Qt::LeftButton);
    // A disabled tile pushes nothing, so only the root remains.
    QCOMPARE(navigator->depth(), 0);
  }
};

QTEST_MAIN(TerminalDemoUiTest)
#include "test_terminal_demo_ui.moc"
