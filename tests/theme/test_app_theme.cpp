/*
 * Checks that the theme from buildAppTheme() carries its palette, font and style sheet onto the
 * application and onto single widgets. initTestCase applies it to qApp once, so later slots see a
 * themed application. paletteColours instead reads a freshly built theme's palette. The widget
 * tests show real controls and read pixels from grab() images.
 */
#include "theme/app_theme.h"
#include "theme/filled_button.h"
#include "theme/segmented_control.h"
#include "theme/text_button.h"
#include "theme/text_field.h"
#include "theme/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

// Registers the palette enums so QTest data columns can hold them and QFETCH can read them back.
Q_DECLARE_METATYPE(QPalette::ColorGroup)
Q_DECLARE_METATYPE(QPalette::ColorRole)

class AppThemeTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // A style sheet Qt cannot parse is only a warning at run time; here it fails the test.
  void init() {
    // The optional space and case-insensitive match cover "stylesheet", "style sheet" and "Style
    // Sheet" alike.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("style ?sheet"), QRegularExpression::CaseInsensitiveOption));
  }
  void initTestCase() {
    // QtTest runs init() before each test function but not before initTestCase, so it is called
    // here to catch bad sheets during the first apply.
    init();
    buildAppTheme().apply(*qApp);
  }

  void appliesPaletteAndFont() {
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF000000u);
    const QFont font = QApplication::font();
    QCOMPARE(font.families(), (QStringList{"Microsoft YaHei UI", "Noto Sans CJK SC"}));
    QCOMPARE(font.pixelSize(), 14);
  }

  void paletteColours_data() {
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<quint32>("argb");
    QTest::newRow("page") << QPalette::Active << QPalette::Window << 0xFF000000u;
    QTest::newRow("text") << QPalette::Active << QPalette::WindowText << 0xFFFFFFFFu;
    QTest::newRow("field text") << QPalette::Active << QPalette::Text << 0xFFFFFFFFu;
    QTest::newRow("placeholder") << QPalette::Active << QPalette::PlaceholderText << 0xFF8E8E93u;
    QTest::newRow("selection on primary") << QPalette::Active << QPalette::Highlight << 0xFFFFFFFFu;
    QTest::newRow("selected text") << QPalette::Active << QPalette::HighlightedText << 0xFF000000u;
    QTest::newRow("inactive window keeps black") << QPalette::Inactive << QPalette::Window << 0xFF000000u;
    // The only translucent row: alpha 0x61 is 97 of 255, about 38 percent.
    QTest::newRow("disabled text dimmed") << QPalette::Disabled << QPalette::Text << 0x61FFFFFFu;
    QTest::newRow("tool tip") << QPalette::Active << QPalette::ToolTipBase << 0xFF2C2C2Eu;
  }
  void paletteColours() {
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(quint32, argb);
    // Builds a new theme per row, so the check does not depend on what was applied to the
    // application.
    QCOMPARE(buildAppTheme().palette.color(group, role).rgba(), argb);
  }

  // The style sheet reaches the themed widgets: the filled button is white, 48 high and as wide as its
  // column; disabled it turns dark grey; the text button has no fill.
  void buttonsTakeTheirLook() {
    QWidget page;
    page.resize(400, 200);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* filled = new FilledButton(QStringLiteral("连接"));
    auto* text = new TextButton(QStringLiteral("返回"));
    layout->addWidget(filled);
    layout->addWidget(text);
    layout->addStretch();
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(filled->height(), 48);
    // 360 is the page width 400 minus the 20 px left and right margins.
    QCOMPARE(filled->width(), 360);
    QCOMPARE(filled->font().weight(), QFont::DemiBold);
    // (8, 24) sits 8 px in from the left, at half the 48 px height.
    QCOMPARE(filled->grab().toImage().pixel(8, 24), 0xFFFFFFFFu);
    // Grabbed through the page, so the page background shows wherever the text button paints no
    // fill.
    QCOMPARE(page.grab(text->geometry()).toImage().pixel(3, text->height() / 2), 0xFF000000u);
    filled->setEnabled(false);
    QCOMPARE(filled->grab().toImage().pixel(8, 24), 0xFF2C2C2Eu);
  }

  void passwordsShowBullets() {
    TextField field(QStringLiteral("面板登录密码"));
    field.setEchoMode(QLineEdit::Password);
    field.ensurePolished();
    QCOMPARE(field.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &field), 0x2022);
  }

  void appBarTitleRole() {
    QLabel title(QStringLiteral("设置"));
    // Set before polishing so that style sheet rules keyed on the property can apply at
    // ensurePolished.
    title.setProperty("themeRole", QStringLiteral("appBarTitle"));
    title.ensurePolished();
    QCOMPARE(title.font().pixelSize(), 18);
    QCOMPARE(title.font().weight(), QFont::DemiBold);
    QCOMPARE(title.font().families().value(0), QStringLiteral("Microsoft YaHei UI"));
  }

  // Applying to one widget tree themes it without touching the application.
  void appliesToOneWidget() {
    QWidget root;
    buildAppTheme().apply(&root);
    QCOMPARE(root.palette().color(QPalette::Window).rgba(), 0xFF000000u);
    QCOMPARE(root.font().pixelSize(), 14);
    // Palette and font would already match through the themed application, so this check is what
    // shows the theme was set on root itself.
    QVERIFY(root.styleSheet().contains(QStringLiteral("FilledButton")));
  }
};

QTEST_MAIN(AppThemeTest)
#include "test_app_theme.moc"
