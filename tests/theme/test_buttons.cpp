/*
 * Checks the keyboard behaviour shared by the themed buttons and the switch: which keys click,
 * which pass on, and the Tab order through a form. The theme is applied once so controls are
 * polished as in the application. In keysClickOnce each data row carries a factory, so every key
 * is tried on a fresh widget.
 */
#include "theme/app_theme.h"
#include "theme/filled_button.h"
#include "theme/segmented_control.h"
#include "theme/text_button.h"
#include "theme/text_field.h"
#include "theme/toggle_switch.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using MakeButton = std::function<QAbstractButton*()>;
// Registering the factory type lets a std::function travel through a QTest data column.
Q_DECLARE_METATYPE(MakeButton)

class ButtonsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Space, Return and keypad Enter each click a focused button exactly once; a disabled one never.
  void keysClickOnce_data() {
    QTest::addColumn<MakeButton>("make");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Three kinds times three keys give nine rows, named like "switch keypad enter".
    const std::pair<const char*, MakeButton> kinds[] = {
        {"filled", [] { return new FilledButton(QStringLiteral("连接")); }},
        {"text", [] { return new TextButton(QStringLiteral("返回")); }},
        {"switch", [] { return new ToggleSwitch; }},
    };
    for (const auto& [name, make] : kinds) {
      QTest::addRow("%s space", name) << make << int(Qt::Key_Space) << Qt::KeyboardModifiers();
      QTest::addRow("%s return", name) << make << int(Qt::Key_Return) << Qt::KeyboardModifiers();
      // Keypad Enter is sent as Key_Enter with KeypadModifier, apart from the main Return key.
      QTest::addRow("%s keypad enter", name) << make << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }
  }
  void keysClickOnce() {
    QFETCH(MakeButton, make);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    // The widget has no parent, so unique_ptr deletes it when the row ends, also after a failed
    // check.
    std::unique_ptr<QAbstractButton> button(make());
    button->show();
    QSignalSpy clicked(button.get(), &QAbstractButton::clicked);
    QTest::keyClick(button.get(), Qt::Key(key), modifiers);
    QCOMPARE(clicked.count(), 1);
    button->setEnabled(false);
    QTest::keyClick(button.get(), Qt::Key(key), modifiers);
    QCOMPARE(clicked.count(), 1);
  }

  // Other keys are left to the parent (a page's own shortcuts keep working).
  void otherKeysPassOn() {
    FilledButton button(QStringLiteral("连接"));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::keyClick(&button, Qt::Key_A);
    // Ctrl+Return must not click, so only unmodified Return counts.
    QTest::keyClick(&button, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(clicked.count(), 0);
  }

  // Tab walks every themed control of a form in order, and Shift+Tab walks back.
  void tabReachesEveryControl() {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* field = new TextField(QStringLiteral("面板地址"));
    auto* toggle = new ToggleSwitch;
    auto* segments = new SegmentedControl({QStringLiteral("账号登录"), QStringLiteral("配对连接")});
    auto* filled = new FilledButton(QStringLiteral("连接"));
    auto* text = new TextButton(QStringLiteral("返回"));
    // The widgets become children of page in this order, which sets the Tab chain: segments,
    // field, toggle, filled, text.
    for (QWidget* w : {static_cast<QWidget*>(segments), static_cast<QWidget*>(field), static_cast<QWidget*>(toggle),
                       static_cast<QWidget*>(filled), static_cast<QWidget*>(text)})
      layout->addWidget(w);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Focus starts on a segment button, so the first Tab has to leave the whole segmented control.
    segments->findChildren<QAbstractButton*>().value(0)->setFocus();

    // One Tab per entry means the other segment buttons are never separate stops.
    const QList<QWidget*> order = {field, toggle, filled, text};
    for (QWidget* expected : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), expected);
    }
    // From text, one Shift+Tab goes back to filled.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), filled);
  }
};

QTEST_MAIN(ButtonsTest)
#include "test_buttons.moc"
