/*
 * Renders one disk partition as a line of mount point, used/total bytes and a coloured percentage,
 * with a thin usage bar below and the device under that. PartitionRow::set fills every part from
 * one DiskPartition. It derives the percentage once and uses it for the text, the text's colour,
 * the bar's fill and the bar's colour.
 */
#include "ui/detail/partition_row.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"
#include "ui/detail/node_detail_figures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace fig = detail_figures;

namespace node_detail {

// A 3 px bar on its track, filled to a fraction.
class UsageBar : public QWidget {
 public:
  explicit UsageBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Stores the fraction as given and schedules a repaint; the only caller shown clamps it to
  // 0.02–1 first.
  void set(double fraction, const QColor& color) {
    m_fraction = fraction;
    m_color = color;
    update();
  }

 protected:
  // The whole track is painted first, then the fill from the left edge over it: a fraction of 0.5
  // on a 200 px bar fills 100 px.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(AppColors::fill));
    p.drawRoundedRect(QRectF(rect()), 2, 2);
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 2, 2);
  }

 private:
  double m_fraction = 0;
  QColor m_color;
};

PartitionRow::PartitionRow(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  m_mount = new ElidedLabel(13, QFont::Medium, AppColors::color(AppColors::primary), this);
  // Stretch factor 1 gives the mount label all spare width, pushing usage and percentage to the
  // right edge; a long mount point is elided instead.
  line->addWidget(m_mount, 1);
  m_usage = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
  line->addWidget(m_usage);
  m_percent = plainLabel({}, 13, QFont::DemiBold, AppColors::primary, this);
  line->addWidget(m_percent);
  column->addLayout(line);
  m_bar = new UsageBar(this);
  column->addWidget(m_bar);
  m_device = new ElidedLabel(11, QFont::Normal, rgb(AppColors::missingText), this);
  column->addWidget(m_device);
}

void PartitionRow::set(const DiskPartition& partition) {
  const double p = fig::partitionPercent(partition);
  m_mount->setText(partition.mount);
  // The two trailing spaces keep the usage apart from the percentage, since the line's spacing is
  // 0.
  m_usage->setText(Format::bytesPair(partition.used, partition.total) + QStringLiteral("  "));
  m_percent->setText(Format::fixed(p, 0) + u'%');
  setLabelColor(m_percent, fig::partitionTextColor(p));
  // A partition in use always shows a sliver.
  m_bar->set(std::clamp(p / 100, 0.02, 1.0), fig::usageBarColor(p));
  m_device->setText(partition.fsType ? partition.device + QStringLiteral(" · ") + *partition.fsType : partition.device);
}

}  // namespace node_detail
