// Focus outlines show for keyboard focus only: a control clicked with the mouse keeps the focus and
// draws exactly what it draws without it; reached with Tab it draws its outline.

#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "theme/segmented_control.h"
#include "theme/text_button.h"
#include "theme/toggle_switch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include <functional>

namespace {

struct Control {
  QWidget* widget = nullptr;   // what is laid out
  QWidget* focused = nullptr;  // what takes the focus
};

// A chip as the notifications page styles its chips: a style sheet outline behind the property.
PushButton* chip(QWidget* parent) {
  auto* b = new PushButton(QStringLiteral("告警"), parent);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { background: #1C1C1E; color: #8E8E93; border: 1px solid transparent; border-radius: 16px;"
      " padding: 0px 14px; min-height: 30px; outline: none; }"
      " QPushButton[focusRing=\"true\"] { border: 1px solid #8E8E93; }"));
  return b;
}

}  // namespace

Q_DECLARE_METATYPE(std::function<Control(QWidget*)>)

class FocusRingTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void outlineOnlyForKeyboardFocus_data() {
    QTest::addColumn<std::function<Control(QWidget*)>>("make");
    QTest::newRow("segment") << std::function<Control(QWidget*)>([](QWidget* parent) {
      auto* control = new SegmentedControl({QStringLiteral("账号登录"), QStringLiteral("配对连接")}, parent);
      return Control{control, control->findChildren<QAbstractButton*>().first()};
    });
    QTest::newRow("switch") << std::function<Control(QWidget*)>([](QWidget* parent) {
      auto* toggle = new ToggleSwitch(parent);
      return Control{toggle, toggle};
    });
    QTest::newRow("text button") << std::function<Control(QWidget*)>([](QWidget* parent) {
      auto* button = new TextButton(QStringLiteral("全部已读"), parent);
      return Control{button, button};
    });
    QTest::newRow("chip") << std::function<Control(QWidget*)>([](QWidget* parent) {
      PushButton* b = chip(parent);
      return Control{b, b};
    });
  }
  void outlineOnlyForKeyboardFocus() {
    QFETCH(std::function<Control(QWidget*)>, make);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    layout->addWidget(before);
    const Control control = make(&window);
    layout->addWidget(control.widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    before->setFocus();
    QTest::mouseMove(&window, QPoint(1, 1));  // no hover on the control
    const QImage plain = control.focused->grab().toImage();

    // A click gives the focus but no outline; the control looks as it did, checked state aside.
    QTest::mouseClick(control.focused, Qt::LeftButton);
    QVERIFY(control.focused->hasFocus());
    QVERIFY(!FocusRing::visible(control.focused));
    if (auto* b = qobject_cast<QAbstractButton*>(control.focused); b && b->isCheckable()) b->setChecked(false);
    QTest::mouseMove(&window, QPoint(1, 1));
    QCOMPARE(control.focused->grab().toImage(), plain);

    // Tab into it from the field before: the outline shows; a mouse press anywhere takes it away.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(control.focused->hasFocus());
    QVERIFY(FocusRing::visible(control.focused));
    QVERIFY(control.focused->grab().toImage() != plain);
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(1, 1));
    QVERIFY(control.focused->hasFocus());
    QVERIFY(!FocusRing::visible(control.focused));
    QCOMPARE(control.focused->grab().toImage(), plain);
  }
};

QTEST_MAIN(FocusRingTest)
#include "test_focus_ring.moc"
