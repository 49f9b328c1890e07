// The IP report and streaming-unlock bodies of the simulated panel.
#include "experience/experience_data.h"

#include <string>

namespace json = boost::json;

namespace {

// Wraps the view without copying the characters; assigning the result to a JSON value copies them
// into a JSON string, so static catalogue text and node fields can be passed directly.
json::string_view text(std::string_view s) { return {s.data(), s.size()}; }

struct CatalogueEntry {
  std::string_view id;
  std::string_view name;
};
// Ten entries, listed in this order in every streaming report and IP quality answer; the streaming
// report's fixed serviceCount of 10 matches this size.
constexpr CatalogueEntry kCatalogue[] = {
    {"globe:9", "Netflix"},
    {"globe:6", "Disney+"},
    {"globe:1", "Amazon Prime Video"},
    {"globe:21", "Youtube Premium"},
    {"globe:12", "Spotify Registration"},
    {"globe:14", "TikTok"},
    {"globe:3", "Bilibili Anime"},
    {"globe:19", "X (formerly Twitter)"},
    {"globe:5", "Dazn"},
    {"globe:16", "Viu.com"},
};

// Gives a fixed outcome for each node id and catalogue id. hk2 has its own three exceptions and
// skips the last branch, so hk2 reports globe:3 and globe:16 as unlocked. us1 and de1 block
// globe:3 and globe:16, and every other node blocks only globe:5.
std::string_view unlockStatus(const ExperienceNode& node, std::string_view service) {
  const std::string_view id = node.id;
  if (id == "hk2") {
    if (service == "globe:9") return "restricted";
    if (service == "globe:5" || service == "globe:12") return "blocked";
  } else if (id == "us1" || id == "de1") {
    if (service == "globe:3" || service == "globe:16") return "blocked";
  } else if (service == "globe:5") {
    return "blocked";
  }
  return "unlocked";
}

// Lowercases ASCII only: just A to Z change, so "HK" becomes "hk" and every other byte stays as it
// is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The region is named only where the service can be reached.
std::string unlockRegion(const ExperienceNode& node, std::string_view status) {
  // "restricted" still counts as reachable, so hk2's globe:9 keeps its region, while a blocked
  // service gets an empty string.
  return status == "blocked" ? std::string() : lower(node.countryCode);
}

// Finds the node by a linear search of the fleet by id. The position feeds the numeric report ids
// below; a node missing from the fleet yields -1, which gives a streaming id of 1999 and an IP
// report id of 999.
int fleetIndex(const ExperienceNode& node) {
  const auto fleet = experienceFleet();
  for (size_t i = 0; i < fleet.size(); ++i) {
    if (fleet[i].id == node.id) return int(i);
  }
  return -1;
}

json::array streamingServices(const ExperienceNode& node) {
  json::array services;
  for (const CatalogueEntry& entry : kCatalogue) {
    const std::string_view status = unlockStatus(node, entry.id);
    json::object service;
    service["id"] = text(entry.id);
    service["group"] = "globe";
    service["name"] = text(entry.name);
    service["status"] = text(status);
    service["region"] = unlockRegion(node, status);
    service["info"] = "";
    service["error"] = "";
    services.push_back(std::move(service));
  }
  return services;
}

// Rounds down to whole seconds even before the epoch: for -1500 ms, -1500 / 1000 truncates to -1,
// and the negative remainder subtracts one more, giving -2.
qint64 floorSeconds(const QDateTime& t) {
  const qint64 ms = t.toMSecsSinceEpoch();
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

json::object geoOf(const ExperienceNode& node) {
  json::object geo;
  geo["country"] = text(node.country);
  geo["countryCode"] = text(node.countryCode);
  geo["countryNameZh"] = text(node.countryNameZh);
  geo["city"] = text(node.city);
  geo["region"] = text(node.region);
  geo["latitude"] = node.latitude;
  geo["longitude"] = node.longitude;
  return geo;
}

json::object timezoneOf(const ExperienceNode& node) { return json::object{{"name", text(node.timezone)}}; }

}  // namespace

// Both check times are fixed offsets back from m_startedAt, so repeated calls on the same panel
// return the same instants.
QDateTime ExperienceData::ipCheckedAt() const { return m_startedAt.addSecs(-22440); }

QDateTime ExperienceData::streamingCheckedAt(const ExperienceNode& node) const {
  // An offline node dates its last check from m_offlineSince instead of the start.
  return node.online ? m_startedAt.addSecs(-7500) : m_offlineSince.addSecs(-32400);
}

json::object ExperienceData::streaming(const ExperienceNode& node) const {
  const json::array services = streamingServices(node);
  const qint64 checked = streamingCheckedAt(node).toMSecsSinceEpoch();

  json::object statuses;
  // Tallies services by status: the first hit creates the key with 1, and later hits add to the
  // stored int64. hk2 gives restricted 1, blocked 2 and unlocked 7; us1 gives blocked 2 and
  // unlocked 8.
  for (const json::value& service : services) {
    const json::string_view status = service.as_object().at("status").as_string();
    if (json::value* count = statuses.if_contains(status)) {
      count->as_int64() += 1;
    } else {
      statuses[status] = 1;
    }
  }

  json::object report;
  report["id"] = 2000 + fleetIndex(node);
  report["schemaVersion"] = 1;
  report["checkedAt"] = checked;
  report["groups"] = json::array{"globe"};
  report["family"] = "IPv4";
  report["partial"] = false;
  report["serviceCount"] = 10;
  report["statuses"] = std::move(statuses);
  report["source"] = "agent_streaming_unlock";
  report["services"] = services;

  json::object lastAttempt;
  // An offline node reports a failed attempt that finished a fixed number of milliseconds before
  // the start, not at its checked time.
  if (node.online) {
    lastAttempt["status"] = "completed";
    lastAttempt["finishedAt"] = checked;
    lastAttempt["error"] = "";
  } else {
    lastAttempt["status"] = "failed";
    lastAttempt["finishedAt"] = m_startedAt.toMSecsSinceEpoch() - 2400000;
    lastAttempt["error"] = "agent offline";
  }

  json::object data;
  data["report"] = std::move(report);
  data["history"] = json::array();
  data["lastAttempt"] = std::move(lastAttempt);
  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  return body;
}

json::object ExperienceData::ipQuality(const ExperienceNode& node) const {
  json::object services;
  for (const CatalogueEntry& entry : kCatalogue) {
    const std::string_view status = unlockStatus(node, entry.id);
    json::object service;
    service["name"] = text(entry.name);
    service["status"] = text(status);
    service["region"] = unlockRegion(node, status);
    // Keyed by display name rather than id; the catalogue names are distinct, so no entry
    // overwrites another.
    services[text(entry.name)] = std::move(service);
  }
  json::object data;
  data["services"] = std::move(services);
  // The same instant as the streaming report's checkedAt, but written as an ISO 8601 UTC string
  // with milliseconds instead of epoch milliseconds.
  data["lastChecked"] = streamingCheckedAt(node).toUTC().toString(Qt::ISODateWithMs).toStdString();
  data["source"] = "agent_streaming_unlock";
  json::object body;
  body["success"] = true;
  body["hasData"] = true;
  body["status"] = "data_available";
  body["data"] = std::move(data);
  return body;
}

json::object ExperienceData::ipReport(const ExperienceNode& node) const {
  const bool alert = node.isAlert();
  // Whole epoch seconds, whereas ipInfo's queriedAt gives the same instant in milliseconds.
  const qint64 checked = floorSeconds(ipCheckedAt());
  json::object geo = geoOf(node);
  geo["timezone"] = timezoneOf(node);

  json::object network;
  network["asn"] = json::object{{"asn", node.asn}, {"name", text(node.asnName)}};
  network["organization"] = text(node.asnName);

  json::object data;
  data["id"] = 1000 + fleetIndex(node);
  data["ip"] = text(node.ip);
  data["sid"] = text(node.id);
  // isAlert chooses between the two fixed score and risk-level pairs; ipInfo uses the same pairs,
  // so both answers agree.
  data["score"] = alert ? 42 : 12;
  data["confidence"] = 93;
  data["risk_level"] = alert ? "medium" : "low";
  data["geo"] = std::move(geo);
  data["network"] = std::move(network);
  data["timestamp"] = checked;
  data["created_at"] = checked;
  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  return body;
}

json::object ExperienceData::ipInfo(const ExperienceNode& node) const {
  const bool alert = node.isAlert();
  json::object data;
  data["success"] = true;
  // Spreads the geo fields flat into data, while ipReport nests them under "geo".
  for (const auto& member : geoOf(node)) data[member.key()] = member.value();

  json::object asn;
  asn["asn"] = node.asn;
  asn["name"] = text(node.asnName);
  asn["type"] = "hosting";
  data["asn"] = std::move(asn);
  data["asnName"] = text(node.asnName);
  data["organization"] = text(node.asnName);
  data["timezone"] = timezoneOf(node);

  json::object scores;
  scores["riskScore"] = alert ? 42 : 12;
  scores["trustScore"] = 88;
  scores["confidence"] = 93;
  scores["riskLevel"] = alert ? "medium" : "low";
  data["aggregatedScores"] = std::move(scores);

  json::object threat;
  threat["isVpn"] = false;
  threat["isProxy"] = false;
  threat["isTor"] = false;
  threat["isHosting"] = alert;
  threat["isKnownAttacker"] = false;
  threat["isKnownAbuser"] = false;
  data["threat"] = std::move(threat);
  data["provider"] = "database";
  data["queriedAt"] = ipCheckedAt().toMSecsSinceEpoch();
  data["queriedIP"] = text(node.ip);
  json::object body;
  body["success"] = true;
  body["data"] = std::move(data);
  return body;
}
