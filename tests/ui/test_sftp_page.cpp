// The file browser against a loopback panel, with its dialogs answered by the test.

#include "../terminal/sftp_test_session.h"

#include "theme/text_field.h"
#include "theme/transient_bar.h"
#include "ui/navigator.h"
#include "ui/sftp_name_dialog.h"
#include "ui/sftp_page.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/popup_menu.h"

#include "support/fake_panel.h"
#include "support/run_task.h"
#include "support/shown_tool_tip.h"
#include "support/tab_chain.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <deque>

namespace {

// Answers queued by the test, in order; every question is recorded.
class ScriptedDialogs : public SftpDialogs {
 public:
  struct Log {
    QStringList
        asked;  // "open", "save:<proposal>", "confirm:<title>|<message>|<label>", "name:<entry>", "sheet:<entry>"
  };
  // The log and all four answer queues sit behind shared_ptrs, so copying a ScriptedDialogs shares
  // them. open() hands the page such a copy, and the test keeps pushing answers into m_dialogs and
  // reading its log after the page exists.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Answers for both openFile and saveFile, taken in order from one queue; an empty optional
  // stands for a cancelled file dialog.
  std::shared_ptr<std::deque<std::optional<QString>>> files = std::make_shared<std::deque<std::optional<QString>>>();
  // Answers for confirm, in order; a missing answer declines.
  std::shared_ptr<std::deque<bool>> confirms = std::make_shared<std::deque<bool>>();
  // Answers for the name dialog, in order; an empty optional is a cancel.
  std::shared_ptr<std::deque<std::optional<QString>>> names = std::make_shared<std::deque<std::optional<QString>>>();
  // Answers for the actions sheet, in order; an empty optional is a dismissed sheet.
  std::shared_ptr<std::deque<std::optional<SftpAction>>> sheets =
      std::make_shared<std::deque<std::optional<SftpAction>>>();

  // Records the title, then hands back the next queued file, or an empty optional when nothing is
  // queued.
  QCoro::Task<std::optional<QString>> openFile(QWidget*, QString title) override {
    log->asked.append("open:" + title);
    co_return take(*files);
  }
  // Records title and proposed name joined by "|", so the test can check the name the page
  // proposes, e.g. "save:下载|README.txt".
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString title, QString proposal) override {
    log->asked.append("save:" + title + "|" + proposal);
    co_return take(*files);
  }
  // With nothing queued the answer is false, so a question the test did not script declines and
  // nothing is sent.
  QCoro::Task<bool> confirm(QWidget*, QString title, QString message, QString label) override {
    log->asked.append("confirm:" + title + "|" + message + "|" + label);
    co_return confirms->empty() ? false : take(*confirms);
  }
  // An absent entry (creating a directory rather than renaming) is logged as "name:" with nothing
  // after it.
  QCoro::Task<std::optional<QString>> name(QWidget*, std::optional<SftpEntry> entry) override {
    log->asked.append("name:" + (entry ? entry->name : QString()));
    co_return take(*names);
  }
  // Logs the entry name and the action texts in the order the page offers them, comma-joined, so a
  // test can check both which actions a kind of entry gets and their order.
  QCoro::Task<std::optional<SftpAction>> chooseAction(QWidget*, SftpEntry entry, QList<SftpAction> actions) override {
    QStringList texts;
    for (SftpAction action : actions) texts.append(sftpActionText(action));
    log->asked.append("sheet:" + entry.name + "|" + texts.join(","));
    co_return take(*sheets);
  }

 private:
  // Pops answers first in, first out; an empty queue yields a value-initialised T, which is an
  // empty optional or false.
  template <typename T>
  static T take(std::deque<T>& queue) {
    if (queue.empty()) return T{};
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// Builds one listing item as JSON text by substitution. Every item carries the same fixed mtime,
// so all rows show the same date; link only sets isSymlink, the type flag stays as given.
QByteArray item(const char* name, const QString& path, bool directory, qint64 size, bool link = false) {
  return QStringLiteral(R"({"name":"%1","path":"%2","isDirectory":%3,"isSymlink":%4,"size":%5,"mtime":1709773500000})")
      .arg(QString::fromUtf8(name), path, directory ? "true" : "false", link ? "true" : "false", QString::number(size))
      .toUtf8();
}

// A small remote tree: / holds var (a directory), README.txt, a link to /var and a dangling link.
std::optional<FakeAnswer> tree(const FakeRequest& request) {
  // Declines anything but a listing, so the panel answers other requests some other way.
  if (!request.path.endsWith("/list")) return std::nullopt;
  // QUrlQuery does not read '+' as a space, so it is turned into %20 first; a query of "path=/a+b"
  // then yields "/a b".
  const QString path =
      QUrlQuery(QString(request.rawQuery).replace('+', "%20")).queryItemValue("path", QUrl::FullyDecoded);
  QList<QByteArray> items;
  // The answer's path is normally the one asked for; only the link case below reports another.
  QString reported = path;
  if (path == "/") {
    items = {item("var", "/var", true, 4096), item("README.txt", "/README.txt", false, 1536),
             item("logs", "/logs", false, 9, true), item("broken", "/broken", false, 3, true)};
  } else if (path == "/var" || path == "/logs") {
    reported = "/var";
    items = {item("log", "/var/log", true, 4096)};
  } else if (path != "/var/log") {
    return FakeAnswer::raw(404, QStringLiteral(R"({"success":false,"message":"目录不存在：%1"})").arg(path).toUtf8());
  }
  return FakeAnswer::raw(
      200, "{\"success\":true,\"data\":{\"path\":\"" + reported.toUtf8() + "\",\"items\":[" + items.join(',') + "]}}");
}

}  // namespace

// Each test function gets a fresh panel, session, dialogs and temporary directory from init(), and
// cleanup() tears them down.
class SftpPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<ScriptedFileSession> m_session;
  // The test's own handle on the scripted answers; pages get copies of it that share its queues
  // and log.
  ScriptedDialogs m_dialogs;
  std::unique_ptr<SftpPage> m_page;
  std::unique_ptr<QTemporaryDir> m_dir;

  // The title passed in carries markup, so tests can check it is shown literally. The page is
  // resized and shown so rows have geometry for clickRow and focus checks work.
  void open(SftpApiOptions options = {}) {
    auto dialogs = std::make_unique<ScriptedDialogs>(m_dialogs);  // shares the queues and the log
    m_page = std::make_unique<SftpPage>(QStringLiteral("hk1"), QStringLiteral("HK-1 <b>边缘</b>"), *m_session, nullptr,
                                        std::move(dialogs), options);
    m_page->resize(900, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
  }
  QListWidget* list() const { return m_page->findChild<QListWidget*>("entries"); }
  QString message() const { return m_page->findChild<QLabel*>("message")->text(); }
  // Rows with an item widget give the text of their entryName label; items without one, such as a
  // placeholder, give their own text.
  QStringList rows() const {
    QStringList result;
    QListWidget* entries = list();
    for (int i = 0; i < entries->count(); ++i) {
      QWidget* row = entries->itemWidget(entries->item(i));
      result.append(row ? row->findChild<QLabel*>("entryName")->text() : entries->item(i)->text());
    }
    return result;
  }
  // Expects row to have an item widget; a row without an entryDetail label gives an empty string.
  QString detail(int row) const {
    auto* label = list()->itemWidget(list()->item(row))->findChild<QLabel*>("entryDetail");
    return label ? label->text() : QString();
  }
  // Clicks the middle of the row's visual rectangle, so the row must be scrolled into view.
  void clickRow(int row) {
    QListWidget* entries = list();
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, entries->visualItemRect(entries->item(row)).center());
  }
  bool idle() const { return !m_page->isBusy(); }
  // Waits up to five seconds. A failing QVERIFY returns only from this helper, so the calling test
  // goes on with the failure already recorded.
  void waitIdle() {
    QVERIFY(QTest::qWaitFor([this] { return idle(); }, 5000));
  }
  // Takes the newest notice by child order, or an empty string when no notice was shown.
  QString lastNotice() const {
    const auto bars = m_page->findChildren<TransientBar*>();
    return bars.isEmpty() ? QString() : bars.last()->text();
  }
  // Counts every request whose path ends in "/" plus op, whatever its method; each match adds one.
  int count(const QString& op) const {
    int n = 0;
    for (const FakeRequest& request : m_panel->requests()) n += request.path.endsWith("/" + op);
    return n;
  }
  // Same match as count(), returning the requests in the order the panel received them.
  QList<FakeRequest> sent(const QString& op) const {
    QList<FakeRequest> result;
    for (const FakeRequest& request : m_panel->requests())
      if (request.path.endsWith("/" + op)) result.append(request);
    return result;
  }
  // Writes content to a file of that name in the test's temporary directory and returns its full
  // path.
  QString localFile(const QString& name, const QByteArray& content) {
    const QString path = m_dir->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
  }

 private Q_SLOTS:
  // A fresh panel per test: the tree handler serves listings, and upload, rename, mkdir and delete
  // on server hk1 all succeed unless a test overrides them.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_panel->setHandler(tree);
    m_panel->setAnswer("POST", "/api/admin/v1/sftp/servers/hk1/upload", FakeAnswer::raw(200, R"({"success":true})"));
    m_panel->setAnswer("POST", "/api/admin/v1/sftp/servers/hk1/rename", FakeAnswer::raw(200, R"({"success":true})"));
    m_panel->setAnswer("POST", "/api/admin/v1/sftp/servers/hk1/mkdir", FakeAnswer::raw(200, R"({"success":true})"));
    m_panel->setAnswer("DELETE", "/api/admin/v1/sftp/servers/hk1/delete", FakeAnswer::raw(200, R"({"success":true})"));
    m_session = std::make_unique<ScriptedFileSession>(m_panel->baseUrl());
    // Assigning a new ScriptedDialogs gives fresh shared queues and log, so answers left over from
    // one test cannot reach the next.
    m_dialogs = ScriptedDialogs();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
  }
  // The page goes first because it was built on *m_session; session and panel follow.
  void cleanup() {
    m_page.reset();
    m_dir.reset();
    m_session.reset();
    m_panel.reset();
  }

  // Tab goes through the page in reading order, every stop showing the focus.
  void keyboardFollowsReadingOrder() {
    // Enters /var first, so the chain is taken with a listing that has a parent row and more than
    // one crumb.
    open();
    waitIdle();
    clickRow(0);
    waitIdle();
    // The window must be active for focus to move, or the tab chain could not show any focus.
    m_page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    const QList<QWidget*> chain = tabChain(m_page.get(), m_page->findChild<QWidget*>(QStringLiteral("back")));
    QStringList names;
    for (QWidget* w : chain) names.append(widgetName(w));
    QVERIFY2(names.contains(QStringLiteral("entries")), qPrintable(names.join(", ")));
    const QStringList problems = keyboardProblems(chain, m_page.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  void opensAtTheRootAndMovesAround() {
    open();
    // The first listing is in flight as soon as the page is shown, so the page is busy and shows
    // its loading text.
    QVERIFY(m_page->isBusy());
    QCOMPARE(message(), QStringLiteral("加载中…"));
    waitIdle();
    // The title's markup shows as text in both the tooltip and the label itself.
    QCOMPARE(shownToolTip(m_page->findChild<QLabel*>("title")->toolTip()), QStringLiteral("文件 · HK-1 <b>边缘</b>"));
    QCOMPARE(m_page->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
    // Directories first, then by name; no parent row at the root.
    QCOMPARE(rows(), (QStringList{"var", "README.txt", "broken", "logs"}));
    QCOMPARE(detail(0), QString());
    // 1536 bytes give "1.5 KB". The fixed mtime falls early in March 2024 and the day shown
    // depends on the local time zone, so only the prefix is compared.
    QVERIFY(detail(1).startsWith(QStringLiteral("1.5 KB · 2024-03-0")));

    clickRow(0);
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/var"));
    // Below the root a ".." parent row leads the listing.
    QCOMPARE(rows(), (QStringList{"..", "log"}));
    clickRow(1);
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/var/log"));
    // An empty directory shows a placeholder row after "..".
    QCOMPARE(rows(), (QStringList{"..", "目录为空"}));
    QStringList crumbs;
    for (auto* button : m_page->findChildren<QPushButton*>("crumb")) crumbs.append(button->text());
    QCOMPARE(crumbs, (QStringList{"/", "var", "log"}));

    clickRow(0);  // the parent row
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/var"));
    // The first crumb is the root, "/".
    m_page->findChildren<QPushButton*>("crumb").first()->click();
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/"));
  }

  // A file name is outside text: its row and the tooltip of its menu show it as it stands.
  void entryNamesShowAsTheyStand() {
    // A name holding markup and an entity must appear exactly as these characters, never rendered.
    const char* name = "<i>x</i> &amp; <img src=a>";
    m_panel->setHandler([name](const FakeRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.endsWith("/list")) return std::nullopt;
      return FakeAnswer::raw(200,
                             R"({"success":true,"data":{"path":"/","items":[)" + item(name, "/a", false, 1) + "]}}");
    });
    open();
    waitIdle();
    QCOMPARE(rows(), QStringList{QString::fromUtf8(name)});
    auto* menu = list()->itemWidget(list()->item(0))->findChild<QToolButton*>("entryMenu");
    QVERIFY(menu);
    QCOMPARE(shownToolTip(menu->toolTip()), QString::fromUtf8(name));
  }

  // "&" in a button label would be read as a mnemonic: the letter after it hidden under a line and
  // bound to Alt.
  void anAmpersandInAPathStaysInItsCrumb() {
    // The decoded path is echoed back unchanged, and only the root lists anything.
    m_panel->setHandler([](const FakeRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.endsWith("/list")) return std::nullopt;
      const QString path = QUrlQuery(QString(request.rawQuery)).queryItemValue("path", QUrl::FullyDecoded);
      const QByteArray items = path == "/" ? item("R&D", "/R&D", true, 4096) : QByteArray();
      return FakeAnswer::raw(200,
                             R"({"success":true,"data":{"path":")" + path.toUtf8() + R"(","items":[)" + items + "]}}");
    });
    open();
    waitIdle();
    // For /R&D to come back, the page must percent-encode '&' in the query; otherwise
    // queryItemValue would stop at it.
    clickRow(0);
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/R&D"));
    const QList<QPushButton*> crumbs = m_page->findChildren<QPushButton*>("crumb");
    QCOMPARE(crumbs.size(), 2);
    // No Alt shortcut may come from the '&' in the name.
    QVERIFY(crumbs[1]->shortcut().isEmpty());
    QCOMPARE(crumbs[1]->text(), QStringLiteral("R&&D"));  // drawn as "R&D"
  }

  void aFailedLoadShowsItsTextAndRetries() {
    // The one queued failure answers only the first listing; the retry gets the tree's four rows.
    m_panel->queueAnswer("GET", "/api/admin/v1/sftp/servers/hk1/list",
                         FakeAnswer::raw(500, R"({"success":false,"message":"节点离线"})"));
    open();
    waitIdle();
    QCOMPARE(message(), QStringLiteral("节点离线"));
    QCOMPARE(lastNotice(), QStringLiteral("节点离线"));
    // The failure produces exactly one notice, not one per place it is reported.
    QCOMPARE(m_page->findChildren<TransientBar*>().size(), 1);
    auto* retry = m_page->findChild<QPushButton*>("retry");
    QVERIFY(retry->isVisible());
    retry->click();
    waitIdle();
    QCOMPARE(rows().size(), 4);
  }

  void aSecondOperationWhileBusyIsIgnored() {
    open();
    waitIdle();
    // The stalled answer keeps the refresh running, so the clicks below land while the page is
    // busy.
    m_panel->queueAnswer("GET", "/api/admin/v1/sftp/servers/hk1/list", FakeAnswer::stall());
    m_page->findChild<QToolButton*>("refresh")->click();
    QVERIFY(m_page->isBusy());
    QVERIFY(!m_page->findChild<QToolButton*>("mkdir")->isEnabled());
    QVERIFY(m_page->findChild<QProgressBar*>("progress")->isVisible());
    m_page->findChild<QToolButton*>("mkdir")->click();
    m_page->findChild<QToolButton*>("upload")->click();
    // The refresh's request reaches the panel; the two clicks while it ran asked nothing.
    QTRY_COMPARE(count("list"), 2);
    QVERIFY(m_dialogs.log->asked.isEmpty());
  }

  void downloadsToThePlaceChosen() {
    m_panel->setAnswer("GET", "/api/admin/v1/sftp/servers/hk1/download",
                       FakeAnswer::raw(200, "# readme\n", "application/octet-stream"));
    open();
    waitIdle();
    const QString target = m_dir->filePath("saved.txt");
    // The sheet answer picks download, and the file answer is where the save dialog "saves".
    m_dialogs.sheets->push_back(SftpAction::download);
    m_dialogs.files->push_back(target);
    clickRow(1);
    waitIdle();
    // A file's sheet offers download, rename and delete in that order, and the save dialog
    // proposes the remote name.
    QCOMPARE(m_dialogs.log->asked, (QStringList{"sheet:README.txt|下载,改名,删除", "save:下载|README.txt"}));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("# readme\n"));
    QCOMPARE(lastNotice(), QStringLiteral("已保存到 ") + QDir::toNativeSeparators(target));
    // The remote path goes in the query with its slash percent-encoded.
    QCOMPARE(sent("download").first().rawQuery, QStringLiteral("path=%2FREADME.txt"));
  }

  // A failed or cut-off download leaves nothing under the chosen name, and an existing file untouched.
  void aFailedDownloadLeavesNoPartialFile() {
    // A download answer that breaks off before the body is complete.
    FakeAnswer cutOff = FakeAnswer::partial(200, QByteArray(4096, 'x'), 1'000'000);
    cutOff.contentType = "application/octet-stream";
    m_panel->setAnswer("GET", "/api/admin/v1/sftp/servers/hk1/download", cutOff);
    // The cut-off body fails at the request's limit, which the request reaches the panel well within.
    open(SftpApiOptions{std::chrono::seconds(15), std::chrono::seconds(4), std::chrono::seconds(2)});
    waitIdle();
    const QString target = localFile("keep.txt", "old");
    m_dialogs.sheets->push_back(SftpAction::download);
    m_dialogs.files->push_back(target);
    clickRow(1);
    waitIdle();
    QVERIFY(!lastNotice().startsWith(QStringLiteral("已保存到")));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    // No temporary or partial file is left beside the kept one.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"keep.txt"});

    // A cancelled dialog fetches nothing.
    m_dialogs.sheets->push_back(SftpAction::download);
    clickRow(1);
    waitIdle();
    QCOMPARE(count("download"), 1);
  }

  void uploadAsksBeforeReplacingAnyEntryOfThatName() {
    open();
    waitIdle();
    // A local file named "var" collides with the remote directory var, so the page asks even
    // though the existing entry is a directory.
    const QString source = localFile("var", "content");
    m_dialogs.files->push_back(source);
    m_dialogs.confirms->push_back(false);
    m_page->findChild<QToolButton*>("upload")->click();
    waitIdle();
    QCOMPARE(m_dialogs.log->asked, (QStringList{"open:上传文件", "confirm:覆盖文件|var 已存在，要覆盖吗？|覆盖"}));
    // Declining the overwrite sends no upload.
    QCOMPARE(count("upload"), 0);

    m_dialogs.files->push_back(source);
    m_dialogs.confirms->push_back(true);
    m_page->findChild<QToolButton*>("upload")->click();
    waitIdle();
    const QList<FakeRequest> uploads = sent("upload");
    QCOMPARE(uploads.size(), 1);
    // The body is the remote path in the current directory plus the file's bytes in base64.
    QCOMPARE(uploads[0].body, QByteArray(R"({"path":"/var","content":"Y29udGVudA=="})"));
    QCOMPARE(lastNotice(), QStringLiteral("已上传 var"));

    // A new name goes without a question.
    m_dialogs.log->asked.clear();
    m_dialogs.files->push_back(localFile("new.bin", "x"));
    m_page->findChild<QToolButton*>("upload")->click();
    waitIdle();
    QCOMPARE(m_dialogs.log->asked, QStringList{"open:上传文件"});
    // Two uploads in all: the confirmed overwrite and the new name.
    QCOMPARE(count("upload"), 2);
  }

  void aTooLargeFileIsRefusedBeforeItIsRead() {
    open();
    waitIdle();
    const QString source = m_dir->filePath("huge.img");
    QFile huge(source);
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // One byte over the limit; resize makes the file that long without writing its bytes.
    QVERIFY(huge.resize(SftpApi::maxUploadBytes + 1));  // sparse
    huge.close();
    const int lists = count("list");
    m_dialogs.files->push_back(source);
    m_page->findChild<QToolButton*>("upload")->click();
    waitIdle();
    QCOMPARE(lastNotice(), QStringLiteral("文件超过 100MB，无法上传。"));
    // A refused upload neither reloads the listing nor sends anything.
    QCOMPARE(count("list"), lists);
    QCOMPARE(count("upload"), 0);
  }

  void renameMkdirAndDelete() {
    open();
    waitIdle();
    // The same name sends nothing and says nothing.
    m_dialogs.sheets->push_back(SftpAction::rename);
    m_dialogs.names->push_back(QStringLiteral("README.txt"));
    clickRow(1);
    waitIdle();
    QCOMPARE(count("rename"), 0);
    QCOMPARE(lastNotice(), QString());

    m_dialogs.sheets->push_back(SftpAction::rename);
    // Blanks around the name are kept, both in the new path and in the notice, which therefore
    // shows two spaces.
    m_dialogs.names->push_back(QStringLiteral(" read me "));
    clickRow(1);
    waitIdle();
    QCOMPARE(sent("rename").value(0).body, QByteArray(R"({"oldPath":"/README.txt","newPath":"/ read me "})"));
    QCOMPARE(lastNotice(), QStringLiteral("已改名为  read me "));

    // mkdir asks the name dialog without an entry, and the new directory is made under the current
    // path.
    m_dialogs.names->push_back(QStringLiteral("新目录"));
    m_page->findChild<QToolButton*>("mkdir")->click();
    waitIdle();
    QCOMPARE(sent("mkdir").value(0).body, QByteArray(R"({"path":"/新目录"})"));
    QCOMPARE(lastNotice(), QStringLiteral("已创建 新目录"));

    // A directory's actions have no download, and its confirmation says it must be empty.
    const int before = count("list");
    m_dialogs.log->asked.clear();
    m_dialogs.sheets->push_back(SftpAction::remove);
    m_dialogs.confirms->push_back(true);
    QListWidget* entries = list();
    // The context-menu signal on row 0 opens the directory's actions sheet instead of entering it.
    Q_EMIT entries->customContextMenuRequested(entries->visualItemRect(entries->item(0)).center());
    waitIdle();
    QCOMPARE(m_dialogs.log->asked,
             (QStringList{"sheet:var|改名,删除", "confirm:确认删除|确定删除 var？\n只能删除空目录。|删除"}));
    QCOMPARE(sent("delete").value(0).body, QByteArray(R"({"path":"/var","isDirectory":true})"));
    QCOMPARE(sent("delete").value(0).method, QByteArray("DELETE"));
    QCOMPARE(lastNotice(), QStringLiteral("已删除 var"));
    // A successful delete reloads the listing exactly once.
    QCOMPARE(count("list"), before + 1);  // reloaded
  }

  void linksEnterDirectoriesOrOpenTheirActions() {
    open();
    waitIdle();
    // Rows sort as var, README.txt, broken, logs, so row 3 is the link to /var; its listing
    // reports /var as the path.
    clickRow(3);  // logs → /var
    waitIdle();
    QCOMPARE(m_page->path(), QStringLiteral("/var"));
    m_page->findChildren<QPushButton*>("crumb").first()->click();
    waitIdle();
    m_dialogs.log->asked.clear();
    // Listing the dangling link fails with a 404; the page then opens the file actions with no
    // notice and stays at the root. The wait is on the log because the sheet opens only after that
    // failed listing.
    clickRow(2);  // broken: the listing fails, its actions open without a message
    QVERIFY(QTest::qWaitFor([this] { return !m_dialogs.log->asked.isEmpty(); }, 5000));
    QCOMPARE(m_dialogs.log->asked, QStringList{"sheet:broken|下载,改名,删除"});
    QCOMPARE(lastNotice(), QString());
    QCOMPARE(m_page->path(), QStringLiteral("/"));
  }

  void sortingByTheMenu() {
    open();
    waitIdle();
    auto* sort = m_page->findChild<PopupMenu*>("sortMenu");
    // The menu's second action is sorting by size.
    QAction* bySize = sort->actions().at(1);
    QCOMPARE(bySize->text(), QStringLiteral("按大小"));
    const int lists = count("list");
    bySize->trigger();
    QCOMPARE(m_page->sort(), SftpSort::size);
    QVERIFY(bySize->isChecked());
    // Directories still come first; then sizes run from largest to smallest: README.txt 1536, logs
    // 9, broken 3.
    QCOMPARE(rows(), (QStringList{"var", "README.txt", "logs", "broken"}));
    // Re-sorting reorders the rows already loaded, without a new listing.
    QCOMPARE(count("list"), lists);  // no request
  }

  void sortOrder() {
    // Builds entries directly, so the sorting is tested without a page; ms left empty gives an
    // entry with no mtime.
    const auto entry = [](const char* name, bool dir, qint64 size, std::optional<qint64> ms) {
      SftpEntry e;
      e.name = QString::fromUtf8(name);
      e.isDirectory = dir;
      e.size = size;
      if (ms) e.mtime = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
      return e;
    };
    const QList<SftpEntry> entries{entry("b", false, 10, 5), entry("B", false, 10, std::nullopt),
                                   entry("a", false, 99, 1), entry("d1", true, 1, 2), entry("d2", true, 8, 0)};
    const auto names = [](const QList<SftpEntry>& list) {
      QStringList result;
      for (const SftpEntry& e : list) result.append(e.name);
      return result;
    };
    // Directories first in each order. By name, "B" precedes "a" and "b", so the comparison puts
    // capitals first.
    QCOMPARE(names(SftpView::sorted(entries, SftpSort::name)), (QStringList{"d1", "d2", "B", "a", "b"}));
    // By size, largest first: d2 (8) before d1 (1), then a (99); B and b tie at 10 and fall back
    // to name order.
    QCOMPARE(names(SftpView::sorted(entries, SftpSort::size)), (QStringList{"d2", "d1", "a", "B", "b"}));
    // By date, newest first: d1 (2) before d2 (0), then b (5) and a (1); B has no mtime and comes
    // last.
    QCOMPARE(names(SftpView::sorted(entries, SftpSort::date)), (QStringList{"d1", "d2", "b", "a", "B"}));
  }

  // Sizes stay in bytes below 1024. Units step by 1024 with one decimal, so 1 MiB minus one byte
  // rounds to "1024.0 KB" without moving up to MB, and TB is the largest unit.
  void sizeTexts_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1 MiB - 1") << qint64(1024 * 1024 - 1) << "1024.0 KB";
    QTest::newRow("2^50") << (qint64(1) << 50) << "1024.0 TB";
  }
  void sizeTexts() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SftpView::sizeText(bytes), text);
  }

  // The proposal keeps only the last part of any path with backslashes, replaces reserved and
  // control characters with '_', trims trailing dots and blanks, and prefixes a device name with
  // '_'. When nothing is left it falls back to "download".
  void safeFileNames_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("proposal");
    QTest::newRow("plain") << "nginx.conf"
                           << "nginx.conf";
    QTest::newRow("backslash path") << "..\\..\\x.bat"
                                    << "x.bat";
    QTest::newRow("drive path") << "C:\\Users\\me\\Startup\\run.bat"
                                << "run.bat";
    QTest::newRow("reserved characters") << "a<b>:c\"d|e?f*"
                                         << "a_b__c_d_e_f_";
    QTest::newRow("control characters") << QStringLiteral("a\tb\x01") << "a_b_";
    QTest::newRow("trailing dots and blanks") << "report. . "
                                              << "report";
    QTest::newRow("device name") << "con"
                                 << "_con";
    QTest::newRow("device name with extension") << "NUL.txt"
                                                << "_NUL.txt";
    QTest::newRow("not a device") << "console.log"
                                  << "console.log";
    QTest::newRow("nothing left") << ".."
                                  << "download";
  }
  void safeFileNames() {
    QFETCH(QString, remote);
    QFETCH(QString, proposal);
    QCOMPARE(SftpView::safeFileName(remote), proposal);
  }

  // The real name dialog: validated on submit only, answers the text exactly as typed.
  void theNameDialogValidatesOnSubmit() {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    std::unique_ptr<SftpDialogs> dialogs = SftpDialogs::standard();
    SftpEntry entry;
    entry.name = QStringLiteral("old.txt");
    // The outer optional tells whether the dialog has answered at all; the inner one is its
    // answer, empty on cancel.
    std::optional<std::optional<QString>> answer;
    // The coroutine lambda captures nothing and takes everything as parameters, so the values live
    // in the coroutine's frame. The task in asking keeps running after this statement, while the
    // test drives the dialog.
    auto asking = [](SftpDialogs* d, QWidget* p, SftpEntry e,
                     std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
      QCoro::Task<std::optional<QString>> named = d->name(p, e);
      *out = co_await std::move(named);
    }(dialogs.get(), &parent, entry, &answer);
    auto* dialog = parent.findChild<SftpNameDialog*>("sftpNameDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isOnScreen());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("改名"));
    TextField* field = dialog->field();
    auto* error = dialog->findChild<QLabel*>("error");
    QCOMPARE(field->text(), QStringLiteral("old.txt"));
    QCOMPARE(field->hint(), QStringLiteral("新名称"));
    QCOMPARE(QApplication::focusWidget(), field);
    field->setText(QStringLiteral("a/b"));
    // Text that would fail validation shows no error until submitted.
    QVERIFY(!error->isVisible());  // not while typing
    QCoreApplication::processEvents();
    // The field's position before submit, to show that the error does not move the dialog.
    const QPoint fieldAt = field->mapTo(&parent, QPoint());
    dialog->findChild<QPushButton*>("submit")->click();
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("名称不能为空，也不能包含 /"));
    QCoreApplication::processEvents();
    QCOMPARE(field->mapTo(&parent, QPoint()), fieldAt);  // the dialog stays where it was
    QVERIFY(dialog->isVisible());
    field->setText(QStringLiteral(" new name "));
    // Return submits like the button; the answer is the text as typed, blanks included.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    QCOMPARE(*answer, std::optional<QString>(" new name "));
  }

  // With the real dialogs: a file's tap opens the actions sheet headed by its name with one row per
  // action; "改名" there opens the name dialog on that entry, Esc there cancels without a request.
  void theActionsSheetLeadsToItsDialogs() {
    // The real dialogs, so the sheet and name dialog actually appear inside the page.
    auto dialogs = SftpDialogs::standard();
    m_page = std::make_unique<SftpPage>(QStringLiteral("hk1"), QStringLiteral("HK-1"), *m_session, nullptr,
                                        std::move(dialogs));
    m_page->resize(900, 600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    waitIdle();
    clickRow(1);  // README.txt
    ActionSheet* sheet = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (sheet = m_page->findChild<ActionSheet*>()) != nullptr; }, 10000));
    QCOMPARE(sheet->findChild<ClampedText*>("sheetTitle")->text(), QStringLiteral("README.txt"));
    QStringList texts;
    for (QAbstractButton* row : sheet->findChildren<QAbstractButton*>("sheetAction")) texts.append(row->text());
    QCOMPARE(texts, (QStringList{"下载", "改名", "删除"}));
    QVERIFY(sheet->handle()->isVisible());
    QTRY_VERIFY(sheet->isOnScreen());
    // The second action row is rename.
    sheet->findChildren<QAbstractButton*>("sheetAction").at(1)->click();
    SftpNameDialog* dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = m_page->findChild<SftpNameDialog*>()) != nullptr; }, 10000));
    QCOMPARE(dialog->field()->text(), QStringLiteral("README.txt"));
    // The page stays busy while its dialog is open.
    QVERIFY(m_page->isBusy());
    QTRY_VERIFY(dialog->isOnScreen());
    // Esc goes to whichever widget has focus inside the dialog, and cancels it without a rename
    // request.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    waitIdle();
    QCOMPARE(count("rename"), 0);
  }

  // Esc leaves the file browser like any pushed page, also after a click in the listing moved the
  // focus there and the busy state switched the listing off and on again.
  void escapeLeavesThePage() {
    // The page is pushed onto a navigator inside a plain window, as an app would show it.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new Navigator(&window);
    navigator->setRoot(new QWidget);
    layout->addWidget(navigator);
    // A QPointer, so the test can see the page deleted after it is popped.
    QPointer<SftpPage> page = new SftpPage(QStringLiteral("hk1"), QStringLiteral("HK-1"), *m_session, nullptr,
                                           std::make_unique<ScriptedDialogs>(m_dialogs));
    navigator->push(page);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    auto* entries = page->findChild<QListWidget*>("entries");
    // Clicking the first row enters /var, which moves focus into the listing and switches busy
    // state on and off.
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, entries->visualItemRect(entries->item(0)).center());
    QVERIFY(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    QCOMPARE(page->path(), QStringLiteral("/var"));
    QVERIFY(QApplication::focusWidget());
    // The focus must still be inside the page after the listing was disabled and re-enabled, or
    // Esc would go elsewhere.
    QVERIFY(page->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Esc pops the page at once, leaving only the navigator's root.
    QCOMPARE(navigator->depth(), 0);
    // The page is deleted only after events are processed, so this waits for it.
    QTRY_VERIFY(page.isNull());
  }

  void dates() {
    // A local time of 09:05:59 is passed in UTC and shown back in local time as "09:05", so
    // seconds are cut, not rounded.
    const QDateTime local(QDate(2024, 3, 7), QTime(9, 5, 59));
    QCOMPARE(SftpView::dateText(local.toUTC()), QStringLiteral("2024-03-07 09:05"));
  }
};

// Creates the application and runs every private slot above as a test, with init and cleanup
// around each.
QTEST_MAIN(SftpPageTest)
#include "test_sftp_page.moc"
