#include "ui/home/alert_carousel.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/tick_source.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr QRgb kRed = 0xFFFF453A;

QColor c(QRgb argb) { return QColor::fromRgba(argb); }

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

void AlertCarousel::setAlerts(const QList<NodeSnapshot>& alerts) {
  if (alerts.isEmpty()) {
    // The banner goes; when alerts come back it starts again at the first.
    m_alerts.clear();
    m_timer.reset();
    m_index = 0;
    m_fade->stop();
    m_fadingFrom.reset();
    m_fadeValue = 1;
    hide();
    return;
  }
  const std::optional<NodeSnapshot> before = current();
  const QString counterBefore = counterText();
  m_alerts = alerts;
  if (!m_timer) {
    m_index = 0;
    m_timer = m_ticks.every(interval, [this] { tick(); });
  } else if (before && before->sid() != current()->sid()) {
    startFade(before);
    m_fadingCounter = counterBefore;
  }
  show();
  update();
}

void AlertCarousel::tick() {
  if (m_alerts.size() < 2) return;
  const std::optional<NodeSnapshot> before = current();
  const QString counterBefore = counterText();
  ++m_index;
  if (before && before->sid() != current()->sid()) {
    startFade(before);
    m_fadingCounter = counterBefore;
  }
  update();
}

void AlertCarousel::startFade(const std::optional<NodeSnapshot>& from) {
  m_fadingFrom = from;
  m_fade->stop();
  m_fadeValue = 0;
  m_fade->start();
}

QSize AlertCarousel::sizeHint() const { return {400, 42}; }

void AlertCarousel::paintNode(QPainter& p, const NodeSnapshot& node, const QString& counter, qreal opacity) {
  p.setOpacity(opacity);
  const int h = height();
  int x = 14;
  p.setPen(Qt::NoPen);
  p.setBrush(c(kRed));
  p.drawEllipse(QRectF(x, h / 2.0 - 4, 8, 8));
  x += 8 + 10;
  int right = width() - 14;
  const QFont small = AppTheme::fontOf(12);
  if (!counter.isEmpty()) {
    const int cw = QFontMetrics(small).horizontalAdvance(counter);
    p.setFont(small);
    p.setPen(c(AppColors::missingText));
    p.drawText(QRect(right - cw, 0, cw, h), Qt::AlignVCenter | Qt::AlignLeft, counter);
    right -= cw + 12;
  }
  const QString reason = alertReason(node);
  const QFont reasonFont = AppTheme::fontOf(13);
  const int rw = QFontMetrics(reasonFont).horizontalAdvance(reason);
  const QFontMetrics nameMetrics(font());
  const int nameRoom = std::max(0, right - x - rw - 10);
  const QString name = nameMetrics.elidedText(node.name(), Qt::ElideRight, nameRoom);
  const int nw = nameMetrics.horizontalAdvance(name);
  p.setFont(font());
  p.setPen(c(AppColors::primary));
  p.drawText(QRect(x, 0, nameRoom, h), Qt::AlignVCenter | Qt::AlignLeft, name);
  x += nw + 10;
  p.setFont(reasonFont);
  p.setPen(c(kRed));
  p.drawText(QRect(x, 0, std::max(0, right - x), h), Qt::AlignVCenter | Qt::AlignLeft, reason);
}

void AlertCarousel::paintEvent(QPaintEvent*) {
  const std::optional<NodeSnapshot> node = current();
  if (!node) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QPen(QColor::fromRgba(0x66FF453A), 1));
  p.setBrush(QColor::fromRgba(0x26FF453A));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  if (m_fadingFrom && isFading()) paintNode(p, *m_fadingFrom, m_fadingCounter, 1 - m_fadeValue);
  paintNode(p, *node, counterText(), isFading() ? m_fadeValue : 1.0);
}
