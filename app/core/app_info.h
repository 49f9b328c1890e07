#pragma once

#include <QString>

// What the host's version resource tells the app: version text and the names its storage uses.
namespace AppInfo {
// Fills in organisation, application name and version where the host left them empty.
void applyDefaults();
QString version();
}  // namespace AppInfo
