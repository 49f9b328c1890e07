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
constexpr QRgb kTrack = AppColors::fill;
constexpr QRgb kCard = AppColors::card;
constexpr QRgb kCardHover = AppColors::cardHover;
constexpr QRgb kCardPressed = AppColors::cardPressed;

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
// Horizontal bands of a card, repainted on their own when only their values change.
constexpr int kTrafficBandTop = kTrafficY - 2;
constexpr int kMetersBandTop = kMetersY - 2;
constexpr int kDetailBandTop = kMetersEnd + 5;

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
  if (!hasLatency(latencyMs)) return c(AppColors::missingText);
  if (*latencyMs >= 200) return c(AppColors::error);
  if (*latencyMs >= 100) return c(AppColors::warning);
  return c(AppColors::secondaryText);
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
  if (!lossPercent.has_value()) return c(AppColors::missingText);
  if (*lossPercent >= 10) return c(AppColors::error);
  if (*lossPercent >= 1) return c(AppColors::warning);
  return c(AppColors::secondaryText);
}

MeterColors meterColors(double percent) {
  const QColor white = c(AppColors::primary);
  if (percent >= 90) return {c(AppColors::error), c(AppColors::error)};
  if (percent >= 70) return {white, c(AppColors::warning)};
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
  if (r >= 0.9) return c(AppColors::error);
  if (r >= 0.8) return c(AppColors::warning);
  return c(AppColors::secondaryText);
}

QualityItem qualityItem(const NodeSnapshot& snapshot) {
  if (!snapshot.online()) {
    return {0,
            c(AppColors::missingText),
            QStringLiteral("离线"),
            c(AppColors::secondaryText),
            QStringLiteral("丢--"),
            c(AppColors::missingText)};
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

// Everything a card shows that can change from one update to the next. Two equal faces paint the
// same pixels, so a card whose face did not change is not painted again.
struct NodeCard::Face {
  bool online = false;
  QRgb dot = 0;
  std::optional<QString> flag;  // the flag, or the location code where no flag glyphs exist
  QString name;
  QualityItem quality;
  QString outTotal, inTotal, outRate, inRate;
  std::array<QString, 3> percents;
  std::array<QRgb, 3> percentColors{};
  std::array<QRgb, 3> fillColors{};
  std::array<int, 3> fills{};  // filled length of each bar, in pixels
  std::array<QString, 3> details;
  bool expanded = false;
  QString quota;
  QRgb quotaColor = 0;
  int ringSpan = 0;  // sixteenths of a degree
  QString uptime;
  QString expiry;
  QRgb expiryColor = 0;
  QStringList tags;
  bool operator==(const Face&) const = default;

  // The bands of the card in which two faces differ, as a set of Band bits.
  enum Band { identity = 1, traffic = 2, meters = 4, detail = 8, all = 15 };
  int differences(const Face& o) const {
    if (online != o.online || expanded != o.expanded) return all;
    int bands = 0;
    if (dot != o.dot || flag != o.flag || name != o.name || !(quality == o.quality)) bands |= identity;
    if (outTotal != o.outTotal || inTotal != o.inTotal || outRate != o.outRate || inRate != o.inRate) bands |= traffic;
    if (percents != o.percents || percentColors != o.percentColors || fillColors != o.fillColors || fills != o.fills ||
        details != o.details)
      bands |= meters;
    if (quota != o.quota || quotaColor != o.quotaColor || ringSpan != o.ringSpan || uptime != o.uptime ||
        expiry != o.expiry || expiryColor != o.expiryColor || tags != o.tags)
      bands |= detail;
    return bands;
  }
};

namespace {

// Where the three meters of a card of this width sit.
struct MeterSpans {
  qreal width;
  int whole;
  qreal x(int i) const { return std::round(kPadH + i * (width + 12)); }
};
MeterSpans meterSpans(int cardWidth) {
  const int span = cardWidth - kPadH - kArrowZone - kPadH;
  const qreal w = (span - 2 * 12) / 3.0;
  return {w, int(w)};
}

// What does not change with the values: the surface on the page colour, the meters' labels and
// tracks, the first traffic arrow and, when expanded, the divider and the quota ring's track. Drawn
// once per size and look, and shared by every card.
const QPixmap& cardBase(QSize size, QRgb surface, bool expanded, qreal ratio) {
  struct Entry {
    QSize size;
    QRgb surface;
    bool expanded;
    qreal ratio;
    QPixmap pixmap;
  };
  static std::vector<Entry> cache;  // newest first, a few sizes at most
  for (size_t i = 0; i < cache.size(); ++i) {
    const Entry& e = cache[i];
    if (e.size == size && e.surface == surface && e.expanded == expanded && e.ratio == ratio) {
      if (i > 0) std::rotate(cache.begin(), cache.begin() + qsizetype(i), cache.begin() + qsizetype(i) + 1);
      return cache.front().pixmap;
    }
  }
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(QColor::fromRgba(AppColors::page));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  roundedFill(p, QRect(QPoint(0, 0), size), int(kRadius), surface);
  const QStaticText& up = glyphOf(MaterialIcon::arrowUpward, iconFont12());
  p.setFont(iconFont12());
  p.setPen(c(AppColors::missingText));
  p.drawStaticText(QPointF(kPadH, kTrafficY + (kTrafficH - up.size().height()) / 2), up);
  const MeterSpans meters = meterSpans(size.width());
  const QString labels[3] = {QStringLiteral("CPU"), QStringLiteral("内存"), QStringLiteral("硬盘")};
  p.setFont(smallFont());
  p.setPen(c(AppColors::secondaryText));
  for (int i = 0; i < 3; ++i) {
    const QStaticText label = laidOut(smallFont(), labels[i]);
    p.drawStaticText(QPointF(meters.x(i), kMetersY + (16 - label.size().height()) / 2), label);
    barFill(p, int(meters.x(i)), kMetersY + 20, meters.whole, kTrack);
  }
  if (expanded) {
    const int y = kMetersEnd + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(c(kTrack));
    p.drawRect(QRectF(kPadH, y, size.width() - 2 * kPadH, 0.5));
    const int mid = y + 1 + 10 + kDetailRowH / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c(kTrack), 3));
    p.drawEllipse(QRectF(kPadH + 1.5, mid - 8, 16, 16));
  }
  p.end();
  if (cache.size() >= 8) cache.pop_back();
  cache.insert(cache.begin(), Entry{size, surface, expanded, ratio, pixmap});
  return cache.front().pixmap;
}

}  // namespace

NodeCard::NodeCard(const NodeSnapshot& snapshot, QWidget* parent) : QWidget(parent), m_snapshot(snapshot) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The card paints every pixel of its rectangle (its corners in the page colour).
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(snapshot.name());
}

NodeCard::~NodeCard() = default;

bool NodeCard::setSnapshot(const NodeSnapshot& snapshot) {
  const bool tagsChanged = snapshot.tags() != m_snapshot.tags();
  const bool nameChanged = snapshot.name() != m_snapshot.name();
  m_snapshot = snapshot;
  m_faceStale = true;
  if (nameChanged) setAccessibleName(snapshot.name());
  if (!tagsChanged || !m_expanded) return false;
  const int before = m_cachedHeight;
  const int width = m_cachedWidth;
  m_cachedWidth = -1;
  return width < 0 || heightForWidth(width) != before;
}

void NodeCard::showNode(const NodeSnapshot& snapshot, bool expanded) {
  if (snapshot.name() != m_snapshot.name()) setAccessibleName(snapshot.name());
  m_snapshot = snapshot;
  setExpanded(expanded, false);
  m_hover = Part::none;
  m_pressed = Part::none;
  m_cachedWidth = -1;
  m_faceStale = true;
  m_totalsEnd = m_ratesStart = -1;
  update();
}

bool NodeCard::refresh() {
  if (!m_faceStale && m_face) return false;
  if (!m_face) {
    face();
    update();
    return true;
  }
  const Face before = *m_face;
  const int bands = face().differences(before);
  if (bands == 0) return false;
  if (bands == Face::all) {
    update();
    return true;
  }
  // Only what changed: the rest of the card stays as painted.
  const Face& now = *m_face;
  const int w = width();
  QRegion dirty;
  if (bands & Face::identity) dirty += QRect(0, 0, w, kTrafficBandTop);
  if (bands & Face::traffic) {
    // Totals at the left, rates at the right: either side alone when only its texts changed.
    const bool totals = now.outTotal != before.outTotal || now.inTotal != before.inTotal;
    const bool rates = now.outRate != before.outRate || now.inRate != before.inRate;
    const int top = kTrafficBandTop, h = kMetersBandTop - kTrafficBandTop;
    if ((totals && rates) || m_ratesStart < 0) {
      dirty += QRect(0, top, w, h);
    } else if (totals) {
      dirty += QRect(0, top, m_ratesStart, h);
    } else {
      dirty += QRect(m_totalsEnd, top, w - m_totalsEnd, h);
    }
  }
  if (bands & Face::meters) {
    // Each meter's percentage line, bar and detail line on its own.
    const MeterSpans meters = meterSpans(w);
    for (size_t i = 0; i < 3; ++i) {
      const int x = int(meters.x(int(i))) - 1, mw = meters.whole + 2;
      if (now.percents[i] != before.percents[i] || now.percentColors[i] != before.percentColors[i])
        dirty += QRect(x, kMetersBandTop, mw, kMetersY + 17 - kMetersBandTop);
      if (now.fills[i] != before.fills[i] || now.fillColors[i] != before.fillColors[i])
        dirty += QRect(x, kMetersY + 19, mw, 5);
      if (now.details[i] != before.details[i]) dirty += QRect(x, kMetersY + 26, mw, 16);
    }
  }
  if (bands & Face::detail) dirty += QRect(0, kDetailBandTop, w, height() - kDetailBandTop);
  update(dirty);
  return true;
}

const NodeCard::Face& NodeCard::face() {
  if (m_face && !m_faceStale) return *m_face;
  const NodeSnapshot& s = m_snapshot;
  Face f;
  f.online = s.online();
  f.dot = nodeHealthColor(s.health()).rgba();
  if (const std::optional<QString> flag = s.flagEmoji())
    f.flag = flagGlyphsAvailable() ? *flag : s.locationCode()->toUpper();
  f.name = s.name();
  f.quality = qualityItem(s);
  f.outTotal = Format::bytesShort(s.netOutTotal());
  f.inTotal = Format::bytesShort(s.netInTotal());
  f.outRate = Format::bpsShort(s.netOutRate());
  f.inRate = Format::bpsShort(s.netInRate());
  const MeterValues meters[3] = {cpuMeter(s), memoryMeter(s), diskMeter(s)};
  const int whole = meterSpans(width()).whole;
  for (size_t i = 0; i < 3; ++i) {
    const MeterColors colors = meterColors(meters[i].value);
    f.percents[i] = Format::percent(meters[i].value);
    f.percentColors[i] = colors.text.rgba();
    f.fillColors[i] = colors.fill.rgba();
    f.fills[i] = std::max(3, int(std::round(whole * meterFill(meters[i].value))));
    f.details[i] = meters[i].detail;
  }
  f.expanded = m_expanded;
  if (m_expanded) {
    const std::optional<double> ratio = s.trafficRatio();
    f.quota = quotaText(s.trafficUsed(), s.trafficLimit());
    f.quotaColor = quotaColor(ratio).rgba();
    f.ringSpan = ratio.value_or(0) > 0 ? int(std::round(*ratio * 360 * 16)) : 0;
    f.uptime = s.uptimeSeconds() ? Format::duration(*s.uptimeSeconds()) : QStringLiteral("--");
    f.expiry = Expiry::label(s.expiresAt(), m_now);
    f.expiryColor = expiryToneColor(Expiry::tone(s.expiresAt(), m_now)).rgba();
    f.tags = s.tags();
  }
  if (m_face) {
    *m_face = std::move(f);
  } else {
    m_face = std::make_unique<Face>(std::move(f));
  }
  m_faceStale = false;
  return *m_face;
}

void NodeCard::setExpanded(bool expanded, bool animated) {
  if (expanded == m_expanded) return;
  m_expanded = expanded;
  m_cachedWidth = -1;
  m_faceStale = true;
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

int NodeCard::heightFor(const NodeSnapshot& snapshot, bool expanded, int width) {
  if (!expanded) return collapsedHeight;
  const int tagsWidth = std::max(1, width - 2 * kPadH - kArrowZone);
  const int tags = snapshot.tags().isEmpty() ? kPillH : layoutTags(snapshot.tags(), tagsWidth, [](auto&&, auto&&) {});
  // meters, gap, divider, gap, row, gap, tags, bottom
  return kMetersEnd + 10 + 1 + 10 + kDetailRowH + 10 + tags + kBottom;
}

int NodeCard::heightForWidth(int width) const {
  if (width == m_cachedWidth) return m_cachedHeight;
  m_cachedWidth = width;
  m_cachedHeight = heightFor(m_snapshot, m_expanded, width);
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
    // Shaped once when it fits, which texts of a card mostly do; elided and shaped again otherwise.
    t.text = laidOut(font, value);
    if (elideWidth >= 0 && t.text.size().width() > elideWidth)
      t.text = laidOut(font, QFontMetrics(font).elidedText(value, Qt::ElideRight, elideWidth));
  }
  return t.text;
}

void NodeCard::resizeEvent(QResizeEvent* event) {
  m_faceStale = true;  // bar lengths follow the width
  m_totalsEnd = m_ratesStart = -1;
  QWidget::resizeEvent(event);
}

void NodeCard::paintEvent(QPaintEvent* event) {
  const Face& f = face();
  // What needs painting: a band repainted on its own draws only what lies in it.
  const QRect dirty = event->rect();
  const auto inDirty = [&](int top, int bottom) { return dirty.top() < bottom && dirty.bottom() >= top; };
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int w = width();
  const int right = w - kPadH;

  // Surface, labels and tracks; an offline card is the whole card at 0.55 over the page.
  QRgb surface = kCard;
  if (m_pressed == Part::body) {
    surface = kCardPressed;
  } else if (m_hover != Part::none) {
    surface = kCardHover;
  }
  const QPixmap& base = cardBase(size(), surface, f.expanded, p.device()->devicePixelRatioF());
  if (!f.online) {
    p.fillRect(rect(), c(AppColors::page));
    p.setOpacity(0.55);
  }
  p.drawPixmap(0, 0, base);
  if (hasFocus() && m_keyboardFocus) {
    p.setPen(QPen(c(AppColors::secondaryText), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }

  // Switching the painter's font resolves it anew, so it is set only when it changes.
  const QFont* painterFont = nullptr;
  auto useFont = [&](const QFont& font) {
    if (painterFont == &font) return;
    p.setFont(font);
    painterFont = &font;
  };
  // One line of text, vertically centred in a band; returns its width.
  auto put = [&](TextSlot slot, const QFont& font, QRgb color, const QString& value, qreal x, int top, int bandHeight,
                 int elideWidth = -1) {
    const QStaticText& t = text(slot, font, value, elideWidth);
    const QSizeF size = t.size();
    useFont(font);
    p.setPen(c(color));
    p.drawStaticText(QPointF(x, top + (bandHeight - size.height()) / 2), t);
    return size.width();
  };
  auto widthOf = [&](TextSlot slot, const QFont& font, const QString& value) {
    return text(slot, font, value, -1).size().width();
  };
  auto icon = [&](const QStaticText& glyph, const QFont& font, qreal x, int top, int bandHeight) {
    useFont(font);
    p.setPen(c(AppColors::missingText));
    p.drawStaticText(QPointF(x, top + (bandHeight - glyph.size().height()) / 2), glyph);
  };

  // Identity row: dot, flag, name, quality.
  if (inDirty(0, kTrafficBandTop)) {
    const int rowMid = kTop + kIdentityH / 2;
    p.drawPixmap(QPointF(kPadH, rowMid - 4), disc(8, f.dot, p.device()->devicePixelRatioF()));
    qreal x = kPadH + 8 + 8;

    const QualityItem& q = f.quality;
    const qreal lossX = right - widthOf(TextSlot::loss, smallFont(), q.loss);
    put(TextSlot::loss, smallFont(), q.lossColor.rgba(), q.loss, lossX, kTop, kIdentityH);
    const qreal latX = lossX - 6 - widthOf(TextSlot::latency, smallFont(), q.latency);
    put(TextSlot::latency, smallFont(), q.latencyColor.rgba(), q.latency, latX, kTop, kIdentityH);
    // Signal bars: four 2 px bars, 1 px apart, 3/5/7/9 px tall, bottom-aligned.
    const int barsX = int(std::round(latX - 4 - 11));
    const int barsBottom = rowMid + 5;
    for (int i = 0; i < 4; ++i) {
      const int bh = 3 + 2 * i;
      p.fillRect(QRect(barsX + i * 3, barsBottom - bh, 2, bh), i < q.bars ? q.barColor : c(kTrack));
    }

    if (f.flag) {
      if (flagGlyphsAvailable()) {
        x += put(TextSlot::flag, flagFont(), AppColors::primary, *f.flag, x, kTop, kIdentityH) + 6;
      } else {
        // No flag glyphs on this system: the two letters in a small box.
        const qreal fw = widthOf(TextSlot::flag, tinyFont(), *f.flag) + 8;
        p.setPen(Qt::NoPen);
        p.setBrush(c(kTrack));
        p.drawRoundedRect(QRectF(x, rowMid - 8, fw, 16), 4, 4);
        put(TextSlot::flag, tinyFont(), AppColors::secondaryText, *f.flag, x + 4, rowMid - 8, 16);
        x += fw + 6;
      }
    }
    const int nameRoom = std::max(0, int(barsX - 10 - x));
    put(TextSlot::name, nameFont(), f.online ? AppColors::primary : AppColors::secondaryText, f.name, x, kTop,
        kIdentityH, nameRoom);
  }

  // Traffic line: totals at the left (the first arrow is part of the base), rates at the right.
  if (inDirty(kTrafficBandTop, kMetersBandTop)) {
    auto pair = [&](qreal px, const QStaticText* glyph, TextSlot slot, const QString& value, QRgb color) {
      if (glyph) icon(*glyph, iconFont12(), px, kTrafficY, kTrafficH);
      return 14 + put(slot, smallFont(), color, value, px + 14, kTrafficY, kTrafficH);
    };
    qreal lx = kPadH;
    lx += pair(lx, nullptr, TextSlot::outTotal, f.outTotal, AppColors::secondaryText) + 12;
    lx += pair(lx, &glyphOf(MaterialIcon::arrowDownward, iconFont12()), TextSlot::inTotal, f.inTotal,
               AppColors::secondaryText);
    qreal rx = right - 14 - widthOf(TextSlot::inRate, smallFont(), f.inRate);
    pair(rx, &glyphOf(MaterialIcon::arrowDownward, iconFont12()), TextSlot::inRate, f.inRate, AppColors::primary);
    rx -= 12 + 14 + widthOf(TextSlot::outRate, smallFont(), f.outRate);
    pair(rx, &glyphOf(MaterialIcon::arrowUpward, iconFont12()), TextSlot::outRate, f.outRate, AppColors::primary);
    // Where either side may be repainted alone: up to the other side's texts.
    m_totalsEnd = std::clamp(int(std::ceil(lx)) + 2, 0, w);
    m_ratesStart = std::clamp(int(std::floor(rx)) - 2, m_totalsEnd, w);
  }

  // Meters: percentages, fills and details over the base's labels and tracks.
  if (inDirty(kMetersBandTop, f.expanded ? kDetailBandTop : height())) {
    const MeterSpans meters = meterSpans(w);
    for (int i = 0; i < 3; ++i) {
      const qreal mx = meters.x(i);
      if (!event->region().intersects(QRect(int(mx) - 1, kMetersBandTop, meters.whole + 2, kMetersH + 4))) continue;
      const auto base = size_t(TextSlot::meterPercent0) + size_t(i) * 2;
      const QString& percent = f.percents[size_t(i)];
      const qreal pw = widthOf(TextSlot(base), smallMediumFont(), percent);
      put(TextSlot(base), smallMediumFont(), f.percentColors[size_t(i)], percent, mx + meters.whole - pw, kMetersY, 16);
      barFill(p, int(mx), kMetersY + 20, f.fills[size_t(i)], f.fillColors[size_t(i)]);
      put(TextSlot(base + 1), tinyFont(), AppColors::missingText, f.details[size_t(i)], mx, kMetersY + 27, 14,
          meters.whole);
    }
  }

  if (f.expanded && inDirty(kDetailBandTop, height())) {
    int y = kMetersEnd + 10 + 1 + 10;
    const int mid = y + kDetailRowH / 2;

    // Quota ring (its track is part of the base) and text.
    if (f.ringSpan > 0) {
      QPen arc(c(f.quotaColor), 3);
      arc.setCapStyle(Qt::RoundCap);
      p.setPen(arc);
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(kPadH + 1.5, mid - 8, 16, 16), 90 * 16, -f.ringSpan);
    }

    // Uptime and expiry at the right.
    qreal rx = right - widthOf(TextSlot::expiry, smallFont(), f.expiry);
    put(TextSlot::expiry, smallFont(), f.expiryColor, f.expiry, rx, y, kDetailRowH);
    rx -= 16;
    icon(glyphOf(MaterialIcon::calendarToday, iconFont13()), iconFont13(), rx, y, kDetailRowH);
    rx -= 10 + widthOf(TextSlot::uptime, smallFont(), f.uptime);
    put(TextSlot::uptime, smallFont(), AppColors::secondaryText, f.uptime, rx, y, kDetailRowH);
    rx -= 16;
    icon(glyphOf(MaterialIcon::accessTime, iconFont13()), iconFont13(), rx, y, kDetailRowH);

    const int qx = kPadH + 18 + 8;
    put(TextSlot::quota, smallFont(), f.quotaColor, f.quota, qx, y, kDetailRowH, std::max(0, int(rx) - 12 - qx));
    y += kDetailRowH + 10;

    // Tags (only expanded cards show them, so they are drawn directly).
    const int tagsWidth = std::max(1, w - 2 * kPadH - kArrowZone);
    if (f.tags.isEmpty()) {
      put(TextSlot::noTags, tinyFont(), AppColors::missingText, QStringLiteral("暂无标签"), kPadH, y, kPillH);
    } else {
      const QFontMetrics tiny(tinyFont());
      useFont(tinyFont());
      layoutTags(f.tags, tagsWidth, [&](const QString& tag, const QRect& r) {
        const QRect pill = r.translated(kPadH, y);
        p.setPen(Qt::NoPen);
        p.setBrush(c(kTrack));
        p.drawRoundedRect(QRectF(pill), kPillH / 2.0, kPillH / 2.0);
        // Widths are measured in whole pixels; the slack keeps a tag that fits from being cut.
        QStaticText label(tiny.elidedText(tag, Qt::ElideRight, pill.width() - 2 * kPillPadH + 2));
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), tinyFont());
        p.setPen(c(AppColors::secondaryText));
        p.drawStaticText(QPointF(pill.x() + (pill.width() - label.size().width()) / 2,
                                 pill.y() + (pill.height() - label.size().height()) / 2),
                         label);
      });
    }
  }

  // The expand arrow, turned half a turn while expanded.
  const QRect toggle = toggleRect();
  if (!dirty.intersects(toggle)) return;
  if (m_hover == Part::toggle || m_pressed == Part::toggle) {
    p.setPen(Qt::NoPen);
    p.setBrush(c(m_pressed == Part::toggle ? kTrack : AppColors::toggleHover));
    p.drawRoundedRect(QRectF(toggle), 8, 8);
  }
  p.save();
  p.translate(QRectF(toggle).center());
  p.rotate(180 * m_arrowTurn);
  const QStaticText& arrow = glyphOf(MaterialIcon::keyboardArrowDown, iconFont20());
  useFont(iconFont20());
  p.setPen(c(AppColors::missingText));
  p.drawStaticText(QPointF(-arrow.size().width() / 2, -arrow.size().height() / 2), arrow);
  p.restore();
}
