#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <boost/json.hpp>

#include <optional>

// The one crossing between Qt text and JSON: JSON text is UTF-8, QString is UTF-16.
namespace JsonText {

// A UTF-8 JSON text as a QString.
inline QString toQString(boost::json::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A QString as a JSON text.
inline boost::json::string fromQString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return boost::json::string(utf8.constData(), std::size_t(utf8.size()));
}
// JSON null for nothing.
inline boost::json::value fromOptional(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return fromQString(*text);
}

// A whole JSON document, or nothing when the bytes are not one (malformed UTF-8 included, or nesting
// deeper than `maxDepth`). A "\u" escape of half a surrogate pair reads as U+FFFD.
std::optional<boost::json::value> parse(QByteArrayView bytes, std::size_t maxDepth = 64);
// A document that is a JSON object, or nothing.
std::optional<boost::json::object> parseObject(QByteArrayView bytes, std::size_t maxDepth = 64);

}  // namespace JsonText
