#pragma once

#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

class PanelSession;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
struct PanelEnvelope;

// One directory entry as the panel lists it.
struct SftpEntry {
  QString name;
  QString path;  // normalised absolute path
  bool isDirectory = false;
  bool isSymlink = false;
  qint64 size = 0;                 // bytes
  std::optional<QDateTime> mtime;  // UTC

  // Strict: a missing or mistyped member fails (PanelError format). An entry whose path breaks the
  // path rules gives nothing: it cannot be acted on, and the rest of its directory still can.
  static std::optional<SftpEntry> fromJson(const boost::json::value& item);
};

struct SftpListing {
  QString path;            // the directory's normalised path as the panel reports it
  QList<SftpEntry> items;  // in the panel's order, without entries whose path breaks the path rules
};

// A local file that could not be read or written; its message is shown as it is.
class SftpLocalFileError : public std::runtime_error {
 public:
  explicit SftpLocalFileError(QString message)
      : std::runtime_error("local file error"), m_message(std::move(message)) {}
  const QString& message() const { return m_message; }

 private:
  QString m_message;
};

// Path rules of the file API. A normalised path starts with "/", has no empty, blank, "." or ".."
// segment and no trailing "/"; ".." is refused, never resolved.
bool sftpValidName(const QString& name);
// The normalised form; PanelError(rejected, "名称不能为空，也不能包含 /") when the path breaks the rules.
QString sftpPath(const QString& path);
QString sftpChildPath(const QString& directory, const QString& name);
QString sftpParentPath(const QString& path);
// The failure of a refused answer; `upload` selects the size text for a 413.
PanelError sftpResponseError(const PanelEnvelope& envelope, bool upload);

// Time limits of the file client; tests pass short ones.
struct SftpApiOptions {
  std::chrono::milliseconds connectTimeout{15'000};
  std::chrono::milliseconds idleTimeout{4'000};
  std::chrono::milliseconds requestTimeout{120'000};  // sending and reading, one attempt
};

// The panel's file service for one node. It runs an HTTP client of its own (no redirects, long time
// limit, file bodies), asks the session for a token on every attempt and retries once with a forced
// token after a 401; a second 401 is an ordinary `forbidden` failure and the session is not told.
// Every operation fails with a PanelError only (downloads also with SftpLocalFileError).
class SftpApi : public QObject {
  Q_OBJECT
 public:
  using Options = SftpApiOptions;
  static constexpr qint64 maxUploadBytes = 104'857'600;
  // Bytes done and the total, or -1 while the total is unknown.
  using Progress = std::function<void(qint64 done, qint64 total)>;

  SftpApi(QString serverId, PanelSession& session, Options options = {}, QObject* parent = nullptr);
  ~SftpApi() override;

  const QString& serverId() const { return m_serverId; }

  QCoro::Task<SftpListing> list(QString path);
  // Streams the file into `sink` as it arrives and returns its byte count. Nothing reaches the sink
  // unless the panel answers with a file body. A failing write aborts the transfer (SftpLocalFileError).
  QCoro::Task<qint64> download(QString path, QIODevice* sink, Progress progress = {});
  QCoro::Task<> upload(QString path, QByteArray bytes, Progress progress = {});
  QCoro::Task<> rename(QString oldPath, QString newPath);
  QCoro::Task<> mkdir(QString path);
  QCoro::Task<> remove(QString path, bool isDirectory);
  // Aborts the requests in flight (they fail as `network`); every later one fails the same way.
  void close();

 private:
  struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    qint64 streamed = -1;  // bytes written to the sink, when the answer was a file body
  };
  struct Call {
    QByteArray method;
    QString op;
    std::optional<QString> queryPath;
    std::optional<QByteArray> body;
    QIODevice* sink = nullptr;  // a file body is expected
    Progress progress;
  };

  QCoro::Task<Answer> request(Call call);
  QCoro::Task<Answer> attempt(const Call& call, const QUrl& url, QString token);

  QString m_serverId;
  QPointer<PanelSession> m_session;
  Options m_options;
  QNetworkAccessManager* m_manager = nullptr;
  QList<QPointer<QNetworkReply>> m_replies;
  std::optional<QUrl> m_certificateBase;  // the exception's host, fixed by the first connection seen
  bool m_allowsInsecureTls = false;
  bool m_closed = false;
};
