/*
 * Talks to the panel's SFTP endpoints for one server (list, download, upload, rename, mkdir,
 * delete) and holds the path rules every call applies first. Each public call checks and
 * normalises its paths with sftpPath, packs a Call and hands it to request, which builds the URL,
 * gets a bearer token, retries once with a forced token on a 401, and turns the answer into a
 * result or a PanelError. attempt sends one HTTP request on the api's own network manager, streams
 * a download's file body to the sink or collects the answer body, and registers the reply in
 * m_replies so close can abort it. After close, every new attempt fails as cancelled.
 */
#include "terminal/sftp_api.h"

#include "core/epoch_range.h"
#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/panel_endpoint.h"
#include "core/panel_envelope.h"
#include "core/panel_http.h"
#include "core/panel_network.h"
#include "core/panel_session.h"
#include "core/panel_wait.h"
#include "core/user_texts.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

// Shown for any path piece that sftpValidName rejects and for a path that does not start with "/".
const QString kBadName = QStringLiteral("名称不能为空，也不能包含 /");
const QString kNotConnected = QStringLiteral("尚未连接面板");
const QString kUploadTooLarge = QStringLiteral("文件超过 100MB，无法上传。");
const QString kPanelRefusedSize =
    QStringLiteral("文件太大，面板拒绝了这次上传。目前面板只接受约 70KB 以内的文件，后续版本会放宽。");
const QString kServersPath = QStringLiteral("api/admin/v1/sftp/servers");
// A download answered with something other than a file is an envelope or an error page; anything
// this large is neither.
constexpr qint64 kMaxEnvelopeBytes = 16 * 1024 * 1024;

// The kind is rejected, so a bad path is reported as refused input, not as a broken answer.
PanelError badName() { return PanelError(PanelErrorKind::rejected, kBadName); }
PanelError incompatible() { return PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer()); }

// Form encoding: every byte but letters, digits and - . _ ~ escaped, a blank as "+".
QString formEncode(const QString& value) {
  // Example: "a b/c+" becomes "a+b%2Fc%2B"; a literal plus is escaped first, so a "+" in the
  // result always stands for a blank.
  QByteArray encoded = QUrl::toPercentEncoding(value);
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

bool isFileBody(const QByteArray& contentType) {
  // Parameters after ";" and letter case are ignored: "Application/Octet-Stream; x=1" counts as a
  // file.
  const qsizetype semicolon = contentType.indexOf(';');
  const QByteArray media = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed();
  return media.compare("application/octet-stream", Qt::CaseInsensitive) == 0;
}

bool is2xx(int status) { return status >= 200 && status <= 299; }

PanelEnvelope envelopeOf(int status, const QByteArray& body) {
  boost::json::error_code error;
  boost::json::value value =
      boost::json::parse(boost::json::string_view(body.constData(), std::size_t(body.size())), error);
  // A body that is not a JSON object keeps only the status code.
  if (error || !value.is_object()) return PanelEnvelope{status, {}};
  return PanelEnvelope{status, std::move(value.get_object())};
}

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

bool absentOrNull(const boost::json::value* value) { return !value || value->is_null(); }

double numberOf(const boost::json::value& value) {
  if (value.is_int64()) return double(value.get_int64());
  if (value.is_uint64()) return double(value.get_uint64());
  if (value.is_double()) return value.get_double();
  throw incompatible();
}

// A JSON number cut toward zero to a whole count.
qint64 wholeNumber(const boost::json::value& value, double limit) {
  // An int64 is returned as it is, so large whole numbers are not rounded through double; other
  // numbers are truncated, 3.9 to 3 and -3.9 to -3, and must be finite and within plus or minus
  // limit.
  if (value.is_int64()) {
    const qint64 n = value.get_int64();
    if (double(n) > limit || double(n) < -limit) throw incompatible();
    return n;
  }
  const double n = std::trunc(numberOf(value));
  if (!std::isfinite(n) || n > limit || n < -limit) throw incompatible();
  return qint64(n);
}

}  // namespace

bool sftpValidName(const QString& name) {
  // A blank name such as " " is invalid, as are "." and "..", and any name holding "/" or NUL.
  if (name.trimmed().isEmpty()) return false;
  if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
  return !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString sftpPath(const QString& path) {
  // Only absolute paths; empty pieces are dropped, so "/a//b/" gives "/a/b", "/" gives "/", and
  // "/a/../b" fails on "..".
  if (!path.startsWith(QLatin1Char('/'))) throw badName();
  const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& piece : pieces) {
    if (!sftpValidName(piece)) throw badName();
  }
  return QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

QString sftpChildPath(const QString& directory, const QString& name) {
  if (!sftpValidName(name)) throw badName();
  const QString parent = sftpPath(directory);
  // The root gets no second slash: ("/", "x") gives "/x", ("/a", "x") gives "/a/x".
  return parent == QLatin1String("/") ? parent + name : parent + QLatin1Char('/') + name;
}

QString sftpParentPath(const QString& path) {
  const QString normalised = sftpPath(path);
  const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
  // "/a/b" gives "/a"; "/a" and "/" give "/", since their last slash is at index 0.
  return slash <= 0 ? QStringLiteral("/") : normalised.left(slash);
}

PanelError sftpResponseError(const PanelEnvelope& envelope, bool upload) {
  const int status = envelope.statusCode;
  // 401 and 403 are forbidden, every other status rejected; the panel's own failure text is
  // preferred, with the generic text when it gives none.
  const PanelErrorKind kind = status == 401 || status == 403 ? PanelErrorKind::forbidden : PanelErrorKind::rejected;
  const QString message =
      upload && status == 413 ? kPanelRefusedSize : envelope.failureMessage().value_or(UserTexts::incompatibleAnswer());
  return PanelError(kind, message, envelope.errorCode(), status);
}

std::optional<SftpEntry> SftpEntry::fromJson(const boost::json::value& value) {
  if (!value.is_object()) throw incompatible();
  const boost::json::object& item = value.get_object();
  const auto* name = member(item, "name");
  const auto* path = member(item, "path");
  const auto* size = member(item, "size");
  // Name, path and a numeric size are required; without them the whole listing fails.
  if (!name || !name->is_string() || !path || !path->is_string() || !size || !size->is_number()) throw incompatible();
  const auto* mode = member(item, "mode");
  if (!absentOrNull(mode) && !mode->is_string()) throw incompatible();
  // Checked for kind only; the values are not kept.
  for (std::string_view key : {"uid", "gid"}) {
    const auto* id = member(item, key);
    if (!absentOrNull(id) && !id->is_number()) throw incompatible();
  }
  SftpEntry entry;
  entry.name = JsonText::toQString(name->get_string());
  const auto* directory = member(item, "isDirectory");
  const auto* link = member(item, "isSymlink");
  entry.isDirectory = directory && directory->is_bool() && directory->get_bool();
  entry.isSymlink = link && link->is_bool() && link->get_bool();
  // The limit stays below the largest qint64, so the cast in wholeNumber cannot overflow.
  entry.size = wholeNumber(*size, 9.2e18);
  if (const auto* mtime = member(item, "mtime"); !absentOrNull(mtime)) {
    if (!mtime->is_number()) throw incompatible();
    // mtime is taken as milliseconds in UTC, bounded by EpochRange::maxMillis.
    entry.mtime = QDateTime::fromMSecsSinceEpoch(wholeNumber(*mtime, double(EpochRange::maxMillis)), Qt::UTC);
  }
  // Checked last: only an otherwise well-formed entry may be left out instead of failing the listing.
  try {
    entry.path = sftpPath(JsonText::toQString(path->get_string()));
  } catch (const PanelError&) {
    return std::nullopt;
  }
  return entry;
}

SftpApi::SftpApi(QString serverId, PanelSession& session, Options options, QObject* parent)
    : QObject(parent), m_serverId(std::move(serverId)), m_session(&session), m_options(options) {
  m_manager = PanelNetwork::createManager(this);
  // Without a connection at construction, the certificate base is taken on the first request
  // instead.
  if (const auto info = session.connectionInfo()) {
    m_certificateBase = info->baseUrl;
    m_allowsInsecureTls = info->allowsInsecureTls;
  }
}

SftpApi::~SftpApi() { close(); }

void SftpApi::close() {
  if (m_closed) return;
  m_closed = true;
  // A copy, since each finished handler removes its reply from m_replies.
  const auto replies = m_replies;
  for (const auto& reply : replies) {
    if (reply) reply->abort();
  }
  // Drops the manager's cached connections as well.
  m_manager->clearConnectionCache();
}

QCoro::Task<SftpListing> SftpApi::list(QString path) {
  // The path goes in the query; there is no body and no sink.
  Call call{QByteArrayLiteral("GET"), QStringLiteral("list"), sftpPath(path), std::nullopt, nullptr, {}};
  QCoro::Task<Answer> sending = request(std::move(call));
  const Answer answer = co_await std::move(sending);
  // Transport and panel errors come from the request above and pass as they are; anything thrown
  // while decoding, a bad path included, becomes the format error.
  try {
    const PanelEnvelope envelope = envelopeOf(answer.status, answer.body);
    const boost::json::object* data = envelope.dataMap();
    if (!data) throw incompatible();
    const auto* directory = member(*data, "path");
    const auto* items = member(*data, "items");
    if (!directory || !directory->is_string() || !items || !items->is_array()) throw incompatible();
    SftpListing listing;
    // The directory path is normalised by the same rules as a request path.
    listing.path = sftpPath(JsonText::toQString(directory->get_string()));
    for (const boost::json::value& item : items->get_array()) {
      if (std::optional<SftpEntry> entry = SftpEntry::fromJson(item)) listing.items.append(std::move(*entry));
    }
    co_return listing;
  } catch (...) {
    throw incompatible();
  }
}

QCoro::Task<qint64> SftpApi::download(QString path, QIODevice* sink, Progress progress) {
  Call call{QByteArrayLiteral("GET"), QStringLiteral("download"), sftpPath(path), std::nullopt, sink,
            std::move(progress)};
  QCoro::Task<Answer> sending = request(std::move(call));
  const Answer answer = co_await std::move(sending);
  co_return answer.streamed;
}

QCoro::Task<> SftpApi::upload(QString path, QByteArray bytes, Progress progress) {
  // Refused before any encoding or network work.
  if (bytes.size() > maxUploadBytes) throw PanelError(PanelErrorKind::rejected, kUploadTooLarge);
  const QString target = sftpPath(path);
  // Written by hand so the Base64 text is made once, not copied into a JSON value as well.
  QByteArray body;
  const QByteArray encodedPath = JsonWriter::write(boost::json::value(target.toStdString()));
  // Base64 needs 4 characters per started 3 bytes: 100 bytes take 34 * 4 = 136; the fixed JSON
  // around them is 22 characters, within the 24 added.
  body.reserve(encodedPath.size() + (bytes.size() + 2) / 3 * 4 + 24);
  body.append("{\"path\":").append(encodedPath).append(",\"content\":\"");
  body.append(bytes.toBase64());
  // This call's raw bytes are released once encoded, so they are not held through the request.
  bytes = QByteArray();
  body.append("\"}");
  Call call{QByteArrayLiteral("POST"), QStringLiteral("upload"), std::nullopt, std::move(body), nullptr,
            std::move(progress)};
  QCoro::Task<Answer> sending = request(std::move(call));
  co_await std::move(sending);
}

QCoro::Task<> SftpApi::rename(QString oldPath, QString newPath) {
  boost::json::object body;
  body["oldPath"] = sftpPath(oldPath).toStdString();
  body["newPath"] = sftpPath(newPath).toStdString();
  Call call{QByteArrayLiteral("POST"), QStringLiteral("rename"), std::nullopt, JsonWriter::write(body), nullptr, {}};
  QCoro::Task<Answer> sending = request(std::move(call));
  co_await std::move(sending);
}

QCoro::Task<> SftpApi::mkdir(QString path) {
  boost::json::object body;
  body["path"] = sftpPath(path).toStdString();
  Call call{QByteArrayLiteral("POST"), QStringLiteral("mkdir"), std::nullopt, JsonWriter::write(body), nullptr, {}};
  QCoro::Task<Answer> sending = request(std::move(call));
  co_await std::move(sending);
}

QCoro::Task<> SftpApi::remove(QString path, bool isDirectory) {
  boost::json::object body;
  body["path"] = sftpPath(path).toStdString();
  body["isDirectory"] = isDirectory;
  Call call{QByteArrayLiteral("DELETE"), QStringLiteral("delete"), std::nullopt, JsonWriter::write(body), nullptr, {}};
  QCoro::Task<Answer> sending = request(std::move(call));
  co_await std::move(sending);
}

QCoro::Task<SftpApi::Answer> SftpApi::request(Call call) {
  const QPointer<SftpApi> self(this);
  // The session's client is not borrowed: without a connection there is nothing to ask.
  const std::optional<PanelConnectionInfo> info = m_session ? m_session->connectionInfo() : std::nullopt;
  if (!info) throw PanelError(PanelErrorKind::expired, kNotConnected);
  // Taken once; later requests keep the first base and TLS rule even if the session's change.
  if (!m_certificateBase) {
    m_certificateBase = info->baseUrl;
    m_allowsInsecureTls = info->allowsInsecureTls;
  }
  // File paths travel in the query or the body; the server id is the one segment taken from outside.
  const QString path = kServersPath + QLatin1Char('/') + PanelEndpoint::requireSegment(m_serverId) + QLatin1Char('/') +
                       QString::fromLatin1(QUrl::toPercentEncoding(call.op));
  QUrl url = PanelEndpoint::http(info->baseUrl, path);
  // The query holds only the path, so "/a/b" is sent as path=%2Fa%2Fb.
  if (call.queryPath) url.setQuery(QStringLiteral("path=") + formEncode(*call.queryPath), QUrl::StrictMode);

  Answer answer;
  // At most two tries: the cached token first, then a forced new one only after a 401.
  for (const bool force : {false, true}) {
    QPointer<PanelSession> session = m_session;
    if (!session) throw PanelError(PanelErrorKind::expired, kNotConnected);
    QCoro::Task<QString> tokenTask = session->bearerToken(force);
    QString token = co_await std::move(tokenTask);
    // The api was destroyed while the token was fetched; this check and the one below report it as
    // a cancelled transfer.
    if (!self) throw PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError);
    QCoro::Task<Answer> sending = attempt(call, url, std::move(token));
    answer = co_await std::move(sending);
    if (!self) throw PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError);
    if (answer.status != 401) break;
  }

  // A file streamed to the sink is the result; nothing is decoded.
  if (call.sink && answer.streamed >= 0) co_return answer;
  const PanelEnvelope envelope = envelopeOf(answer.status, answer.body);
  if (is2xx(answer.status) && envelope.isSuccess()) {
    // A download answered with a success envelope instead of a file is not a download.
    if (call.sink) throw incompatible();
    co_return answer;
  }
  // A second 401 ends here as forbidden; the op is passed so that a 413 to an upload gets the size
  // text.
  throw sftpResponseError(envelope, call.op == QLatin1String("upload"));
}

QCoro::Task<SftpApi::Answer> SftpApi::attempt(const Call& call, const QUrl& url, QString token) {
  // Set by close, so no new reply starts after it.
  if (m_closed) throw PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError);
  QNetworkRequest request(url);
  PanelNetwork::prepareRequest(request, m_options.idleTimeout, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  // A download also accepts JSON, since a refusal comes back as an envelope.
  request.setRawHeader("Accept", call.sink ? QByteArrayLiteral("application/octet-stream, application/json")
                                           : QByteArrayLiteral("application/json"));
  QNetworkReply* reply = nullptr;
  if (call.body) {
    request.setRawHeader("Content-Type", "application/json");
    // Calls with a body send it through sendWithBody with their own method; a call without one is
    // a GET.
    reply = PanelNetwork::sendWithBody(*m_manager, request, call.method, *call.body);
  } else {
    reply = m_manager->get(request);
  }
  PanelNetwork::applyCertificateRule(reply, *m_certificateBase, m_allowsInsecureTls);
  PanelNetwork::limitConnect(reply, m_options.connectTimeout);
  PanelNetwork::limitWhole(reply, m_options.requestTimeout);
  // Registered so close can abort it; the finished handler removes it again.
  m_replies.append(reply);

  // Filled by the reply's signal handlers, which capture it by reference; that holds while this
  // coroutine waits on wait.settled().
  struct Outcome {
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;
    bool streaming = false;
    qint64 streamed = 0;
    std::optional<QString> writeFailure;
    bool oversized = false;
  } outcome;
  PanelWait wait;
  QIODevice* sink = call.sink;
  const Progress progress = call.progress;

  // The head decides whether the body is the file (streamed to the sink) or an answer to read.
  const auto takeHead = [&outcome, reply, sink] {
    // Decided once: after streaming starts, or for a call with no sink, nothing changes.
    if (outcome.streaming || !sink) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    outcome.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (outcome.contentType.isEmpty()) outcome.contentType = reply->rawHeader("Content-Type");
    // Only a 2xx answer typed application/octet-stream is streamed; any other answer, even to a
    // download, is read as an envelope.
    outcome.streaming = status.isValid() && is2xx(status.toInt()) && isFileBody(outcome.contentType);
  };
  const auto takeBody = [&outcome, reply, sink, &progress, takeHead] {
    // Called first so the choice is made even when no metaDataChanged was handled before this
    // data.
    takeHead();
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    if (outcome.streaming) {
      // A short write records the sink's error and aborts, so the rest of the file is not read.
      if (sink->write(chunk) != chunk.size()) {
        outcome.writeFailure = sink->errorString();
        reply->abort();
        return;
      }
      outcome.streamed += chunk.size();
      // The total is the Content-Length header, or -1 when the answer has none.
      if (progress)
        progress(outcome.streamed, reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                                       ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                       : -1);
      return;
    }
    outcome.body.append(chunk);
    // Only for downloads: a non-file body over 16 MiB aborts the reply and fails as incompatible.
    if (sink && outcome.body.size() > kMaxEnvelopeBytes) {
      outcome.oversized = true;
      reply->abort();
    }
  };
  const QPointer<SftpApi> self(this);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, wait.context(), takeHead);
  QObject::connect(reply, &QIODevice::readyRead, wait.context(), takeBody);
  // Upload progress only for calls without a sink; a total of 0 or less becomes -1.
  if (progress && !sink) {
    QObject::connect(reply, &QNetworkReply::uploadProgress, wait.context(),
                     [&progress](qint64 sent, qint64 total) { progress(sent, total > 0 ? total : -1); });
  }
  QObject::connect(reply, &QNetworkReply::finished, wait.context(), [&outcome, &wait, reply, self, takeBody] {
    // Reads what is still buffered, unless this code aborted the reply itself.
    if (!outcome.writeFailure && !outcome.oversized && reply->isOpen()) takeBody();
    outcome.status = PanelNetwork::answeredStatus(*reply);
    outcome.error = reply->error();
    // The api may be gone by now; the reply is then only freed.
    if (self) self->m_replies.removeAll(reply);
    reply->deleteLater();
    wait.settle();
  });
  co_await wait.settled();

  // Order matters: a local write failure or an oversized envelope outranks the abort error those
  // cases cause.
  if (outcome.writeFailure) throw SftpLocalFileError(*outcome.writeFailure);
  if (outcome.oversized) throw incompatible();
  // No HTTP status at all means a transport failure, mapped from the reply's error.
  if (!outcome.status) throw PanelHttp::mapTransportError(outcome.error);
  Answer answer;
  answer.status = *outcome.status;
  answer.contentType = outcome.contentType;
  answer.body = std::move(outcome.body);
  // Only a streamed answer sets streamed; otherwise Answer keeps its own default.
  if (outcome.streaming) answer.streamed = outcome.streamed;
  co_return answer;
}
