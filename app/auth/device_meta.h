#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How this installation introduces itself when it pairs as a device. Made fresh for each pairing.
class DeviceMeta {
 public:
  DeviceMeta(QString deviceName, QString platform, std::optional<QString> appVersion, QString clientDeviceId);

  // The computer's name (the host name when the system tells no other).
  const QString& deviceName() const { return m_deviceName; }
  // The system's product name and display version, e.g. "Debian GNU/Linux 12 (bookworm)".
  const QString& platform() const { return m_platform; }
  const std::optional<QString>& appVersion() const { return m_appVersion; }
  const QString& clientDeviceId() const { return m_clientDeviceId; }

  // Reads the system's information and the client device id. Fails only when the preferences store
  // cannot keep the id.
  static DeviceMeta current();

  // The client device id: 32 lower-case hex digits of 16 secure random bytes, made on first use and
  // then kept in the preferences under "quorvik.client-device-id"; a stored id is returned trimmed.
  static QString loadClientDeviceId();

  // The platform text from an os-release file: NAME, a blank and VERSION, trimmed; nothing without a NAME.
  static std::optional<QString> platformFromOsRelease(const QByteArray& osRelease);

 private:
  QString m_deviceName;
  QString m_platform;
  std::optional<QString> m_appVersion;
  QString m_clientDeviceId;
};
