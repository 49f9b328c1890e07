#include "support/stand_in_page.h"
#include "ui/navigator.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

class TestNavigator : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Pages stack above the root; back and Esc close the top one, and the navigator owns what it holds.
  void pushPopAndEsc() {
    Navigator navigator;
    auto* root = new QWidget;
    navigator.setRoot(root);
    navigator.resize(400, 300);
    navigator.show();
    QVERIFY(QTest::qWaitForWindowExposed(&navigator));
    QCOMPARE(navigator.depth(), 0);
    QCOMPARE(navigator.top(), root);

    auto* first = new StandInPage(QStringLiteral("节点"), QStringLiteral("稍后"));
    navigator.push(first);
    auto* child = new QWidget(first);
    QCOMPARE(Navigator::of(child), &navigator);
    QPointer<QWidget> second = new StandInPage(QStringLiteral("账单"), QStringLiteral("稍后"));
    navigator.push(second);
    QCOMPARE(navigator.depth(), 2);
    QVERIFY(second->isVisible());
    QVERIFY(!first->isVisible());

    QTest::keyClick(second, Qt::Key_Escape);
    QCOMPARE(navigator.depth(), 1);
    // Polled, because the popped page may be destroyed only after pending events run; the guarded
    // pointer turning null shows the navigator deleted it.
    QTRY_VERIFY(second.isNull());
    QVERIFY(first->isVisible());

    first->findChild<QPushButton*>(QStringLiteral("back"))->click();
    QCOMPARE(navigator.depth(), 0);
    QVERIFY(root->isVisible());
    navigator.pop();  // nothing above the root
    QCOMPARE(navigator.top(), root);
  }

  void pagesGoWithTheNavigator() {
    QPointer<QWidget> page = new QWidget;
    {
      Navigator navigator;
      navigator.setRoot(new QWidget);
      navigator.push(page);
      navigator.push(new QWidget);
      navigator.popToRoot();
      QCOMPARE(navigator.depth(), 0);
      navigator.push(page = new QWidget);
    }
    QVERIFY(page.isNull());
    QCOMPARE(Navigator::of(nullptr), nullptr);
  }
};

QTEST_MAIN(TestNavigator)
#include "test_navigator.moc"
