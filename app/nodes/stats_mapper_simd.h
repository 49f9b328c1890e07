#pragma once

#include "nodes/node_snapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <simdjson.h>

#include <optional>

// StatsMapper::mapFrame for a frame parsed by simdjson: the same rules through the same code, reading
// each value as Boost.JSON would give it, each node's network quality taken from the table by sid, and
// what did not change since the `previous` frame kept from it. Only the statistics frame path includes
// this.
std::optional<QList<NodeSnapshot>> mapStatsFrame(simdjson::dom::object frame, const QDateTime& now,
                                                 const QHash<QString, NetworkQuality>& quality,
                                                 const QList<NodeSnapshot>& previous = {});
