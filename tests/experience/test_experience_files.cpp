// The sample file tree and its routes on the simulated panel.

#include "core/json_writer.h"
#include "experience/experience_files.h"
#include "experience/experience_panel.h"

#include "support/run_task.h"

#include <QCoro/QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <boost/json.hpp>

namespace {

// Filled from a finished reply; status stays 0 when no HTTP status attribute is present.
struct Answer {
  int status = 0;
  QByteArray contentType;
  QByteArray disposition;
  QByteArray body;
};

// The fixed body every change operation on a known node gets with status 403; the routes test
// compares it byte for byte.
QByteArray readonlyBody() {
  return R"({"success":false,"errorCode":"EXPERIENCE_READONLY","message":")"
         "体验模式不支持修改文件，上传、删除、改名和新建目录都不可用\"}";
}

// Splices the message in as UTF-8 without escaping, so it only fits messages with no quote or
// backslash.
QByteArray failure(const QString& message) { return R"({"success":false,"message":")" + message.toUtf8() + "\"}"; }

}  // namespace

// init starts a fresh panel and logs in before each test, and cleanup drops the panel after it, so
// no state passes from one test to the next.
class ExperienceFilesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ExperiencePanel> m_panel;
  // Bearer token taken from the login answer in init and sent by send on every request.
  QString m_token;
  QNetworkAccessManager m_nam;

  // Splits the target at the first '?' so the query keeps its percent escapes such as %2F and
  // reaches the panel as written.
  Answer send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {}) {
    const qsizetype query = pathAndQuery.indexOf(QLatin1Char('?'));
    QUrl url = m_panel->baseUrl();
    url.setPath(query < 0 ? pathAndQuery : pathAndQuery.left(query), QUrl::TolerantMode);
    if (query >= 0) url.setQuery(pathAndQuery.mid(query + 1), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    // Content-Type is set only when there is a body, so GET requests carry none.
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A custom request lets this one helper send GET, POST and DELETE alike.
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
    // Blocks the test until the reply finishes; the headers and body are read only afterwards.
    QCoro::waitFor(qCoro(reply).waitForFinished());
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->rawHeader("Content-Type"),
                  reply->rawHeader("Content-Disposition"), reply->readAll()};
    // The reply belongs to the caller; deleteLater frees it once the event loop runs again, after
    // its data has been copied into Answer.
    reply->deleteLater();
    return answer;
  }

 private Q_SLOTS:
  void init() {
    // runTask drives the start coroutine to completion; the panel is then moved out of its result.
    auto started = runTask(ExperiencePanel::start());
    QVERIFY(started.succeeded());
    m_panel = std::move(*started.value);
    // Logs in with an empty JSON object; at() throws if the answer lacks data.accessToken.
    QNetworkRequest login(QUrl(m_panel->baseUrl().toString() + "/login"));
    login.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = m_nam.post(login, QByteArray("{}"));
    QCoro::waitFor(qCoro(reply).waitForFinished());
    const boost::json::value body = boost::json::parse(reply->readAll().toStdString());
    reply->deleteLater();
    m_token = QString::fromStdString(std::string(body.at("data").at("accessToken").as_string()));
  }
  void cleanup() { m_panel.reset(); }

  void theRootAndItsEntries() {
    // A fixed start makes every mtime predictable.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    const ExperienceFiles files(QStringLiteral("hk1-edge"), start);
    const auto root = files.list(QStringLiteral("/"));
    QVERIFY(root);
    // Every root entry has the same mtime: the start in milliseconds minus a fixed offset.
    const qint64 mtime = start.toMSecsSinceEpoch() - 277'200'000;
    // The exact bytes pin directories before the file and the key order inside each entry.
    const QByteArray expected =
        R"([{"name":"etc","path":"/etc","isDirectory":true,"isSymlink":false,"size":4096,"mode":"rwxr-xr-x","mtime":)" +
        QByteArray::number(mtime) +
        R"(,"uid":0,"gid":0},{"name":"opt","path":"/opt","isDirectory":true,"isSymlink":false,"size":4096,"mode":"rwxr-xr-x","mtime":)" +
        QByteArray::number(mtime) +
        R"(,"uid":0,"gid":0},{"name":"var","path":"/var","isDirectory":true,"isSymlink":false,"size":4096,"mode":"rwxr-xr-x","mtime":)" +
        QByteArray::number(mtime) +
        R"(,"uid":0,"gid":0},{"name":"README.txt","path":"/README.txt","isDirectory":false,"isSymlink":false,"size":131,"mode":"rw-r--r--","mtime":)" +
        QByteArray::number(mtime) + R"(,"uid":0,"gid":0}])";
    QCOMPARE(JsonWriter::write(*root), expected);
  }

  void fileSizesAndLookups() {
    // The current time is enough here, since only sizes and contents are checked.
    const ExperienceFiles hk2(QStringLiteral("hk2-bgp"), QDateTime::currentDateTime());
    const auto etc = hk2.list(QStringLiteral("/etc"));
    QVERIFY(etc);
    // The second entry in /etc has size 8, the same as the 8 bytes of this node's hostname file
    // read below.
    QCOMPARE(JsonWriter::write(etc->at(1).at("size")), QByteArray("8"));
    // The hostname file holds the name passed to the constructor plus a newline.
    QCOMPARE(hk2.read(QStringLiteral("/etc/hostname")), std::optional<QByteArray>("hk2-bgp\n"));
    const QList<std::pair<QString, int>> sizes{{"/README.txt", 131},
                                               {"/etc/nginx/nginx.conf", 106},
                                               {"/opt/relay/worker.js", 71},
                                               {"/opt/relay/package.json", 42},
                                               {"/var/log/quorvik.log", 77}};
    // value_or turns a missing file into size 0, so it fails the comparison instead of throwing.
    for (const auto& [path, size] : sizes) QCOMPARE(hk2.read(path).value_or("").size(), size);
    // Reading a directory, listing a file and listing an unknown path all give nullopt.
    QCOMPARE(hk2.read(QStringLiteral("/etc")), std::nullopt);
    QCOMPARE(hk2.list(QStringLiteral("/etc/hostname")), std::nullopt);
    QCOMPARE(hk2.list(QStringLiteral("/srv")), std::nullopt);
    QCOMPARE(hk2.list(QStringLiteral("/etc/")), std::nullopt);  // exact keys; the routes normalise first
  }

  void normalisation_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("empty") << ""
                           << "/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("slashes and dots") << "etc//nginx/./"
                                      << "/etc/nginx";
    // Dot-dot segments are not resolved, so such a path matches no directory later.
    QTest::newRow("dot dot kept") << "/etc/.."
                                  << "/etc/..";
  }
  void normalisation() {
    QFETCH(QString, path);
    QFETCH(QString, normalised);
    QCOMPARE(ExperienceFiles::normalizePath(path), normalised);
  }

  void routes_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    const QString base = QStringLiteral("/api/admin/v1/sftp/servers/");
    // Listing a file answers 404, echoing the path.
    QTest::newRow("list a file") << QByteArray("GET") << base + "hk1/list?path=%2Fetc%2Fhostname" << 404
                                 << failure("目录不存在：/etc/hostname");
    // Because dot-dot is kept, /etc/.. matches no directory and answers 404.
    QTest::newRow("list with dot dot") << QByteArray("GET") << base + "hk1/list?path=%2Fetc%2F.." << 404
                                       << failure("目录不存在：/etc/..");
    QTest::newRow("download a directory")
        << QByteArray("GET") << base + "hk1/download?path=%2Fetc" << 404 << failure("文件不存在：/etc");
    // The node is checked first: an unknown node answers 404 even for a change that would get 403
    // on a known node.
    QTest::newRow("unknown node") << QByteArray("GET") << base + "xx/list?path=%2F" << 404 << failure("服务器不存在");
    QTest::newRow("unknown node, change") << QByteArray("POST") << base + "xx/upload" << 404 << failure("服务器不存在");
    // Each change operation, stat and a POST to list all answer 403 with the read-only body on a
    // known node.
    for (const auto& [method, op] : QList<std::pair<QByteArray, QString>>{{"POST", "upload"},
                                                                          {"POST", "rename"},
                                                                          {"POST", "mkdir"},
                                                                          {"DELETE", "delete"},
                                                                          {"GET", "stat"},
                                                                          {"POST", "list"}}) {
      QTest::newRow(qPrintable(method + " " + op)) << method << base + "hk1/" + op << 403 << readonlyBody();
    }
    // A path with an extra segment after the operation answers 404.
    QTest::newRow("too many segments") << QByteArray("GET") << base + "hk1/list/x?path=%2F" << 404
                                       << failure("体验模式暂不支持这个功能");
  }
  void routes() {
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // Every method other than GET sends a small JSON body, so it also carries a JSON content type.
    const Answer answer = send(method, target, method == "GET" ? QByteArray() : QByteArray(R"({"path":"/x"})"));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    // Error answers are always JSON with an explicit UTF-8 charset.
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
  }

  void downloadAnswersTheFile() {
    const Answer answer = send("GET", "/api/admin/v1/sftp/servers/hk1/download?path=%2Fetc%2Fhostname");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/octet-stream"));
    // The attachment filename is the last segment of the requested path.
    QCOMPARE(answer.disposition, QByteArray(R"(attachment; filename="hostname")"));
    QCOMPARE(answer.body, QByteArray("hk1-edge\n"));
  }

  void listingAnswersTheNormalisedPath() {
    // The query holds an encoded path with doubled slashes and a dot segment; the answer must echo
    // it in normalised form.
    const Answer answer = send("GET", "/api/admin/v1/sftp/servers/us1/list?path=etc%2F%2Fnginx%2F.%2F");
    QCOMPARE(answer.status, 200);
    const boost::json::value body = boost::json::parse(answer.body.toStdString());
    QCOMPARE(body.at("data").at("path").as_string(), "/etc/nginx");
    QCOMPARE(body.at("data").at("items").as_array().size(), std::size_t(1));
    // With no path query the listing is of the root.
    const Answer root = send("GET", "/api/admin/v1/sftp/servers/us1/list");
    QCOMPARE(boost::json::parse(root.body.toStdString()).at("data").at("path").as_string(), "/");
  }
};

QTEST_GUILESS_MAIN(ExperienceFilesTest)
#include "test_experience_files.moc"
