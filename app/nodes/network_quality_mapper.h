#pragma once

#include "nodes/node_snapshot.h"

#include <QHash>
#include <QString>

#include <boost/json.hpp>

// Turns the "data" of the batch network-data answer (node id -> list of samples) into each node's
// current quality: the values of its newest sample that carries a latency or a loss. Stateless: a
// fleet's answer is mapped on a pool thread (RealtimeSource).
class NetworkQualityMapper {
 public:
  NetworkQualityMapper() = delete;

  // Any JSON value; anything but an object gives an empty map. A node with a non-empty list gets an
  // entry even when no sample qualifies (both values empty then).
  static QHash<QString, NetworkQuality> map(const boost::json::value& data);
};
