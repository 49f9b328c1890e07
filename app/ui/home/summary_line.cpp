/*
 * Shows one of two states, chosen by whether the run list is empty. While it is empty, a progress
 * ring and a wrapping plain-text label are shown. Once runs are set, both are hidden and
 * paintEvent draws the coloured runs itself on one line. showConnecting clears the runs to go back
 * to the first state.
 */
#include "ui/home/summary_line.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace home_page {

namespace {
QColor c(QRgb argb) { return AppColors::color(argb); }
}  // namespace

SummaryLine::SummaryLine(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  m_ring = new ProgressRing(12, c(AppColors::secondaryText), this);
  // Level with the first line of the text, which may wrap onto a second.
  auto* ringColumn = new QVBoxLayout;
  // The top margin centres the 12 px ring on the first text line: a 13 px font 18 px high gives
  // (18 − 12) / 2 = 3 px.
  ringColumn->setContentsMargins(0, (QFontMetrics(AppTheme::fontOf(13)).height() - 12) / 2, 0, 0);
  ringColumn->addWidget(m_ring);
  ringColumn->addStretch(1);
  layout->addLayout(ringColumn);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("summaryText"));
  m_label->setTextFormat(Qt::PlainText);
  m_label->setWordWrap(true);
  m_label->setFont(AppTheme::fontOf(13));
  m_label->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::secondaryText)));
  // The label is capped at two lines plus 2 px; longer text is cut off rather than growing the
  // header.
  m_label->setMaximumHeight(2 * QFontMetrics(m_label->font()).lineSpacing() + 2);
  layout->addWidget(m_label, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(AppTheme::fontOf(13));
}

void SummaryLine::showConnecting(const QString& text) {
  m_runs.clear();
  m_ring->show();
  m_label->show();
  if (m_label->text() != text) m_label->setText(text);
  updateGeometry();
  update();
}

void SummaryLine::showRuns(QList<Run> runs) {
  // The same counts as before (as on most updates) change nothing; the line's size changes only when
  // it leaves the connecting state.
  const bool connecting = m_runs.isEmpty();
  if (!connecting && runs == m_runs) return;
  m_ring->hide();
  m_label->hide();
  m_runs = std::move(runs);
  // Only leaving the connecting state changes the size, because with runs the height is fixed at
  // one line.
  if (connecting) updateGeometry();
  update();
}

QString SummaryLine::text() const {
  if (m_runs.isEmpty()) return m_label->text();
  QString all;
  for (const Run& r : m_runs) all += r.text;
  return all;
}

QSize SummaryLine::sizeHint() const {
  if (m_runs.isEmpty()) return QWidget::sizeHint();
  // The 200 px width is only a hint; minimumSizeHint allows any width, and the runs are cut to
  // fit.
  return {200, QFontMetrics(font()).height() + 2};
}

void SummaryLine::paintEvent(QPaintEvent*) {
  if (m_runs.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFontMetrics fm(font());
  int x = 0;
  for (const Run& r : m_runs) {
    const int w = fm.horizontalAdvance(r.text);
    const int room = width() - x;
    if (room <= 0) break;
    p.setPen(c(r.color));
    // Runs are placed left to right at their measured widths. The first one that does not fit is
    // elided to the room left, and drawing stops there. With a 100 px width and runs of 60 and 70
    // px, the second run is elided into 40 px.
    const QString shown = w <= room ? r.text : fm.elidedText(r.text, Qt::ElideRight, room);
    p.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (w > room) break;
    x += w;
  }
}

}  // namespace home_page
