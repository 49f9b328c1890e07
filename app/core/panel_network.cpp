#include "core/panel_network.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

// A jar that keeps nothing, so no panel cookie becomes a credential nobody asked for.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Errors Qt derives from an HTTP status the server did send.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
           || error == QNetworkReply::ProxyAuthenticationRequiredError || (code >= 401 && code <= 499);
}

}  // namespace

QNetworkAccessManager* PanelNetwork::createManager(QObject* parent)
{
    auto* manager = new QNetworkAccessManager(parent);
    manager->setCookieJar(new NoCookieJar(manager));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    return manager;
}

void PanelNetwork::prepareRequest(QNetworkRequest& request, std::chrono::milliseconds idleTimeout,
                                  QNetworkRequest::RedirectPolicy redirects)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
    const auto seconds = std::max<long long>(1, (idleTimeout.count() + 999) / 1000);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int(seconds));
}

bool PanelNetwork::acceptsUntrustedCertificate(const QUrl& baseUrl, bool allowsInsecureTls, const QString& host)
{
    return allowsInsecureTls && !host.isEmpty() && host == baseUrl.host();
}

void PanelNetwork::applyCertificateRule(QNetworkReply* reply, const QUrl& baseUrl, bool allowsInsecureTls)
{
    if (!allowsInsecureTls)
        return;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, baseUrl](const QList<QSslError>&) {
        // The reply's URL is the one being connected to, also after a redirect.
        if (acceptsUntrustedCertificate(baseUrl, true, reply->url().host()))
            reply->ignoreSslErrors();
    });
}

void PanelNetwork::applyCertificateRule(QWebSocket* socket, const QUrl& baseUrl, bool allowsInsecureTls)
{
    if (!allowsInsecureTls)
        return;
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket, baseUrl](const QList<QSslError>&) {
        if (acceptsUntrustedCertificate(baseUrl, true, socket->requestUrl().host()))
            socket->ignoreSslErrors();
    });
}

void PanelNetwork::limitConnect(QNetworkReply* reply, std::chrono::milliseconds limit)
{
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

void PanelNetwork::limitWhole(QNetworkReply* reply, std::chrono::milliseconds limit)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(limit);
}

std::optional<int> PanelNetwork::answeredStatus(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    const auto error = reply.error();
    if (error != QNetworkReply::NoError && !isStatusError(error))
        return std::nullopt;
    return status.toInt();
}

bool PanelNetwork::isTlsFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

bool PanelNetwork::isTlsFailure(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
           || error == QAbstractSocket::SslInvalidUserDataError;
}
