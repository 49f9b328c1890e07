// Work handed to a pool thread: its result and its failure come back to the awaiting thread, and what
// it owns dies on the pool thread. PanelHttp reads big answers that way: they arrive as the small ones do.
#include "core/off_thread.h"
#include "core/panel_http.h"
#include "support/fake_panel.h"
#include "support/run_task.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// Notes the thread it dies on.
struct Tracked {
  explicit Tracked(std::shared_ptr<QThread*> diedOn) : m_diedOn(std::move(diedOn)) {}
  Tracked(Tracked&& other) noexcept : m_diedOn(std::move(other.m_diedOn)) {}
  Tracked(const Tracked&) = delete;
  ~Tracked() {
    if (m_diedOn) *m_diedOn = QThread::currentThread();
  }
  std::shared_ptr<QThread*> m_diedOn;
};

// A JSON object of about `bytes` bytes, {"success":true,"data":{"items":["xxxx…", …]}}, and its item count.
QByteArray bigBody(qsizetype bytes, qsizetype* count) {
  QByteArray items;
  const QByteArray item = '"' + QByteArray(1000, 'x') + '"';
  for (*count = 0; items.size() < bytes; ++*count) items += (items.isEmpty() ? "" : ",") + item;
  return QByteArray("{\"success\":true,\"data\":{\"items\":[") + items + "]}}";
}

}  // namespace

class TestOffThread : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void resultAndOwnedDataStayWhereTheyBelong() {
    auto diedOn = std::make_shared<QThread*>(nullptr);
    QThread* ranOn = nullptr;
    QThread* resumedOn = nullptr;
    const auto running = [&]() -> QCoro::Task<int> {
      QCoro::Task<int> working = OffThread::run([tracked = Tracked(diedOn), &ranOn] {
        ranOn = QThread::currentThread();
        return 42;
      });
      const int result = co_await std::move(working);
      resumedOn = QThread::currentThread();
      co_return result;
    };
    const auto outcome = runTask(running());
    QVERIFY(outcome.succeeded());
    QCOMPARE(*outcome.value, 42);
    QVERIFY(ranOn && ranOn != QThread::currentThread());
    QCOMPARE(*diedOn, ranOn);  // the work's own data died where it ran, before the result came back
    QCOMPARE(resumedOn, QThread::currentThread());
  }

  // What is released dies on a pool thread, without the caller waiting for it.
  void releasedValuesDieOnAPoolThread() {
    // Notes the thread it dies on, for a reader on another thread.
    struct Marker {
      explicit Marker(std::shared_ptr<std::atomic<QThread*>> diedOn) : m_diedOn(std::move(diedOn)) {}
      Marker(Marker&& other) noexcept : m_diedOn(std::move(other.m_diedOn)) {}
      ~Marker() {
        if (m_diedOn) m_diedOn->store(QThread::currentThread());
      }
      std::shared_ptr<std::atomic<QThread*>> m_diedOn;
    };
    auto diedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    OffThread::release(Marker(diedOn));
    QTRY_VERIFY(diedOn->load() != nullptr);
    QVERIFY(diedOn->load() != QThread::currentThread());
  }

  void failuresComeBackAsThrown() {
    const auto panel = runTask(OffThread::run([]() -> int { throw PanelError(PanelErrorKind::format, "坏了"); }));
    QVERIFY(panel.finished);
    QVERIFY(panel.error);
    QCOMPARE(panel.error->kind(), PanelErrorKind::format);
    QCOMPARE(panel.error->message(), QStringLiteral("坏了"));
    const auto other = runTask(OffThread::run([] { throw std::runtime_error("other"); }));
    QVERIFY(other.finished);
    QVERIFY(other.otherFailure);
  }

  // Answers past the size that is read off the UI thread: the same envelope, refusals and failures
  // as for small ones.
  void bigAnswersReadLikeSmallOnes() {
    FakePanel panel;
    QVERIFY(panel.listen());
    qsizetype count = 0;
    const QByteArray body = bigBody(2 * 1024 * 1024, &count);
    panel.setAnswer("GET", "/big", FakeAnswer::raw(200, body));
    const QByteArray refusal = "{\"message\":\"过期了\",\"pad\":\"" + QByteArray(400000, 'p') + "\"}";
    panel.setAnswer("GET", "/refused", FakeAnswer::raw(401, refusal));
    panel.setAnswer("GET", "/broken", FakeAnswer::raw(200, body.chopped(1)));
    PanelHttp http(panel.baseUrl());

    const auto big = runTask(http.getJson(QStringLiteral("big"), QString()));
    QVERIFY(big.succeeded());
    QCOMPARE(big.value->statusCode, 200);
    QVERIFY(big.value->isSuccess());
    QCOMPARE(qsizetype(big.value->dataMap()->at("items").as_array().size()), count);

    const auto refused = runTask(http.getJson(QStringLiteral("refused"), QString()));
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind(), PanelErrorKind::expired);
    QCOMPARE(refused.error->message(), QStringLiteral("过期了"));

    const auto broken = runTask(http.getJson(QStringLiteral("broken"), QString()));
    QVERIFY(broken.error);
    QCOMPARE(broken.error->kind(), PanelErrorKind::format);
  }
};

QTEST_GUILESS_MAIN(TestOffThread)
#include "test_off_thread.moc"
