// End to end: the file client through a real session in demonstration mode, against the simulated
// panel's sample tree on loopback.

#include "support/session_fixture.h"

#include "experience/experience_panel.h"
#include "terminal/sftp_api.h"

#include "support/panel_qtest.h"

#include <QBuffer>
#include <QTest>

using namespace session_test;

// init puts each test's session into demonstration mode, and the clients below are built on that
// session.
class SftpDemoTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Fixture> f;

  // Directories get a trailing slash, so a single list comparison checks names, kinds and order
  // together.
  static QStringList names(const SftpListing& listing) {
    QStringList result;
    for (const SftpEntry& entry : listing.items) result.append(entry.name + (entry.isDirectory ? "/" : ""));
    return result;
  }

 private Q_SLOTS:
  void init() {
    f = std::make_unique<Fixture>();
    f->now = QDateTime::currentDateTime();
    QVERIFY(runTask(f->session->enterExperience()).succeeded());
  }
  void cleanup() { f.reset(); }

  void readsTheSampleTree() {
    SftpApi api(QStringLiteral("hk1"), *f->session);
    const auto root = runTask(api.list("/"));
    QVERIFY(root.succeeded());
    QCOMPARE(root.value->path, QStringLiteral("/"));
    QCOMPARE(names(*root.value), (QStringList{"etc/", "opt/", "var/", "README.txt"}));
    const SftpEntry& readme = root.value->items[3];
    // README's mtime is 277,200,000 ms, that is 77 hours, before the demo panel's start time.
    QCOMPARE(readme.size, qint64(131));
    const QDateTime started = f->session->demoPanel()->data().startedAt();
    QCOMPARE(readme.mtime->toMSecsSinceEpoch(), started.toMSecsSinceEpoch() - 277'200'000);

    // A sloppy path reaches the panel as the client normalised it.
    const auto nginx = runTask(api.list("etc//nginx/./"));
    QVERIFY(nginx.error);  // relative paths never leave the client
    QCOMPARE(nginx.error->kind(), PanelErrorKind::rejected);
    const auto nested = runTask(api.list("//etc//nginx/"));
    QVERIFY(nested.succeeded());
    QCOMPARE(nested.value->path, QStringLiteral("/etc/nginx"));
    QCOMPARE(names(*nested.value), QStringList{"nginx.conf"});

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const auto downloaded = runTask(api.download("/etc/hostname", &sink));
    QVERIFY(downloaded.succeeded());
    // 9 bytes: hk1-edge plus the newline.
    QCOMPARE(*downloaded.value, qint64(9));
    QCOMPARE(sink.data(), QByteArray("hk1-edge\n"));

    // A directory cannot be downloaded. The panel answers 404 with its not-found message, which
    // the client passes on as rejected with the status kept.
    const auto missing = runTask(api.download("/etc", &sink));
    QVERIFY(missing.error);
    QCOMPARE(missing.error->kind(), PanelErrorKind::rejected);
    QCOMPARE(missing.error->message(), QStringLiteral("文件不存在：/etc"));
    QCOMPARE(missing.error->statusCode(), std::optional<int>(404));
  }

  // The client refuses ".." itself; sent as it is, the panel keeps it and finds no such directory.
  void dotDotIsKeptByThePanel() {
    SftpApi api(QStringLiteral("hk1"), *f->session);
    const auto refused = runTask(api.list("/etc/.."));
    QVERIFY(refused.error);
    QCOMPARE(refused.error->message(), QStringLiteral("名称不能为空，也不能包含 /"));

    // The raw HTTP layer bypasses the client's path rules. /etc/.. reaches the panel unchanged and
    // gets a 404, while the relative sloppy path is normalised by the panel itself to /etc/nginx.
    const auto token = runTask(f->session->bearerToken());
    QVERIFY(token.succeeded());
    const auto answer = runTask(f->session->http().getJson(QStringLiteral("api/admin/v1/sftp/servers/hk1/list"),
                                                           *token.value, {{"path", "/etc/.."}}));
    QVERIFY(answer.succeeded());
    QCOMPARE(answer.value->statusCode, 404);
    QCOMPARE(answer.value->failureMessage(), std::optional<QString>("目录不存在：/etc/.."));
    const auto sloppy = runTask(f->session->http().getJson(QStringLiteral("api/admin/v1/sftp/servers/hk1/list"),
                                                           *token.value, {{"path", "etc//nginx/./"}}));
    QVERIFY(sloppy.succeeded());
    QCOMPARE(sloppy.value->dataMap()->at("path").as_string(), "/etc/nginx");
  }

  // Each of the four changes fails as forbidden with EXPERIENCE_READONLY, and the session stays
  // connected. An unknown sid fails its listing with the panel's own server-not-found text.
  void changesAreRefusedAndTheSessionStays() {
    SftpApi api(QStringLiteral("de1"), *f->session);
    QList<TaskOutcome<void>> outcomes;
    outcomes << runTask(api.upload("/new.txt", "x")) << runTask(api.rename("/README.txt", "/r.txt"))
             << runTask(api.mkdir("/tmp")) << runTask(api.remove("/README.txt", false));
    for (const auto& outcome : outcomes) {
      QVERIFY(outcome.error);
      QCOMPARE(outcome.error->kind(), PanelErrorKind::forbidden);
      QCOMPARE(outcome.error->code(), std::optional<QString>("EXPERIENCE_READONLY"));
      QCOMPARE(outcome.error->message(), QStringLiteral("体验模式不支持修改文件，上传、删除、改名和新建目录都不可用"));
    }
    QCOMPARE(f->session->phase(), SessionPhase::connected);

    SftpApi unknown(QStringLiteral("zz 9"), *f->session);
    QCOMPARE(runTask(unknown.list("/")).error->message(), QStringLiteral("服务器不存在"));
  }

  // After signOut the client fails as expired with the not-connected text, and the test expects no
  // listing.
  void afterSignOutNothingIsSent() {
    SftpApi api(QStringLiteral("hk1"), *f->session);
    QVERIFY(runTask(f->session->signOut()).succeeded());
    const auto result = runTask(api.list("/"));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), PanelErrorKind::expired);
    QCOMPARE(result.error->message(), QStringLiteral("尚未连接面板"));
  }
};

QTEST_GUILESS_MAIN(SftpDemoTest)
#include "test_sftp_demo.moc"
