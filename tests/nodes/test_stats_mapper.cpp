/*
 * Checks how StatsMapper turns stats JSON into lists of NodeSnapshot, as a Qt Test class driven by
 * data tables. Each fixture node is parsed with Boost.JSON and mapped under the sid "n1" at the
 * fixed moment kNow. The helper field renders one snapshot field as text, so each table row is
 * just fixture, field name and expected string. The same tables feed several slots through their
 * _data functions: direct mapping, agreement of the simdjson and Boost.JSON decoders, and mapping
 * with every other fixture as the previous frame. fieldNodes collects the fixtures while
 * fields_data lays out its rows, and later slots walk that list. Further slots fuzz the
 * load-average search against a regular expression, check partition ordering and heap growth, and
 * check that unchanged texts are shared with the previous frame.
 */
#include "nodes/stats_mapper.h"

#include "nodes/stats_frame.h"
#include "snapshot_compare.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <boost/json.hpp>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (GCC ships no header for it): its allocator serves every allocation.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the program holds on the heap now.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 is glibc's; uordblks counts the bytes in allocated chunks. Only differences of this
  // count are ever compared, so the two sources need not agree in absolute terms.
  return mallinfo2().uordblks;
#endif
}

// Fixed mapping moment, 1.7e12 ms since the epoch in UTC, and every day count in the expiry rows
// is measured from it. For example, an expire_time of 1700086400 s lies 86,400,000 ms ahead, which
// is one day.
constexpr qint64 kNowMs = 1'700'000'000'000;
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC);

// parse throws on invalid JSON and as_object throws when the value is not an object, so a broken
// fixture stops the test with an exception rather than mapping an empty node.
boost::json::object parseObject(const QByteArray& json) { return boost::json::parse(json.toStdString()).as_object(); }

// The sid "n1" is also what a node without a usable name shows as its name, which rows such as
// "name of wrong type" expect.
NodeSnapshot mapOne(const QByteArray& json) {
  return StatsMapper::mapNode(QStringLiteral("n1"), parseObject(json), kNow);
}

// Twelve significant digits print results such as 0.255 times 100 as 25.5, hiding binary rounding
// noise so the tables can state plain decimals.
QString show(double v) { return QString::number(v, 'g', 12); }
// An absent optional prints as null. Texts are bracketed so that a blank or padded text such as "[
// ]" stays visible in the expected column.
QString show(const std::optional<double>& v) { return v ? show(*v) : QStringLiteral("null"); }
QString show(const std::optional<QString>& v) { return v ? u'[' + *v + u']' : QStringLiteral("null"); }
template <typename T>
QString showInt(const std::optional<T>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}

// One field of a snapshot as text, so every case of the table reads as fixture, field, expected text.
QString field(const NodeSnapshot& s, const QString& name) {
  if (name == u"name") return u'[' + s.name() + u']';
  if (name == u"group") return show(s.group());
  if (name == u"locationCode") return show(s.locationCode());
  if (name == u"tags") return s.tags().join(u',');
  if (name == u"hostname") return show(s.hostname());
  if (name == u"platform") return show(s.platform());
  if (name == u"online") return s.online() ? QStringLiteral("true") : QStringLiteral("false");
  if (name == u"cpuPercent") return show(s.cpuPercent());
  if (name == u"cpuCores") return QString::number(s.cpuCores());
  if (name == u"cpuModel") return show(s.cpuModel());
  if (name == u"loadAverage") return show(s.loadAverage());
  // Used and total, then the percent, e.g. "1024/4096 25".
  if (name == u"memory") return show(s.memoryUsed()) + u'/' + show(s.memoryTotal()) + u' ' + show(s.memoryPercent());
  if (name == u"swapPercent") return show(s.swapPercent());
  // Order: in rate, out rate, in total, out total.
  if (name == u"net")
    return QStringList{show(s.netInRate()), show(s.netOutRate()), show(s.netInTotal()), show(s.netOutTotal())}.join(
        u' ');
  if (name == u"disk") return show(s.diskUsed()) + u'/' + show(s.diskTotal());
  if (name == u"partitions") {
    QStringList out;
    // Partitions appear in the order the mapper returned them, each as mount:device. Rows
    // therefore check both the ordering and which source keys filled mount and device.
    for (const DiskPartition& p : s.partitions()) out.append(p.mount + u':' + p.device);
    return out.join(u' ');
  }
  if (name == u"partitionFields") {
    QStringList out;
    for (const DiskPartition& p : s.partitions())
      out.append(QStringList{p.device, p.mount, show(p.fsType), show(p.used), show(p.total)}.join(u'|'));
    return out.join(u' ');
  }
  if (name == u"devices") {
    QStringList out;
    for (const NetworkDevice& d : s.devices())
      out.append(d.name + QLatin1StringView(d.isSelected ? "*" : "") + QLatin1StringView(d.isVirtual ? "~" : ""));
    return out.join(u' ');
  }
  if (name == u"deviceFields") {
    QStringList out;
    for (const NetworkDevice& d : s.devices())
      out.append(QStringList{d.name, show(d.totalIn), show(d.totalOut), show(d.rateIn), show(d.rateOut)}.join(u'|'));
    return out.join(u' ');
  }
  if (name == u"traffic") return show(s.trafficUsed()) + u'/' + show(s.trafficLimit());
  if (name == u"uptime") return show(s.uptimeSeconds());
  if (name == u"top") return QString::number(s.top());
  // Absolute expiry in milliseconds since 1970, and its day count.
  if (name == u"expiry") return showInt(s.expiresAtMs()) + u' ' + showInt(s.daysUntilExpiry());
  // Expiry relative to the mapping moment, in seconds, and its day count.
  if (name == u"expiresIn") {
    const auto ms = s.expiresAtMs();
    // Integer division truncates toward zero. In the "days 2.5" row the time lies 216,000,000 ms
    // after kNow and prints as 216000.
    return (ms ? QString::number((*ms - kNowMs) / 1000) : QStringLiteral("null")) + u' ' + showInt(s.daysUntilExpiry());
  }
  // qFatal aborts the run, so a misspelled field name in a row fails loudly instead of comparing
  // some default text.
  qFatal("unknown field %s", qPrintable(name));
}

QStringList sids(const QList<NodeSnapshot>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out.append(n.sid());
  return out;
}

// Every node of the field table, as the table was last laid out.
QList<QByteArray>& fieldNodes() {
  // Static, so the list outlives each slot call. It is filled by row and cleared at the start of
  // fields_data, which three _data functions call, so no fixture is ever held twice.
  static QList<QByteArray> nodes;
  return nodes;
}

// Adds a table row and records its fixture in the same order, so the node column and fieldNodes
// always match.
void row(const char* name, const char* fieldName, const char* json, const char* expected) {
  QTest::newRow(name) << QString::fromUtf8(fieldName) << QByteArray(json) << QString::fromUtf8(expected);
  fieldNodes().append(QByteArray(json));
}

// Wraps a JSON object of nodes keyed by sid into a stats frame, the shape that mapFrame and the
// decoders accept.
QByteArray frameOf(const QByteArray& nodes) { return R"({"type":"stats","data":)" + nodes + "}"; }

}  // namespace

// Each private slot is a Qt Test function; a slot named X_data supplies the rows that QFETCH and
// QTEST read in X.
class StatsMapperTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Here "null" means mapFrame returns no list at all: the type must be exactly "stats". An empty
  // string means an empty list, which is what data that is null or a JSON list yields.
  void frameShapes_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");  // "null" or the sids in order
    QTest::newRow("other type") << QByteArray(R"({"type":"ping","data":{"a":{}}})") << "null";
    QTest::newRow("type in other case") << QByteArray(R"({"type":"Stats","data":{"a":{}}})") << "null";
    QTest::newRow("no type") << QByteArray(R"({"data":{"a":{}}})") << "null";
    QTest::newRow("null data") << QByteArray(R"({"type":"stats","data":null})") << "";
    QTest::newRow("list data") << QByteArray(R"({"type":"stats","data":[{}]})") << "";
    // Members that are not objects are dropped, so "b", "c" and "d" are missing from the expected
    // a,e.
    QTest::newRow("non-object nodes skipped")
        << QByteArray(R"({"type":"stats","data":{"a":{},"b":5,"c":[1],"d":null,"e":{"name":"E"}}})") << "a,e";
    // The sids come out in the frame's member order, not sorted, and an extra timestamp member
    // changes nothing.
    QTest::newRow("members keep the frame's order")
        << QByteArray(R"({"type":"stats","timestamp":1,"data":{"z":{},"a":{},"m":{}}})") << "z,a,m";
  }
  void frameShapes() {
    QFETCH(QByteArray, frame);
    const auto nodes = StatsMapper::mapFrame(parseObject(frame), kNow);
    // No result prints as null; otherwise the sids are joined with commas, which makes an empty
    // list the empty string.
    QTEST(nodes ? sids(*nodes).join(u',') : QStringLiteral("null"), "expected");
  }

  void allNodeStatus() {
    // mapAllNodeStatus reads a data object of nodes with no type member and keeps the member
    // order, b before a.
    QCOMPARE(sids(StatsMapper::mapAllNodeStatus(parseObject(R"({"success":true,"data":{"b":{},"a":{}}})"), kNow)),
             (QStringList{"b", "a"}));
    // A data member that is not an object, or no data at all, gives an empty list.
    QVERIFY(StatsMapper::mapAllNodeStatus(parseObject(R"({"data":"x"})"), kNow).isEmpty());
    QVERIFY(StatsMapper::mapAllNodeStatus(parseObject(R"({})"), kNow).isEmpty());
  }

  // Nodes of one frame share their platform names; each node still gets the name of its own texts,
  // also where a text is trimmed or a number, so it is made anew for every node.
  void platformNamesPerNodeOfOneFrame() {
    const QByteArray frame = R"({"type":"stats","data":{
        "a":{"stat":{"host":{"platform":"debian","platformVersion":"12"}}},
        "b":{"stat":{"host":{"platform":"debian","platformVersion":" 11 "}}},
        "c":{"stat":{"host":{"platform":"debian","platformVersion":"12"}}},
        "d":{"stat":{"host":{"platform":"linux","platformVersion":"12"}}},
        "e":{"stat":{"host":{"platform":"debian","platformVersion":" 12.1 "}}},
        "f":{"stat":{"host":{"platformVersion":"12"}}},
        "g":{"stat":{"host":{"platform":"centos","platformVersion":12}}},
        "h":{"stat":{"host":{"platform":"centos","platformVersion":13}}},
        "i":{"stat":{"host":{"platform":"debian","platformVersion":"Ubuntu 22.04"}}},
        "j":{"stat":{"host":{"platform":"debian","platformVersion":" 11 "}}},
        "k":{"stat":{"host":{"platform":"debian","platformVersion":" 13 "}}}}})";
    const auto nodes = StatsMapper::mapFrame(parseObject(frame), kNow);
    QVERIFY(nodes);
    QStringList names;
    for (const NodeSnapshot& n : *nodes) names.append(n.sid() + u'=' + n.platform().value_or(u"-"_qs));
    // Padded versions are trimmed (" 11 " gives "debian 11") and a numeric version prints as its
    // number. The platform "linux" is left out ("d=12"), and a version naming a system replaces
    // the platform ("i=Ubuntu 22.04").
    QCOMPARE(names, (QStringList{"a=debian 12", "b=debian 11", "c=debian 12", "d=12", "e=debian 12.1", "f=12",
                                 "g=centos 12", "h=centos 13", "i=Ubuntu 22.04", "j=debian 11", "k=debian 13"}));
  }

  void emptyNodeTakesEveryDefault() {
    // An empty object must map without failing and land on every default checked below.
    const NodeSnapshot s = mapOne("{}");
    QCOMPARE(s.sid(), QStringLiteral("n1"));
    // With no name, the sid "n1" is used as the name.
    QCOMPARE(s.name(), QStringLiteral("n1"));
    // A node with no status or offline field counts as online, and cores default to 1, not 0.
    QVERIFY(s.online());
    QCOMPARE(s.cpuCores(), 1);
    QCOMPARE(s.top(), qint64(0));
    for (double v : {s.cpuPercent(), s.memoryPercent(), s.memoryUsed(), s.memoryTotal(), s.netInRate(), s.netOutRate(),
                     s.netInTotal(), s.netOutTotal(), s.diskUsed(), s.diskTotal()})
      QCOMPARE(v, 0.0);
    QVERIFY(s.tags().isEmpty() && s.partitions().isEmpty() && s.devices().isEmpty());
    // Optional texts and numbers stay empty rather than becoming zero or an empty string.
    QVERIFY(!s.group() && !s.locationCode() && !s.hostname() && !s.platform() && !s.cpuModel() && !s.loadAverage());
    QVERIFY(!s.swapPercent() && !s.trafficUsed() && !s.trafficLimit() && !s.quality() && !s.uptimeSeconds());
    QVERIFY(!s.expiresAt() && !s.daysUntilExpiry());
  }

  // Every field with its sources and fallbacks: one small node object per case.
  void fields_data() {
    // Cleared first because this function also runs as the _data of two other slots; without that,
    // fieldNodes would gain a second copy of each fixture.
    fieldNodes().clear();
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("expected");

    // A blank name is kept as is, a number becomes its text, and any other type gives the sid.
    row("name blank is kept", "name", R"({"name":"  "})", "[  ]");
    row("name number", "name", R"({"name":42})", "[42]");
    row("name of wrong type", "name", R"({"name":{}})", "[n1]");

    // group_name is tried first and trimmed. A blank one falls through to groupName, and a group
    // object supplies its first non-blank text, here display_name after an empty name.
    row("group_name trimmed", "group", R"({"group_name":" Asia ","groupName":"x"})", "[Asia]");
    row("blank group_name falls through", "group", R"({"group_name":" ","groupName":"G2"})", "[G2]");
    row("group object", "group", R"({"group":{"name":"","display_name":"Edge"}})", "[Edge]");
    // A plain text under "group" is not read. The groups list yields its first entry with a
    // non-blank title, label or name, so the number 1 and the blank title are passed over for "L".
    row("plain group text is not read", "group", R"({"group":"G"})", "null");
    row("groups list", "group", R"({"groups":[1,{"title":" "},{"label":"L"},{"name":"N"}]})", "[L]");
    row("numeric group", "group", R"({"groupName":7})", "[7]");

    // data.location.code wins over the node's own location. Unlike group texts, the code keeps its
    // leading blank, " jp".
    row("location in data", "locationCode", R"({"data":{"location":{"code":"hk"}},"location":"US"})", "[hk]");
    row("location object", "locationCode", R"({"location":{"code":" jp"}})", "[ jp]");
    row("location text", "locationCode", R"({"location":"US"})", "[US]");
    row("location object without code", "locationCode", R"({"location":{"name":"x"}})", "null");

    // Texts and numbers become tags, whether plain entries or an entry's name, even the empty text
    // (hence the trailing comma). Entries without a name and the boolean are dropped.
    row("tags as objects and texts", "tags", R"({"tags":[{"name":"a"},"b",3,{"name":4},{"x":1},true,""]})", "a,b,3,4,");
    // Tags under data win only when that list is non-empty, and a text instead of a list gives no
    // tags.
    row("data tags win", "tags", R"({"data":{"tags":["x"]},"tags":["y"]})", "x");
    row("empty data tags fall back", "tags", R"({"data":{"tags":[]},"tags":["y"]})", "y");
    row("tags not a list", "tags", R"({"tags":"a,b"})", "");

    // The host's hostname is trimmed and preferred; an empty one falls back to the node's own
    // hostname.
    row("hostname from host", "hostname", R"({"stat":{"host":{"hostname":" web-1 "}},"hostname":"x"})", "[web-1]");
    row("hostname of the node", "hostname", R"({"stat":{"host":{"hostname":""}},"hostname":"web-2"})", "[web-2]");

    // Platform and version are joined by a blank. A version containing a system word replaces the
    // platform wherever the word stands, and the platform "linux" in any case is dropped. The keys
    // platformVersion, os_version and platform_version are all read, and a blank one gives way to
    // another.
    row("platform with version", "platform", R"({"stat":{"host":{"platform":"debian","platformVersion":"12"}}})",
        "[debian 12]");
    row("version naming the system", "platform",
        R"({"stat":{"host":{"platform":"LINUX","os_version":"Ubuntu 22.04"}}})", "[Ubuntu 22.04]");
    row("linux drops out", "platform", R"({"stat":{"host":{"platform":"Linux","platform_version":"6.1"}}})", "[6.1]");
    row("version alone", "platform", R"({"stat":{"host":{"platformVersion":"6.1"}}})", "[6.1]");
    row("platform alone", "platform", R"({"stat":{"host":{"platform":"windows"}}})", "[windows]");
    row("blank version skipped", "platform",
        R"({"stat":{"host":{"platform":"freebsd","platformVersion":" ","os_version":"14.0"}}})", "[freebsd 14.0]");
    row("word anywhere in the version", "platform",
        R"({"stat":{"host":{"platform":"x","platformVersion":"Microsoft Windows Server"}}})",
        "[Microsoft Windows Server]");

    // Status 0, as number or text, means offline and any other status online. Offline texts are
    // read in any case (YES), and the node's own offline field is read before stat.offline. An
    // offline field of another type is passed over.
    row("status 0", "online", R"({"status":0})", "false");
    row("status text 0", "online", R"({"status":"0"})", "false");
    row("status 2", "online", R"({"status":2})", "true");
    row("offline YES", "online", R"({"offline":"YES"})", "false");
    row("own offline text decides", "online", R"({"offline":"no","stat":{"offline":true}})", "true");
    row("stat offline", "online", R"({"stat":{"offline":1}})", "false");
    row("offline of wrong type", "online", R"({"offline":{},"stat":{"offline":"true"}})", "false");

    // multi is a fraction: 0.255 times 100 gives 25.5, and 1.3 gives 130, which is clamped to 100.
    // Negatives and a NaN text end at 0.
    row("cpu fraction", "cpuPercent", R"({"stat":{"cpu":{"multi":0.255}}})", "25.5");
    row("cpu clamped", "cpuPercent", R"({"stat":{"cpu":{"multi":1.3}}})", "100");
    row("cpu text", "cpuPercent", R"({"stat":{"cpu":{"multi":"0.5"}}})", "50");
    row("cpu nan text", "cpuPercent", R"({"stat":{"cpu":{"multi":"nan"}}})", "0");
    row("cpu negative", "cpuPercent", R"({"stat":{"cpu":{"multi":-0.2}}})", "0");

    // The length of single wins (3 entries over cores 8), and a text count is read. A count of 6.9
    // is cut to 6. A cores of 0 ends the search at the default 1 instead of reading count, while a
    // fractional text such as "2.5" is skipped and count 2 is used.
    row("cores from single", "cpuCores", R"({"stat":{"cpu":{"single":[1,2,3],"cores":8}}})", "3");
    row("cores", "cpuCores", R"({"stat":{"cpu":{"single":[],"cores":"4"}}})", "4");
    row("count", "cpuCores", R"({"stat":{"cpu":{"count":6.9}}})", "6");
    row("cores 0 skips count", "cpuCores", R"({"stat":{"cpu":{"cores":0,"count":8}}})", "1");
    row("fractional text skips to count", "cpuCores", R"({"stat":{"cpu":{"cores":"2.5","count":2}}})", "2");
    row("cpu model", "cpuModel", R"({"stat":{"cpu":{"model":" EPYC "}}})", "[EPYC]");

    // The detail is searched for the words Load and Avg in any case, followed by numbers. At most
    // three numbers are kept, joined by blanks with commas dropped. Without a match that holds
    // numbers, the trimmed detail itself is the load text.
    row("load detail", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"Load Avg: 0.52, 0.48, 0.40"}}}}})",
        "[0.52 0.48 0.40]");
    row("load detail in any case, more values", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"cores 4, loadavg 1 2 3 4"}}}}})", "[1 2 3]");
    row("load detail without the pattern", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":" busy "}}}},"loadavg":[1]})", "[busy]");
    row("load detail with no numbers", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"Load Avg: ,,"}}}}})", "[Load Avg: ,,]");
    // The first LOADAVG is followed by x and fails, so the search moves on to the second
    // occurrence. There "1,2.5,,3 4" yields three values and the fourth is cut.
    row("load detail: later match after a failed one", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"LOADAVG:x load  avg :1,2.5,,3 4"}}}}})",
        "[1 2.5 3]");
    // The first "Load Avg:" matches with only the blank before x as its capture. That holds no
    // numbers, so the whole text is kept rather than the later "1".
    row("load detail: a blank before no numbers still matches", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"Load Avg: x, Load Avg: 1"}}}}})",
        "[Load Avg: x, Load Avg: 1]");
    row("load detail: numbers across lines", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"ok. Load avg:\t0.1\n0.2 ,0.3 high"}}}}})",
        "[0.1 0.2 0.3]");
    // Ideographic and no-break spaces count as blanks, both between the words and between the
    // numbers.
    row("load detail: unicode blanks", "loadAverage",
        R"({"stat":{"diagnostics":{"load_status":{"cpu":{"detail":"Load\u3000Avg\u00a0 .5\u20031"}}}}})", "[.5 1]");
    // List entries print with two decimals; texts are read as numbers, null is skipped and at most
    // three are kept.
    row("load list", "loadAverage", R"({"stat":{"loadavg":[1,"2",null,3,4]}})", "[1.00 2.00 3.00]");
    // Halves round up on the decimal text: 0.125 gives 0.13 and 0.375 gives 0.38.
    row("load halves round up", "loadAverage", R"({"stat":{"load_avg":[0.125,0.375]}})", "[0.13 0.38]");
    // The decimal text rounded, as the display formats do: 1.005 is not cut to 1.00, and no "-0.00".
    row("load decimals as displayed", "loadAverage", R"({"stat":{"loadavg":[1.005,-0.001,2.675]}})",
        "[1.01 0.00 2.68]");
    // Lists are also read from stat.host, and texts from stat.cpu as they stand after trimming. An
    // empty list falls through to the next source.
    row("load list on host", "loadAverage", R"({"stat":{"host":{"loadavg":[0.5]}}})", "[0.50]");
    row("load text on cpu", "loadAverage", R"({"stat":{"cpu":{"load_avg":" 0.1 0.2 "}}})", "[0.1 0.2]");
    row("empty load list falls through", "loadAverage", R"({"stat":{"loadavg":[],"cpu":{"loadavg":"3"}}})", "[3]");

    // A given usedPercent is clamped, 130 to 100. Otherwise the percent is used/total, 1024/4096 =
    // 25, and 0 without a total.
    row("memory percent given", "memory", R"({"stat":{"mem":{"virtual":{"used":1,"total":4,"usedPercent":"130"}}}})",
        "1/4 100");
    row("memory percent worked out", "memory", R"({"stat":{"mem":{"virtual":{"used":1024,"total":4096}}}})",
        "1024/4096 25");
    row("memory without total", "memory", R"({"stat":{"mem":{"virtual":{"used":1024}}}})", "1024/0 0");

    // A total of 1 gives no swap percent at all. 1024 of 2048 gives 50, and a given percent of -3
    // is clamped to 0.
    row("swap total 1", "swapPercent", R"({"stat":{"mem":{"swap":{"total":1,"used":1}}}})", "null");
    row("swap worked out", "swapPercent", R"({"stat":{"mem":{"swap":{"total":2048,"used":1024}}}})", "50");
    row("swap percent given", "swapPercent", R"({"stat":{"mem":{"swap":{"total":"2048","usedPercent":-3}}}})", "0");

    // delta holds the rates and total the counters, each read from numbers or texts.
    row("network", "net", R"({"stat":{"net":{"delta":{"in":1,"out":"2"},"total":{"in":3,"out":4}}}})", "1 2 3 4");

    // stat.diskSummary wins over stat.disk and the node's own summary.
    row("stat disk summary", "disk",
        R"({"stat":{"diskSummary":{"used":1,"total":2},"disk":{"used":5,"total":6}},"diskSummary":{"total":9}})",
        "1/2");
    // A stat summary with total 0 gives way to the node's diskSummary, whose missing used reads as
    // 0.
    row("node disk summary", "disk", R"({"stat":{"diskSummary":{"total":0}},"diskSummary":{"total":"9"}})", "0/9");
    row("node disk", "disk", R"({"disk":{"used":3,"total":7}})", "3/7");
    // Without a summary, the root partition in stat.disks counts, skipping an overlay device on
    // "/".
    row("root disk, not overlay", "disk",
        R"({"stat":{"disks":[{"mount":"/","device":"overlay","used":1,"total":2},{"mount":"/","device":"sda","used":3,"total":4}]}})",
        "3/4");
    // Failing a root, the first partition with a positive total is used; items that are not
    // objects are skipped, and no partition gives 0/0.
    row("first disk with a size", "disk",
        R"({"stat":{"disks":[5,{"mount":"/boot","total":0},{"mount":"/data","used":"7","total":8}]}})", "7/8");
    row("no disk", "disk", R"({"stat":{"disks":[]}})", "0/0");

    // "/" comes first, then higher used/total first, with ties decided by mount: /c at 90%
    // precedes /a and /b, both at 50%.
    row("root first", "partitions",
        R"({"stat":{"disks":[{"mount":"/data","used":90,"total":100},{"mount":"/","used":1,"total":100}]}})",
        "/:/ /data:/data");
    row("higher use first, equal use by mount", "partitions",
        R"({"stat":{"disks":[{"mount":"/b","used":5,"total":10},{"mount":"/c","used":9,"total":10},{"mount":"/a","used":50,"total":100}]}})",
        "/c:/c /a:/a /b:/b");
    // Partitions with a total of 0 or below are dropped, even when used is given.
    row("zero total dropped", "partitions",
        R"({"stat":{"disks":[{"mount":"/x","used":5,"total":0},{"mount":"/y","total":"-1"},{"mount":"/z","total":1}]}})",
        "/z:/z");
    // No cycle among these: the rule's own order, even though "/c" has two partitions.
    row("rule order with a mount twice", "partitions",
        R"({"stat":{"disks":[{"mount":"/c","device":"d3","used":10,"total":100},)"
        R"({"mount":"/b","device":"d1","used":50,"total":100},{"mount":"/c","device":"d1","used":90,"total":100}]}})",
        "/c:d1 /b:d1 /c:d3");
    // Without mounts, shown as "--", both partitions share a mount and are ordered by device
    // before use: sda at 10% precedes sdb at 90%.
    row("same mount by device", "partitions",
        R"({"stat":{"disks":[{"device":"sdb","used":9,"total":10},{"device":"sda","used":1,"total":10}]}})",
        "--:sda --:sdb");
    // disksDisplay replaces disks. disk.partitions is read as an object with items or as a plain
    // list, with path or mountpoint as the mount. A disks object that is not a list gives no
    // partitions.
    row("disksDisplay wins", "partitions",
        R"({"stat":{"disksDisplay":[{"mount":"/d","total":1}],"disks":[{"mount":"/x","total":1}]}})", "/d:/d");
    row("partition items", "partitions", R"({"stat":{"disk":{"partitions":{"items":[{"path":"/p","total":1}]}}}})",
        "/p:/p");
    row("partition list", "partitions", R"({"stat":{"disk":{"partitions":[{"mountpoint":"/q","total":1}]}}})", "/q:/q");
    row("partitions not a list", "partitions", R"({"stat":{"disks":{"mount":"/","total":1}}})", "");
    // A numeric mount prints as its text and an empty device stays empty, while a missing device
    // takes the mount ("/p|/p"). fstype wins over filesystem, fs is read as well, and a missing
    // used is 0.
    row("partition fields", "partitionFields",
        R"({"stat":{"disks":[{"mount":7,"device":"","filesystem":"xfs","fstype":"ext4","used":"1","total":"2"},{"path":"/p","fs":9,"total":3}]}})",
        "|7|[ext4]|1|2 /p|/p|[9]|0|3");

    // The selected interface comes first and is marked. Virtual interfaces follow physical ones
    // and go by traffic, veth9 with 100 before docker0 with 10, and eth1 with no traffic at all is
    // dropped.
    row("interfaces: selected, physical, virtual by traffic", "devices",
        R"({"stat":{"net":{"deviceSelection":{"selected":"eth0"},"devices":{)"
        R"("docker0":{"total":{"in":10,"out":0}},"eth0":{"total":{"in":1,"out":1}},)"
        R"("veth9":{"total":{"in":50,"out":50}},"eth1":{"total":{"in":0,"out":0},"delta":{"in":0,"out":0}}}}}})",
        "eth0* veth9~ docker0~");
    // WG0 counts as virtual in upper case and follows ens3 despite more traffic. A defaultDevice
    // naming no interface selects nothing.
    row("physical before virtual", "devices",
        R"({"stat":{"net":{"defaultDevice":"none","devices":{"WG0":{"delta":{"in":99}},"ens3":{"delta":{"out":1}}}}}})",
        "ens3 WG0~");
    // Names starting with lo, br-, tun, tap, tailscale and utun count as virtual and keep the
    // traffic order from 9 down to 4; bond0 is physical.
    row("virtual prefixes", "devices",
        R"({"stat":{"net":{"devices":{"lo":{"total":{"in":9}},"br-1":{"total":{"in":8}},"tun0":{"total":{"in":7}},)"
        R"("tap0":{"total":{"in":6}},"Tailscale0":{"total":{"in":5}},"utun2":{"total":{"in":4}},"bond0":{"total":{"in":1}}}}}})",
        "bond0 lo~ br-1~ tun0~ tap0~ Tailscale0~ utun2~");
    // An empty deviceSelection gives way to defaultDevice, which moves eth1 ahead of the busier
    // eth0.
    row("selection by default device", "devices",
        R"({"stat":{"net":{"deviceSelection":{},"defaultDevice":"eth1","devices":{"eth0":{"total":{"in":9}},"eth1":{"total":{"in":1}}}}}})",
        "eth1* eth0");
    // A device that is not an object is skipped, and a negative rate is kept as given.
    row("interface counters", "deviceFields",
        R"({"stat":{"net":{"devices":{"eth0":{"total":{"in":1,"out":"2"},"delta":{"in":3,"out":-4}},"x":5}}}})",
        "eth0|1|2|3|-4");

    // traffic_stats wins over the node's own traffic_used. An unlimited of true, even as text,
    // empties both values, while an unlimited of 0 keeps the limit.
    row("traffic stats", "traffic", R"({"traffic_stats":{"used":"5","limit":10},"traffic_used":1})", "5/10");
    row("unlimited as text", "traffic", R"({"traffic_stats":{"unlimited":"true","limit":1000}})", "null/null");
    row("unlimited false", "traffic", R"({"traffic_stats":{"unlimited":0,"limit":1000}})", "null/1000");
    // A limit of 0 or below is no limit.
    row("node's own traffic", "traffic", R"({"traffic_used":3,"traffic_limit":0})", "3/null");
    row("negative limit", "traffic", R"({"traffic_stats":{"limit":-5}})", "null/null");

    // An uptime text is read as a number; top is read from text and cut toward zero, -7.9 to -7.
    row("uptime", "uptime", R"({"stat":{"host":{"uptime":"3600"}}})", "3600");
    row("top text", "top", R"({"top":"7"})", "7");
    row("top truncated", "top", R"({"top":-7.9})", "-7");

    // An expire_time up to 1e10 is seconds and above it milliseconds. So 1700086400 s and
    // 1700086400000 ms are the same moment, 86,400,000 ms after kNow, one day.
    row("expiry in seconds", "expiry", R"({"expire_time":1700086400})", "1700086400000 1");
    row("the same moment in milliseconds", "expiry", R"({"expire_time":1700086400000})", "1700086400000 1");
    row("expiry as text", "expiry", R"({"expire_time":" 1700086400 "})", "1700086400000 1");
    // 1e10 s is 1e13 ms, and (1e13 - 1.7e12) / 86,400,000 = 96064.8 days, shown as 96065.
    // 10000000001 is read as ms and gives -19560.2, shown as -19560.
    row("exactly 1e10 is seconds", "expiry", R"({"expire_time":10000000000})", "10000000000000 96065");
    row("just above 1e10 is milliseconds", "expiry", R"({"expire_time":10000000001})", "10000000001 -19560");
    // A given days_until_expiry replaces the count derived from the time.
    row("expiry with the panel's day count", "expiry", R"({"expire_time":1700086400,"days_until_expiry":10})",
        "1700086400000 10");
    // Derived counts round up. 23.5 hours ahead is 0.98 day and gives 1, and 25.5 hours past is
    // -1.06 and gives -1. The farthest date lies 99980324.07 days ahead, shown as 99980325.
    row("expiry 23.5 hours ahead", "expiry", R"({"expire_time":1700084600})", "1700084600000 1");
    row("expiry 25.5 hours past", "expiry", R"({"expire_time":1699908200})", "1699908200000 -1");
    row("the farthest date", "expiry", R"({"expire_time":8640000000000000})", "8640000000000000 99980325");
    // A day count alone sets the time: 2.5 days is 216000 s after kNow. A given count rounds half
    // away from zero, 2.5 to 3 and -2.5 to -3.
    row("days 2.5", "expiresIn", R"({"days_until_expiry":2.5})", "216000 3");
    row("days -2.5", "expiresIn", R"({"days_until_expiry":"-2.5"})", "-216000 -3");
    // expire_time 0 gives no time, so the 1.00001 days decide both values: 86401 s and a count of
    // 1.
    row("days when expire_time is 0", "expiresIn", R"({"expire_time":0,"days_until_expiry":1.00001})", "86401 1");
    // A negative expire_time means no expiry.
    row("no expiry", "expiry", R"({"expire_time":-5})", "null null");
    // A date out of range leaves this node's expiry empty instead of failing the frame.
    row("expire_time out of range", "expiry", R"({"expire_time":8640000000000001,"days_until_expiry":3})", "null null");
    // 1e8 days at 86,400,000 ms each is 8.64e15 ms; added to kNow this passes the farthest date,
    // so both values are empty.
    row("days out of range", "expiry", R"({"days_until_expiry":100000000})", "null null");
    // Only the value out of range goes: the date stays, and its day count is derived from it.
    row("days out of range beside a good time", "expiry", R"({"expire_time":1700086400,"days_until_expiry":1e300})",
        "1700086400000 1");
    // Likewise -1e12 days is dropped, and the count derived from the millisecond time is 1.
    row("days far in the past beside a good time", "expiry",
        R"({"expire_time":1700086400000,"days_until_expiry":-1e12})", "1700086400000 1");
    // 1e999 overflows to infinity and "inf" is not finite, so neither yields a time or a count.
    row("non-finite expiry reads as nothing", "expiresIn", R"({"expire_time":1e999,"days_until_expiry":"inf"})",
        "null null");
  }
  void fields() {
    QFETCH(QString, field);
    QFETCH(QByteArray, node);
    // The row's fixture is mapped under the sid n1, and the named field is compared as text.
    QTEST(::field(mapOne(node), field), "expected");
  }

  // Every fixture above as a frame, parsed by simdjson and by Boost.JSON: the same snapshots, field by
  // field, and the expected value through simdjson as well.
  void parsersAgreeOnEveryField_data() { fields_data(); }
  void parsersAgreeOnEveryField() {
    QFETCH(QString, field);
    QFETCH(QByteArray, node);
    // The node is placed under the sid n1, so the table's expected texts hold for the decoded
    // snapshot too.
    const QByteArray frame = R"({"type":"stats","data":{"n1":)" + node + "}}";
    const auto viaBoost = decodeStatsFrameWithBoost(frame, kNow);
    const auto viaSimdjson = decodeStatsFrameWithSimdjson(frame, kNow);
    // simdjson refuses the out-of-range literal, and the frame is read by Boost.JSON instead.
    QCOMPARE(viaSimdjson.has_value(), !node.contains("1e999"));
    // Whichever parser decodeStatsFrame ends up using, it must give one snapshot that matches the
    // Boost.JSON result field by field.
    const auto decoded = decodeStatsFrame(frame, kNow);
    QVERIFY(viaBoost && decoded && decoded->size() == 1);
    // frameDifferences returns an empty text when the two results agree.
    QCOMPARE(frameDifferences(decoded, viaBoost), QString());
    QTEST(::field(decoded->front(), field), "expected");
  }

  void parsersAgreeOnFrameShapes_data() { frameShapes_data(); }
  void parsersAgreeOnFrameShapes() {
    QFETCH(QByteArray, frame);
    const auto viaSimdjson = decodeStatsFrameWithSimdjson(frame, kNow);
    // For every frame shape both decoders must agree, including on whether a list is returned at
    // all.
    QCOMPARE(frameDifferences(viaSimdjson, decodeStatsFrameWithBoost(frame, kNow)), QString());
    QTEST(viaSimdjson ? sids(*viaSimdjson).join(u',') : QStringLiteral("null"), "expected");
  }

  // The load text is searched by hand; it must find what the panel's pattern finds, on any text.
  void loadDetailAgreesWithThePattern() {
    // The reference pattern: the two words with optional blanks between them, then colons or
    // blanks, then a run of digits, dots, commas and blanks as the capture.
    static const QRegularExpression pattern(
        QStringLiteral(R"(Load\s*Avg[:\s]*([0-9.,\s]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString alphabet = QStringLiteral("LlOoAaDdVvGg :,.019x\t\u00a0");
    // A fixed seed makes the 20000 texts the same on every run, so any failure can be repeated.
    QRandomGenerator random(7);
    for (int round = 0; round < 20000; ++round) {
      // Two rounds out of three start from "load avg", so matches are common; the other rounds
      // build their text only from the random characters.
      QString detail = round % 3 ? QStringLiteral("load avg") : QString();
      const int length = random.bounded(1, 24);
      for (int i = 0; i < length; ++i)
        detail.insert(random.bounded(detail.size() + 1), alphabet[random.bounded(alphabet.size())]);
      QString expected = detail.trimmed();
      // Texts that trim to nothing are skipped, and no load text is compared for them.
      if (expected.isEmpty()) continue;
      const auto match = pattern.match(expected);
      if (match.hasMatch()) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        // Reference result: commas become blanks, blanks split the capture, and the first three
        // pieces are joined. A capture without pieces keeps the trimmed text, as does a text
        // without a match.
        const QStringList pieces = match.captured(1).replace(u',', u' ').split(blanks, Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) expected = pieces.mid(0, 3).join(u' ');
      }
      boost::json::object node;
      // The detail goes at stat.diagnostics.load_status.cpu.detail, the same path the load rows of
      // the table use.
      node["stat"] = {{"diagnostics", {{"load_status", {{"cpu", {{"detail", detail.toStdString()}}}}}}}};
      const auto actual = StatsMapper::mapNode(QStringLiteral("n"), node, kNow).loadAverage();
      // The failure message shows the input, the mapper's text (or none) and the expected text.
      if (actual != std::optional<QString>(expected))
        QFAIL(qPrintable(QStringLiteral("\"%1\" gives %2 instead of %3")
                             .arg(detail, actual.value_or(QStringLiteral("none")), expected)));
    }
  }

  // The panel's partition rule is cyclic here: a < b (same mount, by device), b < c (higher use),
  // c < a (higher use). The ranking gives one order whatever the input order.
  void partitionCycleGivesOneOrder() {
    QList<QByteArray> parts = {R"({"mount":"/x","device":"a","used":10,"total":100})",
                               R"({"mount":"/x","device":"b","used":90,"total":100})",
                               R"({"mount":"/y","device":"c","used":50,"total":100})"};
    // next_permutation walks every order only when started from the sorted sequence; 3 partitions
    // give 6 orders.
    std::sort(parts.begin(), parts.end());
    int permutations = 0;
    do {
      const QByteArray node = R"({"stat":{"disks":[)" + parts.join(',') + "]}}";
      // Every input order must give /x:a /x:b /y:c.
      QCOMPARE(field(mapOne(node), QStringLiteral("partitions")), QStringLiteral("/x:a /x:b /y:c"));
      ++permutations;
    } while (std::next_permutation(parts.begin(), parts.end()));
    QCOMPARE(permutations, 6);
  }

  // The rule places more partitions than the order keeps on the stack, then meets a cycle in the rest:
  // the ranking takes over, and mapping the node keeps no memory.
  void cycleAfterManyPlacedPartitions() {
    QByteArrayList parts;
    // Nine partitions at 99% are placed before the last three, which form the cycle. On /c, d1
    // precedes d3 by device; d3 at 90% precedes d2 at 50%; and d2 precedes d1 at 10%.
    for (int i = 0; i < 9; ++i)
      parts.append(QStringLiteral(R"({"mount":"/m%1","device":"e%1","used":99,"total":100})").arg(i).toUtf8());
    parts.append(R"({"mount":"/c","device":"d1","used":10,"total":100})");
    parts.append(R"({"mount":"/c","device":"d3","used":90,"total":100})");
    parts.append(R"({"mount":"/b","device":"d2","used":50,"total":100})");
    const QByteArray node = R"({"stat":{"disks":[)" + parts.join(',') + "]}}";
    QCOMPARE(field(mapOne(node), QStringLiteral("partitions")),
             QStringLiteral("/m0:e0 /m1:e1 /m2:e2 /m3:e3 /m4:e4 /m5:e5 /m6:e6 /m7:e7 /m8:e8 /c:d1 /c:d3 /b:d2"));
    // The object is parsed once, so the loop measures only mapNode.
    const boost::json::object object = parseObject(node);
    const size_t before = heapInUse();
    // The results are discarded. A hundred mappings may leave less than 1024 bytes more on the
    // heap, so keeping even 11 bytes per call fails.
    for (int i = 0; i < 100; ++i) StatsMapper::mapNode(QStringLiteral("n1"), object, kNow);
    const size_t after = heapInUse();
    QVERIFY2(after < before + 1024, qPrintable(QStringLiteral("%1 bytes kept").arg(qint64(after) - qint64(before))));
  }

  // Many partitions on few mounts, in a scrambled order: the same result every time and no crash.
  void manyPartitionsOnFewMounts() {
    QByteArrayList parts;
    // 37 and 200 share no factor, so (i*37)%200 gives each device number from 0 to 199 once.
    // Zero-padding to three digits makes text order equal number order. Mounts cycle over three,
    // and uses (i*53)%101 spread from 0 to 100.
    for (int i = 0; i < 200; ++i)
      parts.append(QStringLiteral(R"({"mount":"/m%1","device":"d%2","used":%3,"total":100})")
                       .arg(i % 3)
                       .arg((i * 37) % 200, 3, 10, QLatin1Char('0'))
                       .arg((i * 53) % 101)
                       .toUtf8());
    const NodeSnapshot s = mapOne(R"({"stat":{"disks":[)" + parts.join(',') + "]}}");
    // No partition is dropped, since every total is 100.
    QCOMPARE(s.partitions().size(), 200);
    for (qsizetype i = 1; i < s.partitions().size(); ++i) {
      const DiskPartition& a = s.partitions()[i - 1];
      const DiskPartition& b = s.partitions()[i];
      // The check demands order by mount, then by device, across all 200, so the use values do not
      // decide the order here.
      QVERIFY(a.mount < b.mount || (a.mount == b.mount && a.device <= b.device));
    }
  }

  // One node with a date out of range no longer drops the frame: the others map in full.
  void outOfRangeExpiryKeepsTheFrame() {
    // Node b's 9e18 lies beyond the farthest date and c's -1e12 days is out of range; both nodes
    // lose only their expiry.
    const auto frame = parseObject(R"({"type":"stats","data":{
        "a":{"name":"A","expire_time":1700086400},
        "b":{"name":"B","expire_time":9e18,"stat":{"cpu":{"multi":0.5}}},
        "c":{"name":"C","days_until_expiry":-1e12}}})");
    const auto nodes = StatsMapper::mapFrame(frame, kNow);
    QVERIFY(nodes);
    QCOMPARE(sids(*nodes), (QStringList{"a", "b", "c"}));
    // Node a still derives its count, 1, from its time.
    QCOMPARE((*nodes)[0].daysUntilExpiry(), std::optional<int>(1));
    QCOMPARE((*nodes)[1].name(), QStringLiteral("B"));
    QCOMPARE((*nodes)[1].cpuPercent(), 50.0);
    QVERIFY(!(*nodes)[1].expiresAt() && !(*nodes)[1].daysUntilExpiry());
    QVERIFY(!(*nodes)[2].expiresAt() && !(*nodes)[2].daysUntilExpiry());
  }

  // A node mapped after any other node of the table under the same sid, through either parser, comes
  // out as it does alone: nothing of the previous snapshot stays unless it is what the node says.
  void mappedAfterAnyOtherNode_data() { fields_data(); }
  void mappedAfterAnyOtherNode() {
    QFETCH(QByteArray, node);
    // Each fixture is decoded alone through decodeStatsFrame and through Boost.JSON, and those two
    // results are the reference.
    const QByteArray frame = frameOf(R"({"n1":)" + node + "}");
    const auto alone = decodeStatsFrame(frame, kNow);
    const auto aloneBoost = decodeStatsFrameWithBoost(frame, kNow);
    // Every fixture serves as the previous frame, the fixture itself included, so each row is
    // checked against all rows through both decoders.
    for (const QByteArray& other : std::as_const(fieldNodes())) {
      const QByteArray before = frameOf(R"({"n1":)" + other + "}");
      const auto previous = decodeStatsFrame(before, kNow);
      const auto previousBoost = decodeStatsFrameWithBoost(before, kNow);
      QVERIFY(previous && previousBoost);
      // The fourth argument is the previous frame; the third is left at its default.
      const QString viaSimdjson = frameDifferences(decodeStatsFrame(frame, kNow, {}, *previous), alone);
      QVERIFY2(viaSimdjson.isEmpty(), qPrintable(viaSimdjson + QStringLiteral(" after ") + QString::fromUtf8(other)));
      const QString viaBoost = frameDifferences(decodeStatsFrameWithBoost(frame, kNow, {}, *previousBoost), aloneBoost);
      QVERIFY2(viaBoost.isEmpty(), qPrintable(viaBoost + QStringLiteral(" after ") + QString::fromUtf8(other)));
    }
  }

  // Texts and lists that did not change are the previous frame's own (shared, not copied), node by
  // node whatever the order; a node never takes another's; what changed is new.
  void unchangedTextsAreThePreviousFramesOwn() {
    // The previous frame holds a, b and c in that order.
    const QByteArray before = frameOf(R"({
        "a":{"name":"香港 01","group_name":"亚太","tags":["生产","web"],"location":"HK",
             "stat":{"host":{"hostname":"ha"},"cpu":{"model":"EPYC"},
                     "disks":[{"mount":"/","device":"vda","total":10,"used":1}],
                     "net":{"devices":{"eth0":{"total":{"in":1}}}}}},
        "b":{"name":"东京 02","group_name":"亚太","tags":["生产"],"stat":{"host":{"hostname":"hb"}}},
        "c":{"name":"首尔"}})");
    // The next frame reorders the nodes, adds d and gives b the name a had. Some texts are padded
    // so that they trim to old values, while a's name and one of its counters change.
    const QByteArray after = frameOf(R"({
        "c":{"name":"首尔"},
        "b":{"name":"香港 01","group_name":" 亚太 ","tags":["生产","db"],"stat":{"host":{"hostname":"hb\u3000"}}},
        "d":{"name":"东京 02"},
        "a":{"name":"香港 02","group_name":"亚太","tags":["生产","web"],"location":"HK",
             "stat":{"host":{"hostname":" ha "},"cpu":{"model":"EPYC"},
                     "disks":[{"mount":"/","device":"vda","total":10,"used":1}],
                     "net":{"devices":{"eth0":{"total":{"in":2}}}}}}})");
    const auto previous = decodeStatsFrame(before, kNow);
    QVERIFY(previous);
    const auto mapped = decodeStatsFrame(after, kNow, {}, *previous);
    // Passing the previous frame must not change any value: the result equals decoding without it.
    QCOMPARE(frameDifferences(mapped, decodeStatsFrame(after, kNow)), QString());
    QCOMPARE(sids(*mapped), (QStringList{"c", "b", "d", "a"}));
    const NodeSnapshot& a0 = previous->at(0);
    const NodeSnapshot& b0 = previous->at(1);
    const NodeSnapshot& c1 = mapped->at(0);
    const NodeSnapshot& b1 = mapped->at(1);
    const NodeSnapshot& a1 = mapped->at(3);
    // same compares data pointers, so it holds only when a text is shared, not merely equal.
    const auto same = [](const QString& x, const QString& y) { return x.constData() == y.constData(); };
    QVERIFY(same(c1.sid(), previous->at(2).sid()));
    QVERIFY(same(c1.name(), previous->at(2).name()));
    QVERIFY(same(a1.group().value(), a0.group().value()));
    QVERIFY(same(a1.hostname().value(), a0.hostname().value()));  // trimmed, the same text
    QVERIFY(same(a1.cpuModel().value(), a0.cpuModel().value()));
    QVERIFY(same(a1.locationCode().value(), a0.locationCode().value()));
    // Unchanged tag and partition lists are shared as whole lists.
    QCOMPARE(a1.tags().constData(), a0.tags().constData());
    QCOMPARE(a1.partitions().constData(), a0.partitions().constData());
    QVERIFY(same(a1.devices().at(0).name, a0.devices().at(0).name));
    QVERIFY(a1.devices().constData() != a0.devices().constData());  // its counters changed
    // a's name changed and is read anew.
    QCOMPARE(a1.name(), QStringLiteral("香港 02"));
    // b's padded group trims to the same text as b0's and shares it.
    QVERIFY(same(b1.group().value(), b0.group().value()));
    // b's hostname drops its ideographic space to give hb; its tags, now with "db", are a new
    // list.
    QCOMPARE(b1.hostname(), std::optional<QString>(QStringLiteral("hb")));
    QCOMPARE(b1.tags(), (QStringList{"生产", "db"}));
  }

  // Without a given moment the mapping reads the clock.
  void dayCountFollowsTheClock() {
    // mapNode is called without a moment here, so it reads the current time. Two days less a
    // minute is 1.9993 days, which the upward rounding shows as 2.
    const qint64 inTwoDays = QDateTime::currentSecsSinceEpoch() + 2 * 86400 - 60;
    const auto s = StatsMapper::mapNode(
        QStringLiteral("a"), parseObject(QByteArray(R"({"expire_time":)") + QByteArray::number(inTwoDays) + "}"));
    QCOMPARE(s.daysUntilExpiry(), std::optional<int>(2));
  }
};

// Runs the slots with a core application and no GUI.
QTEST_GUILESS_MAIN(StatsMapperTest)
#include "test_stats_mapper.moc"
