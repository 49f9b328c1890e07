#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// Query parameters of a request, sent in this order. Keys and values are plain text; they are
// percent-encoded when the URL is built.
using QueryParameters = QList<std::pair<QString, QString>>;

// URL functions of the panel: a typed address turned into a base URL, request and WebSocket URLs
// joined onto it, and its display form.
//
// Request paths are taken in their encoded form: a segment the caller percent-encoded (see
// `encodeComponent`) is kept as it is ("a%2Fb" stays one segment), while characters a path cannot
// hold (a blank, "?", "#", a "%" that starts no escape) are encoded here.
class PanelEndpoint {
 public:
  // The normalised base URL of a typed panel address, or nothing when the text is no usable one.
  static std::optional<QUrl> parse(const QString& text);
  // Scheme, host, a port only when explicit and not the scheme's default, and the path without
  // leading and trailing slashes (one "/" in front when anything is left).
  static QUrl normalize(const QUrl& url);
  // The base URL with its path followed by `path`; the query only when `query` is not empty.
  static QUrl http(const QUrl& base, const QString& path, const QueryParameters& query = {});
  // "wss" for an https base, else "ws"; the base's host, explicit port and path joined with `path`.
  static QUrl websocket(const QUrl& base, const QString& path);
  // Host, ":" and the port when explicit, then the base path (an IPv6 host in brackets).
  static QString display(const QUrl& base);

  // Both texts without their outer slashes, empty ones dropped, joined with "/" behind a "/".
  static QString join(const QString& first, const QString& second);
  static QString trimSlashes(const QString& text);

  // One URI component: UTF-8, every byte but letters, digits and - _ . ! ~ * ' ( ) escaped.
  static QString encodeComponent(const QString& text);
  // An id from the panel or a stored entry as exactly one encoded path segment; nothing for an empty
  // id or one made only of dots: "." and ".." would address another path once Qt removes dot
  // segments, whatever escaping came first. Every request that joins an id goes through here.
  static std::optional<QString> segment(const QString& id);
  // The same, failing with PanelError(format, "面板返回格式不兼容") before any request is made.
  static QString requireSegment(const QString& id);
  // "key=value" pairs joined with "&", keys and values with every byte but letters, digits and
  // - . _ ~ escaped (so "+", "&", "=", "#", "/" and blanks survive the trip).
  static QString encodeQuery(const QueryParameters& query);
};
