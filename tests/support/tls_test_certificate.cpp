/*
 * shared builds one certificate per process through a function-local static. The constructor
 * checks for a TLS backend, the openssl command and a temporary folder, runs openssl to write a
 * key and certificate there, then loads both; each failed step stores a reason in m_problem and
 * returns, leaving the certificate invalid. serverConfiguration adds the certificate and key to
 * Qt's default configuration.
 */
#include "tls_test_certificate.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

const TestCertificate& TestCertificate::shared() {
  // Made on the first call only; a failure is kept and returned to every later caller as well.
  static const TestCertificate certificate;
  return certificate;
}

TestCertificate::TestCertificate() {
  if (!QSslSocket::supportsSsl()) {
    m_problem = QStringLiteral("no TLS backend");
    return;
  }
  const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
  if (openssl.isEmpty()) {
    m_problem = QStringLiteral("no openssl command");
    return;
  }
  // The folder and both files go away when `dir` leaves scope at the end of the constructor, after
  // their contents are read into memory.
  QTemporaryDir dir;
  if (!dir.isValid()) {
    m_problem = QStringLiteral("no temporary folder");
    return;
  }
  const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
  const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
  QProcess process;
  // Merged channels put openssl's error output into the failure message below.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(openssl,
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
  // Waits up to thirty seconds; a timeout, a crash or a non-zero exit code all count as failure.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    m_problem = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(process.readAll());
    return;
  }
  QFile keyFile(keyPath);
  QFile certificateFile(certificatePath);
  if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
    m_problem = QStringLiteral("openssl wrote no files");
    return;
  }
  // The key is read as an EC private key in PEM, matching the ec key the command was asked for.
  m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
  m_certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
  if (!isValid()) m_problem = QStringLiteral("the generated certificate does not load");
}

QSslConfiguration TestCertificate::serverConfiguration() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(m_certificate);
  configuration.setPrivateKey(m_key);
  // VerifyNone: the server asks the client for no certificate.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}
