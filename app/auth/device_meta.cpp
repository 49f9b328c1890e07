/*
 * Gathers how this installation describes itself when it pairs. The computer name and platform
 * text come from the system: the registry and GetComputerNameW on Windows, an os-release file or
 * QSysInfo elsewhere. The app version comes from AppInfo, and the client device id is made once
 * and then kept in QSettings. current() combines readSystemInfo, AppInfo::version and
 * loadClientDeviceId, and platformFromOsRelease parses os-release text through osReleaseValue.
 * Only the preferences store can make it fail, through preferencesFailed throwing a PanelError of
 * kind rejected.
 */
#include "auth/device_meta.h"

#include "core/app_info.h"
#include "core/panel_error.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>

#include <utility>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

const QString kClientDeviceIdKey = QStringLiteral("quorvik.client-device-id");

[[noreturn]] void preferencesFailed() {
  throw PanelError(PanelErrorKind::rejected, QStringLiteral("无法读取或保存本机设备标识，请检查用户配置目录的权限"));
}

// One os-release value: quotes removed, and inside double quotes the shell escapes undone.
QString osReleaseValue(QByteArray raw) {
  raw = raw.trimmed();
  // Single quotes take the text between them literally, with no escapes undone.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
    return QString::fromUtf8(raw.mid(1, raw.size() - 2));
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    QByteArray out;
    for (qsizetype i = 1; i + 1 < raw.size(); ++i) {
      // A backslash is dropped only before a backslash, dollar, double quote or backtick, and only
      // when that character is not the closing quote. For example "a\"b" gives a"b, while "a\n"
      // keeps its backslash.
      if (raw[i] == '\\' && i + 2 < raw.size() && QByteArrayView("\\$\"`").contains(raw[i + 1])) ++i;
      out += raw[i];
    }
    return QString::fromUtf8(out);
  }
  // An unquoted value is kept as it is after trimming.
  return QString::fromUtf8(raw);
}

struct SystemInfo {
  QString deviceName;
  QString platform;
};

SystemInfo readSystemInfo() {
  SystemInfo info;
  info.deviceName = QSysInfo::machineHostName();
#if defined(Q_OS_WIN)
  const QSettings version(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                          QSettings::NativeFormat);
  const QVariant product = version.value(QStringLiteral("ProductName"));
  const QVariant display = version.value(QStringLiteral("DisplayVersion"));
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // The system values are used only when both registry values and the computer name can be read.
  // Otherwise the host name from QSysInfo stays as the device name and the platform is the plain
  // text "windows".
  if (product.isValid() && display.isValid() && GetComputerNameW(name, &size)) {
    // On success GetComputerNameW leaves in size the length without the terminating null, so no
    // trailing null is copied.
    info.deviceName = QString::fromWCharArray(name, static_cast<qsizetype>(size));
    info.platform = (product.toString() + QLatin1Char(' ') + display.toString()).trimmed();
  } else {
    info.platform = QStringLiteral("windows");
  }
#else
  std::optional<QString> platform;
  // The first file that opens decides, even when it holds no NAME, and at most 64 KiB of it is
  // read.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile file(QString::fromLatin1(path));
    if (file.open(QIODevice::ReadOnly)) {
      platform = DeviceMeta::platformFromOsRelease(file.read(64 * 1024));
      break;
    }
  }
  // Reached when neither file opens or the file has no NAME; if the product name is blank too, the
  // kernel type is used.
  if (!platform) platform = QSysInfo::prettyProductName().trimmed();
  info.platform = platform->isEmpty() ? QSysInfo::kernelType() : *platform;
#endif
  return info;
}

}  // namespace

DeviceMeta::DeviceMeta(QString deviceName, QString platform, std::optional<QString> appVersion, QString clientDeviceId)
    : m_deviceName(std::move(deviceName)),
      m_platform(std::move(platform)),
      m_appVersion(std::move(appVersion)),
      m_clientDeviceId(std::move(clientDeviceId)) {}

DeviceMeta DeviceMeta::current() {
  SystemInfo info = readSystemInfo();
  const QString version = AppInfo::version();
  std::optional<QString> appVersion;
  if (!version.isEmpty()) appVersion = version;
  return DeviceMeta(std::move(info.deviceName), std::move(info.platform), std::move(appVersion), loadClientDeviceId());
}

QString DeviceMeta::loadClientDeviceId() {
  QSettings settings(QStringLiteral("Quorvik"), QStringLiteral("Quorvik"));
  // A settings store that cannot be opened fails before any id is read or made.
  if (settings.status() != QSettings::NoError) preferencesFailed();
  const QVariant stored = settings.value(kClientDeviceIdKey);
  // Only a stored text counts; a value of another type, or a blank one, is replaced by a fresh id.
  if (stored.typeId() == QMetaType::QString) {
    const QString id = stored.toString().trimmed();
    if (!id.isEmpty()) return id;
  }
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator* random = QRandomGenerator::system();
  // Each byte is uniform in 0..255, so toHex gives exactly 32 lower-case hex digits.
  for (char& byte : bytes) byte = static_cast<char>(random->bounded(256));
  const QString id = QString::fromLatin1(bytes.toHex());
  settings.setValue(kClientDeviceIdKey, id);
  settings.sync();
  // The id is returned only after sync has written it out without error; otherwise the next call
  // would make a different one.
  if (settings.status() != QSettings::NoError) preferencesFailed();
  return id;
}

std::optional<QString> DeviceMeta::platformFromOsRelease(const QByteArray& osRelease) {
  std::optional<QString> name;
  QString version;
  // Each line is trimmed, so indentation and a carriage return before the newline do no harm. A
  // later NAME or VERSION replaces an earlier one.
  for (const QByteArray& line : osRelease.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('#')) continue;
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0) continue;
    const QByteArray key = trimmed.left(eq);
    if (key == "NAME") name = osReleaseValue(trimmed.mid(eq + 1));
    else if (key == "VERSION") version = osReleaseValue(trimmed.mid(eq + 1));
  }
  if (!name || name->trimmed().isEmpty()) return std::nullopt;
  // NAME="Debian GNU/Linux" with VERSION="12 (bookworm)" gives "Debian GNU/Linux 12 (bookworm)";
  // without a VERSION the trailing blank is trimmed away.
  return (*name + QLatin1Char(' ') + version).trimmed();
}
