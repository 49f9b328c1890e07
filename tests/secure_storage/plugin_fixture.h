// Starts an engine (over the small test app module), registers the secure-storage plug-in with it the
// way the host does, and points the app's plug-in lookup at that engine.
#pragma once

#include "auth/models.h"
#include "secure_storage_plugin.h"

#include <QString>

namespace SecureStorageFixture {
// False with the reason when the engine could not be made.
bool install(QString* failure);
// "ok", "notFound", "noBackend", "accessDenied" or "failed".
const char* statusName(SecureStorageService::Status status);
// An account connection with every field set, as the tests save it.
StoredConnection sampleConnection();
}  // namespace SecureStorageFixture
