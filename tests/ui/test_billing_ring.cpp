// The cost-structure ring's geometry: section sizes with their floor, thickness, colours and opacity.

#include "ui/billing/billing_ring.h"

#include <QTest>

class BillingRingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void paletteFadesFromTheSixthPosition_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QRgb>("rgb");
    QTest::addColumn<double>("alpha");
    QTest::newRow("0") << 0 << QRgb(0xFFAC8A40) << 1.0;
    QTest::newRow("1") << 1 << QRgb(0xFFC4749E) << 1.0;
    QTest::newRow("2") << 2 << QRgb(0xFF6595D6) << 1.0;
    QTest::newRow("3") << 3 << QRgb(0xFF3FA684) << 1.0;
    QTest::newRow("4") << 4 << QRgb(0xFF6E6E73) << 1.0;
    QTest::newRow("5") << 5 << QRgb(0xFF6E6E73) << 1.0;
    QTest::newRow("6") << 6 << QRgb(0xFF6E6E73) << 0.85;
    QTest::newRow("8") << 8 << QRgb(0xFF6E6E73) << 0.55;
    QTest::newRow("never below 0.3") << 12 << QRgb(0xFF6E6E73) << 0.3;
  }
  void paletteFadesFromTheSixthPosition() {
    QFETCH(int, position);
    QFETCH(QRgb, rgb);
    QFETCH(double, alpha);
    const QColor color = BillingRing::paletteColor(position);
    QCOMPARE(color.rgb(), rgb);
    QVERIFY(qAbs(color.alphaF() - alpha) < 0.005);
  }

  // A slice far below 0.2 % of the total is drawn at 0.2 %; the sections follow each other without gaps.
  void tinySlicesKeepAFloor() {
    const QList<BillingAttributionItem> slices{{"a", 999.0}, {"b", 0.01}, {"c", 1.0}};
    const double total = 1000.01;
    const QList<BillingRingSection> sections = BillingRing::sections(slices, total, std::nullopt);
    QCOMPARE(sections.size(), 3);
    const double floor = 0.002 * total;
    const double sum = 999.0 + floor + floor;
    QCOMPARE(sections[1].sweepDegrees, floor / sum * 360);
    QCOMPARE(sections[2].sweepDegrees, floor / sum * 360);  // 1.0 is below the floor too
    QCOMPARE(sections[0].startDegrees, 0.0);
    QCOMPARE(sections[1].startDegrees, sections[0].sweepDegrees);
    QCOMPARE(sections[2].startDegrees + sections[2].sweepDegrees, 360.0);
    for (const BillingRingSection& s : sections) {
      QCOMPARE(s.thickness, BillingRing::thickness);
      QCOMPARE(s.color.alphaF(), 1.0f);
    }
  }

  // The selected slice is thicker; the others dim; from the fifth position on every section is the
  // same grey, at full opacity when nothing is selected.
  void selectionThickensAndDims() {
    QList<BillingAttributionItem> slices;
    for (int i = 0; i < 9; ++i) slices.append({QStringLiteral("k%1").arg(i), 10.0 - i});
    const QList<BillingRingSection> plain = BillingRing::sections(slices, 54, std::nullopt);
    for (int i = 4; i < 9; ++i) QCOMPARE(plain[i].color, QColor(0xFF6E6E73));

    const QList<BillingRingSection> picked = BillingRing::sections(slices, 54, QStringLiteral("k2"));
    for (int i = 0; i < 9; ++i) {
      QCOMPARE(picked[i].thickness, i == 2 ? BillingRing::selectedThickness : BillingRing::thickness);
      QVERIFY(qAbs(picked[i].color.alphaF() - (i == 2 ? 1.0 : 0.45)) < 0.005);
    }
    QCOMPARE(picked[2].color.rgb(), QColor(0xFF6595D6).rgb());
    // A key no slice has dims them all.
    for (const BillingRingSection& s : BillingRing::sections(slices, 54, QStringLiteral("none")))
      QVERIFY(qAbs(s.color.alphaF() - 0.45) < 0.005);
    QVERIFY(BillingRing::sections({}, 0, std::nullopt).isEmpty());
  }
};

QTEST_MAIN(BillingRingTest)

#include "test_billing_ring.moc"
