// The file client against loopback panels: wire forms, the token retry, refusals, file bodies, strict
// listings, the certificate rule and the missing connection.

#include "sftp_test_session.h"

#include "core/json_writer.h"
#include "terminal/sftp_api.h"

#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeAnswer)

namespace {

// The list route for server hk1 as the fake panel records it, with no base-path prefix. Tests that
// register answers here rely on makeApi's default sid being hk1.
const QString kListPath = QStringLiteral("/api/admin/v1/sftp/servers/hk1/list");
// The message every path or name refusal carries, whichever rule failed. Relative, empty, dot,
// dot-dot, blank-segment and NUL paths all produce it, as pathRules and childAndParentPaths check.
const QString kBadName = QStringLiteral("名称不能为空，也不能包含 /");
// The message on format errors, and on error statuses whose body the client cannot read, such as
// an HTML gateway page.
const QString kIncompatible = QStringLiteral("面板返回格式不兼容");

// The smallest successful envelope, for operations that return no data. Upload, rename, mkdir and
// delete all accept it in wireForms.
FakeAnswer ok() { return FakeAnswer::raw(200, R"({"success":true,"message":"ok"})"); }

// Builds a success envelope whose data holds the path and the raw items text spliced into a JSON
// array. Callers therefore pass comma-joined item objects, or deliberately malformed items,
// verbatim. For example, listing("", "/") gives an empty root listing.
FakeAnswer listing(const QByteArray& items, const QByteArray& path = "/etc") {
  return FakeAnswer::raw(200, "{\"success\":true,\"data\":{\"path\":\"" + path + "\",\"items\":[" + items + "]}}");
}

}  // namespace

// init gives each test a fresh panel, session and client. The client holds a reference to the
// session, so cleanup destroys them in the reverse of creation order.
class SftpApiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  // The scripted session the client takes its base URL and tokens from. Tests read its
  // tokenRequests and reports to see how often, and with what force flag, the client asked for a
  // token.
  std::unique_ptr<ScriptedFileSession> m_session;
  std::unique_ptr<SftpApi> m_api;

  // Replaces the client, for another sid or other options, or after the session was reconnected.
  // Assigning to m_api destroys the previous client.
  void makeApi(const QString& sid = QStringLiteral("hk1"), SftpApiOptions options = {}) {
    m_api = std::make_unique<SftpApi>(sid, *m_session, options);
  }

 private Q_SLOTS:
  // Listening must succeed before the session is built, because the session is given the panel's
  // base URL.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_session = std::make_unique<ScriptedFileSession>(m_panel->baseUrl());
    makeApi();
  }
  // The client goes first, then the session it references, then the panel both point at.
  void cleanup() {
    m_api.reset();
    m_session.reset();
    m_panel.reset();
  }

  // A nonempty expected value means the path is accepted and normalised to it; an empty one means
  // sftpPath throws. Repeated and trailing slashes collapse. Spaces at the ends of segments are
  // kept as part of the names.
  void pathRules_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalised");  // empty: refused
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("repeated and trailing slashes") << "//var///log/"
                                                   << "/var/log";
    QTest::newRow("edge blanks stay") << "/ a /b "
                                      << "/ a /b ";
    QTest::newRow("relative") << "var/log"
                              << "";
    QTest::newRow("empty") << ""
                           << "";
    // Dot-dot is not resolved against the previous segment: /a/../b fails rather than becoming /b.
    QTest::newRow("dot dot is refused, not applied") << "/a/../b"
                                                     << "";
    QTest::newRow("dot") << "/a/./b"
                         << "";
    QTest::newRow("blank segment") << "/a/  /b"
                                   << "";
    QTest::newRow("nul") << QStringLiteral("/a") + QChar(u'\0') << "";
  }
  // Both outcomes are checked against the row. A returned result must have been expected and must
  // match. A throw must have been expected, and must be a rejected error carrying kBadName.
  void pathRules() {
    QFETCH(QString, path);
    QFETCH(QString, normalised);
    try {
      const QString result = sftpPath(path);
      // When a path that should be refused comes back normalised, QVERIFY2 prints the result it
      // produced.
      QVERIFY2(!normalised.isEmpty(), qPrintable(result));
      QCOMPARE(result, normalised);
    } catch (const PanelError& error) {
      QVERIFY(normalised.isEmpty());
      QCOMPARE(error.kind(), PanelErrorKind::rejected);
      QCOMPARE(error.message(), kBadName);
    }
  }

  // sftpChildPath joins a valid name under a directory and drops the directory's trailing slash.
  // Names with a slash, dot-dot, only blanks or a NUL are refused both by the join and by
  // sftpValidName. The parent of root is root, and a trailing slash is ignored, so /a/b/ has
  // parent /a.
  void childAndParentPaths() {
    QCOMPARE(sftpChildPath("/", "a"), QStringLiteral("/a"));
    QCOMPARE(sftpChildPath("/etc/", "nginx"), QStringLiteral("/etc/nginx"));
    QCOMPARE(sftpChildPath("/etc", " x "), QStringLiteral("/etc/ x "));
    for (const QString& name :
         {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("   "), QStringLiteral("a") + QChar(u'\0')}) {
      QVERIFY_THROWS_EXCEPTION(PanelError, sftpChildPath("/", name));
      QVERIFY(!sftpValidName(name));
    }
    QCOMPARE(sftpParentPath("/"), QStringLiteral("/"));
    QCOMPARE(sftpParentPath("/a"), QStringLiteral("/"));
    QCOMPARE(sftpParentPath("/a/b/"), QStringLiteral("/a"));
  }

  // Each operation's method, encoded URL, headers and body as they reach the panel.
  void wireForms() {
    // A sid containing a space shows the server id is percent-encoded as a single path segment,
    // my%20node in the expected base.
    makeApi(QStringLiteral("my node"));
    // The handler answers by route suffix, so each of the six operations gets a well-formed reply:
    // an empty listing, a one-byte file, or the plain ok envelope.
    m_panel->setHandler([](const FakeRequest& request) -> std::optional<FakeAnswer> {
      if (request.path.endsWith("/list")) return listing("", "/");
      if (request.path.endsWith("/download")) return FakeAnswer::raw(200, "x", "application/octet-stream");
      return ok();
    });
    const QString base = QStringLiteral("/api/admin/v1/sftp/servers/my%20node/");
    // This path mixes a space, a non-ASCII letter, a plus and an ampersand. In the query the space
    // becomes +, while the literal + and & are percent-encoded so they cannot be read as
    // separators.
    QVERIFY(runTask(m_api->list("/var/my log/ü+&")).succeeded());
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The leading double slash is normalised before sending, giving path=%2Fetc%2Fhostname.
    QVERIFY(runTask(m_api->download("//etc/hostname", &sink)).succeeded());
    // Upload content travels base64-encoded in the JSON body; "hi" becomes aGk=.
    QVERIFY(runTask(m_api->upload("/tmp/a b", "hi")).succeeded());
    // Rename normalises both paths, so newPath arrives as /b without its trailing slash.
    QVERIFY(runTask(m_api->rename("/a", "/b/")).succeeded());
    QVERIFY(runTask(m_api->mkdir("/new")).succeeded());
    // Passing true sends isDirectory true inside the body of a DELETE.
    QVERIFY(runTask(m_api->remove("/old", true)).succeeded());

    // The operations above ran one after another, so request i corresponds to expected[i].
    const QList<FakeRequest> requests = m_panel->requests();
    QCOMPARE(requests.size(), 6);
    struct Expected {
      QByteArray method, op, query, body;
    };
    const QList<Expected> expected{
        {"GET", "list", "path=%2Fvar%2Fmy+log%2F%C3%BC%2B%26", ""},
        {"GET", "download", "path=%2Fetc%2Fhostname", ""},
        {"POST", "upload", "", R"({"path":"/tmp/a b","content":"aGk="})"},
        {"POST", "rename", "", R"({"oldPath":"/a","newPath":"/b"})"},
        {"POST", "mkdir", "", R"({"path":"/new"})"},
        {"DELETE", "delete", "", R"({"path":"/old","isDirectory":true})"},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
      const FakeRequest& request = requests[i];
      const Expected& want = expected[i];
      QCOMPARE(request.method, want.method);
      QCOMPARE(request.path, base + QString::fromLatin1(want.op));
      QCOMPARE(request.rawQuery.toLatin1(), want.query);
      QCOMPARE(request.body, want.body);
      // No answer here is a 401, so each of the six requests carries the same Bearer cached token.
      QCOMPARE(request.header("Authorization"), QByteArray("Bearer cached"));
      // Only download accepts a binary body, and it still lists JSON so an error envelope can be
      // read.
      QCOMPARE(request.header("Accept"), want.op == "download"
                                             ? QByteArray("application/octet-stream, application/json")
                                             : QByteArray("application/json"));
      // Content-Type is set only when a body is sent, so the two GET requests carry none.
      QCOMPARE(request.header("Content-Type"), want.body.isEmpty() ? QByteArray() : QByteArray("application/json"));
    }
  }

  // A server id of dots alone would reach another path of the panel once Qt drops dot segments:
  // every operation fails before it asks for a token or sends anything.
  void idsMadeOfDotsAreNeverSent_data() {
    QTest::addColumn<QString>("sid");
    QTest::newRow("..") << "..";
    QTest::newRow(".") << ".";
    QTest::newRow("empty") << "";
  }
  void idsMadeOfDotsAreNeverSent() {
    QFETCH(QString, sid);
    makeApi(sid);
    m_panel->setHandler([](const FakeRequest&) { return listing("", "/"); });
    const auto listed = runTask(m_api->list("/"));
    const auto removed = runTask(m_api->remove("/a", false));
    for (const std::optional<PanelError>& error : {listed.error, removed.error}) {
      QVERIFY(error);
      QCOMPARE(error->kind(), PanelErrorKind::format);
      QCOMPARE(error->message(), kIncompatible);
    }
    // The panel saw no request and the session no token request, so the sid is refused before the
    // token step.
    QCOMPARE(m_panel->requests().size(), 0);
    QVERIFY(m_session->tokenRequests.isEmpty());
  }

  // A panel served under a base path keeps that path: the API route is appended below /panel/. The
  // answer is registered only at that prefixed route.
  void aPanelWithAPathKeepsIt() {
    m_session->connect(QUrl(m_panel->baseUrl().toString() + "/panel/"));
    makeApi();
    m_panel->setAnswer("GET", "/panel/api/admin/v1/sftp/servers/hk1/list", listing("", "/"));
    QVERIFY(runTask(m_api->list("/")).succeeded());
  }

  // The queued 401 answers the first try, and the standing listing answers the rest. The client
  // asks the session again with force set (the true in tokenRequests) and repeats the request once
  // with the fresh token. Because this retry succeeds, nothing is reported to the session.
  void aRefusedTokenIsRetriedOnceWithAFreshOne() {
    m_panel->queueAnswer("GET", kListPath, FakeAnswer::raw(401, R"({"success":false,"message":"stale"})"));
    m_panel->setAnswer("GET", kListPath, listing(""));
    const auto result = runTask(m_api->list("/etc"));
    QVERIFY(result.succeeded());
    QCOMPARE(m_session->tokenRequests, (QList<bool>{false, true}));
    const auto requests = m_panel->requests("GET", kListPath);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer fresh"));
    QCOMPARE(m_session->reports, 0);
  }

  // The standing 401 answers both the first try and the retry, so the panel sees exactly 2
  // requests. The second refusal ends the operation as a forbidden failure that keeps the panel's
  // message, errorCode and 401 status, and nothing is reported to the session.
  void twoRefusalsAreAnOrdinaryForbiddenFailure() {
    m_panel->setAnswer("GET", kListPath,
                       FakeAnswer::raw(401, R"({"success":false,"message":"令牌无效","errorCode":"TOKEN"})"));
    const auto result = runTask(m_api->list("/etc"));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), PanelErrorKind::forbidden);
    QCOMPARE(result.error->message(), QStringLiteral("令牌无效"));
    QCOMPARE(result.error->code(), std::optional<QString>("TOKEN"));
    QCOMPARE(result.error->statusCode(), std::optional<int>(401));
    QCOMPARE(m_panel->count("GET", kListPath), 2);
    QCOMPARE(m_session->reports, 0);
  }

  // The session's token failure is passed through with its kind unchanged, and no request reaches
  // the panel.
  void aSessionWithoutTokenFailsAsTheSessionSays() {
    m_session->tokenFailure = PanelError(PanelErrorKind::expired, QStringLiteral("尚未连接面板"));
    const auto result = runTask(m_api->mkdir("/x"));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), PanelErrorKind::expired);
    QVERIFY(m_panel->requests().isEmpty());
  }

  // A status of 0 marks an answer that must succeed. Other rows give the error kind, message and
  // status expected.
  void refusals_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<PanelErrorKind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    // A 413 on upload is replaced by the client's own size text. A 413 for any other operation
    // keeps the panel's message.
    QTest::newRow("413 on upload") << "upload" << FakeAnswer::raw(413, R"({"message":"too big"})")
                                   << PanelErrorKind::rejected
                                   << "文件太大，面板拒绝了这次上传。目前面板只接受约 70KB 以内的文件，后续版本会放宽。"
                                   << 413;
    QTest::newRow("413 elsewhere") << "mkdir" << FakeAnswer::raw(413, R"({"message":"too big"})")
                                   << PanelErrorKind::rejected << "too big" << 413;
    QTest::newRow("403") << "mkdir" << FakeAnswer::raw(403, R"({"success":false,"message":"只读"})")
                         << PanelErrorKind::forbidden << "只读" << 403;
    // A non-JSON error page becomes a rejected error with kIncompatible, but keeps its 502 status.
    QTest::newRow("html error page") << "mkdir" << FakeAnswer::raw(502, "<html>bad gateway</html>", "text/html")
                                     << PanelErrorKind::rejected << kIncompatible << 502;
    // A 2xx body with success false is still a failure. With no message key, the text is taken
    // from the error key.
    QTest::newRow("2xx without success") << "mkdir" << FakeAnswer::raw(200, R"({"success":false,"error":"满了"})")
                                         << PanelErrorKind::rejected << "满了" << 200;
    // A body with no success key but status ok is taken as success, which is why this row's status
    // is 0.
    QTest::newRow("2xx with status ok") << "mkdir" << FakeAnswer::raw(200, R"({"status":"ok"})")
                                        << PanelErrorKind::network << "" << 0;
    // The 302 is reported as a rejection with its own message. /elsewhere is answered with ok on
    // both methods, and refusals checks it is never requested.
    QTest::newRow("redirect is not followed")
        << "mkdir" << FakeAnswer::raw(302, R"({"message":"moved"})").withHeader("Location", "/elsewhere")
        << PanelErrorKind::rejected << "moved" << 302;
  }
  void refusals() {
    QFETCH(QString, op);
    QFETCH(FakeAnswer, answer);
    QFETCH(PanelErrorKind, kind);
    QFETCH(QString, message);
    QFETCH(int, status);
    // Registers the answer on the route for the row's operation, under sid hk1.
    m_panel->setAnswer(op == "upload" ? "POST" : "POST", "/api/admin/v1/sftp/servers/hk1/" + op, answer);
    m_panel->setAnswer("POST", "/elsewhere", ok());
    m_panel->setAnswer("GET", "/elsewhere", ok());
    // Only upload and mkdir are exercised; the op column picks which one is called.
    QCoro::Task<> call = op == "upload" ? m_api->upload("/f", "x") : m_api->mkdir("/d");
    const auto result = runTask(std::move(call));
    if (status == 0) {
      QVERIFY(result.succeeded());
      return;
    }
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), kind);
    QCOMPARE(result.error->message(), message);
    QCOMPARE(result.error->statusCode(), std::optional<int>(status));
    QCOMPARE(m_panel->count("POST", "/elsewhere") + m_panel->count("GET", "/elsewhere"), 0);
  }

  // A nonempty file is the body the sink must end up holding. An empty one means the download
  // fails with the given kind and message.
  void downloads_data() {
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<QByteArray>("file");  // empty: a failure
    QTest::addColumn<PanelErrorKind>("kind");
    QTest::addColumn<QString>("message");
    // Media-type matching ignores case, surrounding blanks and parameters, so this body counts as
    // a file.
    QTest::newRow("media type in capitals with parameters")
        << FakeAnswer::raw(200, "hk1-edge\n", "Application/Octet-Stream ; charset=binary") << QByteArray("hk1-edge\n")
        << PanelErrorKind::network << "";
    // A JSON success envelope is not a file even when it carries data, so a download answered this
    // way fails as a format error.
    QTest::newRow("a successful envelope instead of a file")
        << FakeAnswer::raw(200, R"({"success":true,"data":"aGk="})") << QByteArray() << PanelErrorKind::format
        << kIncompatible;
    QTest::newRow("refused with a message") << FakeAnswer::raw(404, R"({"success":false,"message":"文件不存在：/x"})")
                                            << QByteArray() << PanelErrorKind::rejected << "文件不存在：/x";
    // A binary body under an error status is not taken as the file. The download fails as rejected
    // with kIncompatible.
    QTest::newRow("a file body with an error status") << FakeAnswer::raw(500, "raw", "application/octet-stream")
                                                      << QByteArray() << PanelErrorKind::rejected << kIncompatible;
  }
  void downloads() {
    QFETCH(FakeAnswer, answer);
    QFETCH(QByteArray, file);
    QFETCH(PanelErrorKind, kind);
    QFETCH(QString, message);
    m_panel->setAnswer("GET", "/api/admin/v1/sftp/servers/hk1/download", answer);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QList<qint64> progress;
    // The callback records the bytes done on each call. Its last call must equal the file size.
    const auto result =
        runTask(m_api->download("/x", &sink, [&progress](qint64 done, qint64) { progress.append(done); }));
    if (!file.isEmpty()) {
      QVERIFY(result.succeeded());
      // A successful download's value is the number of bytes written.
      QCOMPARE(*result.value, file.size());
      QCOMPARE(sink.data(), file);
      QCOMPARE(progress.last(), file.size());
      return;
    }
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), kind);
    QCOMPARE(result.error->message(), message);
    QVERIFY(sink.data().isEmpty());  // nothing but a file reaches the sink
  }

  // The queued held answer lets the test write the 3 MiB body in two halves, 100 ms apart. The
  // standing answer registered afterwards serves the second download only.
  void aLargeFileIsStreamedAndAFailingWriteStopsIt() {
    const QByteArray big(3 * 1024 * 1024, 'z');
    // The first half, then the rest a little later: the sink must see the first part before the end.
    m_panel->queueAnswer("GET", "/api/admin/v1/sftp/servers/hk1/download", FakeAnswer::hold());
    // exchangeHeld fires when the held request arrives. The head declares the full length, so the
    // download knows its total from the first chunk.
    connect(m_panel.get(), &FakePanel::exchangeHeld, this, [big](FakeExchange* exchange) {
      exchange->writeHead(
          200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", QByteArray::number(big.size())}});
      exchange->write(big.left(big.size() / 2));
      QTimer::singleShot(100, exchange, [exchange, big] {
        exchange->write(big.mid(big.size() / 2));
        exchange->finish();
      });
    });
    // This answer applies once the queued held answer has been used by the first download.
    m_panel->setAnswer("GET", "/api/admin/v1/sftp/servers/hk1/download",
                       FakeAnswer::raw(200, big, "application/octet-stream"));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    int chunks = 0;
    // Each progress call must already see the full total of 3,145,728 bytes taken from
    // Content-Length.
    const auto streamed = runTask(m_api->download("/big", &sink, [&chunks](qint64, qint64 total) {
      ++chunks;
      QCOMPARE(total, qint64(3 * 1024 * 1024));
    }));
    QVERIFY(streamed.succeeded());
    QCOMPARE(sink.data(), big);
    QVERIFY(chunks > 1);  // arrived in pieces, not held whole first

    // A sink opened only for reading makes the first write fail. The download then ends with
    // SftpLocalFileError as another failure rather than as a PanelError.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const auto failed = runTask(m_api->download("/big", &readOnly));
    QVERIFY(failed.finished);
    QVERIFY(failed.otherFailure);
    QVERIFY_THROWS_EXCEPTION(SftpLocalFileError, std::rethrow_exception(failed.otherFailure));
  }

  // One byte over maxUploadBytes is refused locally with the fixed size text. An oversize upload
  // to a relative path still gets the size message; only the small one gets kBadName. No request
  // reaches the panel in any of the three calls.
  void uploadLimit() {
    const auto result = runTask(m_api->upload("/f", QByteArray(SftpApi::maxUploadBytes + 1, '\0')));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), PanelErrorKind::rejected);
    QCOMPARE(result.error->message(), QStringLiteral("文件超过 100MB，无法上传。"));
    // Size first, then the path.
    QCOMPARE(runTask(m_api->upload("relative", QByteArray(SftpApi::maxUploadBytes + 1, '\0'))).error->message(),
             QStringLiteral("文件超过 100MB，无法上传。"));
    QCOMPARE(runTask(m_api->upload("relative", "x")).error->message(), kBadName);
    QVERIFY(m_panel->requests().isEmpty());
  }

  // A count of -1 marks items that must fail the whole listing as a format error; otherwise count
  // is the number of entries kept. Field types are strict: size must be a number, mode a number
  // fails, uid and mtime as text fail, mtime must be in range, name must be present, and every
  // item must be an object.
  void listings_data() {
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<int>("count");  // -1: the listing fails
    const QByteArray good = R"({"name":"a","path":"/etc/a","size":1})";
    QTest::newRow("minimal item") << good << 1;
    QTest::newRow("size missing") << QByteArray(R"({"name":"a","path":"/etc/a"})") << -1;
    QTest::newRow("size as text") << QByteArray(R"({"name":"a","path":"/etc/a","size":"1"})") << -1;
    QTest::newRow("mode a number") << QByteArray(R"({"name":"a","path":"/etc/a","size":1,"mode":755})") << -1;
    QTest::newRow("uid a text") << QByteArray(R"({"name":"a","path":"/etc/a","size":1,"uid":"0"})") << -1;
    QTest::newRow("mtime a text") << QByteArray(R"({"name":"a","path":"/etc/a","size":1,"mtime":"1"})") << -1;
    QTest::newRow("mtime out of range") << QByteArray(R"({"name":"a","path":"/etc/a","size":1,"mtime":8.7e15})") << -1;
    QTest::newRow("name missing") << QByteArray(R"({"path":"/etc/a","size":1})") << -1;
    QTest::newRow("item not an object") << QByteArray("1") << -1;
    // Unlike a type error, a blank name or a relative path only drops that one entry and the rest
    // of the listing stays. That gives 1 entry and 0 entries in these two rows.
    QTest::newRow("a blank name is left out, the rest stays")
        << QByteArray(R"({"name":"  ","path":"/etc/  ","size":1},)") + good << 1;
    QTest::newRow("a relative path is left out") << QByteArray(R"({"name":"a","path":"a","size":1})") << 0;
  }
  void listings() {
    QFETCH(QByteArray, items);
    QFETCH(int, count);
    m_panel->setAnswer("GET", kListPath, listing(items));
    const auto result = runTask(m_api->list("/etc"));
    if (count < 0) {
      QVERIFY(result.error);
      QCOMPARE(result.error->kind(), PanelErrorKind::format);
      QCOMPARE(result.error->message(), kIncompatible);
      return;
    }
    QVERIFY(result.succeeded());
    QCOMPARE(result.value->items.size(), count);
  }

  // The data path /etc/ is normalised to /etc, and the entry path //etc/d/ to /etc/d. A null mode,
  // gid or mtime is allowed. The fractional size 12.9 becomes 12. mtime is in milliseconds since
  // the epoch, so 86400000 is one day, 1970-01-02 00:00 UTC.
  void listingValues() {
    const QByteArray directory =
        R"({"name":"d","path":"//etc/d/","isDirectory":true,"isSymlink":true,"size":4096,"mode":null,)"
        R"("mtime":86400000,"uid":0,"gid":null})";
    const QByteArray file =
        R"({"name":"f","path":"/etc/f","isDirectory":"true","isSymlink":1,"size":12.9,"mtime":null})";
    m_panel->setAnswer("GET", kListPath, listing(directory + "," + file, "/etc/"));
    const auto result = runTask(m_api->list("/etc"));
    QVERIFY(result.succeeded());
    const SftpListing& listing = *result.value;
    QCOMPARE(listing.path, QStringLiteral("/etc"));
    QCOMPARE(listing.items.size(), 2);
    const SftpEntry& d = listing.items[0];
    QCOMPARE(d.path, QStringLiteral("/etc/d"));
    QVERIFY(d.isDirectory && d.isSymlink);
    QCOMPARE(d.mtime, std::optional(QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC)));
    const SftpEntry& f = listing.items[1];
    QVERIFY(!f.isDirectory && !f.isSymlink);  // only JSON true counts
    QCOMPARE(f.size, qint64(12));
    QCOMPARE(f.mtime, std::nullopt);
  }

  // Each body fails as a format error: data is absent, data's path is refused by the path rules,
  // or items is an object rather than an array.
  void aListingWithoutUsableDataFails_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no data") << QByteArray(R"({"success":true})");
    QTest::newRow("path refused") << QByteArray(R"({"success":true,"data":{"path":"/a/..","items":[]}})");
    QTest::newRow("items not a list") << QByteArray(R"({"success":true,"data":{"path":"/","items":{}}})");
  }
  void aListingWithoutUsableDataFails() {
    QFETCH(QByteArray, body);
    m_panel->setAnswer("GET", kListPath, FakeAnswer::raw(200, body));
    const auto result = runTask(m_api->list("/etc"));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), PanelErrorKind::format);
  }

  // Without a connection nothing is sent and nothing is read from a missing client.
  void withoutAConnectionEveryOperationFails() {
    // Clearing the session's connection info and rebuilding the client leaves it with no panel to
    // reach.
    m_session->info.reset();
    makeApi();
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The four changes give void outcomes. list and download have other outcome types, so they are
    // collected separately and then all six errors are checked together.
    QList<TaskOutcome<void>> outcomes;
    outcomes << runTask(m_api->upload("/f", "x")) << runTask(m_api->rename("/a", "/b")) << runTask(m_api->mkdir("/d"))
             << runTask(m_api->remove("/d", false));
    const auto listed = runTask(m_api->list("/"));
    const auto downloaded = runTask(m_api->download("/f", &sink));
    QVERIFY(listed.error && downloaded.error);
    QList<PanelError> errors{*listed.error, *downloaded.error};
    for (const auto& outcome : outcomes) {
      QVERIFY(outcome.error);
      errors.append(*outcome.error);
    }
    for (const PanelError& error : errors) {
      // Every operation fails as expired with the same not-connected text.
      QCOMPARE(error.kind(), PanelErrorKind::expired);
      QCOMPARE(error.message(), QStringLiteral("尚未连接面板"));
    }
    QVERIFY(m_panel->requests().isEmpty());
    QVERIFY(m_session->tokenRequests.isEmpty());
  }

  // The list is answered with a stall, so the client's time limit ends it as a network failure
  // with kNetworkFailureText. The request count of 1 shows a timeout is not retried.
  void transportFailures() {
    // A limit short enough for a quick test, long enough for the request to reach the panel first.
    makeApi(QStringLiteral("hk1"), SftpApiOptions{15s, 4s, 2s});
    m_panel->setAnswer("GET", kListPath, FakeAnswer::stall());
    auto timedOut = runTask(m_api->list("/etc"));
    QVERIFY(timedOut.error);
    QCOMPARE(timedOut.error->kind(), PanelErrorKind::network);
    QCOMPARE(timedOut.error->message(), kNetworkFailureText);
    QCOMPARE(m_panel->count("GET", kListPath), 1);  // no retry for it

    // A client with default options. The list is started and left pending until the panel has its
    // second request overall. close then ends it as a network failure, and a later mkdir on the
    // closed client fails the same way.
    makeApi();
    QCoro::Task<SftpListing> pending = m_api->list("/etc");
    QTRY_COMPARE(m_panel->count("GET", kListPath), 2);
    m_api->close();
    const auto closed = runTask(std::move(pending));
    QVERIFY(closed.error);
    QCOMPARE(closed.error->kind(), PanelErrorKind::network);
    QCOMPARE(runTask(m_api->mkdir("/x")).error->kind(), PanelErrorKind::network);
  }

  // The untrusted certificate is accepted only with the flag and only for the host the client was made for.
  void certificateRule() {
    FakePanel tls;
    // The test is skipped, with the reason given, when the shared test certificate is not usable.
    if (!TestCertificate::shared().isValid()) QSKIP(qPrintable(TestCertificate::shared().problem()));
    QVERIFY(tls.listenTls());
    tls.setAnswer("GET", kListPath, listing(""));
    const QUrl base = tls.baseUrl();

    // Without the flag, the TLS panel's certificate is refused as a tls error carrying
    // kTlsFailureText.
    m_session->connect(base, false);
    makeApi();
    const auto refused = runTask(m_api->list("/etc"));
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind(), PanelErrorKind::tls);
    QCOMPARE(refused.error->message(), kTlsFailureText);

    // With the flag set for this host, the same listing succeeds.
    m_session->connect(base, true);
    makeApi();
    QVERIFY(runTask(m_api->list("/etc")).succeeded());

    // The same server under another host name is not the host the exception was made for.
    QUrl other = base;
    other.setHost(QStringLiteral("localhost"));
    m_session->connect(other, true);
    const auto otherHost = runTask(m_api->list("/etc"));
    QVERIFY(otherHost.error);
    QCOMPARE(otherHost.error->kind(), PanelErrorKind::tls);
  }
};

QTEST_GUILESS_MAIN(SftpApiTest)
#include "test_sftp_api.moc"
