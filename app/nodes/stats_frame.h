#pragma once

#include "nodes/node_snapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

class ArrivingMessage;

// One statistics message, as UTF-8 bytes, to its snapshots: none when the bytes are not UTF-8 JSON
// holding an object, or the object is not a statistics frame. Safe to call on any thread; each
// thread keeps its parsers between frames.
//
// Parsed with simdjson, which needs statsFramePadding readable bytes past the text: a byte array with
// that much spare capacity at its end is read where it is, anything else is copied first. A document
// simdjson refuses (numbers beyond its range such as 1e999, among others) is parsed again with
// Boost.JSON, so every frame maps exactly as Boost.JSON reads it; nesting deeper than 32 levels is no
// frame.
//
// With a quality table, each snapshot carries its node's network quality from it (by sid), so that no
// second copy of the frame is needed to show it.
std::optional<QList<NodeSnapshot>> decodeStatsFrame(const QByteArray& utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality = {});
std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality = {});

// A text message while it arrives, decoded as decodeStatsFrame decodes it once complete: a large
// frame is cut where the last frame on this thread was cut, and its slices are parsed and mapped as
// their bytes come in; any doubt, and the complete message is decoded whole. Blocks until the
// message is complete; none when it is dropped before.
std::optional<std::optional<QList<NodeSnapshot>>> decodeArrivingStatsFrame(
    ArrivingMessage& message, const QDateTime& now, const QHash<QString, NetworkQuality>& quality = {});
// The smallest and the largest message worth decoding while it arrives.
extern const qsizetype statsFrameArrivingBytes;
extern const qsizetype statsFrameArrivingMaxBytes;

// The spare capacity decodeStatsFrame reads past a byte array's text when it has it.
extern const qsizetype statsFramePadding;

// One parser alone, for comparing the two: Boost.JSON into a per-frame arena; simdjson without the
// fallback (none where simdjson refuses the document).
std::optional<QList<NodeSnapshot>> decodeStatsFrameWithBoost(QByteArrayView utf8, const QDateTime& now,
                                                             const QHash<QString, NetworkQuality>& quality = {});
std::optional<QList<NodeSnapshot>> decodeStatsFrameWithSimdjson(QByteArrayView utf8, const QDateTime& now,
                                                                const QHash<QString, NetworkQuality>& quality = {});
// A large frame parsed in slices side by side, as decodeStatsFrame parses it; none where that way
// does not take the frame (the whole-document parse then decides).
std::optional<QList<NodeSnapshot>> decodeStatsFrameInSlices(QByteArrayView utf8, const QDateTime& now,
                                                            const QHash<QString, NetworkQuality>& quality = {});
