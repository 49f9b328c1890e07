/*
 * Builds the IP-detail and streaming-unlock views of one server from panel answers. ipDetail
 * starts up to three requests at once: quality, info and, with full access, the latest report.
 * Each request is wrapped in an Attempt so one failure does not sink the others, and the first
 * error surfaces only when no request returns a body. mapIpDetail merges the answers' payloads,
 * with later ones overriding, flattens nested objects and reads each field through a list of
 * alternative keys. mapStreaming collects services from several places, puts a fixed set of ids
 * first and derives the message or hint shown beside them.
 */
#include "detail/ip_api.h"

#include "core/format.h"
#include "core/json_read.h"
#include "core/panel_envelope.h"
#include "core/panel_error.h"
#include "core/panel_session.h"
#include "detail/detail_api.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <utility>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using Keys = std::initializer_list<std::string_view>;

// Static, so payloadOf can return a reference that stays valid for a missing answer.
const object& emptyObject() {
  static const object empty;
  return empty;
}

// The answer's "data" when that is an object, else the answer itself.
const object& payloadOf(const object* body) {
  // A missing answer adds no members to the merge.
  if (!body) return emptyObject();
  const value* data = JsonRead::member(*body, "data");
  return data && data->is_object() ? data->get_object() : *body;
}

const value* anyOf(const object& map, Keys keys) {
  for (auto key : keys) {
    if (const value* v = JsonRead::member(map, key)) return v;
  }
  return nullptr;
}

// Text is trimmed and blank text counts as none; numbers become their text; booleans, arrays,
// objects and null give none.
std::optional<QString> textOf(const value* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    QString text = JsonRead::text(v->get_string()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
  }
  if (v->is_number()) return JsonRead::numberText(*v);
  return std::nullopt;
}

using Reader = std::optional<QString> (*)(const value*);

// The first key whose value the reader makes into text; an empty or unreadable value falls through.
std::optional<QString> stringOf(const object& map, Keys keys, Reader reader = &textOf) {
  // asnOf and timezoneOf plug in here as readers so that objects can be unwrapped before the text
  // is taken.
  for (auto key : keys) {
    if (auto text = reader(JsonRead::member(map, key))) return text;
  }
  return std::nullopt;
}

// The first non-null value decides, even when it is no number.
std::optional<double> numberOf(const object& map, Keys keys) { return JsonRead::optNum(anyOf(map, keys)); }

// Numbers count as true when nonzero. Text is trimmed and lowercased, so " Yes " is true, and any
// other text gives none.
std::optional<bool> boolOf(const value* v) {
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->get_bool();
  if (v->is_number()) return JsonRead::optNum(v).value_or(0) != 0;
  if (v->is_string()) {
    const QString t = JsonRead::text(v->get_string()).trimmed().toLower();
    if (t == u"true" || t == u"1" || t == u"yes") return true;
    if (t == u"false" || t == u"0" || t == u"no") return false;
  }
  return std::nullopt;
}

// Epoch seconds up to 1e10, milliseconds above, or ISO 8601 text; local time.
std::optional<QDateTime> dateOf(const value* v) {
  if (!v) return std::nullopt;
  std::optional<double> number;
  if (v->is_string()) {
    const QString text = JsonRead::text(v->get_string()).trimmed();
    // Wraps the trimmed text as a JSON string so JsonRead::optNum decides whether it is numeric;
    // only text that is not numeric goes to ISO parsing.
    const value asText(std::string_view(text.toStdString()));
    number = JsonRead::optNum(&asText);
    if (!number) {
      const QDateTime parsed = DetailApi::parseIsoTime(text);
      if (!parsed.isValid()) return std::nullopt;
      return parsed;
    }
  } else if (v->is_number()) {
    number = JsonRead::optNum(v);
  }
  // Zero, negative and NaN values give none, since the negated comparison also holds for NaN.
  if (!number || !(*number > 0)) return std::nullopt;
  // Example: 1700000000 seconds gives 1700000000000 ms.
  const double ms = std::trunc(*number <= 1e10 ? *number * 1000 : *number);
  if (ms > double(JsonRead::maxEpochMillis))
    throw PanelError(PanelErrorKind::format, DetailApi::incompatibleAnswerText());
  return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime();
}

std::optional<QString> asnOf(const value* v) {
  // An object stands for the ASN through its asn or number member.
  if (v && v->is_object()) v = anyOf(v->get_object(), {"asn", "number"});
  std::optional<QString> text = textOf(v);
  if (!text) return text;
  const bool digitsOnly = std::all_of(text->begin(), text->end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  // Digit-only text such as 13335 becomes AS13335; text with any other character, such as AS13335,
  // is kept as it is.
  if (digitsOnly) return QStringLiteral("AS") + *text;
  return text;
}

std::optional<QString> timezoneOf(const value* v) {
  // An object gives its name, or else its id.
  if (v && v->is_object()) v = anyOf(v->get_object(), {"name", "id"});
  return textOf(v);
}

std::optional<QString> coordinatesOf(const object& map) {
  const auto lat = numberOf(map, {"lat", "latitude"});
  const auto lon = numberOf(map, {"lon", "lng", "longitude"});
  // Both coordinates are required; each one is shown with two decimals.
  if (!lat || !lon) return std::nullopt;
  return Format::fixed(*lat, 2) + QStringLiteral(", ") + Format::fixed(*lon, 2);
}

// Top-level keys win over nested ones; among nested objects the first wins.
object flatten(const object& map) {
  // Starts as a copy, so each nested object also stays under its own key.
  object out = map;
  for (const auto& member : map) {
    if (!member.value().is_object()) continue;
    // The recursion first flattens the nested object, so keys from any depth reach the top. A key
    // already present, at the top level or from an earlier member, is not replaced.
    for (const auto& nested : flatten(member.value().get_object())) {
      if (!out.contains(nested.key())) out.emplace(nested.key(), nested.value());
    }
  }
  return out;
}

// Stricter than boolOf: only true or the number 1 counts, and text such as "true" does not.
bool isTrueOrOne(const value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->get_bool();
  if (v->is_int64()) return v->get_int64() == 1;
  if (v->is_uint64()) return v->get_uint64() == 1;
  if (v->is_double()) return v->get_double() == 1.0;
  return false;
}

struct BadgeGroup {
  Keys keys;
  const char16_t* label;
};

QStringList riskBadges(const object& flat) {
  static const BadgeGroup groups[] = {
      {{"vpn", "isVpn"}, u"VPN"},
      {{"proxy", "isProxy"}, u"代理"},
      {{"tor", "isTor"}, u"Tor"},
      {{"hosting", "isHosting", "datacenter", "isDatacenter"}, u"数据中心"},
      {{"known_attacker", "isKnownAttacker"}, u"攻击者"},
      {{"known_abuser", "isKnownAbuser"}, u"滥用者"},
      {{"compromised", "isCompromised"}, u"被入侵"},
      {{"scraper", "isScraper"}, u"爬虫"},
  };
  QStringList badges;
  // Each group adds at most one badge, in the table's order, whichever of its keys is set.
  for (const BadgeGroup& group : groups) {
    for (auto key : group.keys) {
      if (isTrueOrOne(JsonRead::member(flat, key))) {
        badges.append(QString::fromUtf16(group.label));
        break;
      }
    }
  }
  return badges;
}

std::optional<QString> statusLabel(const QString& status) {
  static const std::pair<const char16_t*, const char16_t*> labels[] = {
      {u"unlocked", u"可用"},          {u"restricted", u"受限"}, {u"blocked", u"未解锁"},
      {u"banned", u"被封禁"},          {u"failed", u"检测失败"}, {u"unexpected", u"响应异常"},
      {u"network_error", u"网络错误"}, {u"error", u"检测错误"},  {u"unknown", u"未知"},
  };
  // Exact, case-sensitive match; an unlisted status gives none, and callers then show the raw
  // text.
  for (const auto& [raw, label] : labels) {
    if (status == QStringView(raw)) return QString::fromUtf16(label);
  }
  return std::nullopt;
}

std::optional<StreamingService> serviceOf(const value& v, const QString& fallbackName) {
  // A bare string is the status alone, and the caller supplies the name.
  if (v.is_string()) {
    const QString raw = JsonRead::text(v.get_string());
    return StreamingService{fallbackName, statusLabel(raw).value_or(raw), std::nullopt, std::nullopt};
  }
  // Values other than strings and objects are skipped.
  if (!v.is_object()) return std::nullopt;
  const object& o = v.get_object();
  // A service without a status shows "--".
  const QString raw = textOf(anyOf(o, {"status", "statusText", "result"})).value_or(QStringLiteral("--"));
  StreamingService service;
  service.name = textOf(anyOf(o, {"name", "service", "serviceName"})).value_or(fallbackName);
  service.status = statusLabel(raw).value_or(raw);
  service.region = textOf(anyOf(o, {"region", "country", "unlockRegion"}));
  service.id = textOf(JsonRead::member(o, "id"));
  return service;
}

void appendServices(const value* v, QList<StreamingService>& out) {
  if (!v) return;
  if (v->is_array()) {
    int position = 0;
    // Array elements are named by their position counted from 1, skipped elements included; object
    // members are named by their key.
    for (const value& element : v->get_array()) {
      ++position;
      if (auto service = serviceOf(element, QStringLiteral("服务%1").arg(position))) out.append(std::move(*service));
    }
  } else if (v->is_object()) {
    for (const auto& entry : v->get_object()) {
      if (auto service = serviceOf(entry.value(), JsonRead::text(entry.key()))) out.append(std::move(*service));
    }
  }
}

std::optional<QString> attemptText(const object& payload) {
  const value* attempt = JsonRead::member(payload, "lastAttempt");
  // Only the four statuses below give a text; any other status, or no lastAttempt object, gives
  // none.
  if (!attempt || !attempt->is_object()) return std::nullopt;
  const std::optional<QString> status = textOf(JsonRead::member(attempt->get_object(), "status"));
  if (!status) return std::nullopt;
  if (*status == u"queued") return QStringLiteral("等待检测");
  if (*status == u"running") return QStringLiteral("正在检测");
  if (*status == u"failed") return QStringLiteral("最近检测失败");
  if (*status == u"cancelled") return QStringLiteral("检测已取消");
  return std::nullopt;
}

// One request: its answer, or the reason it has none. Never fails itself.
struct Attempt {
  std::optional<object> body;
  // Set exactly when body is not.
  std::exception_ptr error;
};

QCoro::Task<Attempt> attempt(PanelApi api, QString path) {
  Attempt result;
  try {
    QCoro::Task<PanelEnvelope> request = api.get(std::move(path));
    PanelEnvelope envelope = co_await std::move(request);
    result.body = std::move(envelope.body);
  } catch (...) {
    result.error = std::current_exception();
  }
  co_return result;
}

// Has neither a body nor an error, so a skipped report never decides which error is rethrown.
QCoro::Task<Attempt> noAnswer() { co_return Attempt{}; }

QCoro::Task<IpDetail> fetchIpDetail(PanelApi api, QString serverId, bool withReport) {
  // All requests are under way before the first is awaited.
  QCoro::Task<Attempt> qualityTask = attempt(api, IpApi::path(serverId, "/ip-quality"));
  QCoro::Task<Attempt> infoTask = attempt(api, IpApi::path(serverId, "/ip-info"));
  // path runs inside the coroutine, so an id that serverSegment refuses fails this task and not
  // the call to ipDetail.
  QCoro::Task<Attempt> reportTask = withReport ? attempt(api, IpApi::path(serverId, "/ip-reports/latest")) : noAnswer();
  // Awaited one after another, but all three requests are already running.
  const Attempt quality = co_await std::move(qualityTask);
  const Attempt info = co_await std::move(infoTask);
  const Attempt report = co_await std::move(reportTask);
  if (!quality.body && !info.body && !report.body) {
    // quality is checked first, and it always carries an error when it has no body, so its error
    // is the one rethrown.
    for (const Attempt* a : {&quality, &info, &report}) {
      if (a->error) std::rethrow_exception(a->error);
    }
  }
  // Pointers into the locals above, which stay valid through mapIpDetail.
  const auto bodyOf = [](const Attempt& a) { return a.body ? &*a.body : nullptr; };
  co_return IpApi::mapIpDetail(bodyOf(info), bodyOf(quality), bodyOf(report));
}

QCoro::Task<StreamingSummary> fetchStreaming(PanelApi api, QString serverId) {
  QCoro::Task<PanelEnvelope> request = api.get(IpApi::path(serverId, "/streaming-unlock"));
  const PanelEnvelope envelope = co_await std::move(request);
  co_return IpApi::mapStreaming(envelope.body);
}

}  // namespace

bool IpDetail::hasData() const {
  // Only these fields count; ip, coordinates, riskScore, confidence or updatedAt alone do not make
  // data.
  const auto filled = [](const std::optional<QString>& t) { return t && !t->isEmpty(); };
  return filled(org) || filled(asn) || filled(country) || filled(continent) || filled(timezone) || filled(riskLevel) ||
         trustScore.has_value() || !badges.isEmpty();
}

QString streamingToneText(StreamingTone tone) {
  // Indexed by the tone's value, so the names must follow the enum's order.
  static const char* const names[] = {"available", "limited", "unavailable", "unknown"};
  return QStringLiteral("StreamingTone.") + QLatin1String(names[int(tone)]);
}

// Derived from the shown status, which is the translated label when one matched.
StreamingTone StreamingService::tone() const { return IpApi::streamingTone(status); }

IpApi::IpApi(PanelSession& session, PanelApi api) : m_session(&session), m_api(api) {}

QString IpApi::path(const QString& serverId, const char* suffix) {
  return QStringLiteral("api/servers/") + DetailApi::serverSegment(serverId) + QLatin1String(suffix);
}

QCoro::Task<IpDetail> IpApi::ipDetail(QString serverId) const {
  // The latest report is for full access only; without it the report counts as an empty answer.
  std::optional<PanelConnectionInfo> connection;
  // Without connection info the report is skipped.
  if (m_session) connection = m_session->connectionInfo();
  const bool withReport = connection && connection->hasFullAccess;
  return fetchIpDetail(m_api, std::move(serverId), withReport);
}

QCoro::Task<StreamingSummary> IpApi::streaming(QString serverId) const {
  return fetchStreaming(m_api, std::move(serverId));
}

IpDetail IpApi::mapIpDetail(const object* info, const object* quality, const object* report) {
  // Later answers win: the report over quality, quality over info.
  object merged = payloadOf(info);
  for (const object* answer : {quality, report}) {
    // Members are replaced whole, not merged: a nested object in the report replaces the same key
    // from quality entirely.
    for (const auto& member : payloadOf(answer)) merged.insert_or_assign(member.key(), member.value());
  }
  // Field reads use the flattened map so that values nested under any object are found.
  const object flat = flatten(merged);

  IpDetail d;
  d.ip = stringOf(flat, {"ip", "query", "address", "ip_address", "queriedIP"});
  d.org = stringOf(flat, {"org", "organization", "isp", "asOrganization", "as_name"});
  // Key order is priority: "asn" wins over "as" when both can be read.
  d.asn = stringOf(flat, {"asn", "as", "asNumber", "as_number"}, &asnOf);
  d.country = stringOf(flat, {"countryNameZh", "country", "country_name", "countryName"});
  d.continent = stringOf(flat, {"continent", "continent_name", "continentName"});
  d.timezone = stringOf(flat, {"timezone", "time_zone"}, &timezoneOf);
  d.coordinates = coordinatesOf(flat);
  d.trustScore = numberOf(flat, {"trust_score", "trustScore", "trust"});
  // "score" is the last resort for the risk score.
  d.riskScore = numberOf(flat, {"risk_score", "riskScore", "risk", "score"});
  d.confidence = numberOf(flat, {"confidence", "confidence_score", "confidenceScore"});
  d.riskLevel = stringOf(flat, {"risk_level", "riskLevel", "level"});
  d.badges = riskBadges(flat);
  // The time of the data is read at the top level only: nested times belong to parts of it.
  d.updatedAt =
      dateOf(anyOf(merged, {"updated_at", "updatedAt", "checked_at", "created_at", "createdAt", "queriedAt"}));
  return d;
}

StreamingSummary IpApi::mapStreaming(const object& body) {
  const object& payload = payloadOf(&body);
  // The report is used only when it is an object.
  const value* reportValue = JsonRead::member(payload, "report");
  const object* report = reportValue && reportValue->is_object() ? &reportValue->get_object() : nullptr;

  QList<StreamingService> collected;
  if (report) appendServices(JsonRead::member(*report, "services"), collected);
  // Services from all three sources are appended in turn, and duplicates are kept.
  appendServices(anyOf(payload, {"services", "items", "results", "unlock", "unlockInfo", "unlock_info"}), collected);
  appendServices(anyOf(payload, {"streaming", "streamingUnlock", "streaming_unlock"}), collected);

  static const char16_t* const preferred[] = {u"globe:9",  u"globe:6",  u"globe:1",
                                              u"globe:21", u"globe:12", u"globe:14"};
  const auto isPreferred = [](const StreamingService& s) {
    return s.id && std::any_of(std::begin(preferred), std::end(preferred),
                               [&](const char16_t* id) { return *s.id == QStringView(id); });
  };
  StreamingSummary summary;
  // For each preferred id only its first match is placed, in this list's order. Further services
  // with a preferred id are dropped, because the loop below skips every preferred id.
  for (const char16_t* id : preferred) {
    const auto found = std::find_if(collected.begin(), collected.end(),
                                    [&](const StreamingService& s) { return s.id && *s.id == QStringView(id); });
    if (found != collected.end()) summary.services.append(*found);
  }
  // All other services follow in the order they were collected.
  for (const StreamingService& s : collected) {
    if (!isPreferred(s)) summary.services.append(s);
  }

  const bool adminRequired =
      boolOf(anyOf(payload, {"adminRequired", "admin_required", "setupRequired"})).value_or(false);
  // A success envelope's own "message" ("ok", "获取成功") speaks of the request, not of the report.
  const bool acknowledged = PanelEnvelope{0, body}.isSuccess();
  const auto messageOf = [acknowledged](const object& map) {
    // When the answer counts as a success, only an "error" member counts as a message.
    return textOf(acknowledged ? anyOf(map, {"error"}) : anyOf(map, {"message", "error", "msg"}));
  };
  std::optional<QString> text = messageOf(body);
  // The payload is searched as well only when it is a separate "data" object, and there message,
  // error and msg all count.
  if (!text) text = &payload == &body ? std::nullopt : textOf(anyOf(payload, {"message", "error", "msg"}));
  const std::optional<QString> attempt = attemptText(payload);
  // The report's time is used when a report object exists, and the payload's otherwise.
  summary.checkedAt = dateOf(anyOf(report ? *report : payload,
                                   {"checkedAt", "updated_at", "updatedAt", "created_at", "createdAt", "lastChecked"}));

  if (summary.services.isEmpty()) {
    if (adminRequired) {
      summary.message = QStringLiteral("需要管理员刷新检测数据");
    } else {
      // Priority goes to the answer's message, then to the attempt's status, then to the fixed
      // fallback.
      summary.message = text ? text : attempt ? attempt : QStringLiteral("暂无报告");
    }
  } else if (attempt) {
    // With services present, the attempt's status becomes a hint that the report shown is an
    // earlier one.
    summary.hint = *attempt + QStringLiteral("，显示上次报告");
  }
  return summary;
}

StreamingTone IpApi::streamingTone(const QString& status) {
  // Lowercased so English words match in any case.
  const QString s = status.toLower();
  const auto containsAny = [&](std::initializer_list<const char16_t*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char16_t* w) { return s.contains(QStringView(w)); });
  };
  // Checked first because "不支持" and "不可用" contain the available words "支持" and "可用".
  if (containsAny({u"失败", u"封禁", u"未解锁", u"blocked", u"不支持", u"不可用"})) return StreamingTone::unavailable;
  // Exact match only, so longer texts that contain it go on to the later checks.
  if (s == u"可用") return StreamingTone::available;
  if (containsAny({u"支持", u"unlock"})) return StreamingTone::available;
  // Reached only when no unavailable or available word matched.
  if (containsAny({u"受限", u"异常", u"错误"})) return StreamingTone::limited;
  return StreamingTone::unknown;
}
