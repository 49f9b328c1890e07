// The file browser on the simulated panel's sample tree, through a real session in demonstration mode.

#include "support/session_fixture.h"

#include "experience/experience_panel.h"
#include "theme/app_theme.h"
#include "theme/transient_bar.h"
#include "ui/sftp_page.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace session_test;

namespace {

// Answers a new directory's name; every other dialog is cancelled.
class NamingDialogs : public SftpDialogs {
 public:
  QCoro::Task<std::optional<QString>> openFile(QWidget*, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString) override { co_return std::nullopt; }
  QCoro::Task<bool> confirm(QWidget*, QString, QString, QString) override { co_return false; }
  QCoro::Task<std::optional<QString>> name(QWidget*, std::optional<SftpEntry>) override {
    co_return QStringLiteral("backup");
  }
  QCoro::Task<std::optional<SftpAction>> chooseAction(QWidget*, SftpEntry, QList<SftpAction>) override {
    co_return std::nullopt;
  }
};

}  // namespace

class SftpPageDemoTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

  // Reads the names in list order: a row with its own widget gives the text of that widget's
  // "entryName" label, and a row without one gives the item's own text.
  static QStringList rows(QListWidget* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i) {
      QWidget* row = list->itemWidget(list->item(i));
      result.append(row ? row->findChild<QLabel*>("entryName")->text() : list->item(i)->text());
    }
    return result;
  }

 private Q_SLOTS:
  // The theme is applied once for the whole run, before any page is built.
  void initTestCase() { buildAppTheme().apply(*qApp); }
  void init() {
    f = std::make_unique<Fixture>();
    f->now = QDateTime::currentDateTime();
    // Each test starts from a new fixture whose session has entered demonstration mode; runTask
    // waits for the coroutine, and the test stops here if entering fails.
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
  }
  // Dropping the fixture here means no session outlives its test.
  void cleanup() { f.reset(); }

  void browsesTheSampleTreeAndShowsTheRefusal() {
    // NamingDialogs makes "mkdir" get the name "backup" at once, so the test reaches the session's
    // refusal without a real dialog.
    SftpPage page(QStringLiteral("hk1"), QStringLiteral("HK-1 香港边缘"), *f->session, nullptr,
                  std::make_unique<NamingDialogs>());
    page.resize(1100, 720);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The page lists its root when shown; the first comparison waits until it is no longer busy,
    // for at most 5000 ms.
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    auto* list = page.findChild<QListWidget*>("entries");
    // Expected root order: the three directories by name, then the file.
    QCOMPARE(rows(list), (QStringList{"etc", "opt", "var", "README.txt"}));

    // The new-directory request gets its name from NamingDialogs, and the demonstration session
    // refuses it; the refusal shows as the newest TransientBar.
    page.findChild<QToolButton*>("mkdir")->click();
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    const auto bars = page.findChildren<TransientBar*>();
    QVERIFY(!bars.isEmpty());
    QCOMPARE(bars.last()->text(), QStringLiteral("体验模式不支持修改文件，上传、删除、改名和新建目录都不可用"));
    // A refused change leaves the session connected.
    QCOMPARE(f->session->phase(), SessionPhase::connected);
    bars.last()->dismiss();

    // A single click on row 0 ("etc") opens that directory.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    QCOMPARE(page.path(), QStringLiteral("/etc"));
    // Below the root the listing starts with a ".." row.
    QCOMPARE(rows(list), (QStringList{"..", "nginx", "hostname"}));

    // A review picture, written only when a folder is named (the docs are made under Xvfb).
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    // Without the screenshot directory the test ends here.
    if (dir.isEmpty()) return;
    // Waits 300 ms so the page has painted, then checks that the saved file is not empty.
    const auto save = [&](const char* name) {
      QTest::qWait(300);
      const QString path = dir + u'/' + QString::fromLatin1(name);
      QVERIFY(page.grab().save(path));
      QVERIFY(QFileInfo(path).size() > 0);
    };
    // The first crumb leads back to the root.
    page.findChildren<QPushButton*>("crumb").first()->click();
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    save("files-root.png");
    // At the root, row 1 is "opt"; inside it, row 0 is "..", so the second click on row 1 opens
    // its first real entry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    page.findChild<QToolButton*>("mkdir")->click();
    QVERIFY(QTest::qWaitFor([&] { return !page.isBusy(); }, 5000));
    save("files-nested-refusal.png");
  }
};

QTEST_MAIN(SftpPageDemoTest)
#include "test_sftp_page_demo.moc"
