/*
 * Builds the header card: a health dot, an optional flag, the elided node name, and below them a
 * flow of chips that wraps with the width. set() recolours the dot and shows the flag only when
 * the system has an emoji font. It then matches the chip widgets to the list from headerChips:
 * surplus widgets are deleted from the end, missing ones are appended, and each remaining one is
 * updated in place. chips() reads back what the chip widgets currently hold.
 */
#include "ui/detail/header_card.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/status_colors.h"
#include "theme/status_dot.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/material_icon.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace fig = detail_figures;

namespace node_detail {

namespace {

// Rounded surface behind every chip.
void paintPill(QPainter& p, const QRectF& r, const QColor& fill) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // A corner radius of half the height makes both ends fully semicircular.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

bool canDrawFlags() {
  // The font database is scanned once, on the first call, and the answer is kept for the rest of
  // the process. A family counts when its name contains "emoji" in any letter case.
  static const bool known = [] {
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.cbegin(), families.cend(),
                       [](const QString& f) { return f.contains(QLatin1String("emoji"), Qt::CaseInsensitive); });
  }();
  return known;
}

}  // namespace

// A header chip: a fully rounded pill with an optional 11 px icon and the text, at most 160 px wide.
class ChipView : public QWidget {
 public:
  static constexpr int maxWidth = 160;
  static constexpr int padding = 8;
  static constexpr int iconGap = 3;

  explicit ChipView(QWidget* parent) : QWidget(parent) {
    setFont(AppTheme::fontOf(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void setChip(const fig::Chip& chip) {
    // An unchanged chip skips the relayout and repaint, so repeated set() calls stay cheap.
    if (chip == m_chip) return;
    m_chip = chip;
    updateGeometry();
    update();
  }
  const fig::Chip& chip() const { return m_chip; }
  QSize sizeHint() const override {
    // Width is 8 + icon (11 + 3 when present) + text + 8 + 2, capped at 160. For example, a 40 px
    // text with an icon gives 72.
    const int icon = m_chip.icon ? 11 + iconGap : 0;
    const int text = fontMetrics().horizontalAdvance(m_chip.text);
    // A pixel or two beyond the measured advance, so that a text that fits is never elided.
    return {std::min(maxWidth, 2 * padding + icon + text + 2), 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintPill(p, QRectF(rect()), rgb(AppColors::fill));
    int x = padding;
    if (m_chip.icon) {
      p.setFont(MaterialIcon::font(11));
      p.setPen(rgb(AppColors::missingText));
      p.drawText(QRect(x, 0, 11, height()), Qt::AlignCenter, MaterialIcon::glyph(m_chip.icon));
      x += 11 + iconGap;
    }
    p.setFont(font());
    p.setPen(m_chip.color);
    // The text gets the space between x and the right padding. It is elided to that width when the
    // 160 px cap made the chip narrower than its text.
    const QRect textRect(x, 0, width() - x - padding, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(m_chip.text, Qt::ElideRight, textRect.width()));
  }

 private:
  fig::Chip m_chip;
};

HeaderCard::HeaderCard(QWidget* parent) : Card(14, parent) {
  setObjectName(QStringLiteral("header"));
  body()->setSpacing(10);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  m_dot = new StatusDot(10, AppColors::color(AppColors::offline), this);
  line->addWidget(m_dot, 0, Qt::AlignVCenter);
  m_flag = plainLabel({}, 16, QFont::Normal, AppColors::primary, this);
  line->addWidget(m_flag);
  m_name = new ElidedLabel(20, QFont::DemiBold, AppColors::color(AppColors::primary), this);
  m_name->setObjectName(QStringLiteral("headerName"));
  line->addWidget(m_name, 1);
  body()->addLayout(line);
  auto* chips = new QWidget(this);
  m_flow = new FlowLayout(chips, 6);
  body()->addWidget(chips);
}

void HeaderCard::set(const NodeSnapshot& node, const QDateTime& now) {
  m_dot->setColor(nodeHealthColor(node.health()));
  // Without a font that draws flags the emoji would show as empty boxes.
  const std::optional<QString> flag = canDrawFlags() ? node.flagEmoji() : std::nullopt;
  m_flag->setText(flag.value_or(QString()));
  m_flag->setVisible(flag.has_value());
  m_name->setText(node.name());
  const QList<fig::Chip> chips = fig::headerChips(node, now);
  while (m_chips.size() > chips.size()) delete m_chips.takeLast();
  while (m_chips.size() < chips.size()) {
    // New chips are parented to the flow layout's widget, so they are laid out with the others.
    m_chips.append(new ChipView(m_flow->parentWidget()));
    m_flow->addWidget(m_chips.last());
  }
  for (qsizetype i = 0; i < chips.size(); ++i) m_chips[i]->setChip(chips[i]);
}

QList<fig::Chip> HeaderCard::chips() const {
  QList<fig::Chip> out;
  for (const ChipView* chip : m_chips) out.append(chip->chip());
  return out;
}

}  // namespace node_detail
