#include "theme/app_theme.h"
#include "theme/toggle_switch.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class ToggleSwitchTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // A click flips the switch and reports the change once; a second click flips it back.
  void mouseTogglesOnce() {
    ToggleSwitch toggle;
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle));
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    QSignalSpy clicked(&toggle, &QAbstractButton::clicked);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(toggle.isChecked());
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toBool(), true);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(!toggle.isChecked());
    QCOMPARE(toggled.count(), 2);
    QCOMPARE(toggled.at(1).at(0).toBool(), false);
  }

  void keyboardToggles() {
    ToggleSwitch toggle;
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    QTest::keyClick(&toggle, Qt::Key_Space);
    QVERIFY(toggle.isChecked());
    QTest::keyClick(&toggle, Qt::Key_Return);
    QVERIFY(!toggle.isChecked());
    QCOMPARE(toggled.count(), 2);
  }

  // Showing a value from code reports `toggled` but no click, and a disabled switch ignores the user.
  void codeAndDisabled() {
    ToggleSwitch toggle;
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle));
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    QSignalSpy clicked(&toggle, &QAbstractButton::clicked);
    toggle.setChecked(true);
    toggle.setChecked(true);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(clicked.count(), 0);
    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QTest::keyClick(&toggle, Qt::Key_Space);
    QVERIFY(toggle.isChecked());
    QCOMPARE(toggled.count(), 1);
  }

  // On: a black thumb at the right end of a white track; off: a grey thumb at the left of a dark track.
  void paintsThumbAndTrack_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<quint32>("thumbLeft");
    QTest::addColumn<quint32>("thumbRight");
    QTest::newRow("off") << false << 0xFF8E8E93u << 0xFF2C2C2Eu;
    QTest::newRow("on") << true << 0xFFFFFFFFu << 0xFF000000u;
  }
  // The state set with the signals blocked (a screen showing its model's value) or while hidden paints
  // the same: the thumb follows the state, not the signal.
  void paintsThumbAndTrack() {
    QFETCH(bool, on);
    QFETCH(quint32, thumbLeft);
    QFETCH(quint32, thumbRight);
    ToggleSwitch toggle;
    toggle.resize(toggle.sizeHint());
    toggle.setChecked(!on);
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle));
    toggle.setChecked(on);
    const auto check = [&] {
      const QPoint centre = toggle.rect().center();
      // The round ends' centres lie 10 px in from the track's ends (16 px radius, 3 px ring margin).
      const QPoint left(3 + 16, centre.y());
      const QPoint right(toggle.width() - 3 - 16, centre.y());
      QTRY_COMPARE(toggle.grab().toImage().pixel(right), thumbRight);
      QTRY_COMPARE(toggle.grab().toImage().pixel(left), thumbLeft);
    };
    check();
    if (QTest::currentTestFailed()) return;
    {
      toggle.setChecked(!on);
      QTest::qWait(300);
      const QSignalBlocker blocked(&toggle);
      toggle.setChecked(on);
    }
    check();
    if (QTest::currentTestFailed()) return;
    toggle.setChecked(!on);
    QTest::qWait(300);
    toggle.hide();
    {
      const QSignalBlocker blocked(&toggle);
      toggle.setChecked(on);
    }
    toggle.show();
    check();
  }
};

QTEST_MAIN(ToggleSwitchTest)
#include "test_toggle_switch.moc"
