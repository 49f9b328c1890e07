/*
 * Tests NetworkQualityMapper::map, which turns a JSON object of node sid to a list of samples into
 * per-node latency and loss. Each row renders the resulting hash sorted by sid as
 * "sid=latency/loss", with "null" for an absent value. The rows pin down which sample wins and how
 * loss is derived from packet_loss or success_rate.
 */
#include "nodes/network_quality_mapper.h"

#include <QTest>

#include <boost/json.hpp>

namespace {

// 12 significant digits keep values such as 20.5 exact in the expected text.
QString show(const std::optional<double>& v) { return v ? QString::number(*v, 'g', 12) : QStringLiteral("null"); }

// The map as "sid=latency/loss" entries in sid order.
QString render(const QHash<QString, NetworkQuality>& map) {
  // Keys are sorted because QHash iteration order is unspecified.
  QStringList keys = map.keys();
  keys.sort();
  QStringList out;
  for (const QString& k : keys) out.append(k + u'=' + show(map[k].latencyMs) + u'/' + show(map[k].lossPercent));
  return out.join(u' ');
}

}  // namespace

class NetworkQualityMapperTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void map_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // The newest sample by created_at wins only if it has a value. Latency 0 with no loss does not
    // qualify, so the older sample supplies 45/2.
    QTest::newRow("newest sample without values does not hide an older one")
        << QByteArray(R"({"a":[{"created_at":1,"avg_time":45,"packet_loss":2},{"created_at":2,"avg_time":0}]})")
        << "a=45/2";
    QTest::newRow("latency without loss")
        << QByteArray(R"({"a":[{"created_at":1,"avg_time":80,"target_id":3,"sid":"a"}]})") << "a=80/null";
    // A success_rate up to 1 is read as a fraction and scaled to percent, and loss is 100 minus
    // it, so 0.98 gives loss 2. Text "98" is read as a percentage, and 250 clamps loss to 0.
    QTest::newRow("success as a fraction") << QByteArray(R"({"a":[{"success_rate":0.98}]})") << "a=null/2";
    QTest::newRow("success as a percentage") << QByteArray(R"({"a":[{"success_rate":"98"}]})") << "a=null/2";
    QTest::newRow("success above 100") << QByteArray(R"({"a":[{"success_rate":250}]})") << "a=null/0";
    QTest::newRow("packet loss wins over success")
        << QByteArray(R"({"a":[{"packet_loss":5,"success_rate":0.5}]})") << "a=null/5";
    QTest::newRow("loss clamped high") << QByteArray(R"({"a":[{"packet_loss":150}]})") << "a=null/100";
    QTest::newRow("loss clamped low") << QByteArray(R"({"a":[{"packet_loss":-1}]})") << "a=null/0";
    QTest::newRow("loss that is no number falls back to success")
        << QByteArray(R"({"a":[{"packet_loss":"x","success_rate":1}]})") << "a=null/0";
    QTest::newRow("non-finite values read as nothing")
        << QByteArray(R"({"a":[{"created_at":1,"avg_time":30},{"created_at":2,"avg_time":"inf","packet_loss":"nan"}]})")
        << "a=30/null";
    QTest::newRow("negative latency is none")
        << QByteArray(R"({"a":[{"created_at":1,"avg_time":-5,"packet_loss":1}]})") << "a=null/1";
    // created_at may be text ("30"), and the largest time wins regardless of list order.
    QTest::newRow("samples out of order are ordered by time")
        << QByteArray(
               R"({"a":[{"created_at":"30","avg_time":3},{"created_at":10,"avg_time":1},{"created_at":20,"avg_time":2}]})")
        << "a=3/null";
    // The sample without a time counts as 0, which is newer than -1, so latency 7 wins.
    QTest::newRow("no time counts as 0") << QByteArray(R"({"a":[{"avg_time":7},{"created_at":-1,"avg_time":9}]})")
                                         << "a=7/null";
    // Only non-empty list members produce an entry; an empty list, an object or null gives none.
    QTest::newRow("empty list or no list: no entry")
        << QByteArray(R"({"a":[],"b":{"avg_time":1},"c":null,"d":[{"avg_time":4}]})") << "d=4/null";
    // A non-empty list still yields an entry even when no sample is usable, with both values null.
    QTest::newRow("only non-objects: entry with nothing") << QByteArray(R"({"a":[1,"x",null]})") << "a=null/null";
    QTest::newRow("no sample qualifies: entry with nothing")
        << QByteArray(R"({"a":[{"created_at":1,"avg_time":0}]})") << "a=null/null";
    QTest::newRow("several nodes") << QByteArray(R"({"n2":[{"avg_time":20.5,"packet_loss":0}],"n1":[{"avg_time":10}]})")
                                   << "n1=10/null n2=20.5/0";
    // Top-level data that is not an object maps to an empty hash.
    QTest::newRow("data as a list") << QByteArray(R"([{"a":[{"avg_time":1}]}])") << "";
    QTest::newRow("data as null") << QByteArray("null") << "";
  }
  void map() {
    QFETCH(QByteArray, data);
    QTEST(render(NetworkQualityMapper::map(boost::json::parse(data.toStdString()))), "expected");
  }
};

QTEST_GUILESS_MAIN(NetworkQualityMapperTest)
#include "test_network_quality_mapper.moc"
