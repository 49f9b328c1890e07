/*
 * Shows one network interface as a row: an elided name that takes the spare width on the left, and
 * a right-aligned column of two small lines for current rates and running totals. The constructor
 * builds the widgets once, and set() only rewrites their text and the name colour, so it can run
 * on every refresh.
 */
#include "ui/detail/device_row.h"

#include "core/format.h"
#include "theme/app_colors.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace node_detail {

DeviceRow::DeviceRow(QWidget* parent) : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  m_name = new ElidedLabel(13, QFont::Medium, AppColors::color(AppColors::primary), this);
  // Stretch factor 1 gives the name all spare width, while the figures column keeps its natural
  // size.
  line->addWidget(m_name, 1);
  auto* figures = new QVBoxLayout;
  figures->setSpacing(1);
  m_rates = plainLabel({}, 11, QFont::Normal, AppColors::primary, this);
  m_rates->setAlignment(Qt::AlignRight);
  m_totals = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
  m_totals->setAlignment(Qt::AlignRight);
  figures->addWidget(m_rates);
  figures->addWidget(m_totals);
  line->addLayout(figures);
}

void DeviceRow::set(const NetworkDevice& device) {
  // A selected device gets a fixed suffix appended to its name, and a virtual one is drawn in the
  // secondary text colour.
  m_name->setText(device.isSelected ? device.name + QStringLiteral("（统计用）") : device.name);
  m_name->setColor(rgb(device.isVirtual ? AppColors::secondaryText : AppColors::primary));
  m_rates->setText(QStringLiteral("↓ ") + Format::bytesShort(device.rateIn) + QStringLiteral("/s  ↑ ") +
                   Format::bytesShort(device.rateOut) + QStringLiteral("/s"));
  m_totals->setText(QStringLiteral("累计 ↓ ") + Format::bytesShort(device.totalIn) + QStringLiteral("  ↑ ") +
                    Format::bytesShort(device.totalOut));
}

QString DeviceRow::nameText() const { return m_name->text(); }

}  // namespace node_detail
