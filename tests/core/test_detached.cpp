// Tasks nobody waits for: each runs to its end, and whatever it throws reaches the failure sink once,
// as a PanelError, whether it throws at once or after it was resumed from the event loop.
#include "core/detached.h"
#include "core/panel_wait.h"

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

enum class Throw { nothing, panelError, standard, other };

struct Failures {
  QList<PanelError> seen;
};

// Throws `what` after the wait is settled (at once when it already is).
QCoro::Task<> failing(std::shared_ptr<PanelWait> wait, Throw what, bool* ended) {
  co_await wait->settled();
  *ended = true;
  switch (what) {
    case Throw::nothing: co_return;
    case Throw::panelError: throw PanelError(PanelErrorKind::forbidden, QStringLiteral("没有权限"), "E1", 403);
    case Throw::standard: throw std::runtime_error("bad");
    case Throw::other: throw 7;
  }
}

}  // namespace

class DetachedTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void failuresReachTheSink_data() {
    QTest::addColumn<int>("what");
    QTest::addColumn<bool>("afterAWait");
    QTest::addColumn<QString>("expected");  // kind and message, "" for no failure
    for (const bool later : {false, true}) {
      const char* when = later ? " after a wait" : " at once";
      QTest::newRow(QByteArray("ends").append(when)) << int(Throw::nothing) << later << "";
      QTest::newRow(QByteArray("panel error").append(when))
          << int(Throw::panelError) << later << "PanelErrorKind.forbidden 没有权限";
      QTest::newRow(QByteArray("standard exception").append(when))
          << int(Throw::standard) << later << "PanelErrorKind.format 面板返回格式不兼容";
      QTest::newRow(QByteArray("anything else").append(when))
          << int(Throw::other) << later << "PanelErrorKind.format 面板返回格式不兼容";
    }
  }
  void failuresReachTheSink() {
    QFETCH(int, what);
    QFETCH(bool, afterAWait);
    QFETCH(QString, expected);
    QObject context;
    Failures failures;
    Detached::setSink(&context, [&failures](const PanelError& error) { failures.seen.append(error); });
    auto wait = std::make_shared<PanelWait>();
    if (!afterAWait) wait->settle();
    bool ended = false;
    Detached::start(failing(wait, Throw(what), &ended));
    QCOMPARE(ended, !afterAWait);
    if (afterAWait) {
      QVERIFY(failures.seen.isEmpty());
      wait->settle();
      QTRY_VERIFY(ended);  // resumed from the event loop with nobody holding the task
    }
    QCOMPARE(failures.seen.size(), expected.isEmpty() ? 0 : 1);
    if (!expected.isEmpty()) {
      const PanelError& error = failures.seen.first();
      QCOMPARE(panelErrorKindText(error.kind()) + u' ' + error.message(), expected);
      if (what == int(Throw::panelError)) {
        QCOMPARE(error.code(), std::optional<QString>(QStringLiteral("E1")));
        QCOMPARE(error.statusCode(), std::optional<int>(403));
      }
    }
  }

  // Once the sink's context is gone, a failure still shows, as its kind only.
  void withoutASinkTheKindIsWarned() {
    Failures failures;
    {
      QObject context;
      Detached::setSink(&context, [&failures](const PanelError& error) { failures.seen.append(error); });
    }
    QTest::ignoreMessage(QtWarningMsg, "a task nobody waited for failed: PanelErrorKind.forbidden");
    auto wait = std::make_shared<PanelWait>();
    wait->settle();
    bool ended = false;
    Detached::start(failing(wait, Throw::panelError, &ended));
    QVERIFY(ended);
    QVERIFY(failures.seen.isEmpty());
  }
};

QTEST_GUILESS_MAIN(DetachedTest)
#include "test_detached.moc"
