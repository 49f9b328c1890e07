/*
 * Implements the client half of the Secret Service's DH-AES session on GMP and Nettle. A KeyPair
 * raises the generator 2 to a random exponent modulo the group prime, and later raises the
 * service's public key to that exponent for the shared secret; deriveKey turns that secret into an
 * AES-128 key, and decrypt undoes CBC and checks the padding. DhAesSession ties these behind
 * ClientSession: publicKey, then agree, then decrypt calls, which fail until agree succeeds.
 */
#include "secret_session_crypto.h"

#include <gmp.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace SecretSessionCrypto {
namespace {

// Byte length of the 1024-bit prime; every public value, private exponent and shared secret is
// padded to it.
constexpr int kPrimeBytes = 128;

// RFC 2409, 6.2: the second Oakley group, generator 2.
constexpr char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";

// An mpz_t that frees itself.
class Number {
 public:
  Number() { mpz_init(m_value); }
  explicit Number(QByteArrayView bigEndian) {
    mpz_init(m_value);
    // Order 1, word size 1, endian 1 reads the bytes most significant first, one per word; an
    // empty view gives zero.
    mpz_import(m_value, size_t(bigEndian.size()), 1, 1, 1, 0, bigEndian.data());
  }
  ~Number() {
    // Private keys and shared secrets pass through here.
    const size_t limbs = mpz_size(m_value);
    // Zeroes the limbs before mpz_clear frees them; a zero value has no limbs and skips this.
    if (limbs > 0) std::memset(mpz_limbs_modify(m_value, mpz_size(m_value)), 0, limbs * sizeof(mp_limb_t));
    mpz_clear(m_value);
  }
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;

  mpz_ptr get() { return m_value; }
  mpz_srcptr get() const { return m_value; }

  // Big-endian, left-padded with zeros to `size` bytes (the value fits).
  QByteArray bytes(int size) const {
    QByteArray out(size, '\0');
    size_t written = 0;
    const size_t needed = (mpz_sizeinbase(m_value, 2) + 7) / 8;
    // needed is the bit length rounded up to bytes, e.g. (1023 + 7) / 8 = 128, and the export
    // lands at the right end; zero, or a value longer than size, leaves all zeros.
    if (mpz_sgn(m_value) != 0 && needed <= size_t(size))
      mpz_export(out.data() + (size - int(needed)), &written, 1, 1, 1, 0, m_value);
    return out;
  }

 private:
  mpz_t m_value;
};

const Number& primeNumber() {
  // Number can be neither copied nor moved, so the lambda returns a prvalue built from n's bytes,
  // which is elided; the static is built once, on first use.
  static const Number p = [] {
    Number n;
    mpz_set_str(n.get(), kPrimeHex, 16);
    return Number(n.bytes(kPrimeBytes));
  }();
  return p;
}

}  // namespace

QByteArray prime() { return primeNumber().bytes(kPrimeBytes); }

KeyPair::KeyPair() {
  // An exponent in 2 … p−2, drawn from 64 bits more than the prime has so that the reduction leaves
  // no visible bias.
  QByteArray random(kPrimeBytes + 8, '\0');
  // Fills the buffer as 32-bit words; its 136 bytes are exactly 34 of them.
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                       reinterpret_cast<quint32*>(random.data() + random.size()));
  Number x(random);
  wipe(random);
  Number range;
  mpz_sub_ui(range.get(), primeNumber().get(), 3);
  // x mod (p − 3) lies in 0 … p − 4, so adding 2 gives 2 … p − 2.
  mpz_mod(x.get(), x.get(), range.get());
  mpz_add_ui(x.get(), x.get(), 2);
  m_private = x.bytes(kPrimeBytes);

  Number base;
  mpz_set_ui(base.get(), 2);
  Number y;
  // mpz_powm_sec takes time independent of the exponent's value; GMP requires an odd modulus for
  // it, which the prime is.
  mpz_powm_sec(y.get(), base.get(), x.get(), primeNumber().get());
  m_public = y.bytes(kPrimeBytes);
}

KeyPair::~KeyPair() { wipe(m_private); }

std::optional<QByteArray> KeyPair::sharedSecret(QByteArrayView peerPublicKey) const {
  // Up to 129 bytes are accepted, so a value with one leading zero byte still passes; the range
  // check below decides the rest.
  if (peerPublicKey.isEmpty() || peerPublicKey.size() > kPrimeBytes + 1) return std::nullopt;
  const Number peer(peerPublicKey);
  Number highest;
  mpz_sub_ui(highest.get(), primeNumber().get(), 2);
  // Rejects 0, 1, p − 1 and anything at or above p.
  if (mpz_cmp_ui(peer.get(), 2) < 0 || mpz_cmp(peer.get(), highest.get()) > 0) return std::nullopt;
  const Number x(m_private);
  Number shared;
  mpz_powm_sec(shared.get(), peer.get(), x.get(), primeNumber().get());
  return shared.bytes(kPrimeBytes);
}

QByteArray deriveKey(QByteArrayView sharedSecret) {
  hmac_sha256_ctx mac;
  // No salt: HMAC's key is then HashLen zero bytes, the same as an empty key.
  hmac_sha256_set_key(&mac, 0, nullptr);
  uint8_t prk[SHA256_DIGEST_SIZE];
  // HKDF-Extract: the PRK is HMAC-SHA-256 over the shared secret, keyed with the empty salt.
  hkdf_extract(&mac, reinterpret_cast<nettle_hash_update_func*>(&hmac_sha256_update),
               reinterpret_cast<nettle_hash_digest_func*>(&hmac_sha256_digest), SHA256_DIGEST_SIZE,
               size_t(sharedSecret.size()), reinterpret_cast<const uint8_t*>(sharedSecret.data()), prk);
  // Rekeyed with the PRK for HKDF-Expand; with no info and 16 bytes wanted, the first 32-byte HMAC
  // block is cut to the key.
  hmac_sha256_set_key(&mac, SHA256_DIGEST_SIZE, prk);
  QByteArray key(AES128_KEY_SIZE, '\0');
  hkdf_expand(&mac, reinterpret_cast<nettle_hash_update_func*>(&hmac_sha256_update),
              reinterpret_cast<nettle_hash_digest_func*>(&hmac_sha256_digest), SHA256_DIGEST_SIZE, 0, nullptr,
              size_t(key.size()), reinterpret_cast<uint8_t*>(key.data()));
  // The PRK and the HMAC state both derive from the shared secret, so they are cleared before
  // returning.
  std::memset(prk, 0, sizeof prk);
  std::memset(&mac, 0, sizeof mac);
  return key;
}

std::optional<QByteArray> decrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView ciphertext) {
  // An empty ciphertext is rejected here, so plain.back() below always has a byte to read.
  if (key.size() != AES128_KEY_SIZE || iv.size() != AES_BLOCK_SIZE || ciphertext.isEmpty() ||
      ciphertext.size() % AES_BLOCK_SIZE != 0)
    return std::nullopt;
  aes128_ctx aes;
  aes128_set_decrypt_key(&aes, reinterpret_cast<const uint8_t*>(key.data()));
  uint8_t chain[AES_BLOCK_SIZE];
  // cbc_decrypt updates its IV buffer in place, so the caller's IV is copied rather than passed.
  std::memcpy(chain, iv.data(), AES_BLOCK_SIZE);
  QByteArray plain(ciphertext.size(), '\0');
  cbc_decrypt(&aes, reinterpret_cast<nettle_cipher_func*>(&aes128_decrypt), AES_BLOCK_SIZE, chain,
              size_t(ciphertext.size()), reinterpret_cast<uint8_t*>(plain.data()),
              reinterpret_cast<const uint8_t*>(ciphertext.data()));
  std::memset(&aes, 0, sizeof aes);
  const auto pad = static_cast<unsigned char>(plain.back());
  // The last byte n, 1 to 16, must appear n times at the end; a block ending 03 03 03 loses three
  // bytes.
  const bool padded = pad >= 1 && pad <= AES_BLOCK_SIZE && std::all_of(plain.cend() - pad, plain.cend(), [pad](char c) {
                        return static_cast<unsigned char>(c) == pad;
                      });
  if (!padded) {
    wipe(plain);
    return std::nullopt;
  }
  plain.chop(pad);
  return plain;
}

namespace {

class DhAesSession final : public ClientSession {
 public:
  // Wipes the agreed AES key; KeyPair wipes its own private exponent.
  ~DhAesSession() override { wipe(m_key); }
  QByteArray publicKey() const override { return m_keys.publicKey(); }
  bool agree(QByteArrayView servicePublicKey) override {
    std::optional<QByteArray> shared = m_keys.sharedSecret(servicePublicKey);
    if (!shared) return false;
    m_key = deriveKey(*shared);
    // The shared secret is only needed to derive the key.
    wipe(*shared);
    return true;
  }
  std::optional<QByteArray> decrypt(QByteArrayView iv, QByteArrayView ciphertext) const override {
    // m_key stays empty until agree has succeeded.
    if (m_key.isEmpty()) return std::nullopt;
    return SecretSessionCrypto::decrypt(m_key, iv, ciphertext);
  }

 private:
  KeyPair m_keys;
  QByteArray m_key;
};

}  // namespace

}  // namespace SecretSessionCrypto

// C linkage lets the plug-in find this by name through resolveBesidePlugin; the caller takes
// ownership.
SecretSessionCrypto::ClientSession* quorvikNewSecretSession() { return new SecretSessionCrypto::DhAesSession; }
