/*
 * Checks the sample data behind experience mode. A key string hashes to a unit value, the fixed
 * fleet of nodes is looked up by exact id, and an ExperienceData derives live readings from a
 * node's base values and the time since the start instant its clock callback gives. Each test
 * builds its own ExperienceData with a clock that returns kStart, so every expected figure is
 * fixed. The static helpers unit, loss and nearValue are tested without any instance.
 */
#include "experience/experience_data.h"

#include <QTest>

#include <cmath>

namespace {

// Q_ASSERT only checks in debug builds, so callers must pass ids that exist in the fleet; the
// reference points into the fleet's own storage.
const ExperienceNode& node(const char* id) {
  const ExperienceNode* found = experienceNode(QString::fromLatin1(id));
  Q_ASSERT(found);
  return *found;
}

// The 123 ms tail lets tests show which results work in whole seconds, such as the expiry, which
// drops it.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'767'225'600'123);  // any instant with milliseconds

}  // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that QFETCH reads in the
// slot of the same name.
class ExperienceDataTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every sample value hangs on this function, so it must come out bit for bit.
  void noiseIsBitExact_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("expected");
    // A null key must still give a defined, repeatable value.
    QTest::newRow("empty") << QString() << 0.693440318107605;
    QTest::newRow("abc") << QStringLiteral("abc") << 0.4417448043823242;
    // Code units, not code points: a surrogate pair counts as two steps.
    QTest::newRow("surrogate pair") << QStringLiteral("😀") << 0.07852590084075928;
    // ASCII on both sides of the pair checks that the units before and after it are hashed in
    // order with the pair's two units.
    QTest::newRow("pair inside text") << QStringLiteral("a😀b") << 0.5526349544525146;
    QTest::newRow("CJK") << QStringLiteral("香港") << 0.1710038185119629;
    QTest::newRow("core key") << QStringLiteral("hk2-core-0") << 0.5321618914604187;
  }
  void noiseIsBitExact() {
    QFETCH(QString, key);
    QFETCH(double, expected);
    const double value = ExperienceData::unit(key);
    // Plain == rather than QCOMPARE, whose double comparison tolerates tiny differences; on
    // failure the value is printed with 17 significant digits, enough to show the exact double.
    QVERIFY2(value == expected, qPrintable(QString::number(value, 'g', 17)));
  }

  void fleetOrderAndLookUp() {
    QStringList ids;
    for (const ExperienceNode& n : experienceFleet()) ids.append(n.idText());
    QCOMPARE(ids, QStringList({"hk1", "hk2", "us1", "de1", "jp3"}));
    // Comparing addresses shows the lookup returns the element stored at index 2 of the fleet, not
    // a copy.
    QCOMPARE(experienceNode(u"us1"), &experienceFleet()[2]);
    // Lookup is exact: a null id, other case, a trailing space, an unknown id and a bare prefix
    // all return null.
    for (const QString& id :
         {QString(), QStringLiteral("HK1"), QStringLiteral("hk1 "), QStringLiteral("xx"), QStringLiteral("hk")}) {
      QVERIFY2(!experienceNode(id), qPrintable(id));
    }
    // Byte sizes are factor times unit in double arithmetic.
    QCOMPARE(node("hk1").totalIn, 2.1 * 1099511627776.0);
    QCOMPARE(node("hk1").disks.size(), size_t(2));
    QCOMPARE(node("jp3").disks.size(), size_t(1));
    // The name is held as UTF-8 bytes with an explicit size, so it is decoded with that length.
    QCOMPARE(QString::fromUtf8(node("hk2").name.data(), qsizetype(node("hk2").name.size())),
             QStringLiteral("HK-2 · BGP 高防中转"));
  }

  // isAlert takes no time and reads only the node's fixed values, so this list is the same at any
  // instant.
  void alertingFollowsTheBaseValues() {
    QStringList alerting;
    for (const ExperienceNode& n : experienceFleet()) {
      if (n.isAlert()) alerting.append(n.idText());
    }
    QCOMPARE(alerting, QStringList({"hk2", "us1"}));  // CPU 95; traffic at 92 %
  }

  void liveValuesAtTheStart() {
    const ExperienceData data([] { return kStart; });
    QCOMPARE(data.startedAt(), kStart);
    // The offline instant is the clock's start moved back by a fixed 12000 s.
    QCOMPARE(data.offlineSince(), kStart.addSecs(-12000));
    const ExperienceLive hk1 = data.live(node("hk1"), kStart);
    QCOMPARE(hk1.cpu, 23.0);
    QCOMPARE(hk1.mem, 42.1);
    QVERIFY(hk1.swap);
    QCOMPARE(*hk1.swap, 11.51);
    QCOMPARE(hk1.netIn, 3774400.0);
    QCOMPARE(hk1.netOut, 1095600.0);
    // No time has passed, so the counter is still exactly the node's base total.
    QCOMPARE(hk1.totalIn, node("hk1").totalIn);
    QCOMPARE(hk1.uptime, 11070720.0);

    // Before the start is the start; counters never run backwards.
    const ExperienceLive early = data.live(node("hk1"), kStart.addSecs(-3600));
    // Instants before the start are treated as the start, so gauges match as well as counters.
    QCOMPARE(early.cpu, hk1.cpu);
    QCOMPARE(early.mem, hk1.mem);
    QCOMPARE(early.totalIn, hk1.totalIn);
    QCOMPARE(early.trafficUsed, hk1.trafficUsed);
    QCOMPARE(early.uptime, hk1.uptime);
  }

  // One wave cycle of 7 steps of 2 s; the cap is 99 for this node, not 99.8.
  void hotNodeCpuOverOneCycle() {
    const ExperienceData data([] { return kStart; });
    // Eight values cover the seven steps plus the first step of the next cycle, which repeats 95
    // to show the period.
    const double expected[] = {95, 98.3, 92.9, 99, 91.4, 96.5, 94.1, 95};
    for (int step = 0; step < 8; ++step) {
      // Steps are counted from kStart itself, so its 123 ms offset does not shift the step edges.
      const QDateTime at = kStart.addMSecs(qint64(step) * 2000);
      QCOMPARE(data.live(node("hk2"), at).cpu, expected[step]);
      // Any instant inside the step gives the same value.
      QCOMPARE(data.live(node("hk2"), at.addMSecs(1999)).cpu, expected[step]);
    }
  }

  void countersGrowWithTheBaseRates() {
    const ExperienceData data([] { return kStart; });
    const ExperienceNode& us1 = node("us1");
    // 100.5 s elapsed: unlike the stepped gauges, counters grow by rate times the exact elapsed
    // seconds, fraction included.
    const ExperienceLive later = data.live(us1, kStart.addMSecs(100'500));
    QCOMPARE(later.totalIn, us1.totalIn + us1.netIn * 100.5);
    QCOMPARE(later.totalOut, us1.totalOut + us1.netOut * 100.5);
    // Traffic used grows by both directions together, e.g. base + (netIn + netOut) × 100.5.
    QCOMPARE(later.trafficUsed, us1.trafficUsed + (us1.netIn + us1.netOut) * 100.5);
    QCOMPARE(later.uptime, us1.uptime + 100.5);
  }

  void nodesWithoutSwapAndOfflineNodes() {
    const ExperienceData data([] { return kStart; });
    // This node has no swap reading even while online.
    QVERIFY(!data.live(node("de1"), kStart.addSecs(7)).swap);
    // Three days on, an offline node reads zero for gauges and uptime, and its counters stay at
    // their base values.
    const ExperienceLive jp3 = data.live(node("jp3"), kStart.addDays(3));
    QVERIFY(!jp3.swap);
    QCOMPARE(jp3.cpu, 0.0);
    QCOMPARE(jp3.mem, 0.0);
    QCOMPARE(jp3.netIn, 0.0);
    QCOMPARE(jp3.uptime, 0.0);
    QCOMPARE(jp3.totalIn, node("jp3").totalIn);
    QCOMPARE(jp3.totalOut, node("jp3").totalOut);
    QCOMPARE(jp3.trafficUsed, node("jp3").trafficUsed);
  }

  void expiryFromTheStartInWholeSeconds() {
    const ExperienceData data([] { return kStart; });
    QCOMPARE(data.expireTime(node("jp3")), std::nullopt);
    // Expiry is kStart in whole epoch seconds, with the 123 ms dropped, plus the node's fixed
    // offset.
    QCOMPARE(data.expireTime(node("de1")), std::optional<qint64>(1'767'225'600 + 432000));
  }

  void lossStaysInItsBands() {
    int lossy = 0;
    const int keys = 2000;
    // Loss depends only on node and key, so 2000 keys sample its spread repeatably.
    for (int i = 0; i < keys; ++i) {
      const QString key = QStringLiteral("k-%1").arg(i);
      const double hot = ExperienceData::loss(node("hk2"), key);
      QVERIFY2(hot >= 1.6 && hot <= 6.4, qPrintable(QString::number(hot)));
      QCOMPARE(std::round(hot * 100) / 100, hot);  // two decimals
      const double calm = ExperienceData::loss(node("hk1"), key);
      // A zero means that point shows no loss; only nonzero values must fall in the calm band.
      if (calm == 0) continue;
      ++lossy;
      QVERIFY2(calm >= 0.5 && calm <= 2.0, qPrintable(QString::number(calm)));
      QCOMPARE(std::round(calm * 100) / 100, calm);
    }
    // About 12 % of points show loss on a practically loss-free node.
    QVERIFY2(lossy > keys * 8 / 100 && lossy < keys * 16 / 100, qPrintable(QString::number(lossy)));
  }

  void scatterNeverGoesNegative() {
    for (int i = 0; i < 200; ++i) {
      const QString key = QString::number(i);
      // A spread of 0.55 around 100 keeps each value within 45 to 155.
      const double v = ExperienceData::nearValue(key, 100, 0.55);
      QVERIFY(v >= 45 && v <= 155);
      // Even with a spread of 3 the result must not go below zero.
      QVERIFY(ExperienceData::nearValue(key, 100, 3) >= 0);
    }
  }
};

// Builds a main with only a core application; the moc include supplies the meta-object for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(ExperienceDataTest)
#include "test_experience_data.moc"
