// The shell over a real session signed in to the loopback assistant: the AI tab loads the conversation,
// a question typed and sent, the reply streamed, the approval confirmed and the job followed to its end;
// in demonstration mode the tab shows only its notice.

#include "ai/global_ai_controller.h"
#include "theme/app_theme.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_rich_text.h"
#include "ui/assistant/ai_tab.h"
#include "ui/main_shell.h"

#include "support/assistant_script.h"
#include "support/session_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace session_test;
namespace script = assistant_script;

namespace {

// Returns the first visible button named "nav" plus the index, since several buttons may share
// that name and only the visible ones are skipped past; returns nullptr when none is visible.
QAbstractButton* destination(MainShell& shell, int index) {
  for (QAbstractButton* button : shell.findChildren<QAbstractButton*>(QStringLiteral("nav%1").arg(index))) {
    if (button->isVisible()) return button;
  }
  return nullptr;
}

// Serves both as the suffix of the navigation button's name and as the page index passed to
// MainShell::page.
constexpr int kAiIndex = 2;

}  // namespace

class AiTabEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void aQuestionAnsweredAndAnApprovalConfirmed() {
    FakeAssistantServer server;
    QVERIFY(server.listen());
    script::serve(server);
    Fixture f;
    // The stored connection's expiry is an hour after the fixture's clock.
    QVERIFY(f.connectWith(StoredConnection(saved_connections::accountFields(server.baseUrl(), f.now.addSecs(3600)))));

    QWidget window;
    window.resize(1200, 820);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new MainShell(f.session.get(), &window);
    layout->addWidget(shell);
    window.show();
    // The window must be exposed first, because destination only picks buttons that report
    // isVisible.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    destination(*shell, kAiIndex)->click();
    auto* tab = qobject_cast<AiTab*>(shell->page(kAiIndex));
    QVERIFY(tab && tab->isVisible());
    // The controller appears and finishes loading asynchronously, so the check retries until a
    // conversation id is set.
    QTRY_VERIFY(tab->controller() && !tab->controller()->loading() && tab->controller()->conversationId());
    QTRY_COMPARE(tab->entryKeys(), (QStringList{"history:m1", "history:m2"}));
    QCOMPARE(tab->findChild<QAbstractButton*>(QStringLiteral("conversationButton"))->text(), u"日常巡检");

    // The question, typed and sent with Enter.
    auto* composer = tab->findChild<AiComposer*>(QStringLiteral("composer"));
    composer->setFocus();
    composer->insertPlainText(QStringLiteral("东京节点负载高吗？"));
    QTest::keyClick(composer, Qt::Key_Return);
    // Exactly one open stream after Enter shows the question was sent and its reply is being
    // streamed.
    QTRY_COMPARE(server.openStreams().size(), 1);
    QVERIFY(composer->toPlainText().isEmpty());
    QCOMPARE(server.requests("POST", script::kMessages).first().jsonBody(),
             (boost::json::value{{"message", "东京节点负载高吗？"}, {"mode", "ask"}}));
    // While the turn runs, the send button's tooltip reads "停止"; it reads "发送" again once the job
    // ends.
    QCOMPARE(tab->findChild<QToolButton*>(QStringLiteral("sendButton"))->toolTip(), u"停止");

    // The reply streams in small pieces, with a step, a card and a command to approve.
    server.sendPieces(FakeAssistantServer::split(script::turnEvents(QDateTime::currentDateTime()), 23));
    QTRY_VERIFY(tab->entry(QStringLiteral("approval:ap-1")));
    const QStringList keys = tab->entryKeys();
    // With the two history entries and the entries before index 3, the streamed turn yields eight
    // keys; indices 3 to 7 pin the order of reasoning, step, card, approval and reply.
    QCOMPARE(keys.size(), 8);
    QCOMPARE(keys[3], QStringLiteral("reasoning:job-1"));
    QVERIFY(keys[4].endsWith(QStringLiteral(":process:st1")));
    QCOMPARE(keys[5], QStringLiteral("job-1:load-1"));
    QCOMPARE(keys[6], QStringLiteral("approval:ap-1"));
    QVERIFY(keys[7].endsWith(QStringLiteral(":reply")));
    auto* reply = tab->entry(keys[7])->findChild<AiRichText*>();
    QVERIFY(reply->text().startsWith(QStringLiteral("过去一小时 CPU 从 40% 升到 **85%**")));
    QVERIFY(reply->text().endsWith(QStringLiteral("```\nsystemctl restart app\n```")));

    // "执行" on the card: the panel gets the decision on its own approval.
    QAbstractButton* run = nullptr;
    for (QAbstractButton* button : tab->entry(keys[6])->findChildren<QAbstractButton*>()) {
      if (button->text() == QStringLiteral("执行")) run = button;
    }
    QVERIFY(run);
    // The card's button may start disabled, so the test waits before clicking.
    QTRY_VERIFY(run->isEnabled());
    run->click();
    QTRY_COMPARE(server.count("POST", script::kJob + QStringLiteral("/confirm")), 1);
    // The raw body is compared byte for byte, so the key order and spacing of the confirmation are
    // part of the check.
    QCOMPARE(server.requests("POST", script::kJob + QStringLiteral("/confirm")).first().body,
             QByteArray(R"({"approvalId":"ap-1","commandHash":"h1","targetSids":["n1"],"allowed":true})"));
    // Once decided, the button stays disabled, so a second confirmation cannot be sent from it.
    QTRY_VERIFY(!run->isEnabled());

    // The command runs and the job ends; the tab stops following and the composer sends again.
    server.setAnswer("GET", script::kJob, script::ok({{"status", "completed"}}));
    server.send(script::endEvents());
    QTRY_VERIFY(!tab->controller()->running() && !tab->controller()->loading());
    QTRY_COMPARE(server.openStreams().size(), 0);
    QCOMPARE(tab->findChild<QToolButton*>(QStringLiteral("sendButton"))->toolTip(), u"发送");
    // Every request the session made, not only the assistant's, must carry the saved token.
    for (const FakeRequest& request : server.requests())
      QVERIFY2(request.header("Authorization") == "Bearer saved-token", qPrintable(request.path));
  }

  void demonstrationModeShowsTheNotice() {
    Fixture f;
    auto session = f.makeSession();
    // The demonstration session is entered without any server and still reaches the connected
    // phase.
    runTask(session->enterExperience());
    QCOMPARE(session->phase(), SessionPhase::connected);
    {
      MainShell shell(session.get());
      shell.resize(1000, 700);
      shell.show();
      QVERIFY(QTest::qWaitForWindowExposed(&shell));
      destination(shell, kAiIndex)->click();
      auto* tab = qobject_cast<AiTab*>(shell.page(kAiIndex));
      // In demonstration mode the tab has no controller, so only the notice label is checked.
      QCOMPARE(tab->controller(), nullptr);
      auto* notice = tab->findChild<QLabel*>(QStringLiteral("notice"));
      QVERIFY(notice->isVisible());
      QCOMPARE(notice->text(), QStringLiteral("体验模式不提供 AI 助手，连接自己的面板后即可使用"));
    }
  }
};

QTEST_MAIN(AiTabEndToEndTest)
#include "test_ai_tab_end_to_end.moc"
