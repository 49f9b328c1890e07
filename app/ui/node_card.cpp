#include "ui/node_card.h"

#include "core/expiry.h"
#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/status_colors.h"
#include "ui/widgets/material_icon.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStaticText>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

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
const QFont& iconFont12() {
  static const QFont f = MaterialIcon::font(12);
  return f;
}
const QFont& iconFont13() {
  static const QFont f = MaterialIcon::font(13);
  return f;
}
const QFont& iconFont20() {
  static const QFont f = MaterialIcon::font(20);
  return f;
}
// An icon glyph laid out once for every card.
const QStaticText& glyphOf(char16_t codePoint, const QFont& font) {
  static QHash<std::pair<char16_t, int>, QStaticText> glyphs;
  const auto key = std::make_pair(codePoint, font.pixelSize());
  auto it = glyphs.find(key);
  if (it == glyphs.end()) {
    QStaticText t(MaterialIcon::glyph(codePoint));
    t.setTextFormat(Qt::PlainText);
    t.prepare(QTransform(), font);
    it = glyphs.insert(key, t);
  }
  return it.value();
}
// A text laid out once for every card that shows it: figures such as "26%" or "1.2M/s" recur across
// cards and frames, so most texts of an update are found here instead of being shaped again. The
// fonts are the card's own, which live as long as the program, so a font is known by its address.
QStaticText laidOut(const QFont& font, const QString& text) {
  static QHash<std::pair<quintptr, QString>, QStaticText> texts;
  const auto key = std::make_pair(quintptr(&font), text);
  auto it = texts.find(key);
  if (it != texts.end()) return it.value();
  if (texts.size() >= 4096) texts.clear();
  QStaticText t(text);
  t.setTextFormat(Qt::PlainText);  // panel texts are never markup
  t.prepare(QTransform(), font);
  return texts.insert(key, t).value();
}

// A filled, antialiased disc, drawn once per size, colour and pixel ratio. Painting cards from these
// and plain rectangles keeps the rasteriser's curve work out of every frame.
const QPixmap& disc(int diameter, QRgb color, qreal ratio) {
  struct Key {
    int diameter;
    QRgb color;
    qreal ratio;
    bool operator==(const Key&) const = default;
  };
  static std::vector<std::pair<Key, QPixmap>> cache;
  const Key key{diameter, color, ratio};
  for (const auto& [k, pixmap] : cache) {
    if (k == key) return pixmap;
  }
  QPixmap pixmap(QSize(diameter, diameter) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(color));
  painter.drawEllipse(QRectF(0, 0, diameter, diameter));
  painter.end();
  cache.emplace_back(key, pixmap);
  return cache.back().second;
}

// A rectangle with round corners of `radius` in whole pixels: four disc quarters and three plain
// rectangles, none overlapping (so a translucent painter draws every pixel once).
void roundedFill(QPainter& p, const QRect& r, int radius, QRgb color) {
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  const QColor fill = QColor::fromRgba(color);
  if (radius <= 0) {
    p.fillRect(r, fill);
    return;
  }
  const qreal ratio = p.device()->devicePixelRatioF();
  const QPixmap& d = disc(2 * radius, color, ratio);
  const qreal s = radius * ratio;
  const int x0 = r.left();
  const int y0 = r.top();
  const int x1 = r.left() + r.width() - radius;
  const int y1 = r.top() + r.height() - radius;
  p.drawPixmap(QRectF(x0, y0, radius, radius), d, QRectF(0, 0, s, s));
  p.drawPixmap(QRectF(x1, y0, radius, radius), d, QRectF(s, 0, s, s));
  p.drawPixmap(QRectF(x0, y1, radius, radius), d, QRectF(0, s, s, s));
  p.drawPixmap(QRectF(x1, y1, radius, radius), d, QRectF(s, s, s, s));
  // In bands of at most 64 rows: taller fills are handed to worker threads, which costs more than it
  // saves for a card.
  for (int y = y0; y < y0 + r.height(); y += 64) {
    p.fillRect(QRect(x0 + radius, y, r.width() - 2 * radius, std::min(64, y0 + r.height() - y)), fill);
  }
  p.fillRect(QRect(x0, y0 + radius, radius, r.height() - 2 * radius), fill);
  p.fillRect(QRect(x1, y0 + radius, radius, r.height() - 2 * radius), fill);
}

// A 3 px bar with round ends: the rectangle between the ends, and a disc at each end.
void barFill(QPainter& p, int x, int y, int width, QRgb color) {
  const QPixmap& d = disc(3, color, p.device()->devicePixelRatioF());
  if (width > 3) p.fillRect(QRect(x + 1, y, width - 2, 3), QColor::fromRgba(color));
  p.drawPixmap(x, y, d);
  if (width > 3) p.drawPixmap(x + width - 3, y, d);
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
    const int w = std::min(width, fm.horizontalAdvance(tag) + 2 * kPillPadH + 1);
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
  const int tags =
      m_snapshot.tags().isEmpty() ? kPillH : layoutTags(m_snapshot.tags(), tagsWidth, [](auto&&, auto&&) {});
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
    case Qt::Key_Enter: Q_EMIT openRequested(); return;
    case Qt::Key_Space: Q_EMIT toggleRequested(); return;
    default: QWidget::keyPressEvent(event);
  }
}

void NodeCard::focusInEvent(QFocusEvent* event) {
  // The outline marks where the keyboard is; a click needs none.
  m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                    event->reason() == Qt::ShortcutFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void NodeCard::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

const QStaticText& NodeCard::text(TextSlot slot, const QFont& font, const QString& value, int elideWidth) const {
  PaintedText& t = m_texts[size_t(slot)];
  if (t.source != value || t.elideWidth != elideWidth || t.text.text().isNull()) {
    t.source = value;
    t.elideWidth = elideWidth;
    t.text = laidOut(font, elideWidth >= 0 ? QFontMetrics(font).elidedText(value, Qt::ElideRight, elideWidth) : value);
  }
  return t.text;
}

void NodeCard::paintEvent(QPaintEvent*) {
  const NodeSnapshot& s = m_snapshot;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!s.online()) p.setOpacity(0.55);
  const int w = width();
  const int right = w - kPadH;

  // Switching the painter's font resolves it anew, so it is set only when it changes.
  const QFont* painterFont = nullptr;
  auto useFont = [&](const QFont& font) {
    if (painterFont == &font) return;
    p.setFont(font);
    painterFont = &font;
  };
  // One line of text, vertically centred in a band; returns its width.
  auto put = [&](TextSlot slot, const QFont& font, const QColor& color, const QString& value, qreal x, int top,
                 int bandHeight, int elideWidth = -1) {
    const QStaticText& t = text(slot, font, value, elideWidth);
    const QSizeF size = t.size();
    useFont(font);
    p.setPen(color);
    p.drawStaticText(QPointF(x, top + (bandHeight - size.height()) / 2), t);
    return size.width();
  };
  auto widthOf = [&](TextSlot slot, const QFont& font, const QString& value) {
    return text(slot, font, value, -1).size().width();
  };
  auto icon = [&](const QStaticText& glyph, const QFont& font, qreal x, int top, int bandHeight) {
    useFont(font);
    p.setPen(c(kDarkGrey));
    p.drawStaticText(QPointF(x, top + (bandHeight - glyph.size().height()) / 2), glyph);
  };

  // Surface.
  QRgb surface = kCard;
  if (m_pressed == Part::body) {
    surface = kCardPressed;
  } else if (m_hover != Part::none) {
    surface = kCardHover;
  }
  roundedFill(p, rect(), int(kRadius), surface);
  if (hasFocus() && m_keyboardFocus) {
    p.setPen(QPen(c(kGrey), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }

  // Identity row: dot, flag, name, quality.
  const int rowMid = kTop + kIdentityH / 2;
  p.drawPixmap(QPointF(kPadH, rowMid - 4),
               disc(8, nodeHealthColor(s.health()).rgba(), p.device()->devicePixelRatioF()));
  qreal x = kPadH + 8 + 8;

  const QualityItem q = qualityItem(s);
  const qreal lossX = right - widthOf(TextSlot::loss, smallFont(), q.loss);
  put(TextSlot::loss, smallFont(), q.lossColor, q.loss, lossX, kTop, kIdentityH);
  const qreal latX = lossX - 6 - widthOf(TextSlot::latency, smallFont(), q.latency);
  put(TextSlot::latency, smallFont(), q.latencyColor, q.latency, latX, kTop, kIdentityH);
  // Signal bars: four 2 px bars, 1 px apart, 3/5/7/9 px tall, bottom-aligned.
  const int barsX = int(std::round(latX - 4 - 11));
  const int barsBottom = rowMid + 5;
  for (int i = 0; i < 4; ++i) {
    const int bh = 3 + 2 * i;
    p.fillRect(QRect(barsX + i * 3, barsBottom - bh, 2, bh), i < q.bars ? q.barColor : c(kTrack));
  }

  if (const std::optional<QString> flag = s.flagEmoji()) {
    if (flagGlyphsAvailable()) {
      x += put(TextSlot::flag, flagFont(), c(AppColors::primary), *flag, x, kTop, kIdentityH) + 6;
    } else {
      // No flag glyphs on this system: the two letters in a small box.
      const QString code = s.locationCode()->toUpper();
      const qreal fw = widthOf(TextSlot::flag, tinyFont(), code) + 8;
      p.setPen(Qt::NoPen);
      p.setBrush(c(kTrack));
      p.drawRoundedRect(QRectF(x, rowMid - 8, fw, 16), 4, 4);
      put(TextSlot::flag, tinyFont(), c(kGrey), code, x + 4, rowMid - 8, 16);
      x += fw + 6;
    }
  }
  const int nameRoom = std::max(0, int(barsX - 10 - x));
  put(TextSlot::name, nameFont(), s.online() ? c(AppColors::primary) : c(kGrey), s.name(), x, kTop, kIdentityH,
      nameRoom);

  // Traffic line: totals at the left, rates at the right.
  {
    auto pair = [&](qreal px, const QStaticText& glyph, TextSlot slot, const QString& value, QRgb color) {
      icon(glyph, iconFont12(), px, kTrafficY, kTrafficH);
      return 14 + put(slot, smallFont(), c(color), value, px + 14, kTrafficY, kTrafficH);
    };
    qreal lx = kPadH;
    lx += pair(lx, glyphOf(MaterialIcon::arrowUpward, iconFont12()), TextSlot::outTotal,
               Format::bytesShort(s.netOutTotal()), kGrey) +
          12;
    pair(lx, glyphOf(MaterialIcon::arrowDownward, iconFont12()), TextSlot::inTotal, Format::bytesShort(s.netInTotal()),
         kGrey);
    const QString outRate = Format::bpsShort(s.netOutRate());
    const QString inRate = Format::bpsShort(s.netInRate());
    qreal rx = right - 14 - widthOf(TextSlot::inRate, smallFont(), inRate);
    pair(rx, glyphOf(MaterialIcon::arrowDownward, iconFont12()), TextSlot::inRate, inRate, AppColors::primary);
    rx -= 12 + 14 + widthOf(TextSlot::outRate, smallFont(), outRate);
    pair(rx, glyphOf(MaterialIcon::arrowUpward, iconFont12()), TextSlot::outRate, outRate, AppColors::primary);
  }

  // Meters.
  {
    const int span = right - kArrowZone - kPadH;
    const int gap = 12;
    const qreal mw = (span - 2 * gap) / 3.0;
    const MeterValues meters[3] = {cpuMeter(s), memoryMeter(s), diskMeter(s)};
    for (int i = 0; i < 3; ++i) {
      const MeterValues& m = meters[i];
      const qreal mx = std::round(kPadH + i * (mw + gap));
      const int mwi = int(mw);
      const MeterColors colors = meterColors(m.value);
      const auto base = size_t(TextSlot::meterLabel0) + size_t(i) * 3;
      put(TextSlot(base), smallFont(), c(kGrey), m.label, mx, kMetersY, 16);
      const QString percent = Format::percent(m.value);
      const qreal pw = widthOf(TextSlot(base + 1), smallMediumFont(), percent);
      put(TextSlot(base + 1), smallMediumFont(), colors.text, percent, mx + mwi - pw, kMetersY, 16);
      barFill(p, int(mx), kMetersY + 20, mwi, kTrack);
      barFill(p, int(mx), kMetersY + 20, std::max(3, int(std::round(mwi * meterFill(m.value)))), colors.fill.rgba());
      put(TextSlot(base + 2), tinyFont(), c(kDarkGrey), m.detail, mx, kMetersY + 27, 14, mwi);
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
    const QString expiry = Expiry::label(s.expiresAt(), m_now);
    const QColor expiryColor = expiryToneColor(Expiry::tone(s.expiresAt(), m_now));
    const QString uptime = s.uptimeSeconds() ? Format::duration(*s.uptimeSeconds()) : QStringLiteral("--");
    qreal rx = right - widthOf(TextSlot::expiry, smallFont(), expiry);
    put(TextSlot::expiry, smallFont(), expiryColor, expiry, rx, y, kDetailRowH);
    rx -= 16;
    icon(glyphOf(MaterialIcon::calendarToday, iconFont13()), iconFont13(), rx, y, kDetailRowH);
    rx -= 10 + widthOf(TextSlot::uptime, smallFont(), uptime);
    put(TextSlot::uptime, smallFont(), c(kGrey), uptime, rx, y, kDetailRowH);
    rx -= 16;
    icon(glyphOf(MaterialIcon::accessTime, iconFont13()), iconFont13(), rx, y, kDetailRowH);

    const int qx = kPadH + 18 + 8;
    put(TextSlot::quota, smallFont(), quota, quotaText(s.trafficUsed(), s.trafficLimit()), qx, y, kDetailRowH,
        std::max(0, int(rx) - 12 - qx));
    y += kDetailRowH + 10;

    // Tags (only expanded cards show them, so they are drawn directly).
    const int tagsWidth = std::max(1, w - 2 * kPadH - kArrowZone);
    if (s.tags().isEmpty()) {
      put(TextSlot::noTags, tinyFont(), c(kDarkGrey), QStringLiteral("暂无标签"), kPadH, y, kPillH);
    } else {
      const QFontMetrics tiny(tinyFont());
      useFont(tinyFont());
      layoutTags(s.tags(), tagsWidth, [&](const QString& tag, const QRect& r) {
        const QRect pill = r.translated(kPadH, y);
        p.setPen(Qt::NoPen);
        p.setBrush(c(kTrack));
        p.drawRoundedRect(QRectF(pill), kPillH / 2.0, kPillH / 2.0);
        // Widths are measured in whole pixels; the slack keeps a tag that fits from being cut.
        QStaticText label(tiny.elidedText(tag, Qt::ElideRight, pill.width() - 2 * kPillPadH + 2));
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), tinyFont());
        p.setPen(c(kGrey));
        p.drawStaticText(QPointF(pill.x() + (pill.width() - label.size().width()) / 2,
                                 pill.y() + (pill.height() - label.size().height()) / 2),
                         label);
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
  const QStaticText& arrow = glyphOf(MaterialIcon::keyboardArrowDown, iconFont20());
  useFont(iconFont20());
  p.setPen(c(kDarkGrey));
  p.drawStaticText(QPointF(-arrow.size().width() / 2, -arrow.size().height() / 2), arrow);
  p.restore();
}
