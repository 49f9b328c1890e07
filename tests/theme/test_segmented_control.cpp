/*
 * Checks SegmentedControl through its API and through the QAbstractButton children it makes for
 * its sections. segmentsOf and checkedCount read those children with findChildren, so the tests
 * index them in segment order and expect exactly one checked while any segment exists. A
 * QSignalSpy on currentIndexChanged confirms that the signal fires only on a real change, whether
 * by mouse, keyboard or setCurrentIndex.
 */
#include "theme/app_theme.h"
#include "theme/segmented_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
// Three sections, so valid indices are 0 to 2; 3 and -1 serve as out-of-range values.
const QStringList kSections = {QStringLiteral("状态"), QStringLiteral("网络质量"), QStringLiteral("IP")};

// findChildren searches recursively, so any other button inside the control would shift the
// indices the tests use.
QList<QAbstractButton*> segmentsOf(const SegmentedControl& control) { return control.findChildren<QAbstractButton*>(); }

int checkedCount(const SegmentedControl& control) {
  int n = 0;
  for (QAbstractButton* b : segmentsOf(control)) n += b->isChecked() ? 1 : 0;
  return n;
}
}  // namespace

class SegmentedControlTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Clicking a segment selects it alone and reports it once; clicking it again reports nothing.
  void clickSelectsOne() {
    SegmentedControl control(kSections);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    // A new control starts on the first segment.
    QCOMPARE(control.currentIndex(), 0);
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    QTest::mouseClick(segmentsOf(control)[2], Qt::LeftButton);
    QCOMPARE(control.currentIndex(), 2);
    QCOMPARE(changed.count(), 1);
    // The signal's first argument carries the new index.
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(checkedCount(control), 1);
    QVERIFY(segmentsOf(control)[2]->isChecked());
    QTest::mouseClick(segmentsOf(control)[2], Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(checkedCount(control), 1);
  }

  void setFromCode() {
    SegmentedControl control(kSections);
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    // The repeat of 1, then 3 and -1, change nothing, so only this first call emits: one signal,
    // index 1.
    control.setCurrentIndex(1);
    control.setCurrentIndex(1);
    control.setCurrentIndex(3);
    control.setCurrentIndex(-1);
    QCOMPARE(control.currentIndex(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(checkedCount(control), 1);
    QVERIFY(segmentsOf(control)[1]->isChecked());
  }

  // Arrows move the selection from the focused, selected segment; Space and Return pick the focused one.
  void keyboardSelects() {
    SegmentedControl control(kSections);
    control.show();
    // Waits for an active window, not just an exposed one, because keyboard focus needs it.
    QVERIFY(QTest::qWaitForWindowActive(&control));
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    const auto segments = segmentsOf(control);
    segments[0]->setFocus();
    QTRY_VERIFY(segments[0]->hasFocus());
    // Right from segment 0 both selects segment 1 and moves the focus there.
    QTest::keyClick(segments[0], Qt::Key_Right);
    QCOMPARE(control.currentIndex(), 1);
    QVERIFY(segments[1]->hasFocus());
    QTest::keyClick(segments[1], Qt::Key_Left);
    QCOMPARE(control.currentIndex(), 0);
    // setFocus alone does not select; Space then picks segment 2.
    segments[2]->setFocus();
    QTest::keyClick(segments[2], Qt::Key_Space);
    QCOMPARE(control.currentIndex(), 2);
    segments[1]->setFocus();
    QTest::keyClick(segments[1], Qt::Key_Return);
    QCOMPARE(control.currentIndex(), 1);
    // Right, Left, Space and Return each changed the index, 0 to 1, 1 to 0, 0 to 2 and 2 to 1, so
    // four signals.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(checkedCount(control), 1);
  }

  // Tab and Shift+Tab enter the segments at the selected one, also one selected from code, and the
  // next key leaves them: the control is one stop between its neighbours.
  void tabEntersAtTheSelection_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("backwards");
    // Three selections times two directions give six rows, such as "2, Shift+Tab".
    for (int selected = 0; selected < 3; ++selected) {
      QTest::addRow("%d, Tab", selected) << selected << false;
      QTest::addRow("%d, Shift+Tab", selected) << selected << true;
    }
  }
  void tabEntersAtTheSelection() {
    QFETCH(int, selected);
    QFETCH(bool, backwards);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("before"), &window);
    auto* control = new SegmentedControl(kSections, &window);
    auto* after = new QPushButton(QStringLiteral("after"), &window);
    layout->addWidget(before);
    layout->addWidget(control);
    layout->addWidget(after);
    // Set before showing, so the entry point must follow a selection made from code.
    control->setCurrentIndex(selected);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto press = [&] {
      if (backwards) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      else QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    };
    (backwards ? after : before)->setFocus(Qt::TabFocusReason);
    // For example, with selected 2 and backwards, Shift+Tab from after must land on segment 2, not
    // on the last segment by position.
    press();
    QCOMPARE(QApplication::focusWidget(), segmentsOf(*control)[selected]);
    press();
    // The second press must leave the control, skipping the unselected segments.
    QCOMPARE(QApplication::focusWidget(), backwards ? before : after);
  }

  void disabledIgnoresTheUser() {
    SegmentedControl control(kSections);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    control.setEnabled(false);
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    QTest::mouseClick(segmentsOf(control)[1], Qt::LeftButton);
    QTest::keyClick(segmentsOf(control)[1], Qt::Key_Space);
    QCOMPARE(control.currentIndex(), 0);
    QCOMPARE(changed.count(), 0);
  }

  // New segments select the first silently; a listener may replace them from inside the click.
  void replacingSegments() {
    SegmentedControl control(kSections);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    // Runs inside the click's signal emission, so the segments are replaced while the clicked
    // button is still handling its event.
    connect(&control, &SegmentedControl::currentIndexChanged, &control, [&control] {
      control.setSegments({QStringLiteral("账号登录"), QStringLiteral("配对连接")});
    });
    QTest::mouseClick(segmentsOf(control)[2], Qt::LeftButton);
    // Replacing segments selects 0 without emitting, so only the click's signal is counted.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(control.count(), 2);
    QCOMPARE(control.currentIndex(), 0);
    // Polls because count() updates at once while the old child buttons may go away later, through
    // the event loop.
    QTRY_COMPARE(segmentsOf(control).size(), 2);
    control.setSegments({});
    // With no segments the index is -1, and setCurrentIndex(0) cannot move it.
    QCOMPARE(control.currentIndex(), -1);
    control.setCurrentIndex(0);
    QCOMPARE(control.currentIndex(), -1);
  }

  // The selected segment is 0xFF2C2C2E, the others 0xFF1C1C1E; 40 high, 32 when compact.
  void paintsSelection() {
    SegmentedControl control(kSections);
    control.setGeometry(200, 200, 300, 40);  // away from the pointer: hovering lightens a segment
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    control.setCurrentIndex(1);
    const auto segments = segmentsOf(control);
    QCOMPARE(segments[1]->height(), 40);
    // Samples 3 px below the top, at the horizontal middle of each segment.
    const auto topMiddle = [](QWidget* w) { return w->grab().toImage().pixel(w->width() / 2, 3); };
    QCOMPARE(topMiddle(segments[1]), 0xFF2C2C2Eu);
    QCOMPARE(topMiddle(segments[0]), 0xFF1C1C1Eu);
    QCOMPARE(topMiddle(segments[2]), 0xFF1C1C1Eu);
    control.setCompact(true);
    // Polls because the new height reaches the segment through a relayout.
    QTRY_COMPARE(segments[1]->height(), 32);
  }
};

QTEST_MAIN(SegmentedControlTest)
#include "test_segmented_control.moc"
