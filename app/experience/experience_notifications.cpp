/*
 * Keeps an in-memory notification inbox for the simulated panel, made of JSON objects built from a
 * fixed sample table. The constructor turns each sample into an item dated its age in seconds
 * before the construction time, sorts the items newest first and stores them in m_items. page,
 * markRead, markAllRead and unreadCount all work on that one array, so read marks last as long as
 * the object does. addRoutes captures the inbox by reference and sorts requests under the
 * notifications prefix by method and path segments.
 */
#include "experience/experience_notifications.h"

#include "experience/experience_router.h"

#include <algorithm>

namespace {

using Method = ExperienceRequest::Method;

// One fixed notification. When node is set, it yields the "sid:<node>" thread and target keys.
struct Sample {
  const char* id;
  const char* category;
  const char* severity;
  const char* node;  // null: no node
  qint64 age;        // seconds before the start
  bool read;
  const char* title;
  const char* summary;
};

// In the order they are made; listed newest first.
const Sample kSamples[] = {
    {"experience-cpu", "alert", "critical", "hk2", 480, false, "HK-2 CPU 持续过高",
     "CPU 已连续 15 分钟超过 90%，建议检查高占用进程。"},
    {"experience-disk", "alert", "warning", "hk2", 1320, false, "HK-2 根分区接近满载",
     "根分区使用率约 90%，请检查日志和临时文件。"},
    {"experience-recovered", "availability", "resolved", "us1", 7200, true, "US-1 网络质量已恢复",
     "延迟和丢包已回到正常范围。"},
    {"experience-traffic", "traffic", "warning", "us1", 18000, false, "US-1 月流量已使用 92%",
     "本周期剩余额度较低，请关注后续流量。"},
    {"experience-login", "security", "info", nullptr, 32400, true, "面板有新的登录",
     "示例账号在一台新设备上登录了面板。如果不是你本人操作，请尽快修改密码。"},
    {"experience-renewal", "billing", "warning", "de1", 86400, true, "DE-1 将在 5 天后到期",
     "续费前可先查看节点成本和近期开销。"},
    {"experience-offline", "availability", "critical", "jp3", 12000, true, "JP-3 已离线",
     "超过 3 小时没有收到上报，请检查服务器和网络。"},
    {"experience-daily", "system", "info", nullptr, 108000, true, "每日状态汇总",
     "5 台节点中 4 台在线，1 台离线；过去 24 小时有 2 条告警。"},
};

// Floor division to whole seconds: 2500 ms gives 2, and -1500 ms gives -((1500 + 999) / 1000) = -2
// rather than the truncated -1.
qint64 epochSeconds(const QDateTime& time) {
  const qint64 millis = time.toMSecsSinceEpoch();
  return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
}

boost::json::object item(const Sample& sample, qint64 start) {
  const qint64 occurredAt = start - sample.age;
  boost::json::object o;
  o["id"] = sample.id;
  o["schemaVersion"] = 1;
  o["source"] = "experience";
  o["category"] = sample.category;
  o["severity"] = sample.severity;
  o["title"] = sample.title;
  o["summary"] = sample.summary;
  o["body"] = sample.summary;
  o["payload"] = boost::json::object();
  // Items tied to a node are threaded by keys such as "sid:hk2"; the two samples without a node
  // thread by their category, "security" or "system".
  o["threadKey"] = sample.node ? std::string("sid:") + sample.node : std::string(sample.category);
  o["eventType"] = std::string("experience.") + sample.category;
  o["relatedRuleId"] = nullptr;
  o["relatedAlertEventId"] = nullptr;
  if (sample.node) {
    o["relatedTargetKey"] = std::string("sid:") + sample.node;
  } else {
    o["relatedTargetKey"] = nullptr;
  }
  o["occurredAt"] = occurredAt;
  o["expiresAt"] = nullptr;
  o["isRead"] = sample.read;
  // A sample marked read gets a read time one minute after it occurred; an unread one carries null
  // until markRead or markAllRead sets it.
  if (sample.read) {
    o["readAt"] = occurredAt + 60;
  } else {
    o["readAt"] = nullptr;
  }
  return o;
}

bool isRead(const boost::json::object& item) {
  // A missing or non-boolean isRead counts as unread.
  const boost::json::value* read = item.if_contains("isRead");
  return read && read->is_bool() && read->get_bool();
}

void setRead(boost::json::object& item, qint64 at) {
  item["isRead"] = true;
  item["readAt"] = at;
}

// The answer time: UTC, ISO 8601 with milliseconds and a closing "Z".
std::string timestamp(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

}  // namespace

ExperienceNotifications::ExperienceNotifications(const QDateTime& now) {
  const qint64 start = epochSeconds(now);
  std::vector<boost::json::object> items;
  for (const Sample& sample : kSamples) items.push_back(item(sample, start));
  // Sorting by occurredAt, newest first, moves experience-offline (age 12000) ahead of
  // experience-traffic (age 18000); stable_sort keeps table order for equal times.
  std::stable_sort(items.begin(), items.end(), [](const boost::json::object& a, const boost::json::object& b) {
    return a.at("occurredAt").as_int64() > b.at("occurredAt").as_int64();
  });
  for (boost::json::object& o : items) m_items.push_back(std::move(o));
}

boost::json::object ExperienceNotifications::page(const QString& category, int limit, bool unreadOnly) const {
  const std::string wanted = category.toStdString();
  boost::json::array listed;
  for (const boost::json::value& value : m_items) {
    // The limit check comes before the filters, so the loop ends as soon as limit items are kept,
    // and a limit of 0 or less lists nothing. unreadCount covers every item, not only the
    // requested category.
    if (int(listed.size()) >= limit) break;
    const boost::json::object& o = value.get_object();
    if (!wanted.empty() && o.at("category").as_string() != wanted) continue;
    if (unreadOnly && isRead(o)) continue;
    listed.push_back(o);
  }
  boost::json::object body;
  body["items"] = std::move(listed);
  body["unreadCount"] = unreadCount();
  body["hasMore"] = false;
  body["nextCursor"] = nullptr;
  return body;
}

bool ExperienceNotifications::markRead(const QString& id, const QDateTime& time) {
  const std::string wanted = id.toStdString();
  for (boost::json::value& value : m_items) {
    boost::json::object& o = value.as_object();
    // Item ids come from the sample table and are distinct, so at most one item matches; a match
    // that is already read still returns true.
    if (o.at("id").as_string() != wanted) continue;
    if (!isRead(o)) setRead(o, epochSeconds(time));
    return true;
  }
  return false;
}

void ExperienceNotifications::markAllRead(const QDateTime& time) {
  for (boost::json::value& value : m_items) {
    boost::json::object& o = value.as_object();
    // Only unread items change, so earlier read times survive.
    if (!isRead(o)) setRead(o, epochSeconds(time));
  }
}

int ExperienceNotifications::unreadCount() const {
  return int(std::count_if(m_items.begin(), m_items.end(),
                           [](const boost::json::value& value) { return !isRead(value.get_object()); }));
}

void ExperienceNotifications::addRoutes(ExperienceRouter& router, ExperienceNotifications& inbox) {
  router.add(std::nullopt, ExperienceRouter::Pattern::prefix(QStringLiteral("/api/app/v1/notifications")),
             [&inbox](const ExperienceRequest& request, const ExperienceRouter::Match&) {
               // Taken once per request, so the answer's timestamp and any read time it sets
               // agree.
               const QDateTime now = QDateTime::currentDateTime();
               const QStringList& segments = request.segments;
               auto answer = [&now](boost::json::object data, const char* message) {
                 boost::json::object body;
                 body["success"] = true;
                 body["message"] = message;
                 body["data"] = std::move(data);
                 body["timestamp"] = timestamp(now);
                 return ExperienceResponse::json(200, body);
               };
               // Listing is a GET on the four prefix segments alone. limit falls back to 40 when
               // it is missing or not an integer, then gets clamped: "500" lists at most 100 items
               // and "0" at most 1. unreadOnly holds only for the exact text "true", and an empty
               // category lists all items.
               if (request.method == Method::Get && segments.size() == 4) {
                 bool ok = false;
                 qint64 limit =
                     request.queryValue(QStringLiteral("limit")).value_or(QString()).trimmed().toLongLong(&ok);
                 if (!ok) limit = 40;
                 const QString category = request.queryValue(QStringLiteral("category")).value_or(QString());
                 const bool unreadOnly = request.queryValue(QStringLiteral("unreadOnly")) == QStringLiteral("true");
                 return std::optional(
                     answer(inbox.page(category, int(std::clamp<qint64>(limit, 1, 100)), unreadOnly), "获取通知成功"));
               }
               // Mark-all is a POST to actions/read-all directly under the prefix.
               if (request.method == Method::Post && segments.size() == 6 && segments[4] == QLatin1String("actions") &&
                   segments[5] == QLatin1String("read-all")) {
                 inbox.markAllRead(now);
                 boost::json::object data;
                 data["unreadCount"] = inbox.unreadCount();
                 return std::optional(answer(std::move(data), "ok"));
               }
               // Mark-one is a POST with the item id as the fifth segment, followed by
               // actions/read; an unknown id gets 404.
               if (request.method == Method::Post && segments.size() == 7 && segments[5] == QLatin1String("actions") &&
                   segments[6] == QLatin1String("read")) {
                 const QString& id = segments[4];
                 if (!inbox.markRead(id, now)) {
                   return std::optional(ExperienceResponse::failure(404, QStringLiteral("通知不存在")));
                 }
                 boost::json::object data;
                 data["id"] = id.toStdString();
                 data["isRead"] = true;
                 data["unreadCount"] = inbox.unreadCount();
                 return std::optional(answer(std::move(data), "ok"));
               }
               // Every other method or path shape under the prefix ends here, so this route always
               // answers and no later route sees these paths.
               return std::optional(ExperienceResponse::failure(404, QStringLiteral("体验模式暂不支持这个功能")));
             });
}
