/*
 * Reads each node's list of samples into Points, orders them by created_at, and keeps the latency
 * and loss of the newest point that has either one. readPoint normalises a single sample. A
 * non-positive avg_time counts as no latency, packet_loss is clamped to 0..100, and without
 * packet_loss a success_rate is turned into a loss. One Point vector is reused across nodes and
 * cleared for each.
 */
#include "nodes/network_quality_mapper.h"

#include "core/json_read.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// One sample as read from the panel.
struct Point {
  double time = 0;
  std::optional<double> latency;
  std::optional<double> loss;  // 0..100
};

Point readPoint(const boost::json::object& sample) {
  Point p;
  p.time = JsonRead::num(sample, "created_at");
  // An avg_time of 0 or below is dropped, so a present latency is always above 0.
  if (const auto avg = JsonRead::optNum(sample, "avg_time"); avg && *avg > 0) p.latency = avg;
  // packet_loss wins when both it and success_rate are present; success_rate is read only without
  // it.
  if (const auto loss = JsonRead::optNum(sample, "packet_loss")) {
    p.loss = std::clamp(*loss, 0.0, 100.0);
  } else if (const auto rate = JsonRead::optNum(sample, "success_rate")) {
    // A fraction up to 1, a percentage above it.
    const double success = std::clamp(*rate <= 1 ? *rate * 100.0 : *rate, 0.0, 100.0);
    // Worked: success_rate 0.97 gives 97 and a loss of 3; 97 stays 97, loss 3; exactly 1 counts as
    // a fraction, so 100 and a loss of 0.
    p.loss = 100.0 - success;
  }
  return p;
}

}  // namespace

QHash<QString, NetworkQuality> NetworkQualityMapper::map(const boost::json::value& data) {
  QHash<QString, NetworkQuality> out;
  if (!data.is_object()) return out;
  std::vector<Point> points;
  for (const auto& member : data.get_object()) {
    // Non-array and empty lists give no entry, while a non-empty list of non-objects still gives
    // an entry with both values empty.
    if (!member.value().is_array() || member.value().get_array().empty()) continue;
    points.clear();
    for (const auto& sample : member.value().get_array()) {
      if (sample.is_object()) points.push_back(readPoint(sample.get_object()));
    }
    // Equal times keep the panel's order.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    NetworkQuality quality;
    // Walks newest first, so a later sample with neither value leaves the last reading that had
    // one in place.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
      if (it->latency || it->loss) {
        quality = {it->latency, it->loss};
        break;
      }
    }
    out.insert(JsonRead::text(member.key()), quality);
  }
  return out;
}
