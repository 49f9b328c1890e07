// The qtkeychain half of secure storage, a library of its own that the plug-in loads on first use:
// qtkeychain brings the desktop's secret-store client libraries with it, which the start of the app
// does not need.
#pragma once

#include "secure_storage_plugin.h"

// The service under which every entry is filed in the platform's store.
inline constexpr char kKeychainService[] = "Quorvik";

// The library's file name, beside the plug-in, and the function it exports.
inline constexpr char kKeychainBackendLibrary[] = "libquorvik_secure_storage_keychain.so";
inline constexpr char kKeychainBackendEntry[] = "quorvikKeychainBackend";

// The store over qtkeychain. Operations run on the calling thread, which must have an event loop, and
// answer there; qtkeychain takes them one at a time in the order they were started.
extern "C" __attribute__((visibility("default"))) SecureStorageService* quorvikKeychainBackend();
