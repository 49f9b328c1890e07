#pragma once

#include "nodes/node_snapshot.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <optional>

// One statistics message, as UTF-8 bytes, to its snapshots: none when the bytes are not UTF-8 JSON
// holding an object, or the object is not a statistics frame. The document lives in an arena of its
// own that goes as a whole when the call ends, so a frame costs a few large allocations instead of
// one per member. Safe to call on any thread.
std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now);
