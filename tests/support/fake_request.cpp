#include "fake_request.h"

#include "core/json_text.h"

#include <QUrl>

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
  for (const QString& part : rawQuery.split(QLatin1Char('&'))) {
    const auto equals = part.indexOf(QLatin1Char('='));
    const QString key = equals < 0 ? part : part.left(equals);
    const QString value = equals < 0 ? QString() : part.mid(equals + 1);
    items.append({QUrl::fromPercentEncoding(key.toLatin1()), QUrl::fromPercentEncoding(value.toLatin1())});
  }
  return items;
}

boost::json::value FakeRequest::jsonBody() const { return JsonText::parse(body).value_or(boost::json::value()); }
