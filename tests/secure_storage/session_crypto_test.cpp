// The client's half of the Secret Service's encrypted session: the group, the key agreement's checks,
// the key derivation and the decryption of secrets with their padding. The whole exchange against a
// real service is in the keyring test.
#include "secret_session_crypto.h"

#include <gmp.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <QTest>

namespace {

// AES-128 in CBC mode, adding no padding, so paddedPlain must already be whole 16-byte blocks.
// chain is a copy because cbc_encrypt overwrites the IV buffer it is given.
QByteArray encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& paddedPlain) {
  aes128_ctx aes;
  aes128_set_encrypt_key(&aes, reinterpret_cast<const uint8_t*>(key.constData()));
  QByteArray chain = iv;
  QByteArray out(paddedPlain.size(), '\0');
  cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(&aes128_encrypt), AES_BLOCK_SIZE,
              reinterpret_cast<uint8_t*>(chain.data()), size_t(paddedPlain.size()),
              reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<const uint8_t*>(paddedPlain.constData()));
  return out;
}

// Always adds 1 to 16 bytes, each equal to the count: 15 bytes get one 0x01, 16 bytes get a whole
// extra block of 0x10, and empty input becomes sixteen 0x10 bytes.
QByteArray pkcs7(QByteArray plain) {
  const int pad = AES_BLOCK_SIZE - int(plain.size() % AES_BLOCK_SIZE);
  return plain.append(QByteArray(pad, char(pad)));
}

// p + delta, big-endian, without leading zeros.
QByteArray primePlus(long delta) {
  const QByteArray p = SecretSessionCrypto::prime();
  mpz_t n;
  mpz_init(n);
  mpz_import(n, size_t(p.size()), 1, 1, 1, 0, p.constData());
  if (delta >= 0) mpz_add_ui(n, n, static_cast<unsigned long>(delta));
  else mpz_sub_ui(n, n, static_cast<unsigned long>(-delta));
  // Bits rounded up to whole bytes, so no leading zero byte is written.
  QByteArray out((mpz_sizeinbase(n, 2) + 7) / 8, '\0');
  mpz_export(out.data(), nullptr, 1, 1, 1, 0, n);
  mpz_clear(n);
  return out;
}

// Both are 16 bytes, the AES-128 key size and the block size, and they are shared by encrypt and
// decrypt in every row.
const QByteArray kKey = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray kIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

}  // namespace

class SessionCryptoTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A slip in the prime's digits would leave a number that is not a safe prime.
  void primeIsTheSafePrimeOfTheGroup() {
    const QByteArray p = SecretSessionCrypto::prime();
    // 128 bytes is a 1024-bit number.
    QCOMPARE(p.size(), 128);
    QCOMPARE(p.left(8), QByteArray(8, char(0xff)));
    QCOMPARE(p.right(8), QByteArray(8, char(0xff)));
    mpz_t n, q;
    mpz_inits(n, q, nullptr);
    mpz_import(n, size_t(p.size()), 1, 1, 1, 0, p.constData());
    // q = (p - 1) / 2, exact because p ends in 0xff and so is odd.
    mpz_sub_ui(q, n, 1);
    mpz_divexact_ui(q, q, 2);
    // 30 rounds. The result is 0 for composite, and 1 or 2 for probably or surely prime, so > 0
    // accepts both.
    const int prime = mpz_probab_prime_p(n, 30);
    const int half = mpz_probab_prime_p(q, 30);
    mpz_clears(n, q, nullptr);
    QVERIFY(prime > 0);
    QVERIFY(half > 0);
  }

  void twoPartiesAgree() {
    // Two separately built pairs must not share a public key.
    const SecretSessionCrypto::KeyPair a, b;
    QCOMPARE(a.publicKey().size(), 128);
    QVERIFY(a.publicKey() != b.publicKey());
    const auto ab = a.sharedSecret(b.publicKey());
    const auto ba = b.sharedSecret(a.publicKey());
    QVERIFY(ab && ba);
    // The secret is as long as the prime.
    QCOMPARE(ab->size(), 128);
    QCOMPARE(*ab, *ba);
    // A peer key sent without its leading zero bytes is the same number.
    QByteArray trimmed = b.publicKey();
    while (trimmed.startsWith('\0')) trimmed.remove(0, 1);
    // Stripping the leading zeros must not change the secret.
    QCOMPARE(a.sharedSecret(trimmed), ab);
    QCOMPARE(SecretSessionCrypto::deriveKey(*ab), SecretSessionCrypto::deriveKey(*ba));
  }

  // Only 2 through p-2 are accepted. The row of 1 padded to 128 bytes shows the check is on the
  // value, not the length, and 200 bytes exceeds the prime's 128.
  void peerKeyRange_data() {
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("0") << QByteArray(1, '\0') << false;
    QTest::newRow("1") << QByteArray(1, '\1') << false;
    QTest::newRow("1 with leading zeros") << QByteArray(127, '\0').append('\1') << false;
    QTest::newRow("2") << QByteArray(1, '\2') << true;
    QTest::newRow("p-2") << primePlus(-2) << true;
    QTest::newRow("p-1") << primePlus(-1) << false;
    QTest::newRow("p") << primePlus(0) << false;
    QTest::newRow("p+1") << primePlus(1) << false;
    QTest::newRow("longer than the prime") << QByteArray(200, char(0x7f)) << false;
  }
  void peerKeyRange() {
    QFETCH(QByteArray, peer);
    QFETCH(bool, taken);
    const SecretSessionCrypto::KeyPair keys;
    QCOMPARE(keys.sharedSecret(peer).has_value(), taken);
  }

  // RFC 5869, test case 3: SHA-256 without salt and info; the session uses the first 16 bytes.
  void derivesKeyAsHkdf() {
    // The expected value is 32 hex digits, the 16 bytes of one AES-128 key.
    QCOMPARE(SecretSessionCrypto::deriveKey(QByteArray(22, char(0x0b))).toHex(),
             QByteArray("8da4e775a563c18f715f802a063c5a31"));
  }

  void decrypts_data() {
    QTest::addColumn<QByteArray>("plain");
    // Rows sit around the block edge: empty and 16-byte input each gain a whole padding block, and
    // 15 bytes gain one byte. The JSON row spans many blocks of UTF-8.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("one block less one") << QByteArray(15, 'a');
    QTest::newRow("one block: a whole block of padding") << QByteArray(16, 'b');
    QTest::newRow("entry JSON") << QStringLiteral("{\"displayName\":\"示例账号\",\"token\":\"%1\"}")
                                       .arg(QString(3000, QLatin1Char('t')))
                                       .toUtf8();
  }
  void decrypts() {
    QFETCH(QByteArray, plain);
    // Decrypt must remove exactly the padding that pkcs7 added and return the original bytes.
    QCOMPARE(SecretSessionCrypto::decrypt(kKey, kIv, encrypt(kKey, kIv, pkcs7(plain))), std::optional(plain));
  }

  void refusesWhatDoesNotDecrypt_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("ciphertext");
    // "secret" is 6 bytes, so it becomes one block with ten padding bytes.
    const QByteArray good = encrypt(kKey, kIv, pkcs7("secret"));
    // The block is encrypted as given, so its last byte is what decrypt reads as the padding
    // length.
    const auto padded = [](QByteArray block) { return encrypt(kKey, kIv, block); };
    QTest::newRow("short key") << kKey.left(15) << kIv << good;
    QTest::newRow("short IV") << kKey << kIv.left(8) << good;
    QTest::newRow("no text") << kKey << kIv << QByteArray();
    // 15 bytes is not a multiple of the 16-byte block.
    QTest::newRow("not whole blocks") << kKey << kIv << good.left(15);
    QTest::newRow("padding 0") << kKey << kIv << padded(QByteArray(15, 'a').append('\0'));
    QTest::newRow("padding 17") << kKey << kIv << padded(QByteArray(15, 'a').append(char(17)));
    // The last byte claims 3 bytes of padding, but the byte before it is 0x02.
    QTest::newRow("padding bytes differ") << kKey << kIv << padded(QByteArray(13, 'a').append("\x02\x03\x03", 3));
    // The last byte 'a' is 97, more than a block.
    QTest::newRow("no padding at all") << kKey << kIv << padded(QByteArray(16, 'a'));
  }
  void refusesWhatDoesNotDecrypt() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, ciphertext);
    QVERIFY(!SecretSessionCrypto::decrypt(key, iv, ciphertext).has_value());
  }
};

// No QApplication is created, since these tests need no event loop.
QTEST_APPLESS_MAIN(SessionCryptoTest)

#include "session_crypto_test.moc"
