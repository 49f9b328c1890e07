/*
 * Turns a raw request target into a decoded path, segments and query pairs, builds the panel's
 * JSON answers, and dispatches requests over an ordered route list. Each Pattern wraps one test
 * function that also fills the captures. route walks the routes in insertion order and skips those
 * whose method or upgrade kind does not fit. It returns either the first handler response or a
 * socket acceptance. A plain handler that returns nothing lets later routes try, while a matching
 * WebSocket route always ends the search.
 */
#include "experience/experience_router.h"

#include "core/json_text.h"
#include "core/json_writer.h"

namespace {

// Decoding runs after the path was split on '/', so an encoded slash such as "a%2Fb" stays inside
// one segment as "a/b"; '+' is kept literally here.
QString decodeSegment(QByteArrayView encoded) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toByteArray()));
}

// Query components are form-encoded by some callers, so "+" is a blank here.
QString decodeQueryComponent(QByteArrayView encoded) {
  // '+' becomes a blank before percent-decoding, so an encoded "%2B" still yields a literal plus:
  // "a+b%2Bc" reads as "a b+c".
  QByteArray bytes = encoded.toByteArray();
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

}  // namespace

ExperienceRequest ExperienceRequest::fromTarget(Method method, const QByteArray& target) {
  ExperienceRequest request;
  request.method = method;
  // Only the first '?' splits path from query; later ones belong to the query.
  const qsizetype queryStart = target.indexOf('?');
  const QByteArray rawPath = queryStart < 0 ? target : target.left(queryStart);
  request.path = QString::fromLatin1(rawPath);
  // Empty pieces from leading, trailing or doubled slashes are skipped, so "//x/" gives the single
  // segment "x".
  for (const QByteArray& piece : rawPath.split('/')) {
    if (!piece.isEmpty()) request.segments.append(decodeSegment(piece));
  }
  if (queryStart >= 0) {
    QByteArray rawQuery = target.mid(queryStart + 1);
    const qsizetype fragment = rawQuery.indexOf('#');
    // The fragment is cut before splitting, so "?a=1#b=2" yields only a=1.
    if (fragment >= 0) rawQuery.truncate(fragment);
    for (const QByteArray& pair : rawQuery.split('&')) {
      // Empty pairs from "&&" or a trailing '&' are ignored; duplicate keys are all kept in order,
      // and queryValue returns the first.
      if (pair.isEmpty()) continue;
      const qsizetype eq = pair.indexOf('=');
      // A bare key such as "?flag" records an empty value, so queryValue finds it rather than
      // returning nothing.
      if (eq < 0) {
        request.query.append({decodeQueryComponent(pair), QString()});
      } else {
        // Only the first '=' splits, so "k=a=b" gives key "k" and value "a=b".
        request.query.append({decodeQueryComponent(pair.left(eq)), decodeQueryComponent(pair.mid(eq + 1))});
      }
    }
  }
  return request;
}

QByteArray ExperienceRequest::header(QByteArrayView name) const {
  // With repeated header names the first one wins.
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

std::optional<QString> ExperienceRequest::queryValue(const QString& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

boost::json::object ExperienceRequest::jsonBody() const {
  // The parser refuses malformed UTF-8 by itself.
  return JsonText::parseObject(body).value_or(boost::json::object());
}

ExperienceResponse ExperienceResponse::json(int status, const boost::json::object& body) {
  ExperienceResponse response;
  response.status = status;
  response.contentType = QByteArrayLiteral("application/json; charset=utf-8");
  response.body = JsonWriter::write(body);
  return response;
}

ExperienceResponse ExperienceResponse::failure(int status, const QString& message, const QString& errorCode) {
  boost::json::object body;
  body["success"] = false;
  // errorCode is left out entirely when empty; inserting it before message keeps the order
  // success, errorCode, message.
  if (!errorCode.isEmpty()) body["errorCode"] = errorCode.toStdString();
  body["message"] = message.toStdString();
  return json(status, body);
}

ExperienceRouter::Pattern ExperienceRouter::Pattern::any() {
  return where([](const ExperienceRequest&) { return true; });
}

ExperienceRouter::Pattern ExperienceRouter::Pattern::exact(const QString& path) {
  return where([path](const ExperienceRequest& request) { return request.path == path; });
}

ExperienceRouter::Pattern ExperienceRouter::Pattern::prefix(const QString& path) {
  return where([path](const ExperienceRequest& request) { return request.path.startsWith(path); });
}

ExperienceRouter::Pattern ExperienceRouter::Pattern::segments(const QString& pattern) {
  // Only a trailing "**" becomes the rest flag; a "**" anywhere else is compared as a literal
  // segment.
  QStringList parts = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const bool rest = !parts.isEmpty() && parts.last() == QLatin1String("**");
  if (rest) parts.removeLast();
  Pattern result;
  result.m_test = [parts, rest](const ExperienceRequest& request, QStringList* captures) {
    const QStringList& segments = request.segments;
    if (rest ? segments.size() <= parts.size() : segments.size() != parts.size()) return false;
    QStringList taken;
    for (qsizetype i = 0; i < parts.size(); ++i) {
      if (parts[i] == QLatin1String("*")) {
        taken.append(segments[i]);
      } else if (parts[i] != segments[i]) {
        return false;
      }
    }
    if (rest) taken.append(segments.mid(parts.size()).join(QLatin1Char('/')));
    // Captures are written only on a match, so a failed test leaves the caller's list as it was.
    if (captures) *captures = taken;
    return true;
  };
  return result;
}

ExperienceRouter::Pattern ExperienceRouter::Pattern::where(std::function<bool(const ExperienceRequest&)> test) {
  Pattern result;
  result.m_test = [test = std::move(test)](const ExperienceRequest& request, QStringList* captures) {
    if (!test(request)) return false;
    if (captures) captures->clear();
    return true;
  };
  return result;
}

bool ExperienceRouter::Pattern::match(const ExperienceRequest& request, QStringList* captures) const {
  // A default-constructed Pattern has no test and never matches.
  return m_test && m_test(request, captures);
}

void ExperienceRouter::add(std::optional<Method> method, Pattern pattern, Handler handler) {
  m_routes.push_back(Route{method, std::move(pattern), std::move(handler), {}});
}

void ExperienceRouter::addWebSocket(Pattern pattern, SocketHandler handler) {
  // route tells the two kinds apart by whether socket is set; handler stays empty here.
  m_routes.push_back(Route{Method::Get, std::move(pattern), {}, std::move(handler)});
}

std::optional<ExperienceRouter::Outcome> ExperienceRouter::route(const ExperienceRequest& request) const {
  for (const Route& route : m_routes) {
    if (route.method && *route.method != request.method) continue;
    if (route.socket && !request.upgrade) continue;
    Match match;
    // A fresh Match per route keeps captures of an earlier route from carrying over.
    if (!route.pattern.match(request, &match.captures)) continue;
    if (route.socket) return Outcome{Accept{route.socket, std::move(match)}};
    // A handler returning nothing falls through to later routes even though its pattern matched.
    if (std::optional<ExperienceResponse> response = route.handler(request, match)) {
      return Outcome{std::move(*response)};
    }
  }
  return std::nullopt;
}
