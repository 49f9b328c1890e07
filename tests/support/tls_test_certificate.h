#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// A throw-away self-signed certificate for 127.0.0.1 and localhost, made at test time with the
// `openssl` command into a temporary folder that is removed at once; nothing is committed. It is
// untrusted by design: a client that verifies certificates refuses it.
class TestCertificate {
 public:
  // The process's one certificate, made on first use. Check `isValid()` (QSKIP without it).
  static const TestCertificate& shared();

  bool isValid() const { return !m_certificate.isNull() && !m_key.isNull(); }
  // Why it could not be made (no openssl, no TLS backend), for a skip message.
  const QString& problem() const { return m_problem; }
  const QSslCertificate& certificate() const { return m_certificate; }
  const QSslKey& key() const { return m_key; }
  // A server configuration presenting the certificate and asking nothing of the client.
  QSslConfiguration serverConfiguration() const;

 private:
  TestCertificate();

  QSslCertificate m_certificate;
  QSslKey m_key;
  QString m_problem;
};
