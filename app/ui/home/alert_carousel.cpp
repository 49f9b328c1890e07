#include "ui/home/alert_carousel.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/tick_source.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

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

// Another node fades in over the one before; new values of the same node are painted at once; the same
// texts paint nothing. Either way only the texts are repainted.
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
  const QRegion changed = textsOf(before) + textsOf(m_line) + textsOf(m_fadingFrom);
  if (before->sid != m_line->sid) {
    const bool wasFading = isFading();
    startFade();
    m_fadingFrom = std::move(before);
    // Its first step shows the first change; only a fade cut short leaves something to repaint now.
    if (!wasFading) return;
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

void AlertCarousel::layOut(Line& line) const {
  if (line.width == width()) return;
  line.width = width();
  line.image = QPixmap();
  int right = width() - 14;
  const QFont& small = counterFont();
  const auto prepared = [](const QString& text, const QFont& font) {
    QStaticText t(text);
    t.setTextFormat(Qt::PlainText);  // node names come from the panel
    t.prepare(QTransform(), font);
    return t;
  };
  // Inside the outline, with a pixel to spare for the glyphs' antialiased edges.
  const auto span = [this](int left, int w) { return QRect(left - 2, 1, w + 4, height() - 2); };
  line.texts = QRegion();
  if (!line.counter.isEmpty()) {
    const int cw = QFontMetrics(small).horizontalAdvance(line.counter);
    line.counterText = prepared(line.counter, small);
    line.counterX = right - cw;
    line.texts = span(right - cw, cw);
    right -= cw + 12;
  }
  const int rw = QFontMetrics(reasonFont()).horizontalAdvance(line.reason);
  const QFontMetrics nameMetrics(font());
  const int nameRoom = std::max(0, right - kNameX - rw - 10);
  const QString name = nameMetrics.elidedText(line.name, Qt::ElideRight, nameRoom);
  line.nameText = prepared(name, font());
  line.reasonText = prepared(line.reason, reasonFont());
  line.reasonX = kNameX + nameMetrics.horizontalAdvance(name) + 10;
  // The name and reason, and apart from them the counter: the stretch between them never changes.
  line.texts += span(kNameX, int(line.reasonX) + rw - kNameX);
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
  const auto centred = [h](const QStaticText& t) { return (h - t.size().height()) / 2; };
  if (!line.counter.isEmpty()) {
    p.setFont(counterFont());
    p.setPen(c(AppColors::missingText));
    p.drawStaticText(QPointF(line.counterX, centred(line.counterText)), line.counterText);
  }
  p.setFont(font());
  p.setPen(c(AppColors::primary));
  p.drawStaticText(QPointF(kNameX, centred(line.nameText)), line.nameText);
  p.setFont(reasonFont());
  p.setPen(c(AppColors::error));
  p.drawStaticText(QPointF(line.reasonX, centred(line.reasonText)), line.reasonText);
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
  // Only what is repainted is copied from the frame, and not where a line's image covers it.
  const QRegion& exposed = event->region();
  const QRect band = bandRect();
  for (const QRect& part : m_line ? exposed.subtracted(band) : exposed)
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
  // The node fading in is blended over the one fading out, across the same band.
  if (!exposed.intersects(band)) return;
  if (m_fadingFrom) {
    p.drawPixmap(band.topLeft(), imageOf(*m_fadingFrom));
    p.setOpacity(qreal(m_fadeStepsDone) / fadeSteps);
  }
  p.drawPixmap(band.topLeft(), imageOf(*m_line));
}
