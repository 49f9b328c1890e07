#include "ui/home/alert_carousel.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/tick_source.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QColor c(QRgb argb) { return QColor::fromRgba(argb); }

// The banner's fonts, made once: a painter resolves a font it is given anew each time.
const QFont& counterFont() {
  static const QFont f = AppTheme::fontOf(12);
  return f;
}
const QFont& reasonFont() {
  static const QFont f = AppTheme::fontOf(13);
  return f;
}

// Where the dot and the name start.
constexpr int kDotX = 14;
constexpr int kNameX = kDotX + 8 + 10;
// Laid-out texts kept: a few hundred alert nodes' names and values.
constexpr qsizetype kLaidOutKept = 512;

}  // namespace

QString alertReason(const NodeSnapshot& node) {
  if (node.cpuPercent() >= 90) return QStringLiteral("CPU ") + Format::percent(node.cpuPercent());
  if (node.memoryPercent() >= 90) return QStringLiteral("内存 ") + Format::percent(node.memoryPercent());
  if (const std::optional<double> ratio = node.trafficRatio(); ratio && *ratio >= 0.9) {
    return QStringLiteral("月流量 ") + Format::percent(*ratio * 100);
  }
  return QStringLiteral("异常");
}

AlertCarousel::AlertCarousel(TickSource& ticks, QWidget* parent) : QWidget(parent), m_ticks(ticks) {
  setObjectName(QStringLiteral("alertCarousel"));
  // Every pixel repainted is painted here (the corners in the page colour), so nothing behind it is.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(42);
  setFont(AppTheme::fontOf(14, QFont::DemiBold));
  hide();
}

AlertCarousel::~AlertCarousel() = default;

std::optional<NodeSnapshot> AlertCarousel::current() const {
  if (m_alerts.isEmpty()) return std::nullopt;
  return m_alerts[m_index % m_alerts.size()];
}

QString AlertCarousel::counterText() const {
  if (m_alerts.size() < 2) return {};
  return QStringLiteral("%1/%2").arg(m_index % m_alerts.size() + 1).arg(m_alerts.size());
}

std::optional<AlertCarousel::Line> AlertCarousel::shownLine() const {
  const std::optional<NodeSnapshot> node = current();
  if (!node) return std::nullopt;
  Line line;
  line.sid = node->sid();
  line.name = node->name();
  line.reason = alertReason(*node);
  line.counter = counterText();
  return line;
}

void AlertCarousel::setAlerts(const QList<NodeSnapshot>& alerts) {
  if (alerts.isEmpty()) {
    // The banner goes; when alerts come back it starts again at the first.
    m_alerts.clear();
    m_timer.reset();
    m_index = 0;
    stopFade();
    m_line.reset();
    hide();
    return;
  }
  std::optional<Line> before = m_line;
  m_alerts = alerts;
  if (!m_timer) {
    m_index = 0;
    m_timer = m_ticks.every(interval, [this] { tick(); });
    before.reset();  // shown afresh, without a fade
  }
  show();
  showChange(std::move(before));
}

void AlertCarousel::tick() {
  if (m_alerts.size() < 2) return;
  std::optional<Line> before = m_line;
  ++m_index;
  showChange(std::move(before));
}

// Another node fades in over the one before; new values of the same node are painted at once, and
// only the texts that changed; the same texts paint nothing.
void AlertCarousel::showChange(std::optional<Line> before) {
  m_line = shownLine();
  if (before && m_line && before->shows(*m_line)) {
    m_line = std::move(before);  // keeps its laid-out texts
    return;
  }
  if (!before || !m_line) {
    update();
    return;
  }
  if (before->sid != m_line->sid) {
    const QRegion changed = textsOf(before) + textsOf(m_line) + textsOf(m_fadingFrom);
    const bool wasFading = isFading();
    startFade();
    m_fadingFrom = std::move(before);
    // Its first step shows the first change; only a fade cut short leaves something to repaint now.
    if (wasFading) update(changed);
    return;
  }
  layOut(*m_line);
  if (isFading()) {
    // The line fading in is drawn anew into its image.
    update(before->texts + m_line->texts + textsOf(m_fadingFrom));
    return;
  }
  QRegion changed;
  for (const Piece Line::*piece : {&Line::nameText, &Line::reasonText, &Line::counterText}) {
    const Piece& was = *before.*piece;
    const Piece& now = *m_line.*piece;
    if (was.text.text() != now.text.text() || was.x != now.x) changed += QRegion(was.span) + now.span;
  }
  update(changed);
}

QRegion AlertCarousel::textsOf(const std::optional<Line>& line) const {
  if (!line) return {};
  Line& laidOut = const_cast<Line&>(*line);  // the lines are members or locals laid out on demand
  layOut(laidOut);
  return laidOut.texts;
}

QRegion AlertCarousel::changingRegion() const { return textsOf(m_line) + textsOf(m_fadingFrom); }

void AlertCarousel::startFade() {
  stopFade();
  const quint64 fade = ++m_fade;
  m_fadeStepsDone = 0;
  m_fadeTicks = m_ticks.every(fadeStep, [this, fade] { fadeOn(fade); });
}

void AlertCarousel::fadeOn(quint64 fade) {
  if (fade != m_fade || !m_fadingFrom) return;  // a tick of a fade that has ended
  ++m_fadeStepsDone;
  update(changingRegion());
  if (m_fadeStepsDone >= fadeSteps) stopFade();  // that frame shows the new node alone
}

void AlertCarousel::stopFade() {
  ++m_fade;
  m_fadingFrom.reset();
  m_fadeStepsDone = 0;
  if (QObject* ticks = m_fadeTicks.release()) {
    // Not deleted here: this may run inside one of its ticks.
    ticks->setParent(this);
    ticks->deleteLater();
  }
}

QSize AlertCarousel::sizeHint() const { return {400, 42}; }

void AlertCarousel::prepare(Piece& piece, char kind, const QString& source, int room, const QFont& font) const {
  piece.source = source;
  piece.room = room;
  // Alert lists change from frame to frame, and with them the node shown: texts laid out before are
  // kept, so a node shown again (or a value seen before) is not shaped again.
  const QString key = QString(QChar(kind)) + QString::number(room) + QChar(u':') + source;
  if (const auto it = m_laidOut.constFind(key); it != m_laidOut.constEnd()) {
    piece.text = it->first;
    piece.advance = it->second;
    return;
  }
  const QFontMetrics metrics(font);
  const QString shown = room >= 0 ? metrics.elidedText(source, Qt::ElideRight, room) : source;
  piece.text = QStaticText(shown);
  piece.text.setTextFormat(Qt::PlainText);  // node names come from the panel
  piece.text.prepare(QTransform(), font);
  piece.advance = metrics.horizontalAdvance(shown);
  ++m_layouts;
  if (m_laidOut.size() >= kLaidOutKept) m_laidOut.clear();
  m_laidOut.insert(key, {piece.text, piece.advance});
}

void AlertCarousel::layOut(Line& line) const {
  if (line.width == width()) return;
  line.width = width();
  line.image = QPixmap();
  int right = width() - 14;
  // Inside the outline, with a pixel to spare for the glyphs' antialiased edges.
  const auto span = [this](qreal left, qreal w) {
    return QRect(int(left) - 2, 1, int(std::ceil(w)) + 4, height() - 2);
  };
  line.texts = QRegion();
  line.counterText = Piece();
  if (!line.counter.isEmpty()) {
    prepare(line.counterText, 'c', line.counter, -1, counterFont());
    const int cw = line.counterText.advance;
    line.counterText.x = right - cw;
    line.counterText.span = span(line.counterText.x, cw);
    line.texts = line.counterText.span;
    right -= cw + 12;
  }
  prepare(line.reasonText, 'r', line.reason, -1, reasonFont());
  const int rw = line.reasonText.advance;
  const int nameRoom = std::max(0, right - kNameX - rw - 10);
  prepare(line.nameText, 'n', line.name, nameRoom, font());
  const int nw = line.nameText.advance;
  line.nameText.x = kNameX;
  line.nameText.span = span(kNameX, nw);
  line.reasonText.x = kNameX + nw + 10;
  line.reasonText.span = span(line.reasonText.x, rw);
  line.texts += line.nameText.span;
  line.texts += line.reasonText.span;
}

QRect AlertCarousel::bandRect() const {
  return QRect(kNameX - 2, 1, std::max(0, width() - 12 - kNameX + 2), height() - 2);
}

const QPixmap& AlertCarousel::imageOf(Line& line) const {
  layOut(line);
  const qreal ratio = devicePixelRatioF();
  if (!line.image.isNull() && line.image.devicePixelRatio() == ratio) return line.image;
  // The band as the frame has it, with the line's texts drawn on.
  const QRect band = bandRect();
  line.image = m_frame.copy(QRectF(QPointF(band.topLeft()) * ratio, QSizeF(band.size()) * ratio).toRect());
  line.image.setDevicePixelRatio(ratio);
  QPainter p(&line.image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(-band.topLeft());
  paintLine(p, line);
  return line.image;
}

void AlertCarousel::paintLine(QPainter& p, Line& line) const {
  const int h = height();
  const auto put = [&](const Piece& piece, const QFont& font, QRgb color) {
    if (piece.text.text().isEmpty()) return;
    p.setFont(font);
    p.setPen(c(color));
    p.drawStaticText(QPointF(piece.x, (h - piece.text.size().height()) / 2), piece.text);
  };
  put(line.counterText, counterFont(), AppColors::missingText);
  put(line.nameText, font(), AppColors::primary);
  put(line.reasonText, reasonFont(), AppColors::error);
}

void AlertCarousel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const qreal ratio = devicePixelRatioF();
  if (m_frame.size() != size() * ratio || m_frame.devicePixelRatio() != ratio) {
    // The surface and its antialiased outline, drawn once for this size.
    m_frame = QPixmap(size() * ratio);
    m_frame.setDevicePixelRatio(ratio);
    m_frame.fill(c(AppColors::page));
    QPainter frame(&m_frame);
    frame.setRenderHint(QPainter::Antialiasing);
    frame.setPen(QPen(c(AppColors::alertBorder), 1));
    frame.setBrush(c(AppColors::alertFill));
    frame.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
  // Only what is repainted is copied from the frame, and not where a fade's images cover it.
  const QRegion& exposed = event->region();
  const QRect band = bandRect();
  for (const QRect& part : m_fadingFrom ? exposed.subtracted(band) : exposed)
    p.drawPixmap(QPointF(part.topLeft()), m_frame,
                 QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
  if (!m_line) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The dot is every node's: it stays while the texts fade.
  const QRectF dot(kDotX, height() / 2.0 - 4, 8, 8);
  if (exposed.intersects(dot.toAlignedRect())) {
    p.setPen(Qt::NoPen);
    p.setBrush(c(AppColors::error));
    p.drawEllipse(dot);
  }
  if (!exposed.intersects(band)) return;
  if (!m_fadingFrom) {
    // The texts straight onto the frame: what is outside the repainted part is clipped away.
    layOut(*m_line);
    paintLine(p, *m_line);
    return;
  }
  // The node fading in is blended over the one fading out, across the same band. One rectangle of
  // the repainted part at a time: under a clip of several rectangles per row the raster engine blends
  // row by row on its worker threads and waits for them, for a band of a few thousand pixels.
  const QPixmap& from = imageOf(*m_fadingFrom);
  const QPixmap& to = imageOf(*m_line);
  const qreal opacity = qreal(m_fadeStepsDone) / fadeSteps;
  for (const QRect& part : exposed.intersected(band)) {
    p.setClipRect(part);
    p.setOpacity(1);
    p.drawPixmap(band.topLeft(), from);
    p.setOpacity(opacity);
    p.drawPixmap(band.topLeft(), to);
  }
}
