#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QList>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QWebSocket;

// One request as the simulated panel's routes see it, independent of the HTTP server that parsed it.
struct ExperienceRequest {
  using Method = QHttpServerRequest::Method;

  Method method = Method::Unknown;
  QString path;                              // as received (percent-encoded), for exact paths and prefixes
  QStringList segments;                      // percent-decoded, empty segments dropped
  QList<std::pair<QString, QString>> query;  // decoded ("+" reads as a blank)
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool upgrade = false;  // a WebSocket upgrade request

  // Builds the path, segments and query forms from a request target such as "/a%2Fb/c?x=1".
  static ExperienceRequest fromTarget(Method method, const QByteArray& target);

  // Header value by case-insensitive name; empty when missing.
  QByteArray header(QByteArrayView name) const;
  std::optional<QString> queryValue(const QString& name) const;
  // The body as a JSON object; anything else (not UTF-8, not JSON, not an object) reads as empty.
  boost::json::object jsonBody() const;
};

// One answer of the simulated panel.
struct ExperienceResponse {
  int status = 200;
  QByteArray contentType;
  QList<std::pair<QByteArray, QByteArray>> headers;  // beyond Content-Type and Content-Length
  QByteArray body;

  // The panel's JSON answer: UTF-8, "application/json; charset=utf-8", keys in insertion order.
  static ExperienceResponse json(int status, const boost::json::object& body);
  // {"success": false, ["errorCode": code,] "message": message}
  static ExperienceResponse failure(int status, const QString& message, const QString& errorCode = {});
};

// Ordered route table: method + path pattern -> handler; the first route that answers wins. WebSocket
// routes sit in the same order and match only upgrade requests; plain routes see upgrades as well, so a
// refusal placed before a WebSocket route also refuses the upgrade.
class ExperienceRouter {
 public:
  using Method = ExperienceRequest::Method;

  struct Match {
    QStringList captures;  // one per "*" of a segment pattern, then the joined rest of a "**"
  };

  class Pattern {
   public:
    static Pattern any();
    static Pattern exact(const QString& path);   // the path as received
    static Pattern prefix(const QString& path);  // the path as received begins with it
    // Decoded segments, e.g. "stats/*/traffic": exactly that many, literals compared exactly, each "*"
    // captures one segment; a trailing "**" takes one or more further segments, captured joined by "/".
    static Pattern segments(const QString& pattern);
    static Pattern where(std::function<bool(const ExperienceRequest&)> test);

    bool match(const ExperienceRequest& request, QStringList* captures) const;

   private:
    std::function<bool(const ExperienceRequest&, QStringList*)> m_test;
  };

  // A handler answers, or returns nothing to let the next routes try.
  using Handler = std::function<std::optional<ExperienceResponse>(const ExperienceRequest&, const Match&)>;
  // Gets the accepted socket; the caller has taken ownership of it already.
  using SocketHandler = std::function<void(QWebSocket*, const Match&)>;

  struct Accept {
    SocketHandler handler;
    Match match;
  };
  using Outcome = std::variant<ExperienceResponse, Accept>;

  // method: nothing matches every method.
  void add(std::optional<Method> method, Pattern pattern, Handler handler);
  void addWebSocket(Pattern pattern, SocketHandler handler);

  // The first answer, or nothing when no route answers. Exceptions of handlers pass to the caller.
  std::optional<Outcome> route(const ExperienceRequest& request) const;

 private:
  struct Route {
    std::optional<Method> method;
    Pattern pattern;
    Handler handler;       // plain route
    SocketHandler socket;  // WebSocket route
  };
  std::vector<Route> m_routes;
};
