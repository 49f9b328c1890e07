#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// How urgent a server's expiry is; every screen shows each tone in its own colour (theme/status_colors.h).
enum class ExpiryTone {
  alert,    // expired, or 7 days or fewer left
  warning,  // 8 to 30 days left
  normal,   // 31 days or more left
  unknown,  // no expiry date
};

// "ExpiryTone." followed by the tone's name.
QString expiryToneText(ExpiryTone tone);

// The reading of a server's expiry date. An absent or invalid expiry means "no expiry"; an absent or
// invalid `now` is the current local time (pass one instant when showing many rows).
class Expiry {
 public:
  Expiry() = delete;

  // "永久", "已过期" or the days left followed by " 天".
  static QString label(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now = std::nullopt);
  // Whole days from now to the expiry, rounded up (one millisecond left is 1 day; past dates give 0 or less).
  static qint64 daysLeft(const QDateTime& expiry, const QDateTime& now);
  // True when the expiry is not after now.
  static bool isExpired(const QDateTime& expiry, const QDateTime& now);
  static ExpiryTone tone(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now = std::nullopt);
};
