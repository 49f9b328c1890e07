/*
 * Floats a short message over the bottom of a host widget as one of its children. showOn dismisses
 * any bar that is already a direct child of the host, then builds, places, shows and raises a new
 * bar. Through an event filter on the host, the bar places itself again on each resize and raises
 * itself over children added later. A single-shot timer ends it through dismiss. m_dismissed makes
 * the timer, a replacing bar and a direct call together hide, signal and delete it once.
 */
#include "theme/transient_bar.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kMargin = 16;  // distance from the host's edges
constexpr int kMinWidth = 288;
constexpr int kMaxWidth = 560;
constexpr int kRadius = 4;
}  // namespace

TransientBar* TransientBar::showOn(QWidget* host, const QString& text, std::chrono::milliseconds duration) {
  if (host == nullptr) return nullptr;
  // Only direct children are dismissed; each is hidden at once and deleted later by the event
  // loop.
  for (TransientBar* old : host->findChildren<TransientBar*>(QString(), Qt::FindDirectChildrenOnly)) old->dismiss();
  auto* bar = new TransientBar(host, text, duration);
  bar->place();
  bar->show();
  bar->raise();
  return bar;
}

TransientBar::TransientBar(QWidget* host, const QString& text, std::chrono::milliseconds duration)
    : QWidget(host), m_label(new QLabel(this)), m_timer(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  m_label->setTextFormat(Qt::PlainText);
  m_label->setWordWrap(true);
  m_label->setText(text);
  m_label->setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::Medium));
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::WindowText, AppColors::color(AppColors::onSurface));
  m_label->setPalette(pal);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(m_label);

  m_timer->setSingleShot(true);
  m_timer->setInterval(duration);
  connect(m_timer, &QTimer::timeout, this, &TransientBar::dismiss);
  m_timer->start();
  // From here the host's events reach eventFilter until dismiss removes the filter.
  host->installEventFilter(this);
}

QString TransientBar::text() const { return m_label->text(); }

void TransientBar::dismiss() {
  if (m_dismissed) return;
  m_dismissed = true;
  m_timer->stop();
  if (parentWidget() != nullptr) parentWidget()->removeEventFilter(this);
  hide();
  Q_EMIT dismissed();
  // Deletion waits for the event loop, because dismiss may be running inside the timer's own
  // timeout slot.
  deleteLater();
}

void TransientBar::place() {
  const QWidget* host = parentWidget();
  if (host == nullptr) return;
  const int available = std::max(0, host->width() - 2 * kMargin);
  const int preferred = layout()->sizeHint().width();
  // For a 400 px host: available 368, preferred 200 rises to 288, result 288. For a 300 px host,
  // available is 268, and that wins even below kMinWidth.
  const int width = std::min({std::max(preferred, kMinWidth), kMaxWidth, available});
  // The wrapped label's height depends on the chosen width, so it is asked for that width when the
  // layout supports it.
  const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
  // Centred horizontally, with its bottom kMargin above the host's bottom; the top is clamped at 0
  // when the host is too short.
  setGeometry((host->width() - width) / 2, std::max(0, host->height() - kMargin - height), width, height);
}

bool TransientBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) place();
    // Keeps the bar above widgets the host gains while the bar is shown.
    if (event->type() == QEvent::ChildAdded && !m_dismissed) raise();
  }
  return QWidget::eventFilter(watched, event);
}

void TransientBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(AppColors::fill));
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}
