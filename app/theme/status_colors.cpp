#include "theme/status_colors.h"

QColor expiryToneColor(ExpiryTone tone) {
  switch (tone) {
    case ExpiryTone::alert: return QColor::fromRgba(0xFFFF453A);
    case ExpiryTone::warning: return QColor::fromRgba(0xFFFF9F0A);
    case ExpiryTone::normal: return QColor::fromRgba(0xFF8E8E93);
    case ExpiryTone::unknown: break;
  }
  return QColor::fromRgba(0xFF6E6E73);
}

QColor nodeHealthColor(NodeHealth health) {
  switch (health) {
    case NodeHealth::healthy: return QColor::fromRgba(0xFF30D158);
    case NodeHealth::warning: return QColor::fromRgba(0xFFFF9F0A);
    case NodeHealth::alert: return QColor::fromRgba(0xFFFF453A);
    case NodeHealth::offline: break;
  }
  return QColor::fromRgba(0xFF636366);
}
