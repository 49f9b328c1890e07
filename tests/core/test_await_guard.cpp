/*
 * Checks that an AwaitGuard, built on an object and a pointer to its int counter, is alive while
 * the object exists and current only while that counter equals the generation it holds, which is
 * read from the object when none is passed.
 */
#include "core/await_guard.h"

#include <QTest>

#include <memory>

namespace {

class Counted : public QObject {
 public:
  int generation = 0;
};

}  // namespace

class AwaitGuardTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void followsTheObjectAndItsGeneration() {
    auto object = std::make_unique<Counted>();
    object->generation = 4;
    const AwaitGuard now(object.get(), &Counted::generation);
    const AwaitGuard earlier(object.get(), &Counted::generation, 3);
    QVERIFY(now.current());
    QCOMPARE(now.generation(), 4);
    QVERIFY(earlier.alive());
    QVERIFY(!earlier.current());

    ++object->generation;  // a newer start
    QVERIFY(now.alive());
    QVERIFY(!now.current());

    object->generation = 4;  // the counter is compared, not watched
    QVERIFY(now.current());

    object.reset();
    QVERIFY(!now.alive());
    QVERIFY(!now.current());
  }
};

QTEST_GUILESS_MAIN(AwaitGuardTest)
#include "test_await_guard.moc"
