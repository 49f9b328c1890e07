// The connect screen over a real session against the loopback fake panel: what the user types reaches
// the panel in the right roles, and the page follows the session's phase.
#include "support/session_fixture.h"
#include "support/tab_chain.h"

#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "theme/text_area.h"
#include "theme/text_button.h"
#include "theme/text_field.h"
#include "theme/toggle_switch.h"
#include "ui/connect_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace session_test;

namespace {
struct Page {
  explicit Page(SessionController* session) : page(session) {
    page.resize(1280, 820);
    page.show();
  }
  template <typename T>
  T* get(const char* name) {
    auto* w = page.findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
  }
  TextField* address() { return get<TextField>("address"); }
  TextField* username() { return get<TextField>("username"); }
  TextField* password() { return get<TextField>("password"); }
  TextField* code() { return get<TextField>("code"); }
  QPlainTextEdit* pairing() { return get<QPlainTextEdit>("pairing"); }
  SegmentedControl* modes() { return get<SegmentedControl>("modeSwitch"); }
  QLabel* warning() { return get<QLabel>("httpWarning"); }
  QLabel* errorText() { return get<QLabel>("errorText"); }
  QWidget* errorNote() { return get<QWidget>("errorNote"); }
  ToggleSwitch* insecure() { return get<ToggleSwitch>("allowInsecure"); }
  void pairingMode() { modes()->setCurrentIndex(1); }
  ConnectPage page;
};

QString pairingText(const QUrl& base, const char* code = "PAIR-1") {
  return QStringLiteral(
             R"({"type":"quorvik-panel-pairing","panelBaseUrl":"%1","pairingCode":"%2","expiresAt":4102444800})")
      .arg(base.toString(), QString::fromLatin1(code));
}
}  // namespace

class ConnectPageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void startsSignedOutWithDefaults() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    QCOMPARE(p.get<QLabel>("subtitle")->text(), QStringLiteral("连接你的 Quorvik 面板"));
    QCOMPARE(p.username()->text(), QStringLiteral("admin"));
    QCOMPARE(p.page.mode(), ConnectPage::ConnectMode::account);
    QVERIFY(p.address()->isVisible());
    QVERIFY(!p.pairing()->isVisible());
    QVERIFY(!p.errorNote()->isVisible());
    QVERIFY(p.get<QWidget>("experience")->isVisible());
    QVERIFY(!p.code()->isVisible());
  }

  // The column is 440 wide in a wide window and follows a narrow one.
  void columnFollowsWindowWidth() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    QTRY_COMPARE(p.address()->width(), 440);
    p.page.resize(360, 700);
    // Less the margins of what is visible: a vertical scroll bar takes its share.
    const QWidget* viewport = p.page.findChild<QScrollArea*>()->viewport();
    QTRY_COMPARE(p.address()->width(), viewport->width() - 48);
    QVERIFY(p.get<QWidget>("experience")->geometry().right() < 360);
  }

  // The column hangs from a fixed top: another form, the plain-HTTP warning or an error note make it
  // longer or shorter below, never move the title.
  void columnStaysAnchored() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    QVERIFY(QTest::qWaitForWindowExposed(&p.page));
    auto* title = p.get<QLabel>("title");
    const auto top = [&] {
      QCoreApplication::processEvents();
      return title->mapTo(&p.page, QPoint(0, 0)).y();
    };
    const int anchored = top();
    QVERIFY(anchored > 60);  // a tall window gives it room above
    p.address()->setText(QStringLiteral("http://panel.example.com"));
    QVERIFY(p.warning()->isVisible());
    QCOMPARE(top(), anchored);
    p.pairingMode();
    QCOMPARE(top(), anchored);
    runTask(f.session->connectWithPairing(QString(), false, QString()));  // refused: the error note shows
    QTRY_VERIFY(p.errorNote()->isVisible());
    QCOMPARE(top(), anchored);
  }

  // The error note changes no field's height, and the page scrolls only when the column is taller
  // than the window: at a height where the note still fits, the column rises instead.
  void scrollsOnlyWhenTallerThanTheWindow() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    QVERIFY(QTest::qWaitForWindowExposed(&p.page));
    QScrollBar* bar = p.page.findChild<QScrollArea*>()->verticalScrollBar();
    const auto heights = [&] {
      QList<int> out;
      for (QWidget* w : QList<QWidget*>{p.address(), p.username(), p.password()}) out.append(w->height());
      return out;
    };
    p.page.resize(1280, 760);
    QCoreApplication::processEvents();
    const QList<int> before = heights();
    QCOMPARE(bar->maximum(), 0);
    runTask(
        f.session->connectWithPassword(QStringLiteral("panel.example.com"), false, QStringLiteral("admin"), QString()));
    QTRY_VERIFY(p.errorNote()->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(heights(), before);
    QCOMPARE(bar->maximum(), 0);
    const QWidget* column = p.get<QWidget>("connectColumn");
    QVERIFY(column->mapTo(&p.page, QPoint(0, column->height())).y() <= 760);
    // Shorter than the column: now it scrolls, and the fields still keep their height.
    p.page.resize(1280, 600);
    QCoreApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(heights(), before);
  }

  // Tab goes through both forms in reading order, every stop showing the focus.
  void keyboardFollowsReadingOrder() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.page));
    for (int mode : {0, 1}) {
      p.modes()->setCurrentIndex(mode);
      if (mode == 1) p.pairing()->setPlainText(QStringLiteral("ABC123"));  // a bare code: the address shows
      QCoreApplication::processEvents();
      const QList<QWidget*> chain = tabChain(&p.page, p.modes()->findChildren<QAbstractButton*>().first());
      QStringList names;
      for (QWidget* w : chain) names.append(widgetName(w));
      QVERIFY2(names.contains(QStringLiteral("experience")), qPrintable(names.join(", ")));
      const QStringList problems = keyboardProblems(chain, &p.page);
      QVERIFY2(problems.isEmpty(), qPrintable(QString::number(mode) + QStringLiteral(": ") + problems.join(u';')));
    }
  }

  // One address field serves both forms; the pairing form shows it only for a bare code.
  void sharesTheAddressField() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.address()->setText(QStringLiteral("panel.example.com"));
    p.pairingMode();
    QVERIFY(!p.address()->isVisible());
    p.pairing()->setPlainText(QStringLiteral("   "));
    QVERIFY(!p.address()->isVisible());
    p.pairing()->setPlainText(QStringLiteral(" ABC123 "));
    QVERIFY(p.address()->isVisible());
    QCOMPARE(p.address()->text(), QStringLiteral("panel.example.com"));
    p.address()->setText(QStringLiteral("other.example.com"));
    p.pairing()->setPlainText(QStringLiteral("  {\"type\":1}"));
    QVERIFY(!p.address()->isVisible());
    p.modes()->setCurrentIndex(0);
    QVERIFY(p.address()->isVisible());
    QCOMPARE(p.address()->text(), QStringLiteral("other.example.com"));
  }

  void plainHttpWarning_data() {
    QTest::addColumn<bool>("pairing");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("pairingInput");
    QTest::addColumn<bool>("warned");
    QTest::newRow("https address") << false << "https://panel.example.com"
                                   << "" << false;
    QTest::newRow("http address") << false << "http://10.0.0.2:8080"
                                  << "" << true;
    QTest::newRow("capital scheme") << false << "HTTP://panel"
                                    << "" << true;
    QTest::newRow("bare host") << false << "panel.example.com"
                               << "" << false;
    QTest::newRow("pairing text with http inside") << true << "https://typed"
                                                   << R"({"x":"see http://a"})" << true;
    QTest::newRow("pairing text ignores typed address") << true << "http://typed"
                                                        << R"({"panelBaseUrl":"https://a"})" << false;
    QTest::newRow("bare code follows address") << true << "http://typed"
                                               << "CODE" << true;
    QTest::newRow("hidden address still counts") << true << "http://typed"
                                                 << "" << true;
  }
  void plainHttpWarning() {
    QFETCH(bool, pairing);
    QFETCH(QString, address);
    QFETCH(QString, pairingInput);
    QFETCH(bool, warned);
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    if (pairing) p.pairingMode();
    p.address()->setText(address);
    p.pairing()->setPlainText(pairingInput);
    QCOMPARE(p.warning()->isVisible(), warned);
  }

  // The user name and the password reach the login body under their own keys, untrimmed.
  void accountFormSendsTextsInTheirRoles() {
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kLogin, loginOk("tok"));
    Page p(f.session.get());
    p.address()->setText(f.address());
    p.username()->setText(QStringLiteral("alice"));
    p.password()->setText(QStringLiteral(" pw "));
    p.password()->setFocus();
    QTest::keyClick(p.password(), Qt::Key_Return);  // Enter in the password field submits
    QTRY_COMPARE(f.session->phase(), SessionPhase::connected);
    const auto sent = f.panel->requests("POST", kLogin);
    QCOMPARE(sent.size(), 1);
    const auto body = sent.first().jsonBody().as_object();
    QCOMPARE(QString::fromStdString(std::string(body.at("username").as_string())), QStringLiteral("alice"));
    QCOMPARE(QString::fromStdString(std::string(body.at("password").as_string())), QStringLiteral(" pw "));
  }

  // While an attempt runs everything is disabled but the eye and the certificate switch; flipping the
  // switch then does not change the running attempt.
  void busyState() {
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kLogin, FakeAnswer::hold());
    Page p(f.session.get());
    p.address()->setText(f.address());
    p.password()->setText(QStringLiteral("pw"));
    p.get<QPushButton>("connect")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::connecting);
    for (const char* name : {"address", "username", "password", "modeSwitch", "connect", "experience"}) {
      QVERIFY2(!p.get<QWidget>(name)->isEnabled(), name);
    }
    QVERIFY(p.get<QPushButton>("connect")->text().isEmpty());  // the ring shows instead
    auto* eye = p.get<QToolButton>("eye");
    QVERIFY(eye->isEnabled());
    QCOMPARE(p.password()->echoMode(), QLineEdit::Password);
    eye->click();
    QCOMPARE(p.password()->echoMode(), QLineEdit::Normal);
    QVERIFY(p.insecure()->isEnabled());
    p.insecure()->click();
    QVERIFY(p.insecure()->isChecked());
    QTRY_COMPARE(f.panel->heldExchanges().size(), 1);
    const QByteArray body = "{\"status\":1,\"data\":{\"accessToken\":\"t\",\"expiresIn\":60}}";
    FakeExchange* held = f.panel->heldExchanges().first();
    held->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
    held->write(body);
    held->finish();
    QTRY_COMPARE(f.session->phase(), SessionPhase::connected);
    QVERIFY(!f.session->connection()->allowsInsecureTls());
  }

  // A refused code keeps the typed code and shows the panel's message; "返回" empties it and signs out.
  void twoFactorRefusedThenBack() {
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kLogin, loginNeedsCode("tmp-1"));
    f.panel->setAnswer("POST", kVerify, refused("验证码错误"));
    Page p(f.session.get());
    p.address()->setText(f.address());
    p.password()->setText(QStringLiteral("pw"));
    p.get<QPushButton>("connect")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::twoFactor);
    QCOMPARE(p.get<QLabel>("subtitle")->text(), QStringLiteral("输入两步验证码完成登录"));
    QVERIFY(p.code()->isVisible());
    QVERIFY(!p.get<QWidget>("experience")->isVisible());
    QVERIFY(!p.modes()->isVisible());
    QTRY_VERIFY(p.code()->hasFocus());
    p.code()->setText(QStringLiteral("123456"));
    QTest::keyClick(p.code(), Qt::Key_Return);
    QTRY_COMPARE(f.panel->count("POST", kVerify), 1);
    QTRY_VERIFY(f.session->error().has_value());
    QCOMPARE(f.session->phase(), SessionPhase::twoFactor);
    QCOMPARE(p.code()->text(), QStringLiteral("123456"));
    QVERIFY(p.errorNote()->isVisible());
    QCOMPARE(p.errorText()->text(), *f.session->error());
    QCOMPARE(p.errorText()->textFormat(), Qt::PlainText);

    p.get<TextButton>("back")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::signedOut);
    QVERIFY(p.code()->text().isEmpty());
    QVERIFY(!p.errorNote()->isVisible());
    QCOMPARE(p.address()->text(), f.address());  // the typed address survives the step
  }

  // A pairing text chooses its own host (shown beside the certificate switch); a bare code needs the
  // typed address.
  void pairingTextAndBareCode() {
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kRedeem, redeemOk());
    Page p(f.session.get());
    p.pairingMode();
    p.pairing()->setPlainText(QStringLiteral("CODE-1"));
    p.get<QPushButton>("connect")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::signedOut);
    QCOMPARE(p.errorText()->text(), QStringLiteral("只输入授权码时，需要同时填写面板地址"));
    QCOMPARE(f.panel->count("POST", kRedeem), 0);

    // Switching forms keeps the note until the next attempt.
    p.modes()->setCurrentIndex(0);
    QVERIFY(p.errorNote()->isVisible());
    p.pairingMode();

    p.address()->setText(QStringLiteral("https://typed.invalid"));
    p.pairing()->setPlainText(pairingText(f.panel->baseUrl()));
    auto* host = p.get<QLabel>("pairingHost");
    QVERIFY(host->isVisible());
    QVERIFY2(host->text().contains(f.panel->baseUrl().toString()), qPrintable(host->text()));
    p.get<QPushButton>("connect")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::connected);
    const auto sent = f.panel->requests("POST", kRedeem);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(QString::fromStdString(std::string(sent.first().jsonBody().as_object().at("pairingCode").as_string())),
             QStringLiteral("PAIR-1"));
  }

  void enterInPairingFieldAddsALine() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.pairingMode();
    p.pairing()->setFocus();
    QTest::keyClicks(p.pairing(), QStringLiteral("ab"));
    QTest::keyClick(p.pairing(), Qt::Key_Return);
    QCOMPARE(p.pairing()->toPlainText(), QStringLiteral("ab\n"));
    QCOMPARE(f.session->phase(), SessionPhase::signedOut);
    QVERIFY(!f.session->error().has_value());
  }

  void paste_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trimmed") << "  CODE-9 \n"
                             << "CODE-9";
    QTest::newRow("blank keeps field") << "   "
                                       << "old";
    QTest::newRow("empty keeps field") << ""
                                       << "old";
  }
  void paste() {
    QFETCH(QString, clipboard);
    QFETCH(QString, expected);
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.pairingMode();
    p.pairing()->setPlainText(QStringLiteral("old"));
    QGuiApplication::clipboard()->setText(clipboard);
    p.get<QToolButton>("paste")->click();
    QCOMPARE(p.pairing()->toPlainText(), expected);
  }

  // Panel text is never rendered as rich text.
  void errorIsPlainText() {
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kLogin, refused("<b>坏</b>"));
    Page p(f.session.get());
    p.address()->setText(f.address());
    p.password()->setText(QStringLiteral("pw"));
    p.get<QPushButton>("connect")->click();
    QTRY_VERIFY(p.errorNote()->isVisible());
    QCOMPARE(p.errorText()->textFormat(), Qt::PlainText);
    QVERIFY(p.errorText()->text().contains(QStringLiteral("<b>")));
  }

  // Fields with a button over their trailing edge keep the padding and the label's room of every field,
  // and their text stops short of the button.
  void trailingButtonsKeepTheFieldsPadding() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    const QMargins plain = p.address()->textMargins();
    const QMargins password = p.password()->textMargins();
    QCOMPARE(password.left(), plain.left());
    QCOMPARE(password.top(), plain.top());
    QCOMPARE(password.bottom(), plain.bottom());
    auto* eye = p.get<QToolButton>("eye");
    QVERIFY(eye->isVisible());
    // The button and the field share a parent.
    QVERIFY(eye->geometry().left() - p.password()->geometry().left() >= p.password()->width() - password.right());

    p.pairingMode();
    auto* pairing = qobject_cast<TextArea*>(p.pairing());
    QVERIFY(pairing);
    QCOMPARE(pairing->label(), QStringLiteral("配对文本或授权码"));
    const QRect text = pairing->viewport()->geometry();
    QCOMPARE(text.left(), AppTheme::fieldPaddingH);
    QCOMPARE(text.top(), p.address()->textMargins().top());
    auto* paste = p.get<QToolButton>("paste");
    QVERIFY(paste->isVisible());
    QVERIFY(paste->geometry().left() - pairing->geometry().left() > text.right());
  }

  // Hidden characters are bullets, whatever the style sheet's rule met first.
  void passwordMaskIsABullet() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.password()->setText(QStringLiteral("abc"));
    QCOMPARE(p.password()->displayText(), QString(3, QChar(0x2022)));
    p.get<QToolButton>("eye")->click();
    QCOMPARE(p.password()->displayText(), QStringLiteral("abc"));
  }

  // The pairing field is boxed like the others: the theme's fill inside its rounded corners.
  void pairingFieldIsThemed() {
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.pairingMode();
    const QImage image = p.pairing()->grab().toImage();
    QCOMPARE(image.pixel(AppTheme::fieldPaddingH / 2, image.height() / 2), QRgb(0xFF2C2C2E));
    QVERIFY(image.pixel(0, 0) != QRgb(0xFF2C2C2E));
  }

  // However small the window, the form is either whole in view or reachable by scrolling.
  void formIsNeverCutOff_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("narrow") << QSize(240, 900);
    QTest::newRow("narrow and short") << QSize(300, 360);
    QTest::newRow("short") << QSize(1280, 300);
    QTest::newRow("wide") << QSize(1280, 820);
  }
  void formIsNeverCutOff() {
    QFETCH(QSize, size);
    Fixture f;
    runTask(f.session->restore());
    Page p(f.session.get());
    p.page.resize(size);
    QTest::qWait(50);
    auto* scroll = p.page.findChild<QScrollArea*>();
    QVERIFY(scroll);
    QWidget* canvas = scroll->widget();
    QWidget* column = p.get<QWidget>("connectColumn");
    QVERIFY(column->width() >= column->layout()->minimumSize().width());
    QVERIFY(column->geometry().left() >= 0);
    QVERIFY(column->geometry().right() < canvas->width());
    if (canvas->width() > scroll->viewport()->width()) QVERIFY(scroll->horizontalScrollBar()->isVisible());
    if (canvas->height() > scroll->viewport()->height()) QVERIFY(scroll->verticalScrollBar()->isVisible());
  }

  // Review pictures of both modes and the two-factor step, written only when a folder is named
  // (scripts run this under Xvfb for the docs).
  void screenshots() {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("QUORVIK_SCREENSHOT_DIR not set");
    Fixture f;
    runTask(f.session->restore());
    f.panel->setAnswer("POST", kLogin, loginNeedsCode());
    Page p(f.session.get());
    auto save = [&](const char* name) {
      QTest::qWait(200);
      const QString path = dir + u'/' + QString::fromLatin1(name);
      QVERIFY(p.page.grab().save(path));
      QVERIFY(QFileInfo(path).size() > 0);
    };
    p.address()->setText(QStringLiteral("http://192.0.2.10:8080"));
    p.password()->setText(QStringLiteral("secret-password"));
    save("connect-account.png");
    p.page.resize(300, 640);
    save("connect-narrow.png");
    p.page.resize(1280, 820);
    p.pairingMode();
    p.pairing()->setPlainText(pairingText(QUrl(QStringLiteral("https://panel.example.com"))));
    save("connect-pairing.png");
    p.modes()->setCurrentIndex(0);
    p.address()->setText(f.address());
    p.password()->setText(QStringLiteral("pw"));
    p.get<QPushButton>("connect")->click();
    QTRY_COMPARE(f.session->phase(), SessionPhase::twoFactor);
    p.code()->setText(QStringLiteral("123456"));
    save("connect-two-factor.png");
  }
};

QTEST_MAIN(ConnectPageTest)
#include "test_connect_page.moc"
