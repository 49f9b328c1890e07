/*
 * Tests DeviceMeta: it makes a client device identifier once and keeps it in the user-scope
 * "Quorvik" settings, trims a stored one or replaces it when blank, and throws PanelError when the
 * settings cannot be written. It also checks that current() describes this machine and that
 * os-release text yields a platform name. init points user-scope QSettings at a temporary
 * directory and empties it, so each test starts with no stored identifier and real preferences are
 * left alone.
 */
#include "auth/device_meta.h"
#include "core/app_info.h"
#include "core/panel_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kKey = QStringLiteral("quorvik.client-device-id");

}  // namespace

class DeviceMetaTest : public QObject {
  Q_OBJECT
  QTemporaryDir m_dir;

 private Q_SLOTS:
  void init() {
    QVERIFY(m_dir.isValid());
    // Both formats are redirected, so whichever one the platform uses lands in the temporary
    // directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QSettings s(QStringLiteral("Quorvik"), QStringLiteral("Quorvik"));
    // Clearing and syncing removes any identifier an earlier test stored.
    s.clear();
    s.sync();
  }

  void clientDeviceIdIsMadeOnceAndKept() {
    const QString id = DeviceMeta::loadClientDeviceId();
    // The identifier must be exactly 32 lowercase hex digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(QSettings(QStringLiteral("Quorvik"), QStringLiteral("Quorvik")).value(kKey).toString(), id);
    QCOMPARE(DeviceMeta::loadClientDeviceId(), id);

    // A new installation gets a new identifier.
    QSettings(QStringLiteral("Quorvik"), QStringLiteral("Quorvik")).remove(kKey);
    const QString other = DeviceMeta::loadClientDeviceId();
    QVERIFY(other != id);
    QCOMPARE(other.size(), 32);
  }

  void storedIdentifierIsTrimmedOrReplacedWhenBlank_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");  // empty: a new identifier
    QTest::newRow("blanks around") << "  abc  "
                                   << "abc";
    QTest::newRow("blank") << "   "
                           << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void storedIdentifierIsTrimmedOrReplacedWhenBlank() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    {
      QSettings s(QStringLiteral("Quorvik"), QStringLiteral("Quorvik"));
      s.setValue(kKey, stored);
    }
    const QString id = DeviceMeta::loadClientDeviceId();
    if (!expected.isEmpty()) {
      QCOMPARE(id, expected);
    } else {
      QCOMPARE(id.size(), 32);
      QCOMPARE(QSettings(QStringLiteral("Quorvik"), QStringLiteral("Quorvik")).value(kKey).toString(), id);
    }
  }

  // A preferences store that cannot keep the identifier is a failure, not a fresh id on every call.
  void unwritablePreferencesFail() {
    // A plain file stands where the settings directory should be, so settings cannot be created
    // beneath it and writing the identifier fails.
    QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocker.fileName());
    try {
      (void)DeviceMeta::loadClientDeviceId();
      QFAIL("no failure");
    } catch (const PanelError& e) {
      QVERIFY(!e.message().isEmpty());
    }
    // current() loads the identifier too, so it passes the same failure on.
    QVERIFY_THROWS_EXCEPTION(PanelError, DeviceMeta::current());
  }

  void currentDescribesThisMachine() {
    const DeviceMeta meta = DeviceMeta::current();
    QCOMPARE(meta.deviceName(), QSysInfo::machineHostName());
    QVERIFY(!meta.platform().isEmpty());
    QCOMPARE(meta.platform(), meta.platform().trimmed());
    QVERIFY(meta.platform() != QStringLiteral("windows"));
    QCOMPARE(meta.appVersion(), std::optional<QString>(AppInfo::version()));
    QCOMPARE(meta.clientDeviceId(), DeviceMeta::loadClientDeviceId());
  }

  void platformFromOsRelease_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");  // "<none>": nothing
    // PRETTY_NAME is used as it stands, ahead of NAME and VERSION.
    QTest::newRow("debian") << QByteArray(
                                   "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                   "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n")
                            << "Debian GNU/Linux 12 (bookworm)";
    QTest::newRow("unquoted, no version") << QByteArray("NAME=Arch\nID=arch\n") << "Arch";
    // Comment lines and blanks around a line are skipped, and NAME and VERSION are joined with a
    // space, giving "My OS 1.0".
    QTest::newRow("single quotes and comments")
        << QByteArray("# comment\nNAME='My OS'\n  VERSION='1.0'  \n") << "My OS 1.0";
    // Inside double quotes a backslash escapes the next character and is dropped.
    QTest::newRow("escapes in double quotes") << QByteArray("NAME=\"Say \\\"hi\\\" \\$x\"\n") << "Say \"hi\" $x";
    QTest::newRow("no name") << QByteArray("ID=x\nVERSION=1\n") << "<none>";
    // An empty NAME counts as no name, even when VERSION is present.
    QTest::newRow("empty name") << QByteArray("NAME=\"\"\nVERSION=1\n") << "<none>";
    QTest::newRow("empty file") << QByteArray() << "<none>";
  }
  void platformFromOsRelease() {
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const std::optional<QString> platform = DeviceMeta::platformFromOsRelease(text);
    if (expected == "<none>") QVERIFY(!platform.has_value());
    else QCOMPARE(platform.value_or(QStringLiteral("<none>")), expected);
  }
};

QTEST_GUILESS_MAIN(DeviceMetaTest)
#include "test_device_meta.moc"
