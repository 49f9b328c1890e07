// The terminal page against a loopback terminal endpoint: status and actions by state, the file
// browser only while connected, pausing while the window is minimised or hidden, the sticky modifiers
// and closing everything with the page.

#include "../terminal/terminal_test_support.h"

#include "terminal/sticky_modifiers.h"
#include "terminal/terminal_session.h"
#include "ui/navigator.h"
#include "ui/sftp_page.h"
#include "ui/terminal_page.h"
#include "ui/terminal_view.h"

#include "support/shown_tool_tip.h"
#include "support/tab_chain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace terminal_test;
using State = TerminalSessionState;
using Modifier = StickyModifiers::State;

namespace {

const QString kReady = QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n");

// A window holding a navigator with the page pushed on it.
struct Rig {
  explicit Rig(const QString& name = QStringLiteral("HK-1 香港")) {
    QVERIFY(server.listen());
    session = std::make_unique<FakeSession>(server.baseUrl());
    window.resize(900, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(&window);
    navigator->setRoot(new QWidget);
    layout->addWidget(navigator);
    page = new TerminalPage(QStringLiteral("hk1"), name, *session);
    navigator->push(page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  QAbstractButton* button(const char* name) const { return page->findChild<QAbstractButton*>(QLatin1String(name)); }
  QLabel* label(const char* name) const { return page->findChild<QLabel*>(QLatin1String(name)); }
  void connect() {
    QTRY_COMPARE(server.links.size(), 1);
    server.send(kReady);
    QTRY_COMPARE(page->terminal().state(), State::connected);
  }

  TerminalServer server;
  std::unique_ptr<FakeSession> session;
  QWidget window;
  Navigator* navigator = nullptr;
  QPointer<TerminalPage> page;
};

}  // namespace

class TerminalPageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The server's name is panel text: the title and its tooltip show it as it stands.
  void theTitleShowsTheNameAsItStands() {
    const QString name = QStringLiteral("<b>HK</b> &amp; <img src=x>");
    Rig rig(name);
    QLabel* title = rig.label("title");
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(shownToolTip(title->toolTip()), name);
  }

  void actionsFollowTheState() {
    Rig rig;
    // Opened at once.
    QCOMPARE(rig.page->terminal().state(), State::connecting);
    QCOMPARE(rig.label("status")->text(), QStringLiteral("连接中"));
    QVERIFY(!rig.button("reconnect")->isEnabled());
    QVERIFY(!rig.button("files")->isEnabled());
    QVERIFY(rig.page->view()->hasFocus());

    rig.connect();
    QCOMPARE(rig.label("status")->text(), QStringLiteral("已连接"));
    QVERIFY(!rig.button("reconnect")->isEnabled());
    QVERIFY(rig.button("files")->isEnabled());
    QVERIFY(!rig.label("message")->isVisible());

    // "文件" pushes the node's file browser over the terminal.
    QTest::mouseClick(rig.button("files"), Qt::LeftButton);
    QCOMPARE(rig.navigator->depth(), 2);
    QVERIFY(qobject_cast<SftpPage*>(rig.navigator->top()));
    // Esc leaves the file browser as it leaves every pushed page; the terminal underneath keeps it
    // for the shell only while it is shown. (The browser has listed its root by then: it was busy.)
    auto* files = qobject_cast<SftpPage*>(rig.navigator->top());
    QTRY_VERIFY(!files->isBusy());
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused                     ? focused
                    : rig.window.windowHandle() ? static_cast<QWidget*>(&rig.window)
                                                : files,
                    Qt::Key_Escape);
    QTRY_COMPARE(rig.navigator->depth(), 1);
    QTRY_VERIFY(rig.page->view()->hasFocus());

    // The panel stops the terminal: failed, with its message, "重连" on and the files off.
    rig.server.close(QWebSocketProtocol::CloseCodeBadOperation);  // 1011
    QTRY_COMPARE(rig.page->terminal().state(), State::failed);
    QVERIFY(rig.label("message")->isVisible());
    QCOMPARE(rig.label("message")->text(), QStringLiteral("面板出错，稍后再试。"));
    QVERIFY(rig.button("reconnect")->isEnabled());
    QVERIFY(!rig.button("files")->isEnabled());
    QTest::mouseClick(rig.button("files"), Qt::LeftButton);
    QCOMPARE(rig.navigator->depth(), 1);

    // "重连" starts afresh.
    QTest::mouseClick(rig.button("reconnect"), Qt::LeftButton);
    QCOMPARE(rig.page->terminal().state(), State::connecting);
    QVERIFY(!rig.label("message")->isVisible());
    QTRY_COMPARE(rig.server.links.size(), 2);
    rig.server.send(kReady);
    QTRY_VERIFY(rig.button("files")->isEnabled());
  }

  // Tab from the back button meets the app bar's actions in reading order and ends in the terminal,
  // which keeps Tab for the shell; every stop shows its focus, and a click leaves no outline.
  void keyboardFollowsReadingOrder() {
    Rig rig;
    rig.connect();
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    const QList<QWidget*> chain = tabChain(rig.page, rig.button("back"));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QCOMPARE(names, (QStringList{"back", "files", "terminalView"}));  // "重连" is off while connected
    const QStringList problems = keyboardProblems(chain, rig.page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  void reconnectingKeepsBothActionsOff() {
    Rig rig;
    rig.connect();
    rig.server.close(QWebSocketProtocol::CloseCodeNormal);  // 1000: reconnect after a pause
    QTRY_COMPARE(rig.page->terminal().state(), State::reconnecting);
    QVERIFY(rig.label("status")->text().startsWith(QStringLiteral("重连中（第 1 次）")));
    QCOMPARE(rig.label("message")->text(), QStringLiteral("网络断开，正在重连"));
    QVERIFY(!rig.button("reconnect")->isEnabled());
    QVERIFY(!rig.button("files")->isEnabled());
  }

  void minimisingPausesAndRestoringResumesWhileFocusLossDoesNothing() {
    Rig rig;
    rig.connect();

    // Another window takes the focus: nothing changes.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QTest::qWait(50);
    QCOMPARE(rig.page->terminal().state(), State::connected);
    QCOMPARE(rig.server.links.size(), 1);
    other.hide();

    rig.window.showMinimized();
    QTRY_COMPARE(rig.window.windowHandle()->visibility(), QWindow::Minimized);
    QTRY_COMPARE(rig.page->terminal().state(), State::disconnected);
    QCOMPARE(rig.label("status")->text(), QStringLiteral("已断开"));
    QTRY_VERIFY(rig.server.last().disconnected);

    rig.window.showNormal();
    QTRY_COMPARE(rig.page->terminal().state(), State::connecting);
    QCOMPARE(rig.label("status")->text(), QStringLiteral("连接中"));
    QTRY_COMPARE(rig.server.links.size(), 2);
    rig.server.send(kReady);
    QTRY_COMPARE(rig.page->terminal().state(), State::connected);

    // Hidden counts as minimised.
    rig.window.hide();
    QTRY_COMPARE(rig.page->terminal().state(), State::disconnected);
    rig.window.show();
    QTRY_COMPARE(rig.page->terminal().state(), State::connecting);
  }

  void typedKeysReachThePanelAndStickyModifiersChangeOneUnit() {
    Rig rig;
    rig.connect();
    TerminalView* view = rig.page->view();
    QTest::keyClicks(view, QStringLiteral("ls"));
    QTest::keyClick(view, Qt::Key_Escape);  // the terminal's, not the navigator's
    QCOMPARE(rig.navigator->depth(), 1);
    QTRY_VERIFY(rig.server.last().messages.contains(QStringLiteral("\x1b")));

    rig.page->modifiers().ctrl = Modifier::once;
    QTest::keyClick(view, Qt::Key_C);
    QTest::keyClick(view, Qt::Key_C);
    QCOMPARE(rig.page->modifiers().ctrl, Modifier::off);
    // Everything but the resize frames.
    const auto typed = [&] { return rig.server.last().messages.filter(QRegularExpression(QStringLiteral("^[^{]"))); };
    QTRY_COMPARE(typed(), (QStringList{"l", "s", "\x1b", "\x03", "c"}));
  }

  void stickyModifiersApplyToTheFirstUnitOnly_data() {
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("nothing armed") << false << false << "abc"
                                   << "abc";
    QTest::newRow("ctrl c") << true << false << "c"
                            << "\x03";
    QTest::newRow("ctrl on a pasted text") << true << false << "cd"
                                           << "\x03"
                                              "d";
    QTest::newRow("alt on a pasted text") << false << true << "ab"
                                          << "\x1b"
                                             "ab";
    QTest::newRow("alt on a cursor key") << false << true << "\x1b[A"
                                         << "\x1b\x1b[A";
    QTest::newRow("ctrl on a cursor key: unchanged") << true << false << "\x1b[A"
                                                     << "\x1b[A";
    QTest::newRow("both on a letter") << true << true << "c"
                                      << "\x1b\x03";
    QTest::newRow("astral character is one unit") << true << false << "😀x"
                                                  << "😀x";
    QTest::newRow("empty") << true << true << ""
                           << "";
  }
  void stickyModifiersApplyToTheFirstUnitOnly() {
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(QString, input);
    QFETCH(QString, output);
    StickyModifiers modifiers;
    modifiers.ctrl = ctrl ? Modifier::once : Modifier::off;
    modifiers.alt = alt ? Modifier::once : Modifier::off;
    QCOMPARE(modifiers.apply(input), output);
    if (!input.isEmpty()) QVERIFY(modifiers.isIdle());
    QCOMPARE(modifiers.apply(input), input);  // used up
  }

  void closingThePageClosesTheTerminal() {
    Rig rig;
    rig.connect();
    rig.navigator->pop();
    QTRY_VERIFY(rig.page.isNull());
    QTRY_VERIFY(rig.server.last().disconnected);
    QTest::qWait(50);
    QCOMPARE(rig.server.links.size(), 1);  // nothing reconnects
  }
};

QTEST_MAIN(TerminalPageTest)
#include "test_terminal_page.moc"
