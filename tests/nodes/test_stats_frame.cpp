#include "nodes/stats_frame.h"

#include "snapshot_compare.h"

#include <QTest>

#include <charconv>
#include <cmath>

namespace {

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// A frame of `count` nodes named after their sids, with a text that repeats across the fleet.
QByteArray frame(int count, const QByteArray& prefix) {
  QByteArray nodes;
  for (int i = 0; i < count; ++i) {
    if (i) nodes += ',';
    const QByteArray sid = prefix + QByteArray::number(i);
    nodes += "\"" + sid + "\":{\"name\":\"节点 " + sid + "\",\"group_name\":\"生产\",\"stat\":{\"cpu\":{}}}";
  }
  return "{\"type\":\"stats\",\"data\":{" + nodes + "}}";
}

// A node whose document is many times its text (a value per two bytes), so it outgrows the arena's
// first block.
QByteArray denseFrame() {
  QByteArray single = "0";
  for (int i = 1; i < 20000; ++i) single += ",0";
  return "{\"type\":\"stats\",\"data\":{\"d\":{\"name\":\"密\",\"stat\":{\"cpu\":{\"single\":[" + single + "]}}}}}";
}

QByteArray statsFrame(const QByteArray& nodes) { return "{\"type\":\"stats\",\"data\":{" + nodes + "}}"; }

// A frame much like a real fleet's: every kind of member, repeated texts, Chinese names. Numbers have
// at most 15 significant digits, which both parsers read exactly.
QByteArray fleetFrame(int count) {
  QByteArrayList nodes;
  for (int i = 0; i < count; ++i) {
    const QByteArray n = QByteArray::number(i);
    const QByteArray x = QByteArray::number(i * 7 % 97);
    nodes.append("\"s" + n + "\":{\"name\":\"香港 " + n + " 号\",\"status\":" + (i % 9 ? "1" : "0") + ",\"top\":" + x +
                 ",\"expire_time\":" + QByteArray::number(1700000000 + i * 86000) +
                 ",\"group_name\":\"亚太\",\"traffic_stats\":{\"used\":" + x + "e9,\"limit\":1099511627776}," +
                 "\"data\":{\"location\":{\"code\":\"HK\"},\"tags\":[{\"name\":\"生产\"},\"CN2 GIA\"]}," +
                 "\"stat\":{\"cpu\":{\"multi\":0." + x + ",\"single\":[0.1,0.2],\"model\":\"EPYC\"}," +
                 "\"mem\":{\"virtual\":{\"used\":" + x +
                 "e7,\"total\":8589934592},\"swap\":{\"used\":5,\"total\":10}}," +
                 "\"net\":{\"delta\":{\"in\":1.5,\"out\":" + x + "},\"total\":{\"in\":3e12,\"out\":4}," +
                 "\"devices\":{\"eth0\":{\"total\":{\"in\":9}},\"docker0\":{\"delta\":{\"out\":" + x + "}}}," +
                 "\"deviceSelection\":{\"selected\":\"eth0\"}},\"host\":{\"hostname\":\"srv-" + n +
                 "\",\"platform\":\"debian\",\"platformVersion\":\"12.8\",\"uptime\":1" + x + "00}," +
                 "\"disksDisplay\":[{\"mount\":\"/\",\"device\":\"/dev/vda1\",\"fstype\":\"ext4\",\"total\":1e11," +
                 "\"used\":" + x + "e8},{\"mount\":\"/data\",\"total\":5e11,\"used\":1}]," +
                 "\"diagnostics\":{\"load_status\":{\"cpu\":{\"detail\":\"Load Avg: 0." + x + ", 1.2, 3\"}}}}}");
  }
  return statsFrame(nodes.join(','));
}

// A fleet frame whose texts hold what looks like structure: quotes, braces, brackets and commas, behind
// runs of backslashes of every length.
QByteArray trickyFrame(int count) {
  QByteArrayList nodes;
  for (int i = 0; i < count; ++i) {
    const QByteArray n = QByteArray::number(i);
    const QByteArray backslashes(i % 5, '\\');
    // Each backslash doubled stays a text; "\\\"" ends in an escaped quote.
    const QByteArray escaped = QByteArray(backslashes).replace("\\", "\\\\");
    nodes.append("\"t" + n + "},{\\\"\":{\"name\":\"" + escaped + "\\\"},\\\"x\\\":{[\",\"group_name\":\"],[" + n +
                 "\",\"data\":{\"tags\":[\"{\",\"}\",\"\\\\\",\"a,b\"]},\"stat\":{\"cpu\":{\"multi\":0.5},\"host\":{"
                 "\"hostname\":\"" +
                 QByteArray(40 + i % 64, 'h') + "\"}}}");
  }
  return statsFrame(nodes.join(','));
}

QString describe(const std::optional<QList<NodeSnapshot>>& nodes) {
  if (!nodes) return QStringLiteral("none");
  QStringList out;
  for (const NodeSnapshot& n : *nodes)
    out.append(n.sid() + u'=' + n.name() + u'/' + n.group().value_or(u"-"_qs) + u'/' + QString::number(n.cpuCores()));
  return QString::number(nodes->size()) + u' ' + out.value(0) + u' ' + out.value(out.size() - 1);
}

// Each node as sid:name:top:location code, then its interfaces when it has any.
QString describeAll(const std::optional<QList<NodeSnapshot>>& nodes) {
  if (!nodes) return QStringLiteral("none");
  QStringList out;
  for (const NodeSnapshot& n : *nodes) {
    out.append(QStringList{n.sid(), n.name(), QString::number(n.top()), n.locationCode().value_or(u"-"_qs)}.join(u':'));
    QStringList devices;
    for (const NetworkDevice& d : n.devices()) devices.append(d.name + u'=' + QString::number(d.totalIn));
    if (!devices.isEmpty()) out.append(devices.join(u','));
  }
  return out.join(u' ');
}

}  // namespace

class StatsFrameTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // One thread decodes every frame with the same parser and arena: whatever a frame leaves behind (a
  // failed parse halfway through, a larger or smaller document) must not reach the next one.
  void framesInSequenceStayApart() {
    const QByteArray large = frame(3000, "a");
    const QByteArray small = frame(2, "b");
    const QByteArray dense = denseFrame();
    struct Step {
      QByteArray bytes;
      QString expected;
    };
    const QList<Step> steps = {
        {small, "2 b0=节点 b0/生产/1 b1=节点 b1/生产/1"},
        {large, "3000 a0=节点 a0/生产/1 a2999=节点 a2999/生产/1"},
        {large.left(large.size() / 2), "none"},  // cut inside the nodes
        {small, "2 b0=节点 b0/生产/1 b1=节点 b1/生产/1"},
        {small + " x", "none"},                                                 // text after the document
        {"{\"type\":\"stats\",\"data\":{\"c\":{\"name\":\"\xff\"}}}", "none"},  // not UTF-8
        {"[1,2]", "none"},
        {large, "3000 a0=节点 a0/生产/1 a2999=节点 a2999/生产/1"},
        {dense, "1 d=密/-/20000 d=密/-/20000"},
        {dense, "1 d=密/-/20000 d=密/-/20000"},
        {large, "3000 a0=节点 a0/生产/1 a2999=节点 a2999/生产/1"},
        {small, "2 b0=节点 b0/生产/1 b1=节点 b1/生产/1"},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const auto nodes = decodeStatsFrame(steps[i].bytes, kNow);
      QVERIFY2(describe(nodes) == steps[i].expected, qPrintable(QString::number(i) + u' ' + describe(nodes)));
    }
  }

  // simdjson and Boost.JSON read a frame alike, also where the two libraries differ; a document
  // simdjson refuses is read by Boost.JSON. "simdjson" tells whether simdjson takes it alone.
  void parsersAgree_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("simdjson");
    QTest::addColumn<QString>("expected");  // the described result, see describeAll
    const auto row = [](const char* name, const QByteArray& nodes, bool simdjson, const char* expected) {
      QTest::newRow(name) << statsFrame(nodes) << simdjson << QString::fromUtf8(expected);
    };
    // A name given twice: its first place, its last value, JSON null included.
    row("repeated node member", R"("a":{"name":"x","top":1,"name":"y"})", true, "a:y:1:-");
    row("repeated member ending in null", R"("a":{"name":"x","name":null})", true, "a:a:0:-");
    row("repeated member in a looked-up object", R"("a":{"location":{"code":"x","name":"n","code":"y"}})", true,
        "a:a:0:y");
    row("repeated sid", R"("a":{"name":"1"},"b":{},"a":{"name":"2"})", true, "a:2:0:- b:b:0:-");
    row("repeated sid with a value that is no node", R"("a":{"name":"1"},"b":{},"a":5)", true, "b:b:0:-");
    row("repeated interface",
        R"("a":{"stat":{"net":{"devices":{"e0":{"total":{"in":1}},"e1":{"total":{"in":5}},"e0":{"total":{"in":9}}}}}})",
        true, "a:a:0:- e0=9,e1=5");
    // Numbers simdjson refuses; Boost.JSON gives infinity (nothing) or a double.
    row("overflowing literal", R"("a":{"top":1e999,"name":"n"})", false, "a:n:0:-");
    row("integer beyond 64 bits", R"("a":{"name":18446744073709551616})", false, "a:18446744073709552000:0:-");
    row("negative integer beyond 64 bits", R"("a":{"top":-9223372036854775809})", false, "a:a:-9223372036854775808:-");
    row("long integer", R"("a":{"name":123456789012345678901234567890})", false, "a:1.2345678901234568e+29:0:-");
    // The kinds of numbers, and their texts.
    row("largest unsigned", R"("a":{"name":18446744073709551615,"top":18446744073709551615})", true,
        "a:18446744073709551615:9223372036854775807:-");
    row("above the signed range", R"("a":{"name":9223372036854775808})", true, "a:9223372036854775808:0:-");
    row("negative zero as integer", R"("a":{"name":-0})", true, "a:0:0:-");
    row("negative zero as fraction", R"("a":{"name":-0.0})", true, "a:0:0:-");
    row("exponent of a whole number", R"("a":{"name":1E2,"top":2.5e1})", true, "a:100:25:-");
    row("fraction", R"("a":{"name":0.1,"top":-7.9})", true, "a:0.1:-7:-");
    row("tiny", R"("a":{"name":1e-400})", true, "a:0:0:-");
    // Escapes and text beyond ASCII.
    row("escapes", "\"a\\\"b\":{\"name\":\"\\\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", true, "a\"b:\"q\"\\/\b\f\n\r\t:0:-");
    row("unicode escapes", R"("\u8282":{"name":"\u8282\u70b9 \ud83d\ude00 \u0041"})", true, "节:节点 😀 A:0:-");
    row("raw text beyond ASCII", R"("节":{"name":"节点 😀","data":{"location":{"code":"香港"}}})", true,
        "节:节点 😀:0:香港");
    // Documents neither reads.
    row("lone surrogate", R"("a":{"name":"\ud800"})", false, "none");
    row("control character in a text", "\"a\":{\"name\":\"a\tb\"}", false, "none");
    row("not UTF-8", "\"a\":{\"name\":\"\xc3\x28\"}", false, "none");
    row("trailing comma", R"("a":{},)", false, "none");
  }
  void parsersAgree() {
    QFETCH(QByteArray, frame);
    QFETCH(bool, simdjson);
    const auto viaBoost = decodeStatsFrameWithBoost(frame, kNow);
    const auto viaSimdjson = decodeStatsFrameWithSimdjson(frame, kNow);
    QCOMPARE(viaSimdjson.has_value(), simdjson);
    if (viaSimdjson) QCOMPARE(frameDifferences(viaSimdjson, viaBoost), QString());
    const auto decoded = decodeStatsFrame(frame, kNow);
    QCOMPARE(frameDifferences(decoded, viaBoost), QString());
    QTEST(describeAll(decoded), "expected");
  }

  // Many members, so repeats are found by hashing, not by comparing every pair.
  void repeatedSidsInALargeFrame() {
    QByteArrayList nodes;
    for (int i = 0; i < 200; ++i)
      nodes.append("\"n" + QByteArray::number(i % 150) + "\":{\"top\":" + QByteArray::number(i) + "}");
    const QByteArray frame = statsFrame(nodes.join(','));
    const auto decoded = decodeStatsFrameWithSimdjson(frame, kNow);
    QVERIFY(decoded);
    QCOMPARE(frameDifferences(decoded, decodeStatsFrameWithBoost(frame, kNow)), QString());
    QCOMPARE(decoded->size(), 150);
    QCOMPARE((*decoded)[10].sid(), QStringLiteral("n10"));
    QCOMPARE((*decoded)[10].top(), qint64(160));
    QCOMPARE((*decoded)[60].top(), qint64(60));
  }

  // The snapshots come in the frame's order, each with the quality of its node, also from the
  // Boost.JSON fallback (here forced by a number simdjson refuses).
  void largeFramesKeepOrderAndQualities() {
    const QHash<QString, NetworkQuality> quality{{QStringLiteral("s3"), {12.5, 0.0}},
                                                 {QStringLiteral("s777"), {80.0, 2.5}},
                                                 {QStringLiteral("elsewhere"), {1.0, 1.0}}};
    QByteArray refused = frame(1000, "s");
    refused.replace("\"s999\":{", "\"s999\":{\"top\":1e999,");
    for (const QByteArray& text : {frame(1000, "s"), refused}) {
      const auto decoded = decodeStatsFrame(text, kNow, quality);
      QVERIFY(decoded);
      QCOMPARE(decoded->size(), 1000);
      for (qsizetype i = 0; i < decoded->size(); ++i) {
        const NodeSnapshot& node = (*decoded)[i];
        QCOMPARE(node.sid(), QStringLiteral("s%1").arg(i));
        const auto it = quality.constFind(node.sid());
        QCOMPARE(node.quality(), it == quality.cend() ? std::nullopt : std::optional<NetworkQuality>(*it));
      }
      QVERIFY(!decodeStatsFrame(text, kNow)->at(3).quality());
    }
  }

  // Whole frames of every shape: what the decoder makes of one is what Boost.JSON's reading of the
  // document says.
  void framesAgreeWithBoost_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("nodes");  // -1: no frame
    const QByteArray fleet = fleetFrame(300);
    const QByteArray body = fleet.mid(fleet.indexOf("\"data\":{") + 8).chopped(2);  // data's members
    const auto row = [](const char* name, const QByteArray& frame, int nodes) {
      QTest::newRow(name) << frame << nodes;
    };
    row("fleet", fleet, 300);
    row("texts that look like structure", trickyFrame(400), 400);
    QByteArray pretty = fleet;
    // Only where blanks may stand: after names, around commas before names, inside braces.
    pretty.replace(",\"", " ,\n\t\"").replace("\":", "\"\r\n: ").replace("{", "{ ").replace("}", " }");
    row("blanks everywhere", " \n" + pretty + "\t\r\n", 300);
    row("members around data",
        "{\"time\":1.5e3,\"data\":{" + body + "},\"extra\":[{\"a\":\"}\"},null],\"type\":\"stats\"}", 300);
    row("escaped type", "{\"type\":\"st\\u0061ts\",\"data\":{" + body + "}}", 300);
    row("sid repeated far apart", "{\"type\":\"stats\",\"data\":{" + body + ",\"s1\":{\"name\":\"last\"}}}", 300);
    row("escaped member name", "{\"type\":\"stats\",\"d\\u0061ta\":{" + body + "}}", 300);
    row("data twice", "{\"type\":\"stats\",\"data\":{\"z\":{}},\"data\":{" + body + "}}", 300);
    row("type twice", "{\"type\":\"x\",\"type\":\"stats\",\"data\":{" + body + "}}", 300);
    row("number simdjson refuses", "{\"type\":\"stats\",\"data\":{" + body + ",\"big\":{\"top\":1e999}}}", 301);
    row("no statistics", "{\"type\":\"other\",\"data\":{" + body + "}}", -1);
    row("no type", "{\"data\":{" + body + "}}", -1);
    row("data no object", "{\"type\":\"stats\",\"data\":[" + body + "]}", -1);
    // Not JSON at all.
    row("text after the frame", fleet + " {}", -1);
    row("trailing comma in data", "{\"type\":\"stats\",\"data\":{" + body + ",}}", -1);
    row("comma twice between nodes", QByteArray(fleet).replace("},\"s150\"", "},,\"s150\""), -1);
    row("broken member beside data", "{\"type\":\"stats\",\"x\":[1,],\"data\":{" + body + "}}", -1);
    row("broken member after data", "{\"type\":\"stats\",\"data\":{" + body + "},\"n\":tru}", -1);
    row("not UTF-8 inside a node", QByteArray(fleet).replace("香港 200 号", "\xe9\xa6 200"), -1);
    row("cut short", fleet.chopped(1), -1);
  }
  void framesAgreeWithBoost() {
    QFETCH(QByteArray, frame);
    QFETCH(int, nodes);
    const QHash<QString, NetworkQuality> quality{{QStringLiteral("s7"), {3.0, 0.5}}};
    const auto decoded = decodeStatsFrame(frame, kNow, quality);
    QCOMPARE(frameDifferences(decoded, decodeStatsFrameWithBoost(frame, kNow, quality)), QString());
    QCOMPARE(decoded ? int(decoded->size()) : -1, nodes);
  }

  // A fleet's frame: every field agrees, node by node.
  void parsersAgreeOnAFleet() {
    const QByteArray frame = fleetFrame(300);
    const auto decoded = decodeStatsFrameWithSimdjson(frame, kNow);
    QVERIFY(decoded && decoded->size() == 300);
    QCOMPARE(frameDifferences(decoded, decodeStatsFrameWithBoost(frame, kNow)), QString());
    const NodeSnapshot& s = (*decoded)[7];
    QCOMPARE(s.name(), QStringLiteral("香港 7 号"));
    QCOMPARE(s.platform(), std::optional<QString>(QStringLiteral("debian 12.8")));
    QCOMPARE(s.loadAverage(), std::optional<QString>(QStringLiteral("0.49 1.2 3")));
    QCOMPARE(s.devices().size(), 2);
    QCOMPARE(s.partitions().size(), 2);
  }

  // Boost.JSON's limit of 32 levels holds for both: a document one level deeper is no frame, also
  // after a large frame has grown simdjson's parser.
  void nestingDepth() {
    const auto nested = [](int levels) {
      // The frame, "data" and the node are three levels; the rest nest inside "extra".
      QByteArray inner = "1";
      for (int i = 3; i < levels; ++i) inner = "[" + inner + "]";
      return statsFrame("\"a\":{\"extra\":" + inner + "}");
    };
    for (const bool grown : {false, true}) {
      if (grown) QVERIFY(decodeStatsFrame(frame(3000, "g"), kNow));
      QCOMPARE(describeAll(decodeStatsFrameWithBoost(nested(32), kNow)), QStringLiteral("a:a:0:-"));
      QCOMPARE(describeAll(decodeStatsFrameWithSimdjson(nested(32), kNow)), QStringLiteral("a:a:0:-"));
      QCOMPARE(describeAll(decodeStatsFrameWithBoost(nested(33), kNow)), QStringLiteral("none"));
      QCOMPARE(describeAll(decodeStatsFrameWithSimdjson(nested(33), kNow)), QStringLiteral("none"));
      QCOMPARE(describeAll(decodeStatsFrame(nested(33), kNow)), QStringLiteral("none"));
    }
  }

  // Numbers of 17 significant digits, as panels write doubles: simdjson gives the double nearest to
  // the text; Boost.JSON's own reading may be off in the last bits, so this is the one place the two
  // paths may differ.
  void fractionsReadToTheNearestDouble() {
    for (const char* text : {"0.30000000000000004", "1.2345678901234567E-1", "2.2250738585072011e-308",
                             "98765.43210987654", "0.8354170143509867"}) {
      double nearest = 0;
      std::from_chars(text, text + std::strlen(text), nearest);
      const auto decoded =
          decodeStatsFrame(statsFrame(QByteArray(R"("a":{"stat":{"host":{"uptime":)") + text + "}}}"), kNow);
      QVERIFY(decoded && decoded->size() == 1);
      QCOMPARE(decoded->front().uptimeSeconds(), std::optional<double>(nearest));
      const auto viaBoost =
          decodeStatsFrameWithBoost(statsFrame(QByteArray(R"("a":{"stat":{"host":{"uptime":)") + text + "}}}"), kNow);
      QVERIFY(std::abs(*viaBoost->front().uptimeSeconds() - nearest) <= std::abs(nearest) * 1e-15);
    }
  }

  // The text is copied next to the padding simdjson reads past its end, wherever it lies: bytes of
  // the exact size, bytes not owned by the array, and a view that stops inside a larger text all
  // give the frame (the sanitizer build catches a read past the end).
  void framesFromAnyBuffer() {
    const QByteArray text = frame(50, "p");
    const auto expected = decodeStatsFrameWithBoost(text, kNow);
    QByteArray exact(text.constData(), text.size());
    exact.squeeze();
    const QByteArray raw = QByteArray::fromRawData(text.constData(), text.size());
    const QByteArray longer = text + ",\"more\":1}garbage";
    for (const QByteArrayView bytes :
         {QByteArrayView(exact), QByteArrayView(raw), QByteArrayView(longer).first(text.size())})
      QCOMPARE(frameDifferences(decodeStatsFrame(bytes, kNow), expected), QString());
    // After a much larger frame, and a much smaller one, the same.
    QVERIFY(decodeStatsFrame(frame(3000, "q"), kNow));
    QCOMPARE(frameDifferences(decodeStatsFrame(exact, kNow), expected), QString());
    QCOMPARE(describe(decodeStatsFrame(QByteArrayView("{}"), kNow)), QStringLiteral("none"));
    QCOMPARE(frameDifferences(decodeStatsFrame(exact, kNow), expected), QString());
  }
};

QTEST_GUILESS_MAIN(StatsFrameTest)
#include "test_stats_frame.moc"
