#include "ui/node_card.h"

#include "core/expiry.h"
#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/material_icon.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Meaning colours of the card (ARGB).
constexpr QRgb kOrange = 0xFFFF9F0A;
constexpr QRgb kRed = 0xFFFF453A;
constexpr QRgb kGrey = AppColors::secondaryText;
constexpr QRgb kDarkGrey = AppColors::missingText;
constexpr QRgb kTrack = AppColors::fill;
constexpr QRgb kCard = AppColors::card;
constexpr QRgb kCardHover = 0xFF242426;
constexpr QRgb kCardPressed = 0xFF2A2A2D;

QColor c(QRgb argb) { return QColor::fromRgba(argb); }

bool hasLatency(std::optional<double> l) { return l.has_value() && *l > 0; }

// Geometry in logical pixels.
constexpr int kPadH = 14;
constexpr int kTop = 14;
constexpr int kIdentityH = 20;
constexpr int kTrafficY = kTop + kIdentityH + 10;  // 44
constexpr int kTrafficH = 16;
constexpr int kMetersY = kTrafficY + kTrafficH + 12;  // 72
constexpr int kMetersH = 41;                          // label line, bar, detail line
constexpr int kMetersEnd = kMetersY + kMetersH;       // 113
constexpr int kBottom = 13;
constexpr int kArrowZone = 28;  // kept clear on the right of the meters and tags for the arrow
constexpr int kToggleW = 36;
constexpr int kToggleH = 26;
constexpr int kDetailRowH = 22;
constexpr int kPillH = 20;
constexpr int kPillGap = 6;
constexpr int kPillPadH = 8;
constexpr qreal kRadius = 16;

const QFont& nameFont() {
  static const QFont f = AppTheme::fontOf(15, QFont::DemiBold);
  return f;
}
const QFont& smallFont() {
  static const QFont f = AppTheme::fontOf(12);
  return f;
}
const QFont& smallMediumFont() {
  static const QFont f = AppTheme::fontOf(12, QFont::Medium);
  return f;
}
const QFont& tinyFont() {
  static const QFont f = AppTheme::fontOf(11);
  return f;
}
const QFont& flagFont() {
  static const QFont f = [] {
    QFont font = AppTheme::fontOf(14);
    QStringList families{QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")};
    families += AppTheme::fontFamilies();
    font.setFamilies(families);
    return font;
  }();
  return f;
}
// Whether the flag font draws regional indicators; without one the code is shown as letters.
bool flagGlyphsAvailable() {
  static const bool available = QFontMetrics(flagFont()).inFontUcs4(0x1F1E6);
  return available;
}

// Heights of the tag pills laid out in `width`, one pill per tag, 6 px apart in both directions.
template <typename Place>
int layoutTags(const QStringList& tags, int width, Place&& place) {
  const QFontMetrics fm(tinyFont());
  int x = 0;
  int y = 0;
  for (const QString& tag : tags) {
    const int w = std::min(width, fm.horizontalAdvance(tag) + 2 * kPillPadH);
    if (x > 0 && x + w > width) {
      x = 0;
      y += kPillH + kPillGap;
    }
    place(tag, QRect(x, y, w, kPillH));
    x += w + kPillGap;
  }
  return y + kPillH;
}

}  // namespace

int signalBars(std::optional<double> latencyMs) {
  if (!hasLatency(latencyMs)) return 0;
  const double l = *latencyMs;
  if (l < 50) return 4;
  if (l < 100) return 3;
  if (l < 200) return 2;
  return 1;
}

QColor latencyColor(std::optional<double> latencyMs) {
  if (!hasLatency(latencyMs)) return c(kDarkGrey);
  if (*latencyMs >= 200) return c(kRed);
  if (*latencyMs >= 100) return c(kOrange);
  return c(kGrey);
}

QString latencyText(std::optional<double> latencyMs) {
  if (!hasLatency(latencyMs)) return QStringLiteral("--");
  return Format::fixed(*latencyMs, 0) + QStringLiteral("ms");
}

QString lossText(std::optional<double> lossPercent) {
  if (!lossPercent.has_value()) return QStringLiteral("丢--");
  return QStringLiteral("丢") + Format::fixed(*lossPercent, 0) + QLatin1Char('%');
}

QColor lossColor(std::optional<double> lossPercent) {
  if (!lossPercent.has_value()) return c(kDarkGrey);
  if (*lossPercent >= 10) return c(kRed);
  if (*lossPercent >= 1) return c(kOrange);
  return c(kGrey);
}

MeterColors meterColors(double percent) {
  const QColor white = c(AppColors::primary);
  if (percent >= 90) return {c(kRed), c(kRed)};
  if (percent >= 70) return {white, c(kOrange)};
  return {white, white};
}

double meterFill(double percent) {
  const double share = percent / 100;
  if (std::isnan(share)) return 0.03;
  return std::clamp(share, 0.03, 1.0);
}

QString quotaText(std::optional<double> used, std::optional<double> limit) {
  if (!used.has_value()) return QStringLiteral("--");
  if (limit.has_value() && *limit > 0) return Format::bytesShort(*used) + QLatin1Char('/') + Format::bytesShort(*limit);
  return Format::bytesShort(*used) + QStringLiteral("/不限");
}

QColor quotaColor(std::optional<double> ratio) {
  const double r = ratio.value_or(0);
  if (r >= 0.9) return c(kRed);
  if (r >= 0.8) return c(kOrange);
  return c(kGrey);
}

QualityItem qualityItem(const NodeSnapshot& snapshot) {
  if (!snapshot.online()) {
    return {0, c(kDarkGrey), QStringLiteral("离线"), c(kGrey), QStringLiteral("丢--"), c(kDarkGrey)};
  }
  const std::optional<NetworkQuality>& q = snapshot.quality();
  const std::optional<double> latency = q ? q->latencyMs : std::nullopt;
  const std::optional<double> loss = q ? q->lossPercent : std::nullopt;
  const QColor lc = latencyColor(latency);
  return {signalBars(latency), lc, latencyText(latency), lc, lossText(loss), lossColor(loss)};
}

MeterValues cpuMeter(const NodeSnapshot& s) {
  return {QStringLiteral("CPU"), s.cpuPercent(),
          s.cpuCores() >= 1 ? QString::number(s.cpuCores()) + QStringLiteral(" 核") : QString()};
}

MeterValues memoryMeter(const NodeSnapshot& s) {
  return {QStringLiteral("内存"), s.memoryPercent(), Format::bytesPair(s.memoryUsed(), s.memoryTotal())};
}

MeterValues diskMeter(const NodeSnapshot& s) {
  if (s.diskTotal() > 0) {
    return {QStringLiteral("硬盘"), s.diskUsed() / s.diskTotal() * 100, Format::bytesPair(s.diskUsed(), s.diskTotal())};
  }
  return {QStringLiteral("硬盘"), 0, QStringLiteral("--")};
}

NodeCard::NodeCard(const NodeSnapshot& snapshot, QWidget* parent) : QWidget(parent), m_snapshot(snapshot) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(snapshot.name());
}

NodeCard::~NodeCard() = default;

bool NodeCard::setSnapshot(const NodeSnapshot& snapshot) {
  const bool tagsChanged = snapshot.tags() != m_snapshot.tags();
  const bool nameChanged = snapshot.name() != m_snapshot.name();
  m_snapshot = snapshot;
  if (nameChanged) setAccessibleName(snapshot.name());
  if (!tagsChanged || !m_expanded) return false;
  const int before = m_cachedHeight;
  const int width = m_cachedWidth;
  m_cachedWidth = -1;
  return width < 0 || heightForWidth(width) != before;
}

void NodeCard::setExpanded(bool expanded, bool animated) {
  if (expanded == m_expanded) return;
  m_expanded = expanded;
  m_cachedWidth = -1;
  const qreal target = expanded ? 1.0 : 0.0;
  if (!animated) {
    if (m_arrow) m_arrow->stop();
    m_arrowTurn = target;
  } else {
    if (!m_arrow) {
      m_arrow = new QVariantAnimation(this);
      m_arrow->setDuration(200);
      m_arrow->setEasingCurve(QEasingCurve::InOutCubic);
      connect(m_arrow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_arrowTurn = v.toReal();
        update(toggleRect());
      });
    }
    m_arrow->stop();
    m_arrow->setStartValue(m_arrowTurn);
    m_arrow->setEndValue(target);
    m_arrow->start();
  }
  updateGeometry();
  update();
}

int NodeCard::detailHeight(int width) const {
  const int tagsWidth = std::max(1, width - 2 * kPadH - kArrowZone);
  const int tags = m_snapshot.tags().isEmpty() ? kPillH : layoutTags(m_snapshot.tags(), tagsWidth, [](auto&&, auto&&) {});
  // gap, divider, gap, row, gap, tags
  return 10 + 1 + 10 + kDetailRowH + 10 + tags;
}

int NodeCard::heightForWidth(int width) const {
  if (width == m_cachedWidth) return m_cachedHeight;
  m_cachedWidth = width;
  m_cachedHeight = m_expanded ? kMetersEnd + detailHeight(width) + kBottom : collapsedHeight;
  return m_cachedHeight;
}

QSize NodeCard::sizeHint() const { return {340, heightForWidth(width() > 0 ? width() : 340)}; }

QRect NodeCard::toggleRect() const { return {width() - kToggleW - 4, height() - kToggleH - 3, kToggleW, kToggleH}; }

NodeCard::Part NodeCard::partAt(const QPoint& pos) const {
  if (!rect().contains(pos)) return Part::none;
  return toggleRect().contains(pos) ? Part::toggle : Part::body;
}

void NodeCard::setHover(Part part) {
  if (part == m_hover) return;
  m_hover = part;
  update();
}

void NodeCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = partAt(event->position().toPoint());
  update();
}

void NodeCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const Part pressed = m_pressed;
  m_pressed = Part::none;
  update();
  if (pressed == Part::none || partAt(event->position().toPoint()) != pressed) return;
  if (pressed == Part::toggle) {
    Q_EMIT toggleRequested();
  } else {
    Q_EMIT openRequested();
  }
}

void NodeCard::mouseMoveEvent(QMouseEvent* event) {
  setHover(partAt(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void NodeCard::leaveEvent(QEvent* event) {
  setHover(Part::none);
  QWidget::leaveEvent(event);
}

void NodeCard::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Q_EMIT openRequested();
      return;
    case Qt::Key_Space:
      Q_EMIT toggleRequested();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void NodeCard::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void NodeCard::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void NodeCard::paintEvent(QPaintEvent*) {
  const NodeSnapshot& s = m_snapshot;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!s.online()) p.setOpacity(0.55);
  const int w = width();

  // Surface.
  QRgb surface = kCard;
  if (m_pressed == Part::body) {
    surface = kCardPressed;
  } else if (m_hover != Part::none) {
    surface = kCardHover;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(c(surface));
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  if (hasFocus()) {
    p.setPen(QPen(c(kDarkGrey), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }

  // Identity row: dot, flag, name, quality.
  const int rowMid = kTop + kIdentityH / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(nodeHealthColor(s.health()));
  p.drawEllipse(QRectF(kPadH, rowMid - 4, 8, 8));
  int x = kPadH + 8 + 8;

  const QualityItem q = qualityItem(s);
  const QFontMetrics small(smallFont());
  const int right = w - kPadH;
  const int lossW = small.horizontalAdvance(q.loss);
  const int latW = small.horizontalAdvance(q.latency);
  const int lossX = right - lossW;
  const int latX = lossX - 6 - latW;
  const int barsX = latX - 4 - 11;
  p.setFont(smallFont());
  p.setPen(q.lossColor);
  p.drawText(QRect(lossX, kTop, lossW, kIdentityH), Qt::AlignVCenter | Qt::AlignLeft, q.loss);
  p.setPen(q.latencyColor);
  p.drawText(QRect(latX, kTop, latW, kIdentityH), Qt::AlignVCenter | Qt::AlignLeft, q.latency);
  // Signal bars: four 2 px bars, 1 px apart, 3/5/7/9 px tall, bottom-aligned.
  p.setPen(Qt::NoPen);
  const qreal barsBottom = rowMid + 4.5;
  for (int i = 0; i < 4; ++i) {
    const qreal bh = 3 + 2 * i;
    p.setBrush(i < q.bars ? q.barColor : c(kTrack));
    p.drawRoundedRect(QRectF(barsX + i * 3, barsBottom - bh, 2, bh), 1, 1);
  }

  if (const std::optional<QString> flag = s.flagEmoji()) {
    if (flagGlyphsAvailable()) {
      p.setFont(flagFont());
      p.setPen(c(AppColors::primary));
      const int fw = QFontMetrics(flagFont()).horizontalAdvance(*flag);
      p.drawText(QRect(x, kTop, fw, kIdentityH), Qt::AlignVCenter | Qt::AlignLeft, *flag);
      x += fw + 6;
    } else {
      // No flag glyphs on this system: the two letters in a small box.
      const QString code = s.locationCode()->toUpper();
      const QFontMetrics tiny(tinyFont());
      const int fw = tiny.horizontalAdvance(code) + 8;
      p.setPen(Qt::NoPen);
      p.setBrush(c(kTrack));
      p.drawRoundedRect(QRectF(x, rowMid - 8, fw, 16), 4, 4);
      p.setFont(tinyFont());
      p.setPen(c(kGrey));
      p.drawText(QRect(x, rowMid - 8, fw, 16), Qt::AlignCenter, code);
      x += fw + 6;
    }
  }
  const int nameRight = barsX - 10;
  p.setFont(nameFont());
  p.setPen(s.online() ? c(AppColors::primary) : c(kGrey));
  const QFontMetrics nameMetrics(nameFont());
  p.drawText(QRect(x, kTop, std::max(0, nameRight - x), kIdentityH), Qt::AlignVCenter | Qt::AlignLeft,
             nameMetrics.elidedText(s.name(), Qt::ElideRight, std::max(0, nameRight - x)));

  // Traffic line: totals at the left, rates at the right.
  {
    const QFont icons = MaterialIcon::font(12);
    auto pair = [&](int px, char16_t icon, const QString& text, QRgb color) {
      p.setFont(icons);
      p.setPen(c(kDarkGrey));
      p.drawText(QRect(px, kTrafficY, 12, kTrafficH), Qt::AlignCenter, MaterialIcon::glyph(icon));
      p.setFont(smallFont());
      p.setPen(c(color));
      const int tw = small.horizontalAdvance(text);
      p.drawText(QRect(px + 14, kTrafficY, tw, kTrafficH), Qt::AlignVCenter | Qt::AlignLeft, text);
      return 14 + tw;
    };
    const QString outTotal = Format::bytesShort(s.netOutTotal());
    const QString inTotal = Format::bytesShort(s.netInTotal());
    const QString outRate = Format::bpsShort(s.netOutRate());
    const QString inRate = Format::bpsShort(s.netInRate());
    int lx = kPadH;
    lx += pair(lx, MaterialIcon::arrowUpward, outTotal, kGrey) + 12;
    pair(lx, MaterialIcon::arrowDownward, inTotal, kGrey);
    const int inRateW = 14 + small.horizontalAdvance(inRate);
    const int outRateW = 14 + small.horizontalAdvance(outRate);
    int rx = right - inRateW;
    pair(rx, MaterialIcon::arrowDownward, inRate, AppColors::primary);
    rx -= 12 + outRateW;
    pair(rx, MaterialIcon::arrowUpward, outRate, AppColors::primary);
  }

  // Meters.
  {
    const int span = right - kArrowZone - kPadH;
    const int gap = 12;
    const qreal mw = (span - 2 * gap) / 3.0;
    const MeterValues meters[3] = {cpuMeter(s), memoryMeter(s), diskMeter(s)};
    const QFontMetrics tiny(tinyFont());
    for (int i = 0; i < 3; ++i) {
      const MeterValues& m = meters[i];
      const int mx = int(std::round(kPadH + i * (mw + gap)));
      const int mwi = int(mw);
      const MeterColors colors = meterColors(m.value);
      p.setFont(smallFont());
      p.setPen(c(kGrey));
      p.drawText(QRect(mx, kMetersY, mwi, 16), Qt::AlignVCenter | Qt::AlignLeft, m.label);
      p.setFont(smallMediumFont());
      p.setPen(colors.text);
      p.drawText(QRect(mx, kMetersY, mwi, 16), Qt::AlignVCenter | Qt::AlignRight, Format::percent(m.value));
      p.setPen(Qt::NoPen);
      p.setBrush(c(kTrack));
      const QRectF bar(mx, kMetersY + 20, mwi, 3);
      p.drawRoundedRect(bar, 2, 2);
      p.setBrush(colors.fill);
      p.drawRoundedRect(QRectF(bar.x(), bar.y(), bar.width() * meterFill(m.value), 3), 2, 2);
      p.setFont(tinyFont());
      p.setPen(c(kDarkGrey));
      p.drawText(QRect(mx, kMetersY + 27, mwi, 14), Qt::AlignVCenter | Qt::AlignLeft,
                 tiny.elidedText(m.detail, Qt::ElideRight, mwi));
    }
  }

  if (m_expanded) {
    int y = kMetersEnd + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(c(kTrack));
    p.drawRect(QRectF(kPadH, y, w - 2 * kPadH, 0.5));
    y += 1 + 10;
    const int mid = y + kDetailRowH / 2;

    // Quota ring and text.
    const std::optional<double> ratio = s.trafficRatio();
    const QColor quota = quotaColor(ratio);
    const QRectF ring(kPadH + 1.5, mid - 8, 16, 16);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c(kTrack), 3));
    p.drawEllipse(ring);
    if (const double r = ratio.value_or(0); r > 0) {
      QPen arc(quota, 3);
      arc.setCapStyle(Qt::RoundCap);
      p.setPen(arc);
      p.drawArc(ring, 90 * 16, -int(std::round(r * 360 * 16)));
    }

    // Uptime and expiry at the right.
    const QFont icons = MaterialIcon::font(13);
    const QString expiry = Expiry::label(s.expiresAt(), m_now);
    const QColor expiryColor = expiryToneColor(Expiry::tone(s.expiresAt(), m_now));
    const QString uptime = s.uptimeSeconds() ? Format::duration(*s.uptimeSeconds()) : QStringLiteral("--");
    int rx = right - small.horizontalAdvance(expiry);
    p.setFont(smallFont());
    p.setPen(expiryColor);
    p.drawText(QRect(rx, y, small.horizontalAdvance(expiry), kDetailRowH), Qt::AlignVCenter | Qt::AlignLeft, expiry);
    rx -= 16;
    p.setFont(icons);
    p.setPen(c(kDarkGrey));
    p.drawText(QRect(rx, y, 14, kDetailRowH), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::calendarToday));
    rx -= 12 + small.horizontalAdvance(uptime);
    p.setFont(smallFont());
    p.setPen(c(kGrey));
    p.drawText(QRect(rx, y, small.horizontalAdvance(uptime), kDetailRowH), Qt::AlignVCenter | Qt::AlignLeft, uptime);
    rx -= 16;
    p.setFont(icons);
    p.setPen(c(kDarkGrey));
    p.drawText(QRect(rx, y, 14, kDetailRowH), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::accessTime));

    const int qx = kPadH + 18 + 8;
    const int qw = std::max(0, rx - 12 - qx);
    p.setFont(smallFont());
    p.setPen(quota);
    p.drawText(QRect(qx, y, qw, kDetailRowH), Qt::AlignVCenter | Qt::AlignLeft,
               small.elidedText(quotaText(s.trafficUsed(), s.trafficLimit()), Qt::ElideRight, qw));
    y += kDetailRowH + 10;

    // Tags.
    const int tagsWidth = std::max(1, w - 2 * kPadH - kArrowZone);
    p.setFont(tinyFont());
    if (s.tags().isEmpty()) {
      p.setPen(c(kDarkGrey));
      p.drawText(QRect(kPadH, y, tagsWidth, kPillH), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("暂无标签"));
    } else {
      const QFontMetrics tiny(tinyFont());
      layoutTags(s.tags(), tagsWidth, [&](const QString& tag, const QRect& r) {
        const QRect pill = r.translated(kPadH, y);
        p.setPen(Qt::NoPen);
        p.setBrush(c(kTrack));
        p.drawRoundedRect(QRectF(pill), kPillH / 2.0, kPillH / 2.0);
        p.setPen(c(kGrey));
        p.drawText(pill.adjusted(kPillPadH, 0, -kPillPadH, 0), Qt::AlignCenter,
                   tiny.elidedText(tag, Qt::ElideRight, pill.width() - 2 * kPillPadH));
      });
    }
  }

  // The expand arrow, turned half a turn while expanded.
  const QRect toggle = toggleRect();
  if (m_hover == Part::toggle || m_pressed == Part::toggle) {
    p.setPen(Qt::NoPen);
    p.setBrush(c(m_pressed == Part::toggle ? kTrack : 0xFF262628));
    p.drawRoundedRect(QRectF(toggle), 8, 8);
  }
  p.save();
  p.translate(QRectF(toggle).center());
  p.rotate(180 * m_arrowTurn);
  p.setFont(MaterialIcon::font(20));
  p.setPen(c(kDarkGrey));
  p.drawText(QRectF(-12, -12, 24, 24), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::keyboardArrowDown));
  p.restore();
}
