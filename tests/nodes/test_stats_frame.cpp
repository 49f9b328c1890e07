#include "nodes/stats_frame.h"

#include <QTest>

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

QString describe(const std::optional<QList<NodeSnapshot>>& nodes) {
  if (!nodes) return QStringLiteral("none");
  QStringList out;
  for (const NodeSnapshot& n : *nodes)
    out.append(n.sid() + u'=' + n.name() + u'/' + n.group().value_or(u"-"_qs) + u'/' + QString::number(n.cpuCores()));
  return QString::number(nodes->size()) + u' ' + out.value(0) + u' ' + out.value(out.size() - 1);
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
};

QTEST_GUILESS_MAIN(StatsFrameTest)
#include "test_stats_frame.moc"
