// The servers page as painted, at the main window's size and at a narrow width, with five servers fed
// through the live link (one on alert, one offline, two expanded): every card is painted where the
// grid put it, cards never overlap, and the gaps between them show the page. With
// QUORVIK_SCREENSHOT_DIR set the frames are also written there as PNG files for review.
#include "home_fixture.h"

#include "ui/node_card.h"
#include "ui/node_grid.h"

#include <QApplication>
#include <QDir>
#include <QImage>

using namespace home_test;

namespace {

const qint64 kDay = 86400;

Fleet fiveServers() {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const double g = 1024.0 * 1024 * 1024;
  return {
      {"tokyo",
       {.name = "东京 · 软银 01",
        .cpu = 23,
        .memory = 48,
        .group = "亚洲",
        .tags = {QStringLiteral("web"), QStringLiteral("主力")},
        .trafficUsed = 320 * g,
        .trafficLimit = 1000 * g,
        .top = 5,
        .location = "jp",
        .expiresAt = now + 120 * kDay,
        .uptime = 86400.0 * 41,
        .diskUsed = 18 * g,
        .diskTotal = 40 * g}},
      {"hongkong",
       {.name = "香港 HKT",
        .cpu = 94,
        .memory = 71,
        .group = "亚洲",
        .tags = {QStringLiteral("proxy")},
        .trafficUsed = 860 * g,
        .trafficLimit = 1000 * g,
        .top = 4,
        .location = "hk",
        .expiresAt = now + 5 * kDay,
        .uptime = 86400.0 * 3,
        .diskUsed = 9 * g,
        .diskTotal = 20 * g}},
      {"frankfurt",
       {.name = "Frankfurt Hetzner",
        .cpu = 41,
        .memory = 83,
        .group = "欧洲",
        .tags = {},
        .trafficUsed = 2100 * g,
        .top = 3,
        .location = "DE",
        .expiresAt = now + 20 * kDay,
        .uptime = 86400.0 * 180,
        .diskUsed = 310 * g,
        .diskTotal = 480 * g}},
      {"losangeles",
       {.name = "洛杉矶 CN2 GIA",
        .cpu = 0,
        .memory = 0,
        .online = false,
        .group = "美洲",
        .tags = {QStringLiteral("备用")},
        .top = 2,
        .location = "us",
        .diskUsed = 5 * g,
        .diskTotal = 25 * g}},
      {"singapore",
       {.name = "新加坡 DigitalOcean",
        .cpu = 12,
        .memory = 35,
        .group = "亚洲",
        .tags = {QStringLiteral("db"), QStringLiteral("备份"), QStringLiteral("长期")},
        .trafficUsed = 50 * g,
        .trafficLimit = 500 * g,
        .top = 1,
        .location = "sg",
        .uptime = 86400.0 * 9,
        .diskUsed = 61 * g,
        .diskTotal = 80 * g}},
  };
}

FakeAnswer qualityAnswer() {
  boost::json::object data{
      {"tokyo", boost::json::array{{{"created_at", 1}, {"avg_time", 38}, {"packet_loss", 0}}}},
      {"hongkong", boost::json::array{{{"created_at", 1}, {"avg_time", 126}, {"packet_loss", 2.4}}}},
      {"frankfurt", boost::json::array{{{"created_at", 1}, {"avg_time", 231}, {"packet_loss", 12}}}},
      {"losangeles", boost::json::array{{{"created_at", 1}, {"avg_time", 160}}}},
      {"singapore", boost::json::array{{{"created_at", 1}, {"avg_time", 71}, {"packet_loss", 0.3}}}},
  };
  return FakeAnswer::json(200, boost::json::object{{"success", true}, {"data", data}});
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
}

}  // namespace

class HomeScreensTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void paintedPage_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("file");
    QTest::newRow("main window") << 1280 << 3 << "home-1280.png";
    QTest::newRow("narrow") << 600 << 1 << "home-600.png";
  }
  void paintedPage() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(QString, file);
    Fixture f;
    f.panel.setAnswer("POST", QStringLiteral("/api/monitor/batch-network-data"), qualityAnswer());
    f.navigator->resize(width, 820);
    QVERIFY(f.start());
    QVERIFY(f.send(fiveServers()));
    NodeGrid* grid = f.page->grid();
    // The quality arrives with the batch answer and is delivered again.
    QTRY_VERIFY(grid->card(QStringLiteral("tokyo"))->snapshot().quality().has_value());
    QTest::mouseClick(grid->card(QStringLiteral("tokyo")), Qt::LeftButton, {},
                      grid->card(QStringLiteral("tokyo"))->toggleRect().center());
    QTest::mouseClick(grid->card(QStringLiteral("frankfurt")), Qt::LeftButton, {},
                      grid->card(QStringLiteral("frankfurt"))->toggleRect().center());
    QTest::mouseMove(f.page, QPoint(1, 1));
    QTest::qWait(260);  // the arrows finish their half turn
    QCOMPARE(grid->columns(), columns);
    QVERIFY(f.page->carousel()->isVisible());
    QCOMPARE(f.page->carousel()->current()->sid(), QStringLiteral("hongkong"));

    const QImage frame = f.navigator->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(saveScreenshot(frame, file));

    // Every card where the grid put it, none overlapping, offline ones dimmed.
    QList<QRect> placed;
    for (const QString& sid : grid->order()) {
      NodeCard* card = grid->card(sid);
      QVERIFY(card->isVisible());
      const QRect r(card->mapTo(f.navigator.get(), QPoint(0, 0)), card->size());
      for (const QRect& other : placed) QVERIFY2(!r.intersects(other), qPrintable(sid));
      placed.append(r);
      if (r.bottom() >= frame.height()) continue;
      const QRgb surface = frame.pixel(r.left() + 6, r.center().y());
      const QRgb expected = card->snapshot().online() ? 0xFF1C1C1E : qRgb(0x0F, 0x0F, 0x10);
      QVERIFY2(near(surface, expected), qPrintable(QStringLiteral("%1: %2").arg(sid).arg(surface, 8, 16)));
      // Just outside the card is the page.
      if (r.right() + 6 < frame.width()) QVERIFY(near(frame.pixel(r.right() + 6, r.center().y()), 0xFF000000));
    }
    QCOMPARE(placed.size(), 5);
  }

  // Before the first update: the ring and "正在连接…" over six pulsing placeholder blocks.
  void loadingPage() {
    Fixture f;
    f.navigator->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.navigator.get()));
    QTest::qWait(100);
    const QImage frame = f.navigator->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(saveScreenshot(frame, QStringLiteral("home-loading.png")));
    QCOMPARE(f.page->summaryText(), QStringLiteral("正在连接…"));
    QWidget* skeleton = f.get<QWidget>("skeleton");
    const QPoint origin = skeleton->mapTo(f.navigator.get(), QPoint(0, 0));
    for (int block = 0; block < 6; ++block) {
      const int y = origin.y() + block * 122 + 56;
      if (y >= frame.height()) break;
      // The card colour at 0.6 to 1.0 opacity over the black page; the gaps stay black.
      const int red = qRed(frame.pixel(origin.x() + 20, y));
      QVERIFY2(red >= 0x0F && red <= 0x1D, qPrintable(QString::number(red, 16)));
      if (y + 61 < frame.height()) QCOMPARE(qRed(frame.pixel(origin.x() + 20, origin.y() + block * 122 + 117)), 0);
    }
  }
};

QTEST_MAIN(HomeScreensTest)
#include "test_home_screens.moc"
