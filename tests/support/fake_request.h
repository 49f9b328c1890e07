#pragma once

#include <boost/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// One request as a loopback test server received it.
struct FakeRequest {
  QByteArray method;                                 // "GET", "POST", ...
  QString path;                                      // as sent, percent-encoded: "/api/a%2Fb"
  QString rawQuery;                                  // as sent, without "?"; empty when there was none
  QList<std::pair<QByteArray, QByteArray>> headers;  // in order, names as sent
  QByteArray body;
  int connection = 0;  // 1, 2, ... per TCP connection, in the order they were accepted
  bool webSocketUpgrade = false;

  // The first header of that name (case-insensitive), empty when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
  // The query split at "&" and "=", percent-decoded ("+" is left as it is).
  QList<std::pair<QString, QString>> queryItems() const;
  // The body as JSON, or null when it is none.
  boost::json::value jsonBody() const;

  // A request line and its headers as received (without the blank line that ends them).
  static FakeRequest fromHead(const QByteArray& head, int connection);
};
