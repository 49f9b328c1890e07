#pragma once

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QSslSocket;

// Where Qt's network defaults differ from what the panel protocol needs. Every panel client (the
// connection's `PanelHttp` and the clients of its own that a feature builds) goes through these,
// so each rule lives in one place.
class PanelNetwork {
 public:
  // A client that stores and sends no cookies and, unless a request says otherwise, follows only
  // redirects to the same origin (a request's headers, the token among them, go along).
  static QNetworkAccessManager* createManager(QObject* parent);

  // Per request: no cookies, the redirect policy, no answer to authentication challenges, HTTP/1.1,
  // idle keep-alive connections closed after `idleTimeout` (Qt counts whole seconds; at least one).
  static void prepareRequest(QNetworkRequest& request, std::chrono::milliseconds idleTimeout,
                             QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::SameOriginRedirectPolicy);

  // Sends a request with a body that Qt never replays. (When a connection closes before the answer
  // Qt sends a request again on its own, which would repeat a POST; here it fails instead.)
  static QNetworkReply* sendWithBody(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
                                     const QByteArray& body);

  // The untrusted-certificate exception: only with the flag, only for the base URL's exact host.
  static bool acceptsUntrustedCertificate(const QUrl& baseUrl, bool allowsInsecureTls, const QString& host);
  // Installs the exception on one reply or socket (never process-wide).
  static void applyCertificateRule(QNetworkReply* reply, const QUrl& baseUrl, bool allowsInsecureTls);
  static void applyCertificateRule(QSslSocket* socket, const QUrl& baseUrl, bool allowsInsecureTls);

  // Aborts the reply when opening its connection (TCP and TLS) takes longer than `limit`. A reply
  // that reuses a kept-alive connection opens none.
  static void limitConnect(QNetworkReply* reply, std::chrono::milliseconds limit);
  // Aborts the reply when the whole answer, body included, has not arrived within `limit` from now.
  static void limitWhole(QNetworkReply* reply, std::chrono::milliseconds limit);

  // Counts how often the request's current hop went out on the wire (Qt may send a GET again on its
  // own); a redirect starts the count again.
  static void countSends(QNetworkReply* reply, int* sends, QObject* context);

  // The HTTP status of a finished reply whose exchange completed. Qt also sets an error for
  // statuses such as 401, 404 or 500, which are answers; a reply without a status, or one that
  // failed after its head (aborted, cut off), has none.
  static std::optional<int> answeredStatus(const QNetworkReply& reply);

  static bool isTlsFailure(QNetworkReply::NetworkError error);
  static bool isTlsFailure(QAbstractSocket::SocketError error);
};
