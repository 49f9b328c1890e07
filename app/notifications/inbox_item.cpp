/*
 * Turns one element of the panel's notification list answer into an InboxItem and derives the
 * texts views show from it. fromJson first decides whether the element is an item at all (an
 * object with a usable id) and returns null when it is not. After that each member is read through
 * a helper here: textOr accepts any kind and falls back, while optionalText and timeOf throw the
 * format PanelError, so one malformed member fails the whole answer rather than only its element.
 */
#include "notifications/inbox_item.h"

#include "core/json_read.h"
#include "core/panel_error.h"
#include "core/user_texts.h"

#include <QRegularExpression>

namespace {

// Shared by the readers below; it never returns, so a caller can use it where a value is expected.
[[noreturn]] void incompatible() { throw PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer()); }

// The value's text form: a text as it is, a number's decimal text, a flag's word, anything else its JSON.
QString textForm(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: return JsonRead::text(value.get_string());
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return JsonRead::numberText(value);
    case boost::json::kind::bool_: return value.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // Lists, objects and null come out as compact JSON, so a null title reads "null" and [1,2]
    // reads "[1,2]".
    default: return QString::fromStdString(boost::json::serialize(value));
  }
}

QString textOr(const boost::json::object& object, std::string_view key, const QString& fallback) {
  const boost::json::value* value = JsonRead::member(object, key);
  return value ? textForm(*value) : fallback;
}

// A text or absent; any other kind spoils the answer.
std::optional<QString> optionalText(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = JsonRead::member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) incompatible();
  return JsonRead::text(value->get_string());
}

// Epoch seconds, or milliseconds above 1e10; zero, negative and non-numbers give no time.
std::optional<QDateTime> timeOf(const boost::json::object& object) {
  const boost::json::value* value = JsonRead::member(object, "occurredAt");
  // An absent or non-numeric time leaves the item undated instead of failing the answer.
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  if (!(number > 0)) return std::nullopt;
  // A positive number too large for epochMillis fails the answer; it is not dropped the way a zero
  // is.
  const std::optional<qint64> millis = JsonRead::epochMillis(number);
  if (!millis) incompatible();
  return QDateTime::fromMSecsSinceEpoch(*millis);
}

}  // namespace

InboxItem::InboxItem(QString id, QString category, QString severity, QString title, QString summary, QString body,
                     std::optional<QDateTime> occurredAt, std::optional<QString> relatedTargetKey, bool isRead)
    : m_id(std::move(id)),
      m_category(std::move(category)),
      m_severity(std::move(severity)),
      m_title(std::move(title)),
      m_summary(std::move(summary)),
      m_body(std::move(body)),
      m_occurredAt(std::move(occurredAt)),
      m_relatedTargetKey(std::move(relatedTargetKey)),
      m_isRead(isRead) {}

std::shared_ptr<InboxItem> InboxItem::fromJson(const boost::json::value& value) {
  if (!value.is_object()) return nullptr;
  const boost::json::object& object = value.get_object();
  const boost::json::value* idValue = JsonRead::member(object, "id");
  // A flag, list or object is no identifier.
  if (!idValue || !(idValue->is_string() || idValue->is_number())) return nullptr;
  // A numeric id becomes its decimal text, so 42 and "42" give the same id.
  QString id = textForm(*idValue);
  if (id.isEmpty()) return nullptr;

  std::optional<QDateTime> occurredAt = timeOf(object);
  // Lower-casing runs after the text conversion, so "Alert" becomes "alert" and a numeric category
  // 7 becomes "7".
  QString category = textOr(object, "category", QStringLiteral("system")).toLower();
  QString severity = textOr(object, "severity", QStringLiteral("info")).toLower();
  const boost::json::value* read = JsonRead::member(object, "isRead");
  // A text "true" or the number 1 leaves the item unread.
  const bool isRead = read && read->is_bool() && read->get_bool();
  // The result is not kept; the call only makes a non-text "eventType" fail the answer.
  optionalText(object, "eventType");
  std::optional<QString> relatedTargetKey = optionalText(object, "relatedTargetKey");
  return std::make_shared<InboxItem>(std::move(id), std::move(category), std::move(severity),
                                     textOr(object, "title", {}), textOr(object, "summary", {}),
                                     textOr(object, "body", {}), std::move(occurredAt), std::move(relatedTargetKey),
                                     isRead);
}

std::optional<QString> InboxItem::relatedSid() const {
  if (!m_relatedTargetKey || !m_relatedTargetKey->startsWith(QLatin1String("sid:"))) return std::nullopt;
  // Four characters skip the "sid:" prefix: "sid:abc" gives "abc".
  return m_relatedTargetKey->mid(4);
}

QString InboxItem::displayBody() const {
  const QString body = m_body.trimmed();
  return body.isEmpty() ? m_summary.trimmed() : body;
}

QString InboxItem::preview() const {
  // The white space around a break is part of the match, so "a \r\n\r\n b" becomes "a b", while
  // tabs within one line stay.
  static const QRegularExpression brokenRun(QStringLiteral("\\s*[\\r\\n\\x{2028}\\x{2029}]\\s*"));
  QString text = m_summary.trimmed();
  if (text.isEmpty()) text = m_body.trimmed();
  return text.replace(brokenRun, QStringLiteral(" "));
}
