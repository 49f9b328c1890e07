#include "core/panel_network.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace {

// A jar that keeps nothing, so no panel cookie becomes a credential nobody asked for.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// A body that can be read once: Qt asks to rewind it before sending the request again, and the
// refusal makes the reply fail (ContentReSendError) instead.
class OneShotBody final : public QIODevice {
 public:
  OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), m_data(std::move(data)) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 size() const override { return m_data.size(); }
  qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 count = std::min<qint64>(max, m_data.size() - m_position);
    std::copy_n(m_data.constData() + m_position, count, out);
    m_position += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray m_data;
  qint64 m_position = 0;
};

// Errors Qt derives from an HTTP status the server did send.
bool isStatusError(QNetworkReply::NetworkError error, int status) {
  const int code = int(error);
  // Qt rewinds a body to follow a 307 or 308 even where no redirect is followed; the refusal of the
  // one-shot body leaves the answer itself intact. Any other refused rewind is a failed exchange.
  if (error == QNetworkReply::ContentReSendError) return status == 307 || status == 308;
  return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
         error == QNetworkReply::ProxyAuthenticationRequiredError || (code >= 401 && code <= 499);
}

}  // namespace

QNetworkAccessManager* PanelNetwork::createManager(QObject* parent) {
  auto* manager = new QNetworkAccessManager(parent);
  manager->setCookieJar(new NoCookieJar(manager));
  manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  manager->setAutoDeleteReplies(false);
  return manager;
}

QNetworkReply* PanelNetwork::sendWithBody(QNetworkAccessManager& manager, QNetworkRequest request,
                                          const QByteArray& verb, const QByteArray& body) {
  request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  auto* device = new OneShotBody(body, nullptr);
  QNetworkReply* reply = manager.sendCustomRequest(request, verb, device);
  device->setParent(reply);
  return reply;
}

void PanelNetwork::countSends(QNetworkReply* reply, int* sends, QObject* context) {
  QObject::connect(reply, &QNetworkReply::requestSent, context, [sends] { ++*sends; });
  // Each hop of a redirect is a request of its own: only repetitions of the same hop count.
  QObject::connect(reply, &QNetworkReply::redirected, context, [sends] { *sends = 0; });
}

void PanelNetwork::prepareRequest(QNetworkRequest& request, std::chrono::milliseconds idleTimeout,
                                  QNetworkRequest::RedirectPolicy redirects) {
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
  // A 401 is the panel's answer whatever challenge it carries (NTLM, Negotiate, Basic): Qt must not
  // answer it with other credentials, cached ones or the system's, nor send the request again.
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  // HTTP/1.1 only: the limits and the no-replay rule here are built and tested for it.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  const auto seconds = std::max<long long>(1, (idleTimeout.count() + 999) / 1000);
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int(seconds));
}

bool PanelNetwork::acceptsUntrustedCertificate(const QUrl& baseUrl, bool allowsInsecureTls, const QString& host) {
  return allowsInsecureTls && !host.isEmpty() && host == baseUrl.host();
}

void PanelNetwork::applyCertificateRule(QNetworkReply* reply, const QUrl& baseUrl, bool allowsInsecureTls) {
  if (!allowsInsecureTls) return;
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, baseUrl](const QList<QSslError>&) {
    // The reply's URL is the one being connected to, also after a redirect.
    if (acceptsUntrustedCertificate(baseUrl, true, reply->url().host())) reply->ignoreSslErrors();
  });
}

void PanelNetwork::applyCertificateRule(QSslSocket* socket, const QUrl& baseUrl, bool allowsInsecureTls) {
  if (!allowsInsecureTls) return;
  QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket, baseUrl](const QList<QSslError>&) {
    // The peer name is the host being connected to (and checked against the certificate).
    if (acceptsUntrustedCertificate(baseUrl, true, socket->peerName())) socket->ignoreSslErrors();
  });
}

void PanelNetwork::limitConnect(QNetworkReply* reply, std::chrono::milliseconds limit) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  timer->setInterval(limit);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, timer, qOverload<>(&QTimer::start));
  // Whichever shows first that the connection is up.
  for (auto signal : {&QNetworkReply::requestSent, &QNetworkReply::encrypted, &QNetworkReply::metaDataChanged,
                      &QNetworkReply::finished})
    QObject::connect(reply, signal, timer, &QTimer::stop);
}

void PanelNetwork::limitWhole(QNetworkReply* reply, std::chrono::milliseconds limit) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  timer->start(limit);
}

std::optional<int> PanelNetwork::answeredStatus(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  const auto error = reply.error();
  if (error != QNetworkReply::NoError && !isStatusError(error, status.toInt())) return std::nullopt;
  return status.toInt();
}

bool PanelNetwork::isTlsFailure(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::SslHandshakeFailedError;
}

bool PanelNetwork::isTlsFailure(QAbstractSocket::SocketError error) {
  return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
         error == QAbstractSocket::SslInvalidUserDataError;
}
