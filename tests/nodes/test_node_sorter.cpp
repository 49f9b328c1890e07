/*
 * Tests NodeSorter: compare for every NodeSortType and direction, orderedSids, offlineLast,
 * compareLowerCase, and the sort type name and label helpers. trickyNodes supplies nodes that tie
 * on many keys, with NaN, infinities, missing values and names that differ only in case. These
 * nodes are used to check that compare is a strict total order and that offline nodes always come
 * last. Data rows then fix the order of each key, including how missing values count.
 */
#include "nodes/node_sorter.h"

#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(NodeSortType)
Q_DECLARE_METATYPE(NodeSnapshot)

namespace {

constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kDay = 86'400'000;

// Starts an online node whose name is its sid when no name is given.
NodeSnapshot::Fields base(const char* sid, const QString& name = {}) {
  NodeSnapshot::Fields f;
  f.sid = QString::fromUtf8(sid);
  f.name = name.isEmpty() ? f.sid : name;
  f.online = true;
  return f;
}

NodeSnapshot make(NodeSnapshot::Fields f) { return NodeSnapshot(std::move(f)); }

// Every ordering uses the same fixed now, so expiry dates resolve to the same day counts.
QStringList sorted(const QList<NodeSnapshot>& nodes, NodeSortType type, bool ascending) {
  return NodeSorter::orderedSids(nodes, {type, ascending}, kNow);
}

// Nodes that meet on every key: equal and missing values, names equal up to case and beyond the
// basic plane, NaN, infinities, an expiry only as a date, offline ones.
QList<NodeSnapshot> trickyNodes() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QList<NodeSnapshot> out;
  // One number feeds cpu, memory, download and negated upload, and traffic also sets uptime, so
  // the same ties and NaNs appear on several keys at once.
  auto add = [&](const char* sid, const QString& name, bool online, double cpu, std::optional<double> traffic,
                 std::optional<int> days, std::optional<qint64> expiresIn, qint64 top, double diskUsed,
                 double diskTotal) {
    NodeSnapshot::Fields f = base(sid, name);
    f.online = online;
    f.cpuPercent = cpu;
    f.memoryPercent = cpu;
    f.netInRate = cpu;
    f.netOutRate = -cpu;
    f.trafficUsed = traffic;
    f.uptimeSeconds = traffic;
    f.daysUntilExpiry = days;
    if (expiresIn) f.expiresAt = QDateTime::fromMSecsSinceEpoch(kNow + *expiresIn, Qt::UTC);
    f.top = top;
    f.diskUsed = diskUsed;
    f.diskTotal = diskTotal;
    out.append(NodeSnapshot(std::move(f)));
  };
  add("a", "Alpha", true, 10, std::nullopt, std::nullopt, std::nullopt, 0, 1, 0);
  add("b", "alpha", true, 10, 0, 3, std::nullopt, 0, 1, 2);
  add("c", "ALPHA", false, nan, 5, std::nullopt, 3 * kDay, 1, 1, 2);
  add("d", "\u0130x", true, nan, nan, -400, std::nullopt, 1, nan, 1);
  add("e", "i\u0307x", true, inf, inf, 999, std::nullopt, -1, inf, 1);
  // This name and node g's use an upper/lower case pair outside the basic plane; node h's name is
  // a fullwidth letter.
  add("f", QString::fromUcs4(U"\U00010400b"), true, -inf, 5, std::nullopt, -2 * kDay, 0, 0, -1);
  add("g", QString::fromUcs4(U"\U00010428b"), false, 10, 5, 0, std::nullopt, 0, 2, 4);
  add("h", "\uFF41", true, 0, std::nullopt, std::nullopt, std::nullopt, 5, 0, 0);
  // The empty name falls back to the sid through base().
  add("i", "", true, 0, 0, std::nullopt, 0, 5, 0, 0);
  add("j", "beta", false, 0, 0, std::nullopt, std::nullopt, 0, 0, 0);
  return out;
}

// Reduces a comparison result to -1, 0 or 1 so results of different magnitude can be compared.
int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

class NodeSorterTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // std::sort needs a strict weak ordering; with compare < 0 as "less" the order must be irreflexive,
  // asymmetric and transitive, and 0 only for the same node, for every key and direction.
  void compareIsAStrictTotalOrder() {
    const QList<NodeSnapshot> nodes = trickyNodes();
    for (NodeSortType type : allNodeSortTypes) {
      for (bool ascending : {true, false}) {
        const NodeSortConfig config{type, ascending};
        for (const auto& a : nodes) {
          QCOMPARE(NodeSorter::compare(a, a, config, kNow), 0);
          for (const auto& b : nodes) {
            const int ab = NodeSorter::compare(a, b, config, kNow);
            // Asymmetry: swapping the arguments must flip the sign.
            QCOMPARE(sign(ab), -sign(NodeSorter::compare(b, a, config, kNow)));
            // Distinct nodes never compare equal, so ties on every key still end in a definite
            // order.
            if (a.sid() != b.sid()) QVERIFY2(ab != 0, qPrintable(nodeSortTypeName(type) + a.sid() + b.sid()));
            // Transitivity is checked only from pairs with a before b: each c after b must also
            // come after a.
            if (ab >= 0) continue;
            for (const auto& c : nodes) {
              if (NodeSorter::compare(b, c, config, kNow) < 0)
                QVERIFY2(NodeSorter::compare(a, c, config, kNow) < 0,
                         qPrintable(nodeSortTypeName(type) + u' ' + a.sid() + b.sid() + c.sid()));
            }
          }
        }
      }
    }
  }

  // For every key and both directions, the three offline nodes fill the last three places.
  void onlineNodesComeFirst() {
    const QList<NodeSnapshot> nodes = trickyNodes();
    for (NodeSortType type : allNodeSortTypes) {
      for (bool ascending : {true, false}) {
        const QStringList order = sorted(nodes, type, ascending);
        QCOMPARE(order.size(), nodes.size());
        // Offline nodes: c, g and j; they form the tail.
        QCOMPARE((QSet<QString>(order.end() - 3, order.end())), (QSet<QString>{"c", "g", "j"}));
      }
    }
  }

  void keys_data() {
    QTest::addColumn<QList<NodeSnapshot>>("nodes");
    QTest::addColumn<NodeSortType>("type");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");

    // Names compare without regard to case, so "Alpha" < "alpha2" < "beta", and descending
    // reverses the whole order.
    const QList<NodeSnapshot> names = {make(base("1", "beta")), make(base("2", "Alpha")), make(base("3", "alpha2"))};
    QTest::newRow("name descending") << names << NodeSortType::name << false << QStringList{"1", "3", "2"};
    QTest::newRow("name ascending") << names << NodeSortType::name << true << QStringList{"2", "3", "1"};

    auto named = [](const char* sid, const char* name, qint64 top) {
      auto f = base(sid, QString::fromUtf8(name));
      f.top = top;
      return make(f);
    };
    // When names tie up to case, the higher top comes first even in ascending order, and the sid
    // breaks any tie after that.
    QTest::newRow("names equal up to case: top, then sid")
        << QList<NodeSnapshot>{named("z", "Web", 0), named("y", "web", 0), named("x", "WEB", 5)} << NodeSortType::name
        << true << QStringList{"x", "y", "z"};

    auto expiring = [](const char* sid, std::optional<int> days, std::optional<qint64> expiresIn) {
      auto f = base(sid);
      f.daysUntilExpiry = days;
      if (expiresIn) f.expiresAt = QDateTime::fromMSecsSinceEpoch(kNow + *expiresIn, Qt::UTC);
      return make(f);
    };
    // Ascending expiry puts the long-expired node first and the node with no expiry last, after
    // one known only by date.
    QTest::newRow("expiration ascending: none last, after long expired")
        << QList<NodeSnapshot>{expiring("none", std::nullopt, std::nullopt), expiring("old", -400, std::nullopt),
                               expiring("soon", 0, std::nullopt), expiring("date", std::nullopt, 2 * kDay)}
        << NodeSortType::expiration << true << QStringList{"old", "soon", "date", "none"};

    auto traffic = [](const char* sid, std::optional<double> used, qint64 top) {
      auto f = base(sid);
      f.trafficUsed = used;
      f.top = top;
      return make(f);
    };
    // Missing traffic ties with 0, and the tie goes to the higher top, so "zero" (top 2) comes
    // before "none" (top 1).
    QTest::newRow("traffic: none counts as 0")
        << QList<NodeSnapshot>{traffic("big", 5, 0), traffic("none", std::nullopt, 1), traffic("zero", 0, 2)}
        << NodeSortType::totalTraffic << true << QStringList{"zero", "none", "big"};

    auto disk = [](const char* sid, double used, double total) {
      auto f = base(sid);
      f.diskUsed = used;
      f.diskTotal = total;
      return make(f);
    };
    // Disk share is used over total: 50% before 10%, and a total of 0 counts as 0%.
    QTest::newRow("disk: no size counts as 0 %")
        << QList<NodeSnapshot>{disk("half", 1, 2), disk("nosize", 100, 0), disk("tenth", 1, 10)} << NodeSortType::disk
        << false << QStringList{"half", "tenth", "nosize"};

    auto top = [](const char* sid, qint64 t, bool online = true) {
      auto f = base(sid);
      f.top = t;
      f.online = online;
      return make(f);
    };
    // The default order is by top, descending, with equal tops in sid order. The offline node
    // comes last despite the highest top.
    QTest::newRow("default: higher top first, equal top by sid")
        << QList<NodeSnapshot>{top("b", 0), top("off", 900, false), top("a", 400), top("c", 500), top("a2", 0)}
        << NodeSortType::byDefault << false << QStringList{"c", "a", "a2", "b", "off"};

    auto rates = [](const char* sid, double cpu, double mem, double in, double out, std::optional<double> uptime) {
      auto f = base(sid);
      f.cpuPercent = cpu;
      f.memoryPercent = mem;
      f.netInRate = in;
      f.netOutRate = out;
      f.uptimeSeconds = uptime;
      return make(f);
    };
    // The values differ on each key so that every key gives its own order. For example, upload
    // ascending gives p(1), r(2), q(3), and missing uptime counts as 0.
    const QList<NodeSnapshot> loads = {rates("p", 10, 30, 200, 1, 50), rates("q", 20, 10, 100, 3, std::nullopt),
                                       rates("r", 30, 20, 300, 2, 10)};
    QTest::newRow("cpu descending") << loads << NodeSortType::cpu << false << QStringList{"r", "q", "p"};
    QTest::newRow("memory ascending") << loads << NodeSortType::memory << true << QStringList{"q", "r", "p"};
    QTest::newRow("download descending") << loads << NodeSortType::download << false << QStringList{"r", "p", "q"};
    QTest::newRow("upload ascending") << loads << NodeSortType::upload << true << QStringList{"p", "r", "q"};
    QTest::newRow("uptime: none counts as 0") << loads << NodeSortType::uptime << true << QStringList{"q", "r", "p"};
  }
  void keys() {
    QFETCH(QList<NodeSnapshot>, nodes);
    QFETCH(NodeSortType, type);
    QFETCH(bool, ascending);
    QTEST(sorted(nodes, type, ascending), "expected");
  }

  // Sids keep their given order with online ones first, and sids absent from the map ("d") are
  // dropped.
  void offlineLast() {
    auto node = [](const char* sid, bool online) {
      auto f = base(sid);
      f.online = online;
      return make(f);
    };
    const QHash<QString, NodeSnapshot> map = {
        {"a", node("a", false)}, {"b", node("b", true)}, {"c", node("c", false)}, {"e", node("e", true)}};
    QCOMPARE(NodeSorter::offlineLast({"a", "b", "c", "d", "e"}, map), (QStringList{"b", "e", "a", "c"}));
  }

  // The name key compares as QString::toLower() would, for every character.
  void lowerCaseCompareMatchesToLower() {
    // Extra partners that exercise the empty string, a combining sequence, the last BMP value and
    // a supplementary-plane letter.
    const QString probes[] = {QStringLiteral(""), QStringLiteral("i"), QStringLiteral("i\u0307"),
                              QStringLiteral("\uFFFF"), QString::fromUcs4(U"\U00010428")};
    // Surrogate code points are skipped because they do not form a character on their own.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const QString text = QString::fromUcs4(&cp, 1);
      const QString lower = text.toLower();
      // Each character is compared with its own lower case, with itself followed by "a", and with
      // one probe chosen by cp % 5. The expected sign comes from QString::compare on the
      // lower-cased strings.
      for (const QString& other : {lower, QString(text + u'a'), probes[cp % 5]}) {
        const int expected = sign(QString::compare(lower, other.toLower()));
        if (sign(NodeSorter::compareLowerCase(text, other)) != expected)
          QFAIL(qPrintable(QStringLiteral("U+%1 against %2").arg(uint(cp), 4, 16, QLatin1Char('0')).arg(other)));
      }
    }
    // A lone surrogate stays as it is.
    QCOMPARE(NodeSorter::compareLowerCase(QString(QChar(0xD801)), QString(QChar(0xD801))), 0);
    // After an unchanged surrogate, comparison goes on and ignores case, so "A" sorts before "b".
    QVERIFY(NodeSorter::compareLowerCase(QString(QChar(0xD801)) + u'A', QString(QChar(0xD801)) + u'b') < 0);
  }

  // Labels are the display strings, text is "NodeSortType." plus the name, and every name
  // round-trips. Lookup is case-sensitive, rejects empty text, and the default config is byDefault
  // descending.
  void sortTypeNamesAndLabels() {
    QCOMPARE(nodeSortTypeLabel(NodeSortType::byDefault), QStringLiteral("默认排序"));
    QCOMPARE(nodeSortTypeLabel(NodeSortType::cpu), QStringLiteral("CPU 使用率"));
    QCOMPARE(nodeSortTypeLabel(NodeSortType::upload), QStringLiteral("上传速度"));
    QCOMPARE(nodeSortTypeText(NodeSortType::totalTraffic), QStringLiteral("NodeSortType.totalTraffic"));
    for (NodeSortType type : allNodeSortTypes)
      QCOMPARE(nodeSortTypeFromName(nodeSortTypeName(type)), std::optional<NodeSortType>(type));
    QVERIFY(!nodeSortTypeFromName(u"Name"));
    QVERIFY(!nodeSortTypeFromName(u""));
    QCOMPARE(NodeSortConfig{}, (NodeSortConfig{NodeSortType::byDefault, false}));
  }
};

QTEST_GUILESS_MAIN(NodeSorterTest)
#include "test_node_sorter.moc"
