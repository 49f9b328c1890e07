#include "core/iso_time.h"

#include <QTimeZone>

namespace {

// `count` ASCII digits at `from`, or nothing.
std::optional<int> digits(QStringView s, qsizetype from, qsizetype count) {
  if (from < 0 || from + count > s.size()) return std::nullopt;
  int n = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    const char16_t c = s[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c - u'0');
  }
  return n;
}

// The zone after the time: seconds east of UTC, or nothing when it is not one of the forms.
std::optional<int> zoneOffset(QStringView zone) {
  if (zone == u"Z") return 0;
  if (zone.size() < 3 || (zone[0] != u'+' && zone[0] != u'-')) return std::nullopt;
  const auto hours = digits(zone, 1, 2);
  std::optional<int> minutes = 0;
  if (zone.size() == 5) {
    minutes = digits(zone, 3, 2);
  } else if (zone.size() == 6) {
    minutes = zone[3] == u':' ? digits(zone, 4, 2) : std::nullopt;
  } else if (zone.size() != 3) {
    return std::nullopt;
  }
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return (zone[0] == u'+' ? 1 : -1) * (*hours * 3600 + *minutes * 60);
}

// A written local time. One the clocks skip (a daylight-saving gap) is read with the offset in force
// before the gap, as the zone's rules move it on: 02:30 in a gap from 02:00 to 03:00 is 03:30. As written,
// it keeps that offset, so that its date and time stay those of the text.
std::optional<QDateTime> localTime(QDate date, QTime time, IsoTime::Zone zone) {
  QDateTime local(date, time);
  if (local.isValid()) return local;
  const QDateTime wall(date, time, Qt::UTC);  // the written clock reading, compared as if it were UTC
  const QTimeZone system = QTimeZone::systemTimeZone();
  std::optional<int> before;
  for (const QTimeZone::OffsetData& change : system.transitions(wall.addDays(-2), wall.addDays(2))) {
    const int was = system.offsetFromUtc(change.atUtc.addSecs(-1));
    if (change.offsetFromUtc > was && wall >= change.atUtc.addSecs(was) &&
        wall < change.atUtc.addSecs(change.offsetFromUtc)) {
      before = was;
      break;
    }
  }
  // Without the zone's rules: the offset of the same clock reading a day earlier.
  if (!before) {
    const QDateTime dayBefore(date.addDays(-1), time);
    if (!dayBefore.isValid()) return std::nullopt;
    before = dayBefore.offsetFromUtc();
  }
  const QDateTime written(date, time, Qt::OffsetFromUTC, *before);
  return zone == IsoTime::Zone::asWritten ? written : written.toLocalTime();
}

}  // namespace

std::optional<QDateTime> IsoTime::parse(QStringView s, Zone zone) {
  const auto year = digits(s, 0, 4);
  if (!year || s.size() < 10 || s[4] != u'-' || s[7] != u'-') return std::nullopt;
  const auto month = digits(s, 5, 2);
  const auto day = digits(s, 8, 2);
  if (!month || !day) return std::nullopt;
  const QDate date(*year, *month, *day);
  if (!date.isValid()) return std::nullopt;
  if (s.size() == 10) return localTime(date, QTime(0, 0), zone);
  if (s[10] != u'T' && s[10] != u' ') return std::nullopt;

  const auto hour = digits(s, 11, 2);
  const auto minute = s.size() > 13 && s[13] == u':' ? digits(s, 14, 2) : std::nullopt;
  if (!hour || !minute) return std::nullopt;
  qsizetype i = 16;
  int second = 0;
  int millis = 0;
  if (i < s.size() && s[i] == u':') {
    const auto seconds = digits(s, i + 1, 2);
    if (!seconds) return std::nullopt;
    second = *seconds;
    i += 3;
    if (i < s.size() && (s[i] == u'.' || s[i] == u',')) {
      const qsizetype first = ++i;
      int scale = 100;
      while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        millis += (s[i].unicode() - u'0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == first) return std::nullopt;
    }
  }
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  const QTime time(*hour, *minute, second, millis);
  if (i == s.size()) return localTime(date, time, zone);
  const auto offset = zoneOffset(s.mid(i));
  if (!offset) return std::nullopt;
  const QDateTime written(date, time, Qt::OffsetFromUTC, *offset);
  return zone == Zone::asWritten ? written : written.toLocalTime();
}
