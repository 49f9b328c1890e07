/*
 * Turns attribution slices into ring sections and paints them. sections gives each slice a floor
 * of minimumShare of the total, then divides 360 degrees in proportion, so the sections meet
 * without gaps starting at 12 o'clock. paletteColor assigns a colour by position, and the legend
 * dots use the same call. BillingRingChart only paints the sections it is given, plus the total
 * and its caption in the hole.
 */
#include "ui/billing/billing_ring.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

QColor BillingRing::paletteColor(int position) {
  const auto& palette = AppColors::slices;
  // Positions inside the palette get its colour, with a negative position treated as 0. Later
  // positions reuse the last colour, fading 0.15 per step past 5 but never below 0.3: position 6
  // gives 0.85, position 10 gives 0.3.
  if (position < int(palette.size())) return QColor::fromRgba(palette[size_t(std::max(position, 0))]);
  QColor grey = QColor::fromRgba(palette.back());
  grey.setAlphaF(float(std::max(1.0 - (position - 5) * 0.15, 0.3)));
  return grey;
}

QList<BillingRingSection> BillingRing::sections(const QList<BillingAttributionItem>& slices, double totalCny,
                                                const std::optional<QString>& selectedKey) {
  QList<double> sizes;
  double sum = 0;
  for (const BillingAttributionItem& slice : slices) {
    // The floor keeps a tiny slice visible. With a total of 100, slices 99.9 and 0.1 become 99.9
    // and 0.2, summing to 100.1, so they sweep about 359.28 and 0.72 degrees.
    const double size = std::max(slice.amountCny, minimumShare * totalCny);
    sizes.append(size);
    sum += size;
  }
  QList<BillingRingSection> out;
  double start = 0;
  for (qsizetype i = 0; i < slices.size(); ++i) {
    BillingRingSection section;
    section.key = slices[i].key;
    section.startDegrees = start;
    // With no positive amounts the sum is 0, and every sweep stays 0 rather than dividing by zero.
    section.sweepDegrees = sum > 0 ? sizes[i] / sum * 360 : 0;
    const bool selected = selectedKey && *selectedKey == section.key;
    section.thickness = selected ? selectedThickness : thickness;
    section.color = paletteColor(int(i));
    // Only an active selection dims: every section except the selected one drops to dimmedOpacity.
    section.color.setAlphaF(float(selectedKey && !selected ? dimmedOpacity : 1.0));
    start += section.sweepDegrees;
    out.append(section);
  }
  return out;
}

BillingRingChart::BillingRingChart(QList<BillingRingSection> sections, QString centre, QWidget* parent)
    : QWidget(parent), m_sections(std::move(sections)), m_centre(std::move(centre)) {
  setFixedSize(int(BillingRing::size), int(BillingRing::size));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BillingRingChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2.0, height() / 2.0);
  const double inner = BillingRing::innerRadius;
  for (const BillingRingSection& s : m_sections) {
    // Zero-sweep sections are skipped, since an arc of 0 degrees would still leave a sliver
    // between the two radii.
    if (s.sweepDegrees <= 0) continue;
    const double outer = inner + s.thickness;
    const QRectF outerBox(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerBox(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
    // Qt counts angles from 3 o'clock, counter-clockwise: 12 o'clock is 90, clockwise is negative.
    const double from = 90 - s.startDegrees;
    QPainterPath path;
    path.arcMoveTo(outerBox, from);
    path.arcTo(outerBox, from, -s.sweepDegrees);
    path.arcTo(innerBox, from - s.sweepDegrees, s.sweepDegrees);
    path.closeSubpath();
    p.fillPath(path, s.color);
  }
  // Room is the hole's width less 8 px on each side: 2 × 46 − 16 = 76 px.
  const double room = 2 * inner - 16;
  QFont total = AppTheme::fontOf(14, QFont::DemiBold);
  // The width is checked at the current size before stepping down, so the font shrinks one pixel
  // at a time from 14 px and stops at 9 px.
  for (int px = 14; px > 8 && QFontMetrics(total).horizontalAdvance(m_centre) > room; --px) total.setPixelSize(px);
  p.setFont(total);
  p.setPen(AppColors::color(AppColors::primary));
  // The total sits bottom-aligned in the 18 px just above the centre, and the caption sits
  // top-aligned 2 px below it.
  p.drawText(QRectF(c.x() - inner, c.y() - 18, 2 * inner, 18), Qt::AlignHCenter | Qt::AlignBottom, m_centre);
  p.setFont(AppTheme::fontOf(11));
  p.setPen(QColor::fromRgba(AppColors::secondaryText));
  p.drawText(QRectF(c.x() - inner, c.y() + 2, 2 * inner, 16), Qt::AlignHCenter | Qt::AlignTop,
             QStringLiteral("本期参考"));
}
