/*
 * Turns an optional expiry time into a label and a colour tone by counting whole days left against
 * a given time or the current one. A missing or invalid expiry means no expiry.
 */
#include "core/expiry.h"

namespace {

constexpr qint64 kDayMs = 86'400'000;

bool hasExpiry(const std::optional<QDateTime>& expiry) { return expiry.has_value() && expiry->isValid(); }

QDateTime nowOr(const std::optional<QDateTime>& now) {
  return (now.has_value() && now->isValid()) ? *now : QDateTime::currentDateTime();
}

}  // namespace

QString expiryToneText(ExpiryTone tone) {
  switch (tone) {
    case ExpiryTone::alert: return QStringLiteral("ExpiryTone.alert");
    case ExpiryTone::warning: return QStringLiteral("ExpiryTone.warning");
    case ExpiryTone::normal: return QStringLiteral("ExpiryTone.normal");
    // unknown, and any value outside the enumerators, fall through to the final return.
    case ExpiryTone::unknown: break;
  }
  return QStringLiteral("ExpiryTone.unknown");
}

// With a day and a half left this gives 1 + 1 = 2. With a day and a half past it gives -1 with
// nothing added, because the remainder is negative.
qint64 Expiry::daysLeft(const QDateTime& expiry, const QDateTime& now) {
  const qint64 ms = now.msecsTo(expiry);
  // Ceiling division that also holds for negative differences.
  return ms / kDayMs + ((ms % kDayMs > 0) ? 1 : 0);
}

// An expiry exactly at now already counts as expired.
bool Expiry::isExpired(const QDateTime& expiry, const QDateTime& now) { return now.msecsTo(expiry) <= 0; }

QString Expiry::label(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now) {
  if (!hasExpiry(expiry)) return QStringLiteral("永久");
  const QDateTime at = nowOr(now);
  if (isExpired(*expiry, at)) return QStringLiteral("已过期");
  return QString::number(daysLeft(*expiry, at)) + QStringLiteral(" 天");
}

ExpiryTone Expiry::tone(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now) {
  if (!hasExpiry(expiry)) return ExpiryTone::unknown;
  const QDateTime at = nowOr(now);
  if (isExpired(*expiry, at)) return ExpiryTone::alert;
  const qint64 days = daysLeft(*expiry, at);
  // Expired or up to 7 days left is alert, and up to 30 days is warning.
  if (days <= 7) return ExpiryTone::alert;
  if (days <= 30) return ExpiryTone::warning;
  return ExpiryTone::normal;
}
