// The settings tab over a real session: which rows a connection shows, the realtime switch bound to the
// node store, and which ways out of the sign-out confirmation keep the connection.
#include "support/session_fixture.h"
#include "support/shown_tool_tip.h"
#include "support/tab_chain.h"

#include "experience/experience_panel.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "theme/toggle_switch.h"
#include "ui/settings_page.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

using namespace session_test;

namespace {

// The full text of a row: its tooltip as shown on screen when it has one.
QString textOf(const QWidget& page, const char* name) {
  auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
  if (!label) return QStringLiteral("<none>");
  return label->toolTip().isEmpty() ? label->text() : shownToolTip(label->toolTip());
}

// Gives each test its own ini file; the factory captures the path by value and opens a new
// QSettings on it at each call. The QTemporaryDir must outlive the store, which is why every test
// declares dir before store.
NodeStoreOptions tempSettings(const QTemporaryDir& dir) {
  NodeStoreOptions options;
  const QString path = dir.filePath(QStringLiteral("prefs.ini"));
  options.settings = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
  return options;
}

}  // namespace

// Each test builds its own Fixture, NodeStore and SettingsPage; members are destroyed in reverse
// order, so the page goes before the store and the store before the temporary directory.
class SettingsPageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Runs once before any test, so every page below is built with the app theme already applied to
  // qApp.
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Each row sets the names that one kind of connection carries, plus the texts expected in the
  // method, who and access rows; empty strings stand for absent fields.
  void rows_data() {
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("whoTitle");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("level");  // empty: no access row
    // An account with a display name shows that name even when a user name is set.
    QTest::newRow("account display name") << false << "运维"
                                          << "root"
                                          << ""
                                          << ""
                                          << "面板账号"
                                          << "账号"
                                          << "运维"
                                          << "";
    // Without a display name the user name is shown.
    QTest::newRow("account user name") << false << ""
                                       << "root"
                                       << ""
                                       << ""
                                       << "面板账号"
                                       << "账号"
                                       << "root"
                                       << "";
    // With neither name the who row falls back to "admin".
    QTest::newRow("account neither") << false << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "面板账号"
                                     << "账号"
                                     << "admin"
                                     << "";
    // Only the exact scope "readonly" gives the 只读 access level.
    QTest::newRow("device readonly") << true << ""
                                     << ""
                                     << "桌面"
                                     << "readonly"
                                     << "App 设备授权"
                                     << "设备"
                                     << "桌面"
                                     << "只读";
    // A device without a name is shown as 本设备.
    QTest::newRow("device full, no name") << true << ""
                                          << ""
                                          << ""
                                          << "full"
                                          << "App 设备授权"
                                          << "设备"
                                          << "本设备"
                                          << "完整代理";
    // The scope match is case-sensitive: "READONLY" is not read as read-only and shows 完整代理.
    QTest::newRow("device READONLY") << true << ""
                                     << ""
                                     << "d"
                                     << "READONLY"
                                     << "App 设备授权"
                                     << "设备"
                                     << "d"
                                     << "完整代理";
    // Names from the panel are shown as they stand, in the row and in its tooltip.
    QTest::newRow("device name that looks like markup") << true << ""
                                                        << ""
                                                        << "<b>桌面</b> &amp; <img src=x>"
                                                        << "full"
                                                        << "App 设备授权"
                                                        << "设备"
                                                        << "<b>桌面</b> &amp; <img src=x>"
                                                        << "完整代理";
    // Markup in an account name stays literal, just as in a device name.
    QTest::newRow("account name that looks like markup") << false << "<i>运维</i>"
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << "面板账号"
                                                         << "账号"
                                                         << "<i>运维</i>"
                                                         << "";
    // A missing scope also counts as full access.
    QTest::newRow("device no scope") << true << ""
                                     << ""
                                     << "d"
                                     << ""
                                     << "App 设备授权"
                                     << "设备"
                                     << "d"
                                     << "完整代理";
  }
  // Starts from the fixture's own connection and overrides only the name fields of the row's kind,
  // so everything else about the connection stays valid.
  void rows() {
    QFETCH(bool, device);
    QFETCH(QString, displayName);
    QFETCH(QString, username);
    QFETCH(QString, deviceName);
    QFETCH(QString, scope);
    Fixture f;
    StoredConnection::Fields fields = (device ? f.device() : f.account(std::nullopt)).fields();
    // An empty column becomes nullopt rather than an empty string, so the rows exercise the
    // fallbacks for absent fields.
    auto opt = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    if (device) {
      fields.deviceName = opt(deviceName);
      fields.accessScope = opt(scope);
    } else {
      fields.displayName = opt(displayName);
      fields.username = opt(username);
    }
    // connectWith reports whether the session connected; a failed connect stops the row here
    // rather than at a misleading text comparison.
    QVERIFY(f.connectWith(StoredConnection(fields)));
    QTemporaryDir dir;
    NodeStore store(*f.session, tempSettings(dir));
    SettingsPage page(f.session.get(), &store);
    // isVisibleTo checks visibility relative to the page, so this test never has to show a window.
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("connectionSection"))->isVisibleTo(&page));
    // Compared with PanelEndpoint::display of the fixture's base URL, so the expected text follows
    // whatever address the fixture serves.
    QCOMPARE(textOf(page, "panelValue"), PanelEndpoint::display(f.panel->baseUrl()));
    QTEST(textOf(page, "methodValue"), "method");
    QTEST(textOf(page, "whoTitle"), "whoTitle");
    QTEST(textOf(page, "whoValue"), "who");
    QFETCH(QString, level);
    // The access row is reached through the scopeValue label's parent; it must be hidden exactly
    // when the level column is empty.
    QWidget* levelRow = page.findChild<QLabel*>(QStringLiteral("scopeValue"))->parentWidget();
    QCOMPARE(levelRow->isVisibleTo(&page), !level.isEmpty());
    if (!level.isEmpty()) QCOMPARE(textOf(page, "scopeValue"), level);
    // A password or device connection gets 退出登录; demonstration mode gets a different text, checked
    // in leaveDemonstration.
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("signOut"))->text(), QStringLiteral("退出登录"));
  }

  // Restoring with nothing saved leaves the session signed out, and the connection section is then
  // hidden.
  void noConnectionNoSection() {
    Fixture f;
    runTask(f.session->restore());
    QCOMPARE(f.session->phase(), SessionPhase::signedOut);
    QTemporaryDir dir;
    NodeStore store(*f.session, tempSettings(dir));
    SettingsPage page(f.session.get(), &store);
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("connectionSection"))->isVisibleTo(&page));
    page.show();
    // Only the prefix is checked, so the version number itself may change freely.
    QVERIFY(textOf(page, "versionTitle").startsWith(QStringLiteral("当前版本")));
  }

  // The switch shows the store's flag and flipping it goes through the store, which keeps the preference.
  void realtimeSwitch() {
    Fixture f;
    QVERIFY(f.connectWith(f.account(std::nullopt)));
    QTemporaryDir dir;
    NodeStore store(*f.session, tempSettings(dir));
    SettingsPage page(f.session.get(), &store);
    page.show();  // a page behind another tab follows the store once it is shown
    auto* toggle = page.findChild<ToggleSwitch*>(QStringLiteral("realtimeSort"));
    // QTRY waits for the shown page to pick up the store's flag.
    QTRY_COMPARE(toggle->isChecked(), store.realtimeSort());
    toggle->click();
    // Clicking the switch turns the store's flag on, so the store must have started with it off;
    // the switch follows the store, not the reverse.
    QVERIFY(store.realtimeSort());
    QVERIFY(toggle->isChecked());
    store.setRealtimeSort(false);
    // A change made on the store side reaches the switch at once, without waiting for events.
    QVERIFY(!toggle->isChecked());
    // A second QSettings on the same file proves the preference was written under this key, not
    // just held in memory.
    QSettings saved(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("quorvik.sort.realtime")).toBool(), false);
  }

  // Tab goes through the page in reading order, every stop showing the focus.
  void keyboardFollowsReadingOrder() {
    Fixture f;
    QVERIFY(f.connectWith(f.account(std::nullopt)));
    QTemporaryDir dir;
    NodeStore store(*f.session, tempSettings(dir));
    SettingsPage page(f.session.get(), &store);
    page.resize(800, 900);
    page.show();
    // The window must be active for Tab to move focus at all.
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // The chain is collected from the page up to the signOut button.
    const QList<QWidget*> chain = tabChain(&page, page.findChild<QWidget*>(QStringLiteral("signOut")));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QVERIFY2(names.contains(QStringLiteral("realtimeSort")), qPrintable(names.join(", ")));
    // Any problems found along the chain are joined into the failure message, so one run reports
    // all of them.
    const QStringList problems = keyboardProblems(chain, &page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  // Only "退出登录" in the dialog signs out; "取消", Esc and closing keep the connection.
  void signOutConfirmation_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("signsOut");
    // Every way out except "confirm" must leave the connection in place.
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("enter") << "enter" << false;
    QTest::newRow("escape") << "escape" << false;
    QTest::newRow("click beside") << "beside" << false;
    QTest::newRow("close") << "close" << false;
    QTest::newRow("confirm") << "confirm" << true;
  }
  void signOutConfirmation() {
    QFETCH(QString, how);
    QFETCH(bool, signsOut);
    Fixture f;
    QVERIFY(f.connectWith(f.account(std::nullopt)));
    QTemporaryDir dir;
    NodeStore store(*f.session, tempSettings(dir));
    SettingsPage page(f.session.get(), &store);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.findChild<QPushButton*>(QStringLiteral("signOut"))->click();
    // The page exposes its open confirmation, and returns null once the dialog has closed.
    ModalDialog* dialog = page.confirmation();
    QVERIFY(dialog);
    // Keys and clicks only count once the dialog has been painted, so the test waits for that
    // before answering.
    QTRY_VERIFY(dialog->isOnScreen());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("退出登录"));
    QCOMPARE(dialog->textLabel()->text(), QStringLiteral("退出后本机不再保存这个面板的登录信息。"));
    // Enter on the open dialog answers its default button, "取消".
    if (how == "cancel") dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    else if (how == "enter") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    else if (how == "escape") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else if (how == "beside") QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    else if (how == "close") dialog->close();
    else dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    // Whichever way was taken, the dialog must be gone.
    QTRY_VERIFY(!page.confirmation());
    if (signsOut) {
      QTRY_COMPARE(f.session->phase(), SessionPhase::signedOut);
      // Signing out removes the saved entry as well.
      QVERIFY(!f.saved());
    } else {
      // A short wait gives a queued sign-out a chance to run; without it a late sign-out would go
      // unnoticed.
      QTest::qWait(20);
      QCOMPARE(f.session->phase(), SessionPhase::connected);
      QVERIFY(f.saved());
    }
  }

  // Leaving demonstration mode needs no confirmation.
  void leaveDemonstration() {
    Fixture f;
    // A separate session from makeSession, not the fixture's, enters demonstration mode.
    auto session = f.makeSession();
    runTask(session->enterExperience());
    QCOMPARE(session->phase(), SessionPhase::connected);
    QTemporaryDir dir;
    NodeStore store(*session, tempSettings(dir));
    SettingsPage page(session.get(), &store);
    auto* button = page.findChild<QPushButton*>(QStringLiteral("signOut"));
    QCOMPARE(button->text(), QStringLiteral("退出体验模式"));
    button->click();
    // The click opens no confirmation, and the phase is reached asynchronously, hence the QTRY
    // below.
    QVERIFY(!page.confirmation());
    QTRY_COMPARE(session->phase(), SessionPhase::signedOut);
  }
};

// QTEST_MAIN creates the QApplication that qApp in initTestCase and every widget here depend on.
QTEST_MAIN(SettingsPageTest)
#include "test_settings_page.moc"
