// The servers page over the client's own demonstration mode: a real session enters the simulated
// panel, a node store follows its statistics socket, and the page shows the sample fleet with live
// figures and the alert banner, at the main window's size and narrow. With QUORVIK_SCREENSHOT_DIR set
// the frames are written there as PNG files for review.
#include "home_fixture.h"
#include "support/session_fixture.h"

#include "ui/node_card.h"
#include "ui/node_grid.h"

#include <QApplication>
#include <QDir>

using namespace session_test;

class HomeDemoTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void sampleFleet_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("file");
    QTest::newRow("main window") << 1280 << 3 << "home-demo-1280.png";
    QTest::newRow("narrow") << 600 << 1 << "home-demo-600.png";
  }
  void sampleFleet() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(QString, file);
    Fixture f;
    runTask(f.session->enterExperience());
    QCOMPARE(f.session->phase(), SessionPhase::connected);
    QVERIFY(f.session->demoPanel());

    QTemporaryDir dir;
    NodeStoreOptions options;
    const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
    options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    NodeStore store(*f.session, std::move(options));
    ManualTicks ticks;
    Navigator navigator;
    auto* page = new HomePage(*f.session, store, HomePageOptions{.ticks = &ticks});
    navigator.setRoot(page);
    buildAppTheme().apply(&navigator);
    navigator.resize(width, 820);
    navigator.show();
    store.start();

    QTRY_VERIFY_WITH_TIMEOUT(store.loaded() && store.linkState() == LinkState::live, 10000);
    NodeGrid* grid = page->grid();
    QTRY_COMPARE(grid->order().size(), 5);
    QCOMPARE(grid->columns(), columns);
    QVERIFY(page->summaryText().startsWith(QStringLiteral("5 台节点 · ")));
    QVERIFY(f.get<QWidget>("billing")->isVisible());  // the demonstration account has full access

    // Live figures: the next pushed frame changes what the cards show, in the same cards.
    const QString first = grid->order().first();
    NodeCard* card = grid->card(first);
    const double cpuBefore = card->snapshot().cpuPercent();
    const double rateBefore = card->snapshot().netInRate();
    QTRY_VERIFY_WITH_TIMEOUT(card->snapshot().cpuPercent() != cpuBefore || card->snapshot().netInRate() != rateBefore,
                             6000);
    QCOMPARE(grid->card(first), card);
    QTRY_VERIFY_WITH_TIMEOUT(card->snapshot().quality().has_value(), 6000);

    // The sample fleet has a node on alert: the banner shows it with its reason.
    QVERIFY(!store.alertNodes().isEmpty());
    QVERIFY(page->carousel()->isVisible());
    QCOMPARE(page->carousel()->current()->sid(), store.alertNodes().first().sid());

    // Two cards open, so the expanded section is on the frame too.
    for (int i : {0, 2}) {
      NodeCard* c = grid->card(grid->order()[i]);
      QTest::mouseClick(c, Qt::LeftButton, {}, c->toggleRect().center());
    }
    QTest::mouseMove(page, QPoint(1, 1));
    QTest::qWait(260);
    const QImage frame = navigator.grab().toImage();
    QVERIFY(home_test::saveScreenshot(frame, file));
    store.stop();
  }

 private:
  struct Fixture : session_test::Fixture {
    template <typename T>
    T* get(const char* name) const {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* w = top->findChild<T*>(QString::fromLatin1(name))) return w;
      }
      qFatal("no widget %s", name);
    }
  };
};

QTEST_MAIN(HomeDemoTest)
#include "test_home_demo.moc"
