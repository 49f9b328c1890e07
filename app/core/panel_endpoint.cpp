#include "core/panel_endpoint.h"

#include "core/panel_error.h"
#include "core/user_texts.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return 443;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return 80;
  // Other schemes give -1, which matches no explicit port, so normalize keeps any port given.
  return -1;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a path keeps as they are (RFC 3986 pchar plus "/"); everything else is escaped.
bool isPathCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// The path in encoded form: existing escapes kept, every other byte a path cannot hold escaped.
QString encodePath(const QString& path) {
  static const char hex[] = "0123456789ABCDEF";
  const QByteArray bytes = path.toUtf8();
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // A valid escape stays, with its hex digits upper-cased, e.g. "%2f" becomes "%2F"; a "%"
    // without two hex digits after it is written "%25".
    if (c == '%' && i + 2 < bytes.size() && isHexDigit(bytes[i + 1]) && isHexDigit(bytes[i + 2])) {
      out += '%';
      out += char(QChar::toUpper(uchar(bytes[i + 1])));
      out += char(QChar::toUpper(uchar(bytes[i + 2])));
      i += 2;
    } else if (c != '%' && isPathCharacter(c)) {
      out += c;
    } else {
      // Each byte is escaped on its own, so "é" (C3 A9) becomes "%C3%A9" and a space "%20".
      out += '%';
      out += hex[uchar(c) >> 4];
      out += hex[uchar(c) & 0xF];
    }
  }
  // out holds only ASCII, so decoding it as Latin-1 keeps it byte for byte.
  return QString::fromLatin1(out);
}

void setEncodedPath(QUrl& url, const QString& path) {
  // The text holds only valid escapes, which the tolerant mode keeps as escapes.
  url.setPath(encodePath(path), QUrl::TolerantMode);
}

}  // namespace

std::optional<QUrl> PanelEndpoint::parse(const QString& text) {
  QString address = text.trimmed();
  if (address.isEmpty()) return std::nullopt;
  if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("https://"));
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return normalize(url);
}

QUrl PanelEndpoint::normalize(const QUrl& url) {
  QUrl out;
  out.setScheme(url.scheme());
  out.setHost(url.host());
  const int port = url.port();
  if (port != -1 && port != defaultPort(url.scheme())) out.setPort(port);
  const QString path = trimSlashes(url.path(QUrl::FullyEncoded));
  // "/panel//" trims to "panel" and is set as "/panel"; an empty or "/" path leaves none.
  if (!path.isEmpty()) setEncodedPath(out, QLatin1Char('/') + path);
  return out;
}

QUrl PanelEndpoint::http(const QUrl& base, const QString& path, const QueryParameters& query) {
  QUrl url = base;
  setEncodedPath(url, join(base.path(QUrl::FullyEncoded), path));
  // A query replaces any the base held; without one, the base's query stays.
  if (!query.isEmpty()) url.setQuery(encodeQuery(query), QUrl::StrictMode);
  return url;
}

QUrl PanelEndpoint::websocket(const QUrl& base, const QString& path) {
  QUrl url;
  // Only https maps to wss; every other scheme gives ws.
  url.setScheme(base.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  url.setHost(base.host());
  if (base.port() != -1) url.setPort(base.port());
  setEncodedPath(url, join(base.path(QUrl::FullyEncoded), path));
  return url;
}

QString PanelEndpoint::display(const QUrl& base) {
  QString host = base.host();
  // IPv6 hosts are bracketed, e.g. "::1" on port 8080 shows as "[::1]:8080"; the path is added in
  // readable, decoded form.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  QString text = host;
  if (base.port() != -1) text += QLatin1Char(':') + QString::number(base.port());
  return text + base.path();
}

QString PanelEndpoint::join(const QString& first, const QString& second) {
  QStringList parts;
  // ("/api/", "/v1/x") gives "/api/v1/x"; two empty parts give "/". Inner repeated slashes stay.
  for (const QString& part : {trimSlashes(first), trimSlashes(second)}) {
    if (!part.isEmpty()) parts.append(part);
  }
  return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString PanelEndpoint::trimSlashes(const QString& text) {
  static const QRegularExpression outerSlashes(QStringLiteral("^/+|/+$"));
  QString trimmed = text;
  return trimmed.remove(outerSlashes);
}

QString PanelEndpoint::encodeComponent(const QString& text) {
  // Encodes "/" as well, so an id cannot add a path level; unreserved characters and "!*'()" stay
  // as they are.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

std::optional<QString> PanelEndpoint::segment(const QString& id) {
  // "." and ".." would move within the path once resolved, so no all-dot id becomes a segment.
  const bool onlyDots = std::all_of(id.begin(), id.end(), [](QChar c) { return c == QLatin1Char('.'); });
  if (onlyDots) return std::nullopt;  // also the empty id
  return encodeComponent(id);
}

QString PanelEndpoint::requireSegment(const QString& id) {
  std::optional<QString> encoded = segment(id);
  if (!encoded) throw PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer());
  return *std::move(encoded);
}

QString PanelEndpoint::encodeQuery(const QueryParameters& query) {
  QByteArray out;
  // Pairs go in the container's order, each side fully encoded, e.g. q = "a b&c" gives
  // "q=a%20b%26c".
  for (const auto& [key, value] : query) {
    if (!out.isEmpty()) out += '&';
    out += QUrl::toPercentEncoding(key);
    out += '=';
    out += QUrl::toPercentEncoding(value);
  }
  return QString::fromLatin1(out);
}
