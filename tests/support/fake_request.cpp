/*
 * Builds and queries the FakeRequest values that test servers record. fromHead turns a received
 * request line and header lines into a method, a path, a raw query and ordered headers. The
 * accessors look headers up case-insensitively and split the query only when asked. The body is
 * filled in by the caller; jsonBody only parses it.
 */
#include "fake_request.h"

#include "core/json_text.h"

#include <QUrl>

// Scans in header order, so the first of several same-named headers wins. An absent header and an
// empty one both give an empty array; hasHeader tells them apart.
QByteArray FakeRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool FakeRequest::hasHeader(const QByteArray& name) const {
  for (const auto& entry : headers) {
    if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QList<std::pair<QString, QString>> FakeRequest::queryItems() const {
  QList<std::pair<QString, QString>> items;
  if (rawQuery.isEmpty()) return items;
  // "a=1&b" gives ("a","1") and ("b",""). "a=b=c" splits at the first "=" into ("a","b=c"). An
  // empty part, as after a trailing "&", gives an empty pair. toLatin1 round-trips because
  // rawQuery was built with fromLatin1.
  for (const QString& part : rawQuery.split(QLatin1Char('&'))) {
    const auto equals = part.indexOf(QLatin1Char('='));
    const QString key = equals < 0 ? part : part.left(equals);
    const QString value = equals < 0 ? QString() : part.mid(equals + 1);
    items.append({QUrl::fromPercentEncoding(key.toLatin1()), QUrl::fromPercentEncoding(value.toLatin1())});
  }
  return items;
}

// Anything JsonText::parse yields no value for becomes a null JSON value.
boost::json::value FakeRequest::jsonBody() const { return JsonText::parse(body).value_or(boost::json::value()); }

FakeRequest FakeRequest::fromHead(const QByteArray& head, int connection) {
  FakeRequest request;
  request.connection = connection;
  // Each line is trimmed later, which drops a trailing '\r', so CRLF and bare LF heads parse
  // alike.
  const QList<QByteArray> lines = head.split('\n');
  if (!lines.isEmpty()) {
    const QList<QByteArray> parts = lines.first().trimmed().split(' ');
    // "GET /a?x=1 HTTP/1.1" gives path "/a" and rawQuery "x=1". A request line with fewer than two
    // words leaves the method, path and query empty.
    if (parts.size() >= 2) {
      request.method = parts[0];
      const QByteArray target = parts[1];
      const auto question = target.indexOf('?');
      request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
      request.rawQuery = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
    }
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const auto colon = line.indexOf(':');
    // colon > 0 skips lines that have no colon and lines that begin with one.
    if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // header() returns empty for an absent Upgrade, which never compares equal, so the flag stays
  // false.
  request.webSocketUpgrade = request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
  return request;
}
