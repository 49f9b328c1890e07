#include "ui/widgets/flow_layout.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace {

using Positions = QList<std::pair<double, int>>;

// A widget that asks for exactly this size.
class Block : public QWidget {
 public:
  Block(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {}
  QSize sizeHint() const override { return m_size; }

 private:
  QSize m_size;
};

}  // namespace

class FlowLayoutTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void positions_data() {
    QTest::addColumn<QList<double>>("widths");
    QTest::addColumn<double>("width");
    QTest::addColumn<Positions>("expected");
    QTest::newRow("one row") << QList<double>{30, 30, 30} << 200.0 << Positions{{0, 0}, {42, 0}, {84, 0}};
    QTest::newRow("wraps") << QList<double>{30, 30, 30} << 80.0 << Positions{{0, 0}, {42, 0}, {0, 1}};
    // The gap after the last item of a row does not count: 30 + 12 + 30 + 12 + 30 fits 114 exactly.
    QTest::newRow("exact fit") << QList<double>{30, 30, 30} << 114.0 << Positions{{0, 0}, {42, 0}, {84, 0}};
    // An item wider than the row still gets a row of its own, and the next one starts a new row.
    QTest::newRow("too wide") << QList<double>{300, 30} << 80.0 << Positions{{0, 0}, {0, 1}};
    QTest::newRow("too wide in the middle") << QList<double>{30, 300, 30} << 80.0 << Positions{{0, 0}, {0, 1}, {0, 2}};
    QTest::newRow("none") << QList<double>{} << 80.0 << Positions{};
  }
  void positions() {
    QFETCH(QList<double>, widths);
    QFETCH(double, width);
    QFETCH(Positions, expected);
    QCOMPARE(FlowLayout::positions(widths, width, 12), expected);
  }

  // The layout places its widgets by the same rule, rows as tall as their tallest item; a hidden one
  // takes no room, and one wider than the layout is cut to its width.
  void layoutFollowsTheRule() {
    QWidget host;
    auto* flow = new FlowLayout(&host, 6);
    auto* a = new Block({40, 20}, &host);
    auto* b = new Block({40, 30}, &host);
    auto* hidden = new Block({40, 20}, &host);
    auto* c = new Block({40, 20}, &host);
    auto* wide = new Block({500, 10}, &host);
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(hidden),
                       static_cast<QWidget*>(c), static_cast<QWidget*>(wide)})
      flow->addWidget(w);
    hidden->hide();
    QVERIFY(flow->hasHeightForWidth());
    // a and b on the first row (30 tall), c on the second, the wide one on the third.
    QCOMPARE(flow->heightForWidth(100), 30 + 6 + 20 + 6 + 10);
    flow->setGeometry(QRect(10, 5, 100, 200));
    QCOMPARE(a->geometry(), QRect(10, 5, 40, 20));
    QCOMPARE(b->geometry(), QRect(56, 5, 40, 30));
    QCOMPARE(c->geometry(), QRect(10, 41, 40, 20));
    QCOMPARE(wide->geometry(), QRect(10, 67, 100, 10));
    // Wide enough, all on one row.
    QCOMPARE(flow->heightForWidth(1000), 30);
  }
};

QTEST_MAIN(FlowLayoutTest)
#include "test_flow_layout.moc"
