/*
 * Forwards name lookups to one installed function, giving null while none is installed.
 */
#include "core/native_plugins.h"

namespace {
NativePlugins::Lookup g_lookup = nullptr;
}

void NativePlugins::setLookup(Lookup lookup) { g_lookup = lookup; }

void* NativePlugins::find(const char* name) { return g_lookup != nullptr ? g_lookup(name) : nullptr; }
