// The servers page frame by frame, in the main window's size: the first frame fills every row that fits
// the viewport; a card that changed while far from the viewport is right once scrolled into view; a
// frame that changes nothing visible paints nothing, and one visible change paints that card alone; the
// banner repaints only its texts, in as many frames as its fade takes; a page under another catches up
// when shown.
#include "home_fixture.h"

#include "support/stand_in_page.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

using namespace home_test;

namespace {

// A fleet of `count` calm online nodes "n00", "n01", ... in display order (each a lower `top`).
Fleet fleetOf(int count) {
  static std::deque<std::string> texts;  // the fleets' sids and names, which the fixture's nodes point at
  Fleet fleet;
  for (int i = 0; i < count; ++i) {
    texts.push_back(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
    const char* sid = texts.back().c_str();
    texts.push_back(QStringLiteral("节点 %1").arg(i).toStdString());
    fleet.push_back({sid, {.name = texts.back().c_str(), .cpu = 12, .memory = 30, .top = 1000 - i}});
  }
  return fleet;
}

// Counts the paint events each widget of the application receives.
class PaintCounter : public QObject {
 public:
  PaintCounter() { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  void clear() {
    m_counts.clear();
    m_regions.clear();
  }
  int of(const QObject* widget) const { return m_counts.value(widget); }
  int total() const {
    int all = 0;
    for (const int n : m_counts) all += n;
    return all;
  }
  QStringList painted() const {
    QStringList names;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
      names << QString::fromLatin1(it.key()->metaObject()->className()) + QLatin1Char(':') + it.key()->objectName();
    return names;
  }

  // The region of the widget's last paint.
  QRegion lastRegion(const QObject* widget) const { return m_regions.value(widget); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++m_counts[watched];
      m_regions[watched] = static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }

 private:
  QHash<const QObject*, int> m_counts;
  QHash<const QObject*, QRegion> m_regions;
};

// A clock whose readings off the UI thread wait while it is held. The statistics decoding thread reads
// it for each frame it maps, so holding it keeps a frame in the middle of its decoding.
class HeldClock : public PanelClock {
 public:
  QDateTime now() const override {
    std::unique_lock lock(m_mutex);
    if (QThread::currentThread() != qApp->thread()) {
      ++m_decoding;
      m_changed.wait(lock, [this] { return !m_held; });
      --m_decoding;
    }
    return m_start.addSecs(++m_readings);  // every update a time of its own
  }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return PanelClock::system().sleep(duration); }

  void hold() {
    const std::lock_guard lock(m_mutex);
    m_held = true;
  }
  void release() {
    {
      const std::lock_guard lock(m_mutex);
      m_held = false;
    }
    m_changed.notify_all();
  }
  // A frame is waiting in its decoding.
  bool decoding() const {
    const std::lock_guard lock(m_mutex);
    return m_decoding > 0;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable int m_decoding = 0;
  mutable qint64 m_readings = 0;
  bool m_held = false;
  const QDateTime m_start = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
};

// A click as the window system delivers it: through the event loop.
void postClick(QWidget* widget) {
  const QPointF local = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(local);
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Lets every pending repaint happen.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

QScrollArea* scrollOf(const Fixture& f) { return f.page->findChild<QScrollArea*>(); }

// A card as painted, and a card made afresh for the same snapshot and width: equal when it is right.
QImage painted(NodeCard* card) { return card->grab().toImage().convertToFormat(QImage::Format_RGB32); }
QImage fresh(const NodeSnapshot& snapshot, QSize size) {
  NodeCard card(snapshot);
  card.resize(size);
  return card.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class HomeFramesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Right after sign-in the grid has painted every row that fits in the window, not only the first
  // ones: the rows it lays out use the viewport's real size from the first frame on.
  void firstFrameFillsTheViewport() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(QTest::qWaitForWindowExposed(f.navigator.get()));
    QVERIFY(f.send(fleetOf(20)));
    settle();
    NodeGrid* grid = f.page->grid();
    QWidget* viewport = scrollOf(f)->viewport();
    const QImage frame = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(saveScreenshot(frame, QStringLiteral("home-first-frame.png")));
    const int columns = grid->columns();
    QCOMPARE(columns, 3);
    const QPoint origin = grid->mapTo(viewport, QPoint(0, 0));
    const int rowPitch = NodeCard::collapsedHeight + 12;
    int rows = 0;
    for (int row = 0; row * columns < 20; ++row) {
      const int top = origin.y() + row * rowPitch;
      if (top + 20 >= viewport->height()) break;
      ++rows;
      // The first card of the row: its surface, not the black page.
      QCOMPARE(QColor(frame.pixel(origin.x() + 6, top + 10)).name(), QStringLiteral("#1c1c1e"));
      const QString sid = grid->order()[row * columns];
      QVERIFY2(grid->card(sid) && grid->card(sid)->isVisible(), qPrintable(sid));
    }
    QVERIFY2(rows >= 4, qPrintable(QString::number(rows)));  // 820 px hold more than three rows
  }

  // A node that changed while its card was away from the viewport (near it, or far) shows its new
  // values when scrolled into view, exactly as a card made for them would.
  void offscreenCardIsRightWhenScrolledIn_data() {
    QTest::addColumn<int>("target");
    QTest::newRow("a screen below") << 26;
    QTest::newRow("far below") << 59;
  }
  void offscreenCardIsRightWhenScrolledIn() {
    QFETCH(int, target);
    Fixture f;
    QVERIFY(f.start());
    Fleet fleet = fleetOf(60);
    QVERIFY(f.send(fleet));
    settle();
    fleet[size_t(target)].second.cpu = 96;
    fleet[size_t(target)].second.memory = 77;
    QVERIFY(f.send(fleet));
    settle();
    const QString sid = QString::fromLatin1(fleet[size_t(target)].first);
    QScrollBar* bar = scrollOf(f)->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    NodeCard* card = f.page->grid()->card(sid);
    QVERIFY(card && card->isVisible());
    QCOMPARE(card->snapshot().cpuPercent(), 96.0);
    QCOMPARE(painted(card), fresh(card->snapshot(), card->size()));
  }

  // A frame that changes nothing on screen paints nothing; one visible change paints that card only.
  void onlyWhatChangedPaints_data() {
    QTest::addColumn<int>("changed");  // the node whose CPU changes, or -1
    QTest::addColumn<bool>("repaints");
    QTest::newRow("the same frame again") << -1 << false;
    QTest::newRow("a node far below") << 55 << false;
    QTest::newRow("a node in view") << 1 << true;
  }
  void onlyWhatChangedPaints() {
    QFETCH(int, changed);
    QFETCH(bool, repaints);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(QTest::qWaitForWindowExposed(f.navigator.get()));
    Fleet fleet = fleetOf(60);
    QVERIFY(f.send(fleet));
    QTest::qWait(50);
    settle();
    const int layouts = f.page->grid()->layoutCount();
    PaintCounter paints;
    if (changed >= 0) fleet[size_t(changed)].second.cpu = 64;
    QVERIFY(f.send(fleet));
    settle();
    QCOMPARE(f.page->grid()->layoutCount(), layouts);
    if (!repaints) {
      QVERIFY2(paints.total() == 0, qPrintable(paints.painted().join(QLatin1Char(' '))));
      return;
    }
    NodeCard* card = f.page->grid()->card(QString::fromLatin1(fleet[size_t(changed)].first));
    QVERIFY(card);
    QCOMPARE(paints.of(card), 1);
    QCOMPARE(paints.total(), 1);
  }

  // A new value of one meter repaints that meter's texts and bar alone: not the card's identity row,
  // traffic line or other meters; what is on screen then is the card as painted whole.
  void aNewValueRepaintsOnlyItsMeter_data() {
    QTest::addColumn<int>("meter");  // 0 CPU, 1 memory, 2 disk
    QTest::newRow("CPU") << 0;
    QTest::newRow("memory") << 1;
    QTest::newRow("disk") << 2;
  }
  void aNewValueRepaintsOnlyItsMeter() {
    QFETCH(int, meter);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(QTest::qWaitForWindowExposed(f.navigator.get()));
    Fleet fleet = fleetOf(4);
    for (auto& [sid, node] : fleet) {
      node.diskUsed = 20e9;
      node.diskTotal = 80e9;
    }
    QVERIFY(f.send(fleet));
    settle();
    NodeCard* card = f.page->grid()->card(QString::fromLatin1(fleet[1].first));
    QVERIFY(card);
    PaintCounter paints;
    Node& node = fleet[1].second;
    if (meter == 0) node.cpu = 55;
    if (meter == 1) node.memory = 55;
    if (meter == 2) node.diskUsed = 60e9;
    QVERIFY(f.send(fleet));
    settle();
    QCOMPARE(paints.of(card), 1);
    QCOMPARE(paints.total(), 1);
    const QRect painted = paints.lastRegion(card).boundingRect();
    const int w = card->width();
    QVERIFY2(painted.top() >= 60 && painted.bottom() < 120,
             qPrintable(QStringLiteral("%1..%2").arg(painted.top()).arg(painted.bottom())));
    if (meter == 0) QVERIFY(painted.right() < w / 2);
    if (meter == 1) QVERIFY(painted.left() > 40 && painted.right() < w - 80);
    if (meter == 2) QVERIFY(painted.left() > w / 2);
    const QPoint at = card->mapTo(f.navigator.get(), QPoint(0, 0));
    const QImage onScreen = f.navigator->screen()
                                ->grabWindow(f.navigator->winId(), at.x(), at.y(), card->width(), card->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(onScreen, card->grab().toImage().convertToFormat(QImage::Format_RGB32));
  }

  // The banner still moves on and fades between nodes, in its steps and no more; each step, and a new
  // value of the node shown, repaints only the banner's texts (not its surface, outline or dot, nor
  // anything behind it), and what is on screen then is the banner as painted whole.
  void bannerRepaintsOnlyWhatMoves() {
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(QTest::qWaitForWindowExposed(f.navigator.get()));
    Fleet fleet = fleetOf(8);
    fleet[0].second.cpu = 95;
    fleet[1].second.cpu = 97;
    QVERIFY(f.send(fleet));
    settle();
    AlertCarousel* banner = f.page->carousel();
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->counterText(), QStringLiteral("1/2"));
    const QRect dot(14, banner->height() / 2 - 4, 8, 8);
    const auto onScreen = [&] {
      const QPoint at = banner->mapTo(f.navigator.get(), QPoint(0, 0));
      return f.navigator->screen()
          ->grabWindow(f.navigator->winId(), at.x(), at.y(), banner->width(), banner->height())
          .toImage()
          .convertToFormat(QImage::Format_RGB32);
    };
    const auto whole = [&] { return banner->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    QCOMPARE(onScreen(), whole());

    PaintCounter paints;
    f.ticks.fire(AlertCarousel::interval);
    QCOMPARE(banner->counterText(), QStringLiteral("2/2"));
    QVERIFY(banner->isFading());
    // The name and reason, and the counter at the far end: the surface between them stays.
    const QRegion moving = banner->changingRegion();
    QVERIFY(!moving.intersects(dot));
    QVERIFY(moving.boundingRect().top() >= 1 && moving.boundingRect().bottom() <= banner->height() - 2);
    QVERIFY(!moving.contains(QPoint(banner->width() / 2, banner->height() / 2)));
    const auto within = [](const QRegion& painted, const QRegion& allowed) {
      return painted.subtracted(allowed).isEmpty();
    };
    settle();
    QCOMPARE(paints.total(), 0);  // the first step shows the first change
    for (int step = 1; step <= AlertCarousel::fadeSteps; ++step) {
      QVERIFY(banner->isFading());
      const int before = paints.of(banner);
      f.ticks.fire(AlertCarousel::fadeStep);
      settle();
      QCOMPARE(paints.of(banner), before + 1);
      QVERIFY2(within(paints.lastRegion(banner), moving), qPrintable(QString::number(step)));
      // What the step repainted makes the picture of the banner painted whole at that step (the
      // whole picture is one more paint).
      QVERIFY2(onScreen() == whole(), qPrintable(QString::number(step)));
    }
    QVERIFY(!banner->isFading());
    const int afterFade = paints.of(banner);
    f.ticks.fire(AlertCarousel::fadeStep);  // the fade has ended: nothing more
    settle();
    QCOMPARE(paints.of(banner), afterFade);
    QVERIFY2(paints.total() == paints.of(banner), qPrintable(paints.painted().join(QLatin1Char(' '))));
    QCOMPARE(onScreen(), whole());

    // The node shown has a new value: only its reason is laid out again and repainted, at once and
    // without a fade; its name stays as painted.
    paints.clear();
    const int layouts = banner->layoutCount();
    fleet[1].second.cpu = 99;
    QVERIFY(f.send(fleet));
    settle();
    QVERIFY(!banner->isFading());
    QCOMPARE(paints.of(banner), 1);
    QCOMPARE(banner->layoutCount(), layouts + 1);
    QVERIFY(within(paints.lastRegion(banner), banner->changingRegion()));
    const QPoint nameStart(32 + 2, banner->height() / 2);
    QVERIFY(!paints.lastRegion(banner).contains(nameStart));
    QCOMPARE(onScreen(), whole());

    // A frame that leaves the banner's texts as they are lays out and paints nothing of it.
    paints.clear();
    fleet[3].second.cpu = 40;
    QVERIFY(f.send(fleet));
    settle();
    QCOMPARE(paints.of(banner), 0);
    QCOMPARE(banner->layoutCount(), layouts + 1);
  }

  // A frame of 10,000 nodes is read and decoded off the UI thread: while it is held in the middle of its
  // decoding, a click on the page is answered, and the frame is shown once its decoding goes on.
  void aClickIsAnsweredWhileABigFrameIsDecoded() {
    HeldClock clock;
    Fixture f(true, &clock);
    QVERIFY(f.start());
    QVERIFY(f.send(fleetOf(8)));
    clock.hold();
    f.socket->sendTextMessage(QString::fromUtf8(
        JsonWriter::write(boost::json::object{{"type", "stats"}, {"data", fleetJson(fleetOf(10'000))}})));
    QVERIFY(QTest::qWaitFor([&] { return clock.decoding(); }, 60'000));

    auto* expandAll = f.get<QWidget>("expandAll");
    postClick(expandAll);
    const bool answered = QTest::qWaitFor([&] { return f.page->expanded().size() == 8; }, 10'000);
    const bool stillDecoding = clock.decoding();
    clock.release();
    QVERIFY(answered);
    QVERIFY(stillDecoding);
    QCOMPARE(f.store->nodes().size(), 8);

    QVERIFY(QTest::qWaitFor([&] { return f.store->nodes().size() == 10'000; }, 60'000));
    QVERIFY(QTest::qWaitFor([&] { return f.page->summaryText().startsWith(QStringLiteral("10000 台节点")); }, 10'000));
  }

  // A page under a pushed page follows no frame; shown again it shows the latest one.
  void pageUnderAnotherCatchesUp() {
    Fixture f;
    QVERIFY(f.start());
    Fleet fleet = fleetOf(6);
    QVERIFY(f.send(fleet));
    NodeCard* card = f.page->grid()->card(QStringLiteral("n02"));
    QVERIFY(card);
    f.navigator->push(new StandInPage(QStringLiteral("别处"), QStringLiteral("别处")));
    QTRY_VERIFY(!f.page->isVisible());
    fleet[2].second.cpu = 71;
    fleet.push_back({"late", {.name = "Late", .top = -5}});
    QVERIFY(f.send(fleet));
    QCOMPARE(card->snapshot().cpuPercent(), 12.0);  // not followed while hidden
    QCOMPARE(f.page->grid()->order().size(), 6);
    f.navigator->pop();
    QTRY_VERIFY(f.page->isVisible());
    QCOMPARE(f.page->grid()->order().size(), 7);
    QCOMPARE(f.page->grid()->card(QStringLiteral("n02"))->snapshot().cpuPercent(), 71.0);
    QCOMPARE(f.page->summaryText(), QStringLiteral("7 台节点 · 7 在线"));
  }
};

QTEST_MAIN(HomeFramesTest)
#include "test_home_frames.moc"
