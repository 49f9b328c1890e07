/*
 * Maps expiry tones and node health to AppColors roles, one case for each enumerator.
 */
#include "theme/status_colors.h"

#include "theme/app_colors.h"

QColor expiryToneColor(ExpiryTone tone) {
  switch (tone) {
    case ExpiryTone::alert: return AppColors::color(AppColors::error);
    case ExpiryTone::warning: return AppColors::color(AppColors::warning);
    case ExpiryTone::normal: return AppColors::color(AppColors::secondaryText);
    // unknown leaves the switch and gets the missing-text colour, as would any value outside the
    // enum.
    case ExpiryTone::unknown: break;
  }
  return AppColors::color(AppColors::missingText);
}

QColor nodeHealthColor(NodeHealth health) {
  switch (health) {
    case NodeHealth::healthy: return AppColors::color(AppColors::success);
    case NodeHealth::warning: return AppColors::color(AppColors::warning);
    case NodeHealth::alert: return AppColors::color(AppColors::error);
    // offline likewise leaves the switch and gets the offline colour.
    case NodeHealth::offline: break;
  }
  return AppColors::color(AppColors::offline);
}
