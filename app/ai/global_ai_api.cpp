/*
 * Implements the assistant endpoints over a shared AiBoundSession and AiHttp. Each operation
 * builds a path and issues one GET, POST, PATCH or DELETE. It then reads the answer's data object
 * through dataOf, which turns an answer without one into a PanelError. The get and post helpers
 * and several operations hold the session or the HTTP object by shared pointer in the coroutine
 * frame, so a wait does not depend on the GlobalAiApi staying alive. history parses the messages
 * on a pool thread. close aborts AiHttp's requests and disposes the session, and the destructor
 * calls it.
 */
#include "ai/global_ai_api.h"

#include "ai/ai_bound_session.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/off_thread.h"
#include "core/panel_api.h"
#include "core/panel_endpoint.h"
#include "core/user_texts.h"

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.
// Each operation takes what it needs before its first wait, so the API may go away meanwhile.

namespace {

const QString kBase = QStringLiteral("/api/admin/v1/global-ai");
const QString kConversations = kBase + QStringLiteral("/conversations");

PanelError incompatible() { return PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer()); }

// The data object. Without one, an answer with an error status keeps its status: a job answered 404
// with a body that reads as success is still gone.
const boost::json::object& dataOf(const PanelEnvelope& envelope) {
  const boost::json::object* data = envelope.dataMap();
  if (data) return *data;
  const int status = envelope.statusCode;
  // A success status without data throws a plain format error. Any other status is attached to the
  // error, so callers can tell, for example, a 404 for a job that is gone.
  if (status >= 200 && status <= 299) throw incompatible();
  throw PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer(), std::nullopt, status);
}

// The session is taken by value, so this coroutine frame keeps it alive until the request ends.
QCoro::Task<PanelEnvelope> get(std::shared_ptr<AiBoundSession> session, QString path, QueryParameters query = {}) {
  const PanelApi api(*session);
  // The PanelApi is built before the wait and lives in the frame for the whole request.
  QCoro::Task<PanelEnvelope> request = api.get(std::move(path), std::move(query));
  PanelEnvelope envelope = co_await std::move(request);
  co_return envelope;
}

QCoro::Task<PanelEnvelope> post(std::shared_ptr<AiBoundSession> session, QString path, boost::json::object body) {
  const PanelApi api(*session);
  QCoro::Task<PanelEnvelope> request = api.post(std::move(path), std::move(body));
  PanelEnvelope envelope = co_await std::move(request);
  co_return envelope;
}

}  // namespace

GlobalAiApi::GlobalAiApi(PanelSession& session, AiHttpOptions options)
    : m_session(std::make_shared<AiBoundSession>(session)), m_http(std::make_shared<AiHttp>(*m_session, options)) {}

GlobalAiApi::~GlobalAiApi() { close(); }

QString GlobalAiApi::conversationPath(const QString& sessionId) {
  return kConversations + QLatin1Char('/') + PanelEndpoint::requireSegment(sessionId);
}

QString GlobalAiApi::jobPath(const QString& jobId) {
  return kBase + QStringLiteral("/jobs/") + PanelEndpoint::requireSegment(jobId);
}

QCoro::Task<AiConversationList> GlobalAiApi::conversations() {
  // m_session is copied into the helper's parameter before the first wait.
  QCoro::Task<PanelEnvelope> request = get(m_session, kConversations);
  const PanelEnvelope envelope = co_await std::move(request);
  std::optional<AiConversationList> list = AiConversationList::fromData(dataOf(envelope));
  // A data object that fromData refuses is reported as an incompatible answer.
  if (!list) throw incompatible();
  co_return *std::move(list);
}

QCoro::Task<AiConversation> GlobalAiApi::current() {
  QCoro::Task<PanelEnvelope> request = get(m_session, kConversations + QStringLiteral("/current"));
  const PanelEnvelope envelope = co_await std::move(request);
  co_return AiConversation::fromJson(aiMap(JsonRead::member(dataOf(envelope), "conversation")));
}

QCoro::Task<QList<AiMessage>> GlobalAiApi::history(QString sessionId) {
  const std::shared_ptr<AiBoundSession> session = m_session;
  const QString path = conversationPath(sessionId) + QStringLiteral("/messages");
  // The panel is asked for at most 200 messages.
  QCoro::Task<PanelEnvelope> request = get(session, path, {{QStringLiteral("limit"), QStringLiteral("200")}});
  PanelEnvelope envelope = co_await std::move(request);
  // The whole history comes with every refresh, and its cards are read with it: on a pool thread, so that
  // a long conversation does not cost the user-interface thread more per turn.
  QCoro::Task<QList<AiMessage>> reading = OffThread::run([envelope = std::move(envelope)]() mutable {
    QList<AiMessage> out;
    // dataOf runs inside the pool task, so an answer without data fails there and not on the
    // caller's thread.
    const boost::json::value* messages = JsonRead::member(dataOf(envelope), "messages");
    if (messages && messages->is_array()) {
      for (const boost::json::value& item : messages->get_array()) {
        AiMessage message = AiMessage::fromJson(aiMap(&item));
        // Messages that are not visible are dropped here and never reach the caller.
        if (message.visible()) out.append(std::move(message));
      }
    }
    // The parsed answer is freed on the pool thread, rather than whenever the lambda itself is
    // destroyed.
    envelope = {};
    return out;
  });
  QList<AiMessage> out = co_await std::move(reading);
  co_return out;
}

QCoro::Task<AiConversation> GlobalAiApi::create() {
  // An empty body creates a conversation with whatever defaults the panel applies.
  QCoro::Task<PanelEnvelope> request = post(m_session, kConversations, {});
  const PanelEnvelope envelope = co_await std::move(request);
  co_return AiConversation::fromJson(aiMap(JsonRead::member(dataOf(envelope), "conversation")));
}

QCoro::Task<> GlobalAiApi::select(QString sessionId) {
  boost::json::object body;
  // The id is sent as a JSON string under "sessionId".
  body["sessionId"] = JsonText::fromQString(sessionId);
  QCoro::Task<PanelEnvelope> request = post(m_session, kConversations + QStringLiteral("/current"), std::move(body));
  co_await std::move(request);
}

QCoro::Task<> GlobalAiApi::rename(QString sessionId, QString title) {
  // rename and remove go through AiHttp because PanelApi offers only GET and POST here; the copied
  // pointer keeps AiHttp alive during the wait.
  const std::shared_ptr<AiHttp> http = m_http;
  const QString path = conversationPath(sessionId);
  boost::json::object body;
  body["title"] = JsonText::fromQString(title);
  // The answer is discarded; only a failure, raised as a PanelError, matters to the caller.
  QCoro::Task<PanelEnvelope> request = http->json(QByteArrayLiteral("PATCH"), path, std::move(body));
  co_await std::move(request);
}

QCoro::Task<> GlobalAiApi::remove(QString sessionId) {
  const std::shared_ptr<AiHttp> http = m_http;
  QCoro::Task<PanelEnvelope> request = http->json(QByteArrayLiteral("DELETE"), conversationPath(sessionId));
  co_await std::move(request);
}

QCoro::Task<QString> GlobalAiApi::send(QString sessionId, QString message, QString mode) {
  const std::shared_ptr<AiBoundSession> session = m_session;
  const QString path = conversationPath(sessionId) + QStringLiteral("/messages");
  boost::json::object body;
  body["message"] = JsonText::fromQString(message);
  body["mode"] = JsonText::fromQString(mode);
  QCoro::Task<PanelEnvelope> request = post(session, path, std::move(body));
  const PanelEnvelope envelope = co_await std::move(request);
  // A missing or non-text jobId reads as empty and is refused as incompatible.
  QString jobId = JsonRead::textOr(dataOf(envelope), "jobId");
  if (jobId.isEmpty()) throw incompatible();
  co_return jobId;
}

QCoro::Task<AiJob> GlobalAiApi::job(QString jobId) {
  const std::shared_ptr<AiBoundSession> session = m_session;
  QCoro::Task<PanelEnvelope> request = get(session, jobPath(jobId));
  const PanelEnvelope envelope = co_await std::move(request);
  // The job is taken as is from the data object; whether it is terminal or pending is left to
  // AiJob and the caller.
  co_return AiJob::fromData(dataOf(envelope));
}

QCoro::Task<> GlobalAiApi::cancel(QString jobId) {
  const std::shared_ptr<AiBoundSession> session = m_session;
  QCoro::Task<PanelEnvelope> request = post(session, jobPath(jobId) + QStringLiteral("/cancel"), {});
  co_await std::move(request);
}

QCoro::Task<> GlobalAiApi::confirm(QString jobId, AiApprovalPointer approval, bool allowed) {
  const std::shared_ptr<AiBoundSession> session = m_session;
  const QString path = jobPath(jobId) + QStringLiteral("/confirm");
  // The approval builds its own confirmation body for the chosen decision.
  QCoro::Task<PanelEnvelope> request = post(session, path, approval->confirmation(allowed));
  co_await std::move(request);
}

void GlobalAiApi::close() {
  // The requests in flight are aborted first, and the session binding ends after them.
  m_http->close();
  m_session->dispose();
}
