// Reads one entry that the keychain backend wrote, straight from the Secret Service over D-Bus. The
// keychain library drags a second D-Bus stack and a crypto library into the process; at start-up the
// saved entry is all that is needed, so it is read this way, and the library is loaded only when an
// answer needs it.
#pragma once

#include <QString>

#include <functional>

namespace SecretServiceLookup {

struct Answer {
  enum Kind {
    found,
    absent,      // the service holds no such entry, locked or not
    unanswered,  // the service did not answer in time; asking again through the library would wait as long
    undecided,   // anything else (no service, a locked entry, an unusual secret): ask the keychain library
  } kind = undecided;
  QString value;
};

// Whether the keychain library would keep entries in the Secret Service in this session, rather than
// in another desktop's wallet.
bool applies();

// Looks up the text entry filed under `service` and `key` as the keychain library files it. Runs on
// the calling thread's event loop; `done` is called exactly once, never inside this call.
void lookUp(const QString& service, const QString& key, std::function<void(Answer)> done);

}  // namespace SecretServiceLookup
