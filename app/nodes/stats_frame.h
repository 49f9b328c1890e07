#pragma once

#include "nodes/node_snapshot.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

// One statistics message, as UTF-8 bytes, to its snapshots: none when the bytes are not UTF-8 JSON
// holding an object, or the object is not a statistics frame. Safe to call on any thread; each
// thread keeps its parsers and buffers between frames (the realtime source decodes on one thread).
//
// The whole document is parsed by simdjson, from a copy of the bytes in a buffer of the decoder's own
// that has the padding simdjson reads past the text. A document simdjson refuses (numbers beyond its
// range such as 1e999, among others) is parsed again with Boost.JSON. Both are mapped by the same
// readers, so a frame maps alike either way but for decimals: simdjson reads each to the nearest
// double, while Boost.JSON 1.81's default number parsing may be one unit in the last place off for
// some, and a frame only Boost.JSON takes keeps those. Nesting deeper than 32 levels is no frame.
//
// With a quality table, each snapshot carries its node's network quality from it (by sid), so that no
// second copy of the frame is needed to show it. With the previous frame's snapshots, what did not
// change in a node is kept from its previous snapshot (StatsMapper::mapFrame).
std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality = {},
                                                    const QList<NodeSnapshot>& previous = {});

// One parser alone, for comparing the two: Boost.JSON into a per-frame arena; simdjson without the
// fallback (none where simdjson refuses the document).
std::optional<QList<NodeSnapshot>> decodeStatsFrameWithBoost(QByteArrayView utf8, const QDateTime& now,
                                                             const QHash<QString, NetworkQuality>& quality = {},
                                                             const QList<NodeSnapshot>& previous = {});
std::optional<QList<NodeSnapshot>> decodeStatsFrameWithSimdjson(QByteArrayView utf8, const QDateTime& now,
                                                                const QHash<QString, NetworkQuality>& quality = {},
                                                                const QList<NodeSnapshot>& previous = {});
