// End to end: a terminal session through a real session in demonstration mode, against the simulated
// panel on loopback.

#include "support/session_fixture.h"

#include "experience/experience_panel.h"
#include "terminal/terminal_session.h"

#include <QTest>

using namespace session_test;
using State = TerminalSessionState;

class TerminalDemoTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

  // The screen's lines from the top down to the last one with text.
  static QStringList screen(TerminalEmulator& emulator) {
    QStringList lines;
    for (int row = 0; row < emulator.rows(); ++row) lines.append(emulator.rowText(row));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

 private Q_SLOTS:
  void init() {
    f = std::make_unique<Fixture>();
    f->now = QDateTime::currentDateTime();
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
  }
  void cleanup() { f.reset(); }

  void reachesThePromptOnAnOnlineNode() {
    TerminalSession terminal(*f->session, QStringLiteral("hk1"));
    terminal.open();
    QVERIFY(QTest::qWaitFor([&] { return terminal.state() == State::connected; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return screen(terminal.emulator()).value(5) == u"sample@hk1-edge:~$"; }, 5000));
    QCOMPARE(screen(terminal.emulator()), (QStringList{QString(), QStringLiteral("*** SSH CONNECTION ESTABLISHED ***"),
                                                       QStringLiteral("Quorvik 示例终端 · 模拟会话"),
                                                       QStringLiteral("不会建立 SSH 连接，也不会执行真实命令。"),
                                                       QString(), QStringLiteral("sample@hk1-edge:~$")}));
    QCOMPARE(terminal.emulator().cursorRow(), 5);

    // Typing goes through the panel's shell and comes back on the screen.
    for (const char* key : {"p", "w", "d"}) terminal.emulator().sendText(QString::fromLatin1(key));
    terminal.emulator().sendKey(TerminalKey::enter);
    QVERIFY(QTest::qWaitFor([&] { return terminal.emulator().rowText(7) == u"sample@hk1-edge:~$"; }, 5000));
    QCOMPARE(terminal.emulator().rowText(5), QStringLiteral("sample@hk1-edge:~$ pwd"));
    QCOMPARE(terminal.emulator().rowText(6), QStringLiteral("/home/sample"));
    QCOMPARE(terminal.message(), std::nullopt);

    // Leaving demonstration mode fails the terminal.
    QVERIFY(runTask(f->session->signOut()).succeeded());
    QCOMPARE(terminal.state(), State::failed);
    QCOMPARE(terminal.message(), std::optional(QStringLiteral("登录已失效，请重新连接面板。")));
  }

  void offlineNodeShowsTheFailureBanner() {
    TerminalSession terminal(*f->session, QStringLiteral("jp3"));
    terminal.open();
    QVERIFY(QTest::qWaitFor([&] { return terminal.state() == State::failed; }, 5000));
    QCOMPARE(terminal.message(),
             std::optional(QStringLiteral("连不上服务器的 SSH：Timed out while waiting for handshake")));
    QCOMPARE(terminal.emulator().rowText(1),
             QStringLiteral("*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***"));
    // The failure stops it: the panel's close that follows starts no reconnection.
    QTest::qWait(100);
    QCOMPARE(terminal.state(), State::failed);
    QCOMPARE(f->session->phase(), SessionPhase::connected);
  }
};

QTEST_GUILESS_MAIN(TerminalDemoTest)
#include "test_terminal_demo.moc"
