/*
 * Helpers for realtime source tests. SourceRecorder turns the three callbacks of a RealtimeSource
 * into entries of one ordered log, so tests can check how state, error and node updates
 * interleave. statsFrame and sidFrame build the JSON statistics frames such sources decode. The
 * recorder's callbacks capture this, so the recorder must outlive any source holding them.
 */
#pragma once

#include "nodes/realtime_source.h"

#include <boost/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Records what a realtime source reports, as one ordered log ("state:live", "error:null",
// "nodes:a,b") and the node lists themselves.
struct SourceRecorder {
  QStringList events;
  QList<QList<NodeSnapshot>> lists;

  RealtimeSource::NodesCallback nodes() {
    return [this](const QList<NodeSnapshot>& list) {
      lists.append(list);
      QStringList sids;
      for (const NodeSnapshot& snapshot : list) sids.append(snapshot.sid());
      events.append(QStringLiteral("nodes:") + sids.join(','));
    };
  }
  RealtimeSource::StateCallback state() {
    // section('.', 1) keeps only the text between the first and second dots of linkStateText.
    return [this](LinkState state) { events.append(QStringLiteral("state:") + linkStateText(state).section('.', 1)); };
  }
  RealtimeSource::ErrorCallback error() {
    return [this](const std::optional<QString>& text) {
      events.append(QStringLiteral("error:") + text.value_or(QStringLiteral("null")));
    };
  }
};

// A statistics frame with the given node objects, in this order.
inline QByteArray statsFrame(const QList<std::pair<QString, boost::json::object>>& nodes) {
  boost::json::object data;
  // Keys are inserted in list order, and boost::json::object keeps insertion order. A repeated sid
  // replaces the earlier object.
  for (const auto& [sid, node] : nodes) data[sid.toStdString()] = node;
  const std::string text = boost::json::serialize(boost::json::object{{"type", "stats"}, {"data", data}});
  return QByteArray::fromStdString(text);
}

inline QByteArray sidFrame(const QStringList& sids) {
  QList<std::pair<QString, boost::json::object>> nodes;
  // Each sid gets an empty node object: {a, b} gives {"type":"stats","data":{"a":{},"b":{}}}.
  for (const QString& sid : sids) nodes.append({sid, boost::json::object{}});
  return statsFrame(nodes);
}
