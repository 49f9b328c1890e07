// The billing page in demonstration mode: a real session on the simulated panel, the node store on its
// statistics socket, the home page's "账单" action and the page's three segments. With
// QUORVIK_SCREENSHOT_DIR set it saves the segments there at 1280 and 800 px.

#include "auth/session_controller.h"
#include "experience/experience_panel.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "ui/billing/billing_page.h"
#include "ui/billing/billing_ring.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/charts.h"
#include "ui/home_page.h"
#include "ui/navigator.h"

#include "support/memory_secure_storage.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace billing_view;

class BillingDemoTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  std::unique_ptr<SessionController> m_session;
  std::unique_ptr<NodeStore> m_store;
  std::unique_ptr<Navigator> m_navigator;

  static QStringList texts(const QWidget* root, const char* name) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name))) out.append(label->text());
    return out;
  }
  // The whole page, however long: the window grows to its content first.
  void save(BillingPage* page, int width, const QString& name) {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    auto* content = page->findChild<QWidget*>(QStringLiteral("content"));
    m_navigator->resize(width, 820);
    QCoreApplication::processEvents();
    // Tall enough for the whole list, so the picture needs no scrolling; the pointer out of the way.
    const int listHeight = std::max(content->layout()->totalHeightForWidth(width), content->sizeHint().height());
    m_navigator->resize(width, std::max(820, listHeight + 60));
    QCursor::setPos(m_navigator->mapToGlobal(QPoint(width - 2, 2)));
    QTest::qWait(300);  // the chevron's turn and a paint
    QVERIFY(page->grab().save(QDir(dir).filePath(name)));
  }

 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void init() {
    SessionController::Options options;
    options.storage = std::make_shared<MemorySecureStorage>();
    m_session = std::make_unique<SessionController>(std::move(options));
    QVERIFY(runTask(m_session->enterExperience()).succeeded());
    const QString prefs = m_dir.filePath(QStringLiteral("prefs.ini"));
    m_store = std::make_unique<NodeStore>(
        *m_session,
        NodeStoreOptions{nullptr, [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }});
    m_store->start();
    QTRY_COMPARE(m_store->nodes().size(), 5);
    m_navigator = std::make_unique<Navigator>();
    m_navigator->setRoot(new HomePage(*m_session, *m_store));
    m_navigator->resize(1280, 820);
    m_navigator->show();
  }
  void cleanup() {
    m_navigator.reset();
    m_store.reset();
    m_session.reset();
  }

  void billingShowsTheSampleFleet() {
    // The home page's "账单" action opens the page.
    auto* billing = m_navigator->root()->findChild<QAbstractButton*>(QStringLiteral("billing"));
    QTRY_VERIFY(billing && billing->isVisible());
    billing->click();
    auto* page = qobject_cast<BillingPage*>(m_navigator->top());
    QVERIFY(page);
    QCoreApplication::processEvents();  // the loads start at the first turn after opening
    QTRY_VERIFY(!page->costLoading() && !page->feeLoading() && page->expireRows().size() == 5);
    QTest::qWait(50);

    // Overview: the four billed servers and the fee model of the four sample nodes.
    QCOMPARE(texts(page, "kpiValue").size(), 4 + 5);
    QCOMPARE(texts(page, "kpiValue").first(), "4");
    QCOMPARE(texts(page, "kpiValue")[3], "1");  // de1 expires in 5 days
    QCOMPARE(texts(page, "kpiValue")[4], QStringLiteral("¥%1").arg(qRound(12 * 7.2 + 68 + 96 * 7.2 + 8.5 * 7.85)));
    QCOMPARE(texts(page, "kpiValue")[8], "US-1");
    QVERIFY(texts(page, "noticeText").isEmpty());
    save(page, 1280, QStringLiteral("billing-overview-1280.png"));
    save(page, 800, QStringLiteral("billing-overview-800.png"));

    // Analysis: the history bars, the top five and three rings.
    m_navigator->resize(1280, 820);
    page->selectSegment(BillingPage::Segment::analysis);
    QCoreApplication::processEvents();
    auto* chart = page->findChild<StackedBarChart*>(QStringLiteral("historyChart"));
    QVERIFY(chart);
    QCOMPARE(chart->options().points.size(), 12);
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("topNode")).size(), 4);
    QCOMPARE(page->findChildren<BillingRingChart*>().size(), 3);
    QCOMPARE(page->findChildren<BillingRingChart*>()[0]->sections().size(), 3);  // 香港, 美国, 欧洲
    save(page, 1280, QStringLiteral("billing-analysis-1280.png"));
    save(page, 800, QStringLiteral("billing-analysis-800.png"));

    // Nodes: four fee rows, five nodes in the expiry overview, the archive and the hints.
    m_navigator->resize(1280, 820);
    page->selectSegment(BillingPage::Segment::nodes);
    QCoreApplication::processEvents();
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("feeRow")).size(), 4);
    QCOMPARE(page->findChildren<TapArea*>(QStringLiteral("expireRow")).size(), 5);
    Q_EMIT page->findChild<TapArea*>(QStringLiteral("archiveHeading"))->tapped();
    QCoreApplication::processEvents();
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("deletedRow")));
    QVERIFY(!page->findChildren<QWidget*>(QStringLiteral("renewalRow")).isEmpty());
    save(page, 1280, QStringLiteral("billing-nodes-1280.png"));
    save(page, 800, QStringLiteral("billing-nodes-800.png"));
  }
};

QTEST_MAIN(BillingDemoTest)

#include "test_billing_demo.moc"
