#pragma once

#include "nodes/node_snapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <boost/json.hpp>

#include <optional>

// Turns the panel's node objects (the all-node status answer and every statistics frame) into
// snapshots. Lenient throughout: every missing or mistyped member falls back to a default, and nothing
// here fails. Stateless; reads the clock only for expiry day counts (once per call). Runs on the
// decoding thread (DecodingThread): frames and the all-node status are mapped there.
class StatsMapper {
 public:
  StatsMapper() = delete;

  // A statistics frame: none unless "type" is exactly "stats"; otherwise one snapshot per member of
  // "data" whose value is an object, in the members' order (an empty list when "data" is no object).
  static std::optional<QList<NodeSnapshot>> mapFrame(const boost::json::object& frame);
  static std::optional<QList<NodeSnapshot>> mapFrame(const boost::json::object& frame, const QDateTime& now);
  // The same with each node's network quality taken from the table, by sid. With the snapshots of the
  // frame before, each node keeps that frame's texts and lists where they did not change: equal
  // snapshots share them instead of holding copies, and they are not built again.
  static std::optional<QList<NodeSnapshot>> mapFrame(const boost::json::object& frame, const QDateTime& now,
                                                     const QHash<QString, NetworkQuality>& quality,
                                                     const QList<NodeSnapshot>& previous = {});

  // The all-node status answer: the nodes of its "data", as a frame's; never none.
  static QList<NodeSnapshot> mapAllNodeStatus(const boost::json::object& body);
  static QList<NodeSnapshot> mapAllNodeStatus(const boost::json::object& body, const QDateTime& now);

  // One node object; quality is left empty.
  static NodeSnapshot mapNode(const QString& sid, const boost::json::object& node);
  static NodeSnapshot mapNode(const QString& sid, const boost::json::object& node, const QDateTime& now);
};
