// The client's half of the Secret Service's encrypted session, "dh-ietf1024-sha256-aes128-cbc-pkcs7":
// a Diffie-Hellman exchange in the 1024-bit MODP group of RFC 2409, HKDF-SHA-256 (no salt, no info)
// of the shared secret to a 128-bit AES key, secrets in AES-128-CBC with PKCS#7 padding.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace SecretSessionCrypto {

inline constexpr char kAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// The group's prime, big-endian.
QByteArray prime();

class KeyPair {
 public:
  // A fresh private key from the system's random source.
  KeyPair();
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  // Sent to the service: big-endian, as long as the prime.
  QByteArray publicKey() const { return m_public; }
  // The shared secret with the service's public key, big-endian and padded to the prime's length as
  // the service pads it; nothing for a key outside 2 … p−2, which no honest peer sends.
  std::optional<QByteArray> sharedSecret(QByteArrayView peerPublicKey) const;

 private:
  QByteArray m_private;
  QByteArray m_public;
};

// The session's AES key from the shared secret.
QByteArray deriveKey(QByteArrayView sharedSecret);

// One secret decrypted; nothing when the key or IV has the wrong size, the text is not whole blocks
// or its padding is not PKCS#7.
std::optional<QByteArray> decrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView ciphertext);

// Overwrites key material before it is freed; bytes shared with another owner are only let go.
inline void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty() && bytes.isDetached()) bytes.fill('\0');
  bytes = QByteArray();
}

// The client's side of one session, as the plug-in uses it. It comes from the library this is built
// into, which the plug-in loads only once there is a secret to read.
class ClientSession {
 public:
  virtual ~ClientSession() = default;
  // What the service is sent when the session is opened.
  virtual QByteArray publicKey() const = 0;
  // Agrees on the session's key with the service's public key; false for a key out of range.
  virtual bool agree(QByteArrayView servicePublicKey) = 0;
  // One secret of the agreed session.
  virtual std::optional<QByteArray> decrypt(QByteArrayView iv, QByteArrayView ciphertext) const = 0;
};

inline constexpr char kLibrary[] = "libquorvik_secret_session.so";
inline constexpr char kNewSession[] = "quorvikNewSecretSession";

}  // namespace SecretSessionCrypto

// A new session's client side with a fresh key pair; the caller owns it.
extern "C" __attribute__((visibility("default"))) SecretSessionCrypto::ClientSession* quorvikNewSecretSession();
