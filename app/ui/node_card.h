#pragma once

#include "nodes/node_snapshot.h"

#include <QColor>
#include <QDateTime>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QVariantAnimation;

// The display decisions of a node card, as pure functions of the values shown. Thresholds use the
// unrounded values; only the texts are rounded.

// Lit bars of the latency indicator: 4 under 50 ms, 3 under 100, 2 under 200, 1 from 200; 0 without a
// latency above 0.
int signalBars(std::optional<double> latencyMs);
// Red from 200 ms, orange from 100, grey below; dark grey without a latency above 0.
QColor latencyColor(std::optional<double> latencyMs);
// "42ms", or "--" without a latency above 0.
QString latencyText(std::optional<double> latencyMs);
// "丢" followed by the whole-number loss and "%", or by "--" without a value.
QString lossText(std::optional<double> lossPercent);
// Red from 10 %, orange from 1 %, grey below; dark grey without a value.
QColor lossColor(std::optional<double> lossPercent);

// A meter's two colours: the percentage text (red from 90, else white) and the bar's fill (red from
// 90, orange from 70, else white).
struct MeterColors {
  QColor text;
  QColor fill;
  bool operator==(const MeterColors&) const = default;
};
MeterColors meterColors(double percent);
// The filled share of a meter's bar: percent / 100 clamped to 0.03..1, so an idle meter shows a sliver.
double meterFill(double percent);

// "--" without a used value; used "/" limit with a limit above 0; else used followed by "/不限".
QString quotaText(std::optional<double> used, std::optional<double> limit);
// The ring and quota text: red from 0.9, orange from 0.8, grey below (no ratio counts as 0).
QColor quotaColor(std::optional<double> ratio);

// What the identity row's quality item shows for a snapshot (an offline node shows "离线" and "丢--"
// whatever quality it still carries).
struct QualityItem {
  int bars = 0;
  QColor barColor;
  QString latency;
  QColor latencyColor;
  QString loss;
  QColor lossColor;
  bool operator==(const QualityItem&) const = default;
};
QualityItem qualityItem(const NodeSnapshot& snapshot);

// The three meters of a card.
struct MeterValues {
  QString label;
  double value = 0;  // percent
  QString detail;
};
MeterValues cpuMeter(const NodeSnapshot& snapshot);
MeterValues memoryMeter(const NodeSnapshot& snapshot);
MeterValues diskMeter(const NodeSnapshot& snapshot);

// One server on the servers page, painted in one widget: status dot, flag, name and network quality;
// traffic totals and rates; CPU, memory and disk meters; and, when expanded, the traffic quota ring,
// uptime, expiry and tags. A click anywhere opens the node, except on the arrow in the bottom right
// corner, which toggles the expanded section. Keyboard: Enter opens, Space toggles.
//
// Setting a snapshot repaints nothing by itself: `refresh` repaints the card when what it shows
// changed (its texts, colours or bar lengths), and a card scrolled into view paints from its latest
// snapshot. What does not change from frame to frame (the surface, labels and tracks) is drawn once
// per size and shared by every card; the card is opaque, so nothing behind it is painted again.
class NodeCard : public QWidget {
  Q_OBJECT
 public:
  explicit NodeCard(const NodeSnapshot& snapshot, QWidget* parent = nullptr);
  ~NodeCard() override;

  const NodeSnapshot& snapshot() const { return m_snapshot; }
  // Returns true when the card's height for its width changed (only tags can change it).
  bool setSnapshot(const NodeSnapshot& snapshot);
  // Repaints the card when what it shows differs from what it last painted; true when it does.
  bool refresh();
  // Shows another node, as a card taken over for it: expanded or not without animation, no hover.
  void showNode(const NodeSnapshot& snapshot, bool expanded);
  bool isExpanded() const { return m_expanded; }
  // Turns the arrow half a turn over 200 ms when animated.
  void setExpanded(bool expanded, bool animated = true);
  // The instant expiry labels are counted from; the present when not set.
  void setNow(std::optional<QDateTime> now) { m_now = std::move(now); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // The height a card of this node takes at a width.
  static int heightFor(const NodeSnapshot& snapshot, bool expanded, int width);

  // The arrow's tap target, 36 by 26 in the bottom right corner.
  QRect toggleRect() const;

  static constexpr int collapsedHeight = 126;

 Q_SIGNALS:
  void toggleRequested();
  void openRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  enum class Part { none, body, toggle };
  struct Face;
  // Texts the card paints, each laid out again only when its value (or room) changes.
  enum class TextSlot {
    name,
    flag,
    latency,
    loss,
    outTotal,
    inTotal,
    outRate,
    inRate,
    meterPercent0,
    meterDetail0,
    meterPercent1,
    meterDetail1,
    meterPercent2,
    meterDetail2,
    quota,
    uptime,
    expiry,
    noTags,
    count
  };
  struct PaintedText {
    QString source;
    int elideWidth = -1;
    QStaticText text;
  };
  const QStaticText& text(TextSlot slot, const QFont& font, const QString& value, int elideWidth) const;
  Part partAt(const QPoint& pos) const;
  void setHover(Part part);
  const Face& face();

  NodeSnapshot m_snapshot;
  bool m_expanded = false;
  qreal m_arrowTurn = 0;  // 0 pointing down, 1 pointing up
  Part m_hover = Part::none;
  Part m_pressed = Part::none;
  bool m_keyboardFocus = false;
  std::optional<QDateTime> m_now;
  QVariantAnimation* m_arrow = nullptr;
  std::unique_ptr<Face> m_face;  // what was painted last; none until the first paint
  bool m_faceStale = true;
  mutable std::array<PaintedText, size_t(TextSlot::count)> m_texts;
  // Where the traffic totals end and the rates start, as last painted (-1 before).
  int m_totalsEnd = -1;
  int m_ratesStart = -1;
  mutable int m_cachedWidth = -1;
  mutable int m_cachedHeight = 0;
};
