// Libraries that the plug-in loads when it first needs them, from its own folder.
#pragma once

#include <QtGlobal>

// The function `entry` of the library `fileName` beside the plug-in, which stays loaded to the end of
// the process; null, with a warning, when either cannot be found.
QFunctionPointer resolveBesidePlugin(const char* fileName, const char* entry);
