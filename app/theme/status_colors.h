#pragma once

#include "core/expiry.h"
#include "nodes/node_snapshot.h"

#include <QColor>

// The colours every screen shows for the models' states; the models themselves only name the state.

// Red 0xFFFF453A, orange 0xFFFF9F0A, grey 0xFF8E8E93, dark grey 0xFF6E6E73.
QColor expiryToneColor(ExpiryTone tone);
// Green, orange, red and grey.
QColor nodeHealthColor(NodeHealth health);
