/*
 * Checks that expiryToneColor and nodeHealthColor map each enum value to a fixed ARGB colour. Each
 * row pairs one enumerator with its expected rgba(), so a palette change has to be made in both
 * places. No widgets are made, so QTEST_GUILESS_MAIN runs it without a GUI.
 */
#include "theme/status_colors.h"

#include <QTest>

// Registering both enums lets them sit in QTest data columns.
Q_DECLARE_METATYPE(ExpiryTone)
Q_DECLARE_METATYPE(NodeHealth)

class StatusColorsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void expiryTones_data() {
    QTest::addColumn<ExpiryTone>("tone");
    QTest::addColumn<quint32>("argb");
    QTest::newRow("alert") << ExpiryTone::alert << quint32(0xFFFF453A);
    QTest::newRow("warning") << ExpiryTone::warning << quint32(0xFFFF9F0A);
    QTest::newRow("normal") << ExpiryTone::normal << quint32(0xFF8E8E93);
    QTest::newRow("unknown") << ExpiryTone::unknown << quint32(0xFF6E6E73);
  }
  void expiryTones() {
    QFETCH(ExpiryTone, tone);
    QFETCH(quint32, argb);
    QCOMPARE(expiryToneColor(tone).rgba(), argb);
  }

  void nodeHealths_data() {
    QTest::addColumn<NodeHealth>("health");
    QTest::addColumn<quint32>("argb");
    QTest::newRow("healthy") << NodeHealth::healthy << quint32(0xFF30D158);
    QTest::newRow("warning") << NodeHealth::warning << quint32(0xFFFF9F0A);
    QTest::newRow("alert") << NodeHealth::alert << quint32(0xFFFF453A);
    QTest::newRow("offline") << NodeHealth::offline << quint32(0xFF636366);
  }
  void nodeHealths() {
    QFETCH(NodeHealth, health);
    QFETCH(quint32, argb);
    QCOMPARE(nodeHealthColor(health).rgba(), argb);
  }
};

QTEST_GUILESS_MAIN(StatusColorsTest)
#include "test_status_colors.moc"
