#pragma once

#include "billing/billing_model.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

// One section of a cost-structure ring, clockwise from 12 o'clock.
struct BillingRingSection {
  QString key;
  double startDegrees = 0;
  double sweepDegrees = 0;
  double thickness = 24;
  QColor color;
};

// The geometry and colours of the cost-structure rings: pure functions the ring widget paints from.
namespace BillingRing {

inline constexpr double size = 148;
inline constexpr double innerRadius = 46;
inline constexpr double thickness = 24;
inline constexpr double selectedThickness = 27.6;
// A slice smaller than this share of the total is drawn at this share, so that it stays visible.
inline constexpr double minimumShare = 0.002;
inline constexpr double dimmedOpacity = 0.45;

// The colour of a slice's position: five fixed colours, then the last one fading (legend dots).
QColor paletteColor(int position);
// One section per slice, in slice order and without gaps. The ring shows each palette colour at full
// opacity, or dimmed when another key is selected; the selected slice is thicker.
QList<BillingRingSection> sections(const QList<BillingAttributionItem>& slices, double totalCny,
                                   const std::optional<QString>& selectedKey);

}  // namespace BillingRing

// The ring itself, 148 by 148, with the total above "本期参考" in its centre. It takes no input.
class BillingRingChart : public QWidget {
  Q_OBJECT
 public:
  BillingRingChart(QList<BillingRingSection> sections, QString centre, QWidget* parent = nullptr);
  const QList<BillingRingSection>& sections() const { return m_sections; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<BillingRingSection> m_sections;
  QString m_centre;
};
