#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// ISO 8601 text as panels write it, in local time:
//   date            YYYY-MM-DD (local midnight)
//   date-time       date, "T" or a blank, hh:mm, optionally :ss and a fraction after "." or "," (cut to
//                   milliseconds), optionally a zone: "Z", ±hh, ±hhmm or ±hh:mm (without one: local time)
// Nothing else: no surrounding blanks, no week or ordinal dates, no basic-form dates or times. A local
// time the clocks skip is read with the offset before the skip (an hour's gap moves 02:30 to 03:30); one
// they repeat is one of its two instants.
namespace IsoTime {

// The instant in local time, or in the zone the text gives (its date and time as written; a skipped
// local time keeps the offset before the skip).
enum class Zone { local, asWritten };

std::optional<QDateTime> parse(QStringView text, Zone zone = Zone::local);

}  // namespace IsoTime
