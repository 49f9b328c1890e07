#include "ui/home/alert_carousel.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/tick_source.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr QRgb kRed = 0xFFFF453A;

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
  // Every pixel is painted here (the corners in the page colour), so a fade repaints nothing behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(42);
  setFont(AppTheme::fontOf(14, QFont::DemiBold));
  m_fade = new QVariantAnimation(this);
  m_fade->setStartValue(0.0);
  m_fade->setEndValue(1.0);
  m_fade->setDuration(int(fadeDuration.count()));
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_fadeValue = v.toReal();
    update();
  });
  connect(m_fade, &QVariantAnimation::finished, this, [this] {
    m_fadingFrom.reset();
    m_fadeValue = 1;
    update();
  });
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

bool AlertCarousel::isFading() const { return m_fade->state() == QAbstractAnimation::Running; }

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
    m_fade->stop();
    m_fadingFrom.reset();
    m_line.reset();
    m_fadeValue = 1;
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
// texts paint nothing.
void AlertCarousel::showChange(std::optional<Line> before) {
  m_line = shownLine();
  if (before && m_line && before->sid != m_line->sid) {
    m_fadingFrom = std::move(before);
    m_fade->stop();
    m_fadeValue = 0;
    m_fade->start();
  } else if (before && m_line && before->shows(*m_line)) {
    m_line = std::move(before);  // keeps its laid-out texts
    return;
  }
  update();
}

QSize AlertCarousel::sizeHint() const { return {400, 42}; }

void AlertCarousel::layOut(Line& line) const {
  if (line.width == width()) return;
  line.width = width();
  int right = width() - 14;
  const QFont& small = counterFont();
  const auto prepared = [](const QString& text, const QFont& font) {
    QStaticText t(text);
    t.setTextFormat(Qt::PlainText);  // node names come from the panel
    t.prepare(QTransform(), font);
    return t;
  };
  if (!line.counter.isEmpty()) {
    const int cw = QFontMetrics(small).horizontalAdvance(line.counter);
    line.counterText = prepared(line.counter, small);
    line.counterX = right - cw;
    right -= cw + 12;
  }
  const int x = 14 + 8 + 10;
  const int rw = QFontMetrics(reasonFont()).horizontalAdvance(line.reason);
  const QFontMetrics nameMetrics(font());
  const int nameRoom = std::max(0, right - x - rw - 10);
  const QString name = nameMetrics.elidedText(line.name, Qt::ElideRight, nameRoom);
  line.nameText = prepared(name, font());
  line.reasonText = prepared(line.reason, reasonFont());
  line.reasonX = x + nameMetrics.horizontalAdvance(name) + 10;
}

void AlertCarousel::paintLine(QPainter& p, Line& line, qreal opacity) const {
  layOut(line);
  p.setOpacity(opacity);
  const int h = height();
  p.setPen(Qt::NoPen);
  p.setBrush(c(kRed));
  p.drawEllipse(QRectF(14, h / 2.0 - 4, 8, 8));
  const auto centred = [h](const QStaticText& t) { return (h - t.size().height()) / 2; };
  if (!line.counter.isEmpty()) {
    p.setFont(counterFont());
    p.setPen(c(AppColors::missingText));
    p.drawStaticText(QPointF(line.counterX, centred(line.counterText)), line.counterText);
  }
  p.setFont(font());
  p.setPen(c(AppColors::primary));
  p.drawStaticText(QPointF(14 + 8 + 10, centred(line.nameText)), line.nameText);
  p.setFont(reasonFont());
  p.setPen(c(kRed));
  p.drawStaticText(QPointF(line.reasonX, centred(line.reasonText)), line.reasonText);
}

void AlertCarousel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const qreal ratio = devicePixelRatioF();
  if (m_frame.size() != size() * ratio || m_frame.devicePixelRatio() != ratio) {
    // The surface and its antialiased outline, drawn once for this size.
    m_frame = QPixmap(size() * ratio);
    m_frame.setDevicePixelRatio(ratio);
    m_frame.fill(c(AppColors::page));
    QPainter frame(&m_frame);
    frame.setRenderHint(QPainter::Antialiasing);
    frame.setPen(QPen(QColor::fromRgba(0x66FF453A), 1));
    frame.setBrush(QColor::fromRgba(0x26FF453A));
    frame.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
  p.drawPixmap(0, 0, m_frame);
  if (!m_line) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const bool fading = m_fadingFrom && isFading();
  if (fading) paintLine(p, *m_fadingFrom, 1 - m_fadeValue);
  paintLine(p, *m_line, fading ? m_fadeValue : 1.0);
}
