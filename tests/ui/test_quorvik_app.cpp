// The root view follows the session: black page while restoring, one connect page while signed out,
// and a shell kept exactly as long as the connection's key stays the same.
#include "support/session_fixture.h"

#include "experience/experience_panel.h"
#include "quorvik_app.h"
#include "theme/app_theme.h"
#include "ui/connect_page.h"
#include "ui/main_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>

using namespace session_test;

class QuorvikAppTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void shellKey_data() {
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("key");
    QTest::newRow("account") << false << "|account|null";
    QTest::newRow("device") << true << "|device|7";
  }
  void shellKey() {
    QFETCH(bool, device);
    QFETCH(QString, key);
    Fixture f;
    const StoredConnection c = device ? f.device() : f.account(std::nullopt);
    QCOMPARE(QuorvikApp::shellKey(c), f.panel->baseUrl().toString() + key);
  }

  void restoringShowsBlackPageThenConnectPage() {
    Fixture f;
    QuorvikApp app(f.session.get());
    QCOMPARE(app.currentPage()->objectName(), QStringLiteral("blankPage"));
    QVERIFY(app.connectPage() == nullptr);
    // While the entry is read, the connect page is made ahead, hidden; the page stays black.
    QCoreApplication::processEvents();
    QPointer<ConnectPage> ahead = app.findChild<ConnectPage*>();
    QVERIFY(ahead);
    QVERIFY(!ahead->isVisibleTo(&app));
    QVERIFY(app.connectPage() == nullptr);
    QCOMPARE(app.currentPage()->objectName(), QStringLiteral("blankPage"));
    runTask(f.session->restore());
    QVERIFY(app.connectPage() != nullptr);
    QCOMPARE(app.connectPage(), ahead.data());
    QCOMPARE(app.currentPage(), static_cast<QWidget*>(app.connectPage()));
    QCOMPARE(app.findChildren<ConnectPage*>().size(), 1);
  }

  void savedEntryOpensTheShell() {
    Fixture f;
    QuorvikApp app(f.session.get());
    QCoreApplication::processEvents();
    QPointer<ConnectPage> ahead = app.findChild<ConnectPage*>();
    QVERIFY(ahead);
    QVERIFY(f.connectWith(f.account(f.now.addSecs(3600))));
    QVERIFY(app.shell() != nullptr);
    QCOMPARE(app.currentPage(), static_cast<QWidget*>(app.shell()));
    QTRY_VERIFY(!ahead);  // the page made ahead is not kept
  }

  // A device scope change replaces the connection but not its key: the shell stays.
  void scopeChangeKeepsTheShell() {
    Fixture f;
    QuorvikApp app(f.session.get());
    QVERIFY(f.connectWith(f.device(QStringLiteral("full"))));
    QPointer<MainShell> shell = app.shell();
    QVERIFY(shell);
    f.panel->setAnswer("POST", kDeviceSession, deviceSession("dev-access", "readonly"));
    QSignalSpy changed(f.session.get(), &SessionController::changed);
    const auto token = runTask(f.session->bearerToken());
    QCOMPARE(token.value.value_or(QString()), QStringLiteral("dev-access"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(f.session->connection()->isReadonly());
    QCOMPARE(app.shell(), shell.data());
  }

  // Signing out drops the shell; signing in again to the same panel makes a new one.
  void signInAgainMakesANewShell() {
    Fixture f;
    f.panel->setAnswer("POST", kLogin, loginOk("tok"));
    QuorvikApp app(f.session.get());
    runTask(f.session->restore());
    runTask(f.session->connectWithPassword(f.address(), false, QStringLiteral("root"), QStringLiteral("pw")));
    QPointer<MainShell> first = app.shell();
    QVERIFY(first);
    runTask(f.session->signOut());
    QVERIFY(app.shell() == nullptr);
    QVERIFY(app.connectPage() != nullptr);
    QTRY_VERIFY(first.isNull());  // deleted on a later turn of the loop
    runTask(f.session->connectWithPassword(f.address(), false, QStringLiteral("root"), QStringLiteral("pw")));
    QVERIFY(app.shell() != nullptr);
  }

  // A renewal that asks for the second step replaces the shell by a fresh connect page in that step.
  void renewalAskingForCodeShowsFreshConnectPage() {
    Fixture f;
    QuorvikApp app(f.session.get());
    QVERIFY(f.connectWith(f.account(f.now.addSecs(10))));  // stale: the next token is renewed
    QVERIFY(app.shell() != nullptr);
    f.panel->setAnswer("POST", kLogin, loginNeedsCode());
    runTask(f.session->bearerToken());
    QCOMPARE(f.session->phase(), SessionPhase::twoFactor);
    QVERIFY(app.shell() == nullptr);
    ConnectPage* page = app.connectPage();
    QVERIFY(page != nullptr);
    QCOMPARE(page->mode(), ConnectPage::ConnectMode::account);
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("code"))->isVisibleTo(page));
  }

  // From the connect screen into demonstration mode against the real simulated panel, and out again.
  void demonstrationEntryReachesTheShell() {
    auto storage = std::make_shared<MemorySecureStorage>();
    SessionController::Options options;
    options.storage = storage;
    SessionController session(options);
    QuorvikApp app(&session);
    app.resize(1280, 820);
    app.show();
    runTask(session.restore());
    QVERIFY(app.connectPage() != nullptr);
    auto* entry = app.connectPage()->findChild<QAbstractButton*>(QStringLiteral("experience"));
    QVERIFY(entry && entry->isEnabled());
    entry->click();
    QTRY_COMPARE_WITH_TIMEOUT(session.phase(), SessionPhase::connected, 10000);
    QVERIFY(session.demoPanel() != nullptr);
    QVERIFY(app.shell() != nullptr);
    QCOMPARE(session.connection()->baseUrl().host(), QStringLiteral("127.0.0.1"));
    auto* signOut = app.shell()->findChild<QPushButton*>(QStringLiteral("signOut"));
    QVERIFY(signOut);
    signOut->click();
    QTRY_COMPARE(session.phase(), SessionPhase::signedOut);
    QVERIFY(session.demoPanel() == nullptr);
    QCOMPARE(storage->changeCount(), 0);  // demonstration mode never touches the saved entry
  }
};

QTEST_MAIN(QuorvikAppTest)
#include "test_quorvik_app.moc"
