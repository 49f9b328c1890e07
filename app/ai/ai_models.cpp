/*
 * Reads the assistant's records out of the panel's JSON leniently: missing keys take defaults, and
 * only a few checks drop a record. AiCard::parse accepts an object or JSON text, requires "v" to
 * be 1, picks a builder by "kind", and turns the Unreadable thrown by wholeOr or strictText into
 * no card at all. Times pass through aiNumber and aiTime, which share the seconds-or-milliseconds
 * rule and the range check in localMillis. AiApproval::parse validates the keys that its accessors
 * and confirmation later read without checking, so those rely on parse having accepted the data.
 */
#include "ai/ai_models.h"

#include "core/epoch_range.h"
#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/json_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// A card key held a value of a type the card does not allow: the whole card is dropped.
struct Unreadable {};

// Unlike present, a JSON null comes back as a value here; callers that must tell null apart test
// it themselves.
const value* member(const object& o, std::string_view key) { return o.if_contains(key); }
// A missing member and JSON null are the same absence.
const value* present(const object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// The static empty array lets callers loop without checks and keeps the returned reference valid
// after the call.
const array& listOf(const object& o, std::string_view key) {
  static const array empty;
  const value* v = member(o, key);
  return v && v->is_array() ? v->get_array() : empty;
}

// As with listOf, the static empty object keeps the reference valid; a null pointer also gives it.
const object& mapOf(const value* v) {
  static const object empty;
  return v && v->is_object() ? v->get_object() : empty;
}
const object& mapOf(const value& v) { return mapOf(&v); }

// A number truncated toward zero (saturating), `fallback` when absent; any other type refuses the card.
qint64 wholeOr(const object& o, std::string_view key, qint64 fallback) {
  const value* v = present(o, key);
  if (!v) return fallback;
  switch (v->kind()) {
    case boost::json::kind::int64: return v->get_int64();
    case boost::json::kind::uint64:
      return v->get_uint64() > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                           : qint64(v->get_uint64());
    case boost::json::kind::double_: {
      const double d = std::trunc(v->get_double());
      // A NaN yields 0 rather than reaching an undefined conversion to an integer.
      if (std::isnan(d)) return 0;
      // 9.2233720368547758e18 is 2^63, the first double outside qint64's range, hence >= and <=.
      if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
      return qint64(d);
    }
    default: throw Unreadable{};
  }
}

// Text or absent (then `fallback`); any other type refuses the card.
QString strictText(const object& o, std::string_view key, QString fallback) {
  const value* v = present(o, key);
  if (!v) return fallback;
  if (!v->is_string()) throw Unreadable{};
  return JsonText::toQString(v->get_string());
}

std::optional<QDateTime> localMillis(double ms) {
  // std::round takes 1.5 to 2 and -1.5 to -2 before the range check.
  ms = std::round(ms);  // halves away from zero
  if (!EpochRange::contains(ms)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::LocalTime);
}

// Any numeric kind equal to 1 passes (1, 1.0, unsigned 1); the text "1" does not, since aiNumber
// refuses text.
bool isNumberOne(const value* v) {
  const auto n = aiNumber(v);
  return n && *n == 1.0;
}

// A non-object item becomes an empty object, so the result keeps one entry per item and each
// entry's position.
QList<object> maps(const array& items) {
  QList<object> out;
  out.reserve(qsizetype(items.size()));
  for (const value& item : items) out.append(aiMap(&item));
  return out;
}

// wholeOr on a row's "ok" or "total", or strictText on "note", can throw Unreadable, which
// AiCard::parse turns into no card.
std::shared_ptr<AiCard> unlockCard(const object& o) {
  auto card = std::make_shared<AiUnlockCard>();
  for (const value& item : listOf(o, "rows")) {
    const object& row = mapOf(item);
    card->rows.append(AiUnlockRow{JsonRead::textOr(row, "name"), wholeOr(row, "ok", 0), wholeOr(row, "total", 0),
                                  JsonRead::isTrue(row, "best"), maps(listOf(row, "cells"))});
  }
  // A card without rows is dropped before columns, time and note are read.
  if (card->rows.isEmpty()) return nullptr;
  for (const value& column : listOf(o, "columns")) card->columns.append(JsonRead::textOr(mapOf(column), "label"));
  card->checkedAt = aiTime(member(o, "checkedAt"));
  card->note = strictText(o, "note", QStringLiteral("字母是解锁地区，✕ 是不能用"));
  card->title = QStringLiteral("流媒体解锁对比");
  return card;
}

// Points whose "ts" does not give a time are skipped, so the check below counts only timed points.
std::shared_ptr<AiCard> loadCard(const object& o) {
  auto card = std::make_shared<AiLoadCard>();
  for (const value& item : listOf(o, "points")) {
    const object& point = mapOf(item);
    AiLoadPoint p{aiTime(member(point, "ts")), aiNumber(member(point, "cpu")), aiNumber(member(point, "mem"))};
    if (p.time) card->points.append(std::move(p));
  }
  // Example: three points, one with a text "ts" that IsoTime cannot parse, leave two, which is
  // still enough.
  if (card->points.size() < 2) return nullptr;
  // Stable, so points with equal times keep the panel's order; dereferencing time is sound because
  // only timed points were appended.
  std::stable_sort(card->points.begin(), card->points.end(),
                   [](const AiLoadPoint& a, const AiLoadPoint& b) { return *a.time < *b.time; });
  card->name = JsonRead::textOr(o, "name");
  card->from = aiTime(member(o, "from"));
  card->to = aiTime(member(o, "to"));
  card->title = QStringLiteral("负载走势");
  return card;
}

// Unlike the other kinds, an empty item list still makes a card; the view then shows "empty".
std::shared_ptr<AiCard> renewalsCard(const object& o) {
  auto card = std::make_shared<AiRenewalsCard>();
  const array& items = listOf(o, "items");
  for (const value& item : items) {
    const object& r = mapOf(item);
    card->items.append(AiRenewal{JsonRead::textOr(r, "name"), JsonRead::textOr(r, "cycle"),
                                 JsonRead::textOr(r, "currency"), JsonRead::textOr(r, "tag"),
                                 aiWrittenTime(member(r, "dueAt")), wholeOr(r, "daysLeft", 0),
                                 JsonRead::isTrue(r, "overdue"), aiNumber(member(r, "amount"))});
  }
  card->totals = maps(listOf(o, "totals"));
  // The fallback is the array's full size, non-object items included, since each of them became a
  // renewal with defaults.
  card->count = wholeOr(o, "count", qint64(items.size()));
  card->more = wholeOr(o, "more", 0);
  card->totalLabel = strictText(o, "totalLabel", QStringLiteral("合计"));
  card->empty = JsonRead::textOr(o, "empty");
  card->title = QStringLiteral("即将到期");
  return card;
}

}  // namespace

// Integers are converted to double; infinities are refused.
std::optional<double> aiNumber(const value* v) {
  if (!v) return std::nullopt;
  double d = 0;
  switch (v->kind()) {
    case boost::json::kind::int64: d = double(v->get_int64()); break;
    case boost::json::kind::uint64: d = double(v->get_uint64()); break;
    case boost::json::kind::double_: d = v->get_double(); break;
    default: return std::nullopt;
  }
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<QDateTime> aiTime(const value* v) {
  // Example: 1700000000 is at most 1e10, so it counts as seconds and becomes 1.7e12 ms; 1.7e12
  // itself counts as milliseconds. Exactly 1e10, and every negative number, count as seconds.
  if (const auto n = aiNumber(v)) return localMillis(*n <= 1e10 ? *n * 1000 : *n);
  if (v && v->is_string()) return IsoTime::parse(JsonText::toQString(v->get_string()));
  return std::nullopt;
}

std::optional<QDateTime> aiWrittenTime(const value* v) {
  // A text that IsoTime cannot parse gives its result directly; it is not retried through aiTime.
  if (v && v->is_string()) return IsoTime::parse(JsonText::toQString(v->get_string()), IsoTime::Zone::asWritten);
  return aiTime(v);
}

object aiMap(const value* v) { return v && v->is_object() ? v->get_object() : object(); }

AiConversation AiConversation::fromJson(const object& o) {
  return {JsonRead::textOr(o, "sessionId"), JsonRead::textOr(o, "title")};
}

// Only the type of "currentSessionId" is checked; its value is not kept in the list.
std::optional<AiConversationList> AiConversationList::fromData(const object& data) {
  if (const value* current = member(data, "currentSessionId"); current && !current->is_string() && !current->is_null())
    return std::nullopt;
  AiConversationList list;
  for (const value& item : listOf(data, "conversations"))
    list.conversations.append(AiConversation::fromJson(mapOf(item)));
  return list;
}

AiCardPointer AiCard::parse(const value& json, QString cardId) {
  std::optional<value> parsed;
  if (json.is_string()) {
    const boost::json::string& text = json.get_string();
    // Invalid JSON text gives no card; valid text holding a non-object reaches mapOf as an empty
    // object and fails the "v" check.
    parsed = JsonText::parse(QByteArrayView(text.data(), qsizetype(text.size())));
    if (!parsed) return nullptr;
  }
  // `o` may refer into `parsed`, which must outlive it, so `parsed` is declared outside the if.
  const object& o = mapOf(parsed ? *parsed : json);
  if (!isNumberOne(member(o, "v"))) return nullptr;
  const QString kind = JsonRead::textOr(o, "kind");
  std::shared_ptr<AiCard> card;
  // Only the builders throw Unreadable; an unknown kind leaves `card` null and is dropped below.
  try {
    if (kind == u"unlock_compare") {
      card = unlockCard(o);
    } else if (kind == u"load_trend") {
      card = loadCard(o);
    } else if (kind == u"renewals") {
      card = renewalsCard(o);
    }
  } catch (const Unreadable&) {
    return nullptr;
  }
  if (!card) return nullptr;
  // The kind's title stands only for an empty one; a title of blanks is the panel's choice.
  if (const QString title = JsonRead::textOr(o, "title"); !title.isEmpty()) card->title = title;
  card->cardId = std::move(cardId);
  return card;
}

AiMessage AiMessage::fromJson(const object& o) {
  AiMessage message{JsonRead::textOr(o, "id"), JsonRead::textOr(o, "role"), JsonRead::textOr(o, "kind"),
                    JsonRead::textOr(o, "content"), nullptr};
  if (message.role == u"tool" && message.kind == u"card") {
    // A present null content still reaches parse, which finds no "v" and gives no card; "cardId"
    // is read from "meta", or "" without it.
    if (const value* content = member(o, "content"))
      message.card = AiCard::parse(*content, JsonRead::textOr(mapOf(member(o, "meta")), "cardId"));
  }
  return message;
}

bool AiMessage::visible() const {
  if (card) return true;
  // Cards show regardless of role; other messages need user or assistant role, chat or text kind,
  // and non-empty content.
  return (role == u"user" || role == u"assistant") && (kind == u"chat" || kind == u"text") && !content.isEmpty();
}

QString aiApprovalStateText(AiApprovalState state) {
  switch (state) {
    case AiApprovalState::pending: return QStringLiteral("AiApprovalState.pending");
    case AiApprovalState::submitting: return QStringLiteral("AiApprovalState.submitting");
    case AiApprovalState::accepted: return QStringLiteral("AiApprovalState.accepted");
    case AiApprovalState::denied: return QStringLiteral("AiApprovalState.denied");
    case AiApprovalState::unavailable: return QStringLiteral("AiApprovalState.unavailable");
    case AiApprovalState::uncertain: return QStringLiteral("AiApprovalState.uncertain");
  }
  return {};
}

AiApprovalPointer AiApproval::parse(const value& raw) {
  // The copy is kept whole as data(), keys beyond those checked below included.
  object data = aiMap(&raw);
  const value* id = member(data, "approvalId");
  if (!id || !id->is_string() || id->get_string().empty()) return nullptr;
  // Both keys may hold empty text; only "approvalId" must be non-empty.
  for (std::string_view key : {"command", "commandHash"}) {
    const value* v = member(data, key);
    if (!v || !v->is_string()) return nullptr;
  }
  const value* sids = member(data, "targetSids");
  if (!sids || !sids->is_array()) return nullptr;
  for (const value& sid : sids->get_array()) {
    if (!sid.is_string()) return nullptr;
  }
  // Always milliseconds: no seconds rule for the expiry.
  const auto expires = aiNumber(member(data, "expiresAt"));
  // The same rounding and range as aiTime, but 1700000000 here means that many milliseconds, not
  // seconds.
  auto expiresAt = expires ? localMillis(*expires) : std::nullopt;
  if (!expiresAt) return nullptr;
  return AiApprovalPointer(new AiApproval(std::move(data), std::move(*expiresAt)));
}

QString AiApproval::text(std::string_view key) const { return JsonRead::textOr(m_data, key); }

QString AiApproval::id() const { return text("approvalId"); }

QString AiApproval::command() const { return text("command"); }

QString AiApproval::commandHash() const { return text("commandHash"); }

QStringList AiApproval::targetSids() const {
  QStringList out;
  // get_string is called unchecked because parse refused any non-text item.
  for (const value& sid : listOf(m_data, "targetSids")) out.append(JsonText::toQString(sid.get_string()));
  return out;
}

QStringList AiApproval::targetLabels() const {
  QStringList out;
  for (const value& label : listOf(m_data, "targetLabels")) {
    if (label.is_string()) out.append(JsonText::toQString(label.get_string()));
  }
  return out;
}

QString AiApproval::risk() const { return text("riskLevel").toLower(); }

// Order of choice: a non-blank own title; then a generic step title when "actionKind" is present
// and not the text "command"; then the target labels; then a generic command title. A null
// "actionKind" counts as absent.
QString AiApproval::title() const {
  if (const QString own = text("title"); !own.trimmed().isEmpty()) return own;
  const value* action = present(m_data, "actionKind");
  if (action && !(action->is_string() && action->get_string() == "command")) return QStringLiteral("AI 想执行这一步");
  if (const QStringList labels = targetLabels(); !labels.isEmpty())
    return QStringLiteral("在 ") + labels.join(QStringLiteral("、")) + QStringLiteral(" 上执行命令");
  return QStringLiteral("AI 想执行这条命令");
}

// at() would throw on a missing key, but parse guarantees all three; values are copied exactly as
// sent, and insertion order gives the body's key order.
object AiApproval::confirmation(bool allowed) const {
  object body;
  body["approvalId"] = m_data.at("approvalId");
  body["commandHash"] = m_data.at("commandHash");
  body["targetSids"] = m_data.at("targetSids");
  body["allowed"] = allowed;
  return body;
}

AiJob AiJob::fromData(const object& data) {
  const value* error = member(data, "error");
  // A missing error becomes JSON null and a non-object result an empty object, so errorMessage and
  // pendingApproval need no presence checks.
  return {JsonRead::textOr(data, "status"), aiMap(member(data, "result")), error ? *error : value()};
}

bool AiJob::terminal() const { return status == u"completed" || status == u"failed" || status == u"canceled"; }

std::optional<QString> AiJob::errorMessage() const {
  // A text error is the message itself; an object gives its "message"; any other type reads from
  // an empty object and so yields nothing.
  const QString message =
      error.is_string() ? JsonText::toQString(error.get_string()) : JsonRead::textOr(mapOf(error), "message");
  return message.isEmpty() ? std::nullopt : std::optional<QString>(message);
}

AiApprovalPointer AiJob::pendingApproval() const {
  // A null "pendingApproval" is passed on too; parse finds no "approvalId" in it and gives no
  // approval.
  const value* pending = member(result, "pendingApproval");
  return pending ? AiApproval::parse(*pending) : nullptr;
}
