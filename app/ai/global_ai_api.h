#pragma once

#include "ai/ai_http.h"
#include "ai/ai_models.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <memory>

class AiBoundSession;
class PanelSession;

// The panel assistant's endpoints under "/api/admin/v1/global-ai": conversations, their messages and
// the jobs that answer questions. Every request goes through a session bound to the connection current
// at construction (AiBoundSession): GET and POST through PanelApi, rename and delete through AiHttp.
// Every operation fails with a PanelError only. Operations are virtual so that tests can stand in.
// `history` maps its answer on a pool thread (OffThread::run) and resumes on the caller's thread.
class GlobalAiApi {
 public:
  explicit GlobalAiApi(PanelSession& session, AiHttpOptions options = {});
  virtual ~GlobalAiApi();
  GlobalAiApi(const GlobalAiApi&) = delete;
  GlobalAiApi& operator=(const GlobalAiApi&) = delete;

  virtual QCoro::Task<AiConversationList> conversations();
  // The panel's current conversation ({} when it has none).
  virtual QCoro::Task<AiConversation> current();
  // The visible messages, in the panel's order (at most 200).
  virtual QCoro::Task<QList<AiMessage>> history(QString sessionId);
  virtual QCoro::Task<AiConversation> create();
  virtual QCoro::Task<> select(QString sessionId);
  virtual QCoro::Task<> rename(QString sessionId, QString title);
  virtual QCoro::Task<> remove(QString sessionId);
  // Posts a question ("ask" or "yolo"); the job that answers it.
  virtual QCoro::Task<QString> send(QString sessionId, QString message, QString mode);
  virtual QCoro::Task<AiJob> job(QString jobId);
  virtual QCoro::Task<> cancel(QString jobId);
  virtual QCoro::Task<> confirm(QString jobId, AiApprovalPointer approval, bool allowed);
  // Aborts the requests in flight and ends the binding: every later call fails.
  virtual void close();

  // "/api/admin/v1/global-ai/conversations/<id>" and ".../jobs/<id>", the id as one encoded segment;
  // PanelError(format) for an id that cannot be one.
  static QString conversationPath(const QString& sessionId);
  static QString jobPath(const QString& jobId);

 private:
  std::shared_ptr<AiBoundSession> m_session;
  std::shared_ptr<AiHttp> m_http;
};
