#include "secret_service_lookup.h"

#include "plugin_libraries.h"
#include "secret_session_crypto.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QStringConverter>

#include <memory>
#include <utility>

namespace SecretServiceLookup {
namespace {

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// The desktops on which the keychain library prefers a KDE wallet, as it tells them apart.
bool kdeDesktop() {
  const auto kdeVersioned = [] {
    const QByteArray version = qgetenv("KDE_SESSION_VERSION");
    return version == "4" || version == "5" || version == "6";
  };
  const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
  if (current == "GNOME" || current == "Unity" || current == "XFCE") return false;
  if (current == "KDE") return kdeVersioned();
  const QByteArray session = qgetenv("DESKTOP_SESSION");
  if (session == "gnome" || session.contains("xfce") || session == "xubuntu") return false;
  if (session == "kde4") return true;
  if (session == "kde") return kdeVersioned();
  if (!qgetenv("GNOME_DESKTOP_SESSION_ID").isEmpty()) return false;
  if (!qgetenv("KDE_FULL_SESSION").isEmpty()) return kdeVersioned();
  return false;
}

// A call that failed: a service that let it time out (one being started that never comes up, for
// one) is not asked again.
Answer failure(const QDBusError& error) {
  const bool timedOut = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
                        error.type() == QDBusError::TimedOut;
  return {timedOut ? Answer::unanswered : Answer::undecided, {}};
}

// A session's client side, from the library that holds the cryptography; nothing when it cannot be
// loaded. Only a lookup that found an entry loads it.
std::unique_ptr<SecretSessionCrypto::ClientSession> newSession() {
  using Entry = SecretSessionCrypto::ClientSession* (*)();
  static const auto entry =
      reinterpret_cast<Entry>(resolveBesidePlugin(SecretSessionCrypto::kLibrary, SecretSessionCrypto::kNewSession));
  return std::unique_ptr<SecretSessionCrypto::ClientSession>(entry != nullptr ? entry() : nullptr);
}

// One lookup's state; each step's reply arrives on the thread that started it.
struct Lookup : std::enable_shared_from_this<Lookup> {
  QString service;
  QString key;
  std::function<void(Answer)> done;
  std::unique_ptr<SecretSessionCrypto::ClientSession> crypto;
  QDBusObjectPath item;
  QDBusObjectPath session;

  void finish(Answer answer) {
    crypto.reset();
    if (!session.path().isEmpty() && session.path() != QLatin1String("/")) {
      // Nothing waits for the session to close.
      QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
          kBusName, session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close")));
      session = {};
    }
    if (auto call = std::exchange(done, {})) call(std::move(answer));
  }

  template <typename Then>
  void await(const QDBusMessage& message, Then then) {
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [self = shared_from_this(), then = std::move(then)](QDBusPendingCallWatcher* w) mutable {
                       w->deleteLater();
                       then(*self, *w);
                     });
  }

  void search() {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusName, kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    // The attributes the keychain library files a text entry under and looks it up by.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), key},
                                            {QStringLiteral("server"), service},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")}};
    message << QVariant::fromValue(attributes);
    await(message, [](Lookup& self, const QDBusPendingCall& call) {
      const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = call;
      if (reply.isError()) return self.finish(failure(reply.error()));
      const QList<QDBusObjectPath> unlocked = reply.argumentAt<0>();
      const QList<QDBusObjectPath> locked = reply.argumentAt<1>();
      if (unlocked.isEmpty()) return self.finish({locked.isEmpty() ? Answer::absent : Answer::undecided, {}});
      // The keychain library takes the first unlocked match as well.
      self.item = unlocked.front();
      self.openSession();
    });
  }

  void openSession() {
    crypto = newSession();
    if (!crypto) return finish({});
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusName, kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    message << QString::fromLatin1(SecretSessionCrypto::kAlgorithm)
            << QVariant::fromValue(QDBusVariant(crypto->publicKey()));
    await(message, [](Lookup& self, const QDBusPendingCall& call) {
      const QDBusPendingReply<QDBusVariant, QDBusObjectPath> reply = call;
      if (reply.isError()) return self.finish(failure(reply.error()));
      self.session = reply.argumentAt<1>();
      const QVariant output = reply.argumentAt<0>().variant();
      if (output.metaType() != QMetaType::fromType<QByteArray>() || !self.crypto->agree(output.toByteArray()))
        return self.finish({});
      self.getSecret();
    });
  }

  void getSecret() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kBusName, item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("GetSecret"));
    message << QVariant::fromValue(session);
    await(message, [](Lookup& self, const QDBusPendingCall& call) {
      self.finish(call.isError() ? failure(call.error()) : self.read(call.reply()));
    });
  }

  // The secret of a GetSecret reply, (oayays): its session, parameters (the IV), value and type.
  Answer read(const QDBusMessage& reply) const {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("(oayays)") ||
        reply.arguments().size() != 1)
      return {};
    const auto argument = reply.arguments().front().value<QDBusArgument>();
    QDBusObjectPath secretSession;
    QByteArray iv, ciphertext;
    QString contentType;
    argument.beginStructure();
    argument >> secretSession >> iv >> ciphertext >> contentType;
    argument.endStructure();
    // The keychain library's reading goes through the service's text-password path.
    if (secretSession != session || contentType != QLatin1String("text/plain")) return {};
    std::optional<QByteArray> plain = crypto->decrypt(iv, ciphertext);
    if (!plain) return {};
    // It keeps the text up to the first NUL and takes it as UTF-8; leave anything else to it.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = decoder(*plain);
    const bool clean = !decoder.hasError() && !plain->contains('\0');
    SecretSessionCrypto::wipe(*plain);
    if (!clean) return {};
    return {Answer::found, std::move(value)};
  }
};

}  // namespace

bool applies() {
  const QByteArray backend = qgetenv("QTKEYCHAIN_BACKEND");
  if (!backend.isEmpty()) return backend == "libsecret";
  return !kdeDesktop();
}

void lookUp(const QString& service, const QString& key, std::function<void(Answer)> done) {
  static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
  Q_UNUSED(registered);
  auto lookup = std::make_shared<Lookup>();
  lookup->service = service;
  lookup->key = key;
  lookup->done = std::move(done);
  // Without a bus the call fails, and its watcher still reports from the event loop.
  lookup->search();
}

}  // namespace SecretServiceLookup
