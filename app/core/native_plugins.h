#pragma once

// Native plug-in services the host registered with the engine, looked up by name. The entry point
// installs the engine's lookup; tests install their own or none.
namespace NativePlugins {
using Lookup = void* (*)(const char* name);
void setLookup(Lookup lookup);
void* find(const char* name);
}  // namespace NativePlugins
