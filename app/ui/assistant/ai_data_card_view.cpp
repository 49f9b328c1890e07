/*
 * Draws the assistant's data cards: a title over a body that is built for the card's kind, either
 * a node-unlock table, a CPU and memory chart, or a renewals list. `setCard` keeps the existing
 * body while the kind stays the same and replaces it when the kind changes; on every update the
 * body's `set` rebuilds its changing widgets from the card. The `ai_cards` helpers turn times,
 * amounts, cell statuses and renewal urgency into text and colors. `toggle` flips the view's
 * expanded flag and calls `set` again, and only the renewals body uses that flag, through its own
 * fold button.
 */
#include "ui/assistant/ai_data_card_view.h"

#include "core/json_read.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/status_dot.h"
#include "theme/text_button.h"
#include "ui/assistant/ai_card_surface.h"
#include "ui/detail/charts.h"
#include "ui/detail/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/plain_label.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

constexpr QRgb kMemory = AppColors::secondaryText;
constexpr int kTitlePx = 15;
constexpr int kFigurePx = 14;
constexpr int kBadgePx = 17;
constexpr int kNameWidth = 160;
// The number of renewals shown while folded: with 7 items, 4 are listed and the button offers the
// other 3.
constexpr qsizetype kFolded = 4;

QLabel* small(const QString& text, QRgb rgb, QWidget* parent) {
  auto* label = PlainLabel::make(text, AppTheme::smallPx, QFont::Normal, rgb, parent);
  label->setWordWrap(true);
  return label;
}

// Removes every item of a layout with its widgets and nested layouts.
void clearLayout(QLayout* layout) {
  // `takeAt(0)` runs until it returns null. Nested layouts are emptied first, because deleting a
  // layout does not delete the widgets placed in it.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    if (QLayout* l = item->layout()) {
      clearLayout(l);
      delete l;
    }
    delete item;
  }
}

}  // namespace

namespace ai_cards {

// Converted to local time and shown on a 24-hour clock.
QString clock(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("HH:mm")); }

// With now at 3 Jan 10:00 local, 3 Jan 08:15 gives "今天 08:15", 2 Jan 23:30 gives "昨天 23:30", and
// 31 Dec 23:30 gives "12月31日 23:30"; both times are compared as local calendar dates.
QString checked(const QDateTime& time, const QDateTime& now) {
  const QDate day = time.toLocalTime().date();
  const QDate today = now.toLocalTime().date();
  QString word;
  if (day == today) word = QStringLiteral("今天");
  // The calendar day before, not 24 hours before midnight: a day can be 23 or 25 hours long.
  else if (day == today.addDays(-1)) word = QStringLiteral("昨天");
  else word = QStringLiteral("%1月%2日").arg(day.month()).arg(day.day());
  return word + u' ' + clock(time);
}

// The currency code is matched without regard to case: 12.5 with "usd" gives "$12.50", with an
// empty code "12.50", and with "AUD" "12.50 AUD", the code kept as given. A missing amount gives
// the placeholder text.
QString money(std::optional<double> amount, const QString& currency) {
  if (!amount) return QStringLiteral("未填价格");
  const QString number = QString::number(*amount, 'f', 2);
  static const QList<std::pair<QString, QString>> symbols{
      {QStringLiteral("USD"), QStringLiteral("$")},   {QStringLiteral("CNY"), QStringLiteral("¥")},
      {QStringLiteral("EUR"), QStringLiteral("€")},   {QStringLiteral("GBP"), QStringLiteral("£")},
      {QStringLiteral("HKD"), QStringLiteral("HK$")}, {QStringLiteral("JPY"), QStringLiteral("JP¥")}};
  const QString code = currency.toUpper();
  for (const auto& [name, symbol] : symbols)
    if (name == code) return symbol + number;
  if (currency.isEmpty()) return number;
  return number + u' ' + currency;
}

// Status "ok" with region "us" shows "US" in the success color and names the region for
// accessibility; "ok" without a region shows a check mark; "no" shows a cross; any other status,
// or none, shows a dash as untested.
CellLook cell(const boost::json::object& entry) {
  const QString status = JsonRead::textOr(entry, "status");
  const QString region = JsonRead::textOr(entry, "region").toUpper();
  if (status == u"ok" && !region.isEmpty()) return {region, AppColors::success, QStringLiteral("可用，地区 ") + region};
  if (status == u"ok") return {QStringLiteral("✓"), AppColors::success, QStringLiteral("可用")};
  if (status == u"no") return {QStringLiteral("✕"), AppColors::error, QStringLiteral("不能用")};
  return {QStringLiteral("—"), AppColors::missingText, QStringLiteral("未检测")};
}

QRgb badgeColor(const AiRenewal& renewal) {
  if (renewal.overdue) return AppColors::error;
  // Overdue is red whatever the count; otherwise 11 days or more are primary and 10 or fewer are a
  // warning.
  return renewal.daysLeft > 10 ? AppColors::primary : AppColors::warning;
}

}  // namespace ai_cards

// The part of a card under its title, one kind of card each.
class AiDataCardView::Body : public QWidget {
 public:
  using QWidget::QWidget;
  // Called on every card update and on every toggle, so each body rebuilds what depends on the
  // card. `expanded` matters only to the renewals body.
  virtual void set(const AiCardPointer& card, bool expanded) = 0;
};

namespace {

// The table in a view that scrolls sideways when the table is wider than the card: as tall as the table
// and the scroll bar under it, so the bar never covers a row. Its height follows the table as the
// table's cells change.
class SidewaysScroll : public QScrollArea {
 public:
  // The vertical bar is off and the height is fixed to `sizeHint`, so the page scrolls vertically
  // while this view scrolls only sideways.
  explicit SidewaysScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);  // the table takes the width there is, and at least its own
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    if (!widget()) return {0, 0};
    const QSize table = widget()->minimumSizeHint().expandedTo(widget()->sizeHint());
    return {table.width(), table.height() + horizontalScrollBar()->sizeHint().height()};
  }
  // A minimum width of zero lets the card get narrower than the table, which then scrolls instead
  // of stretching the card.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  // The table's parent is the viewport, so the table's layout requests arrive here rather than on
  // the scroll area.
  bool viewportEvent(QEvent* event) override {
    // The table's size hint changed: so did this view's height.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::viewportEvent(event);
  }
};

class UnlockBody final : public AiDataCardView::Body {
 public:
  explicit UnlockBody(QWidget* parent) : Body(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_checked = small({}, AppColors::secondaryText, this);
    column->addWidget(m_checked);
    m_scroll = new SidewaysScroll(this);
    m_table = new QWidget;
    m_grid = new QGridLayout(m_table);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(10);
    m_scroll->setWidget(m_table);
    m_table->setAutoFillBackground(false);  // setWidget turns it on: the card shows through
    column->addWidget(m_scroll);
    m_note = small({}, AppColors::secondaryText, this);
    column->addWidget(m_note);
  }

  void set(const AiCardPointer& pointer, bool) override {
    // The cast holds because `setCard` builds this body only for unlock cards and keeps it only
    // while the kind stays the same.
    const auto& card = static_cast<const AiUnlockCard&>(*pointer);
    m_checked->setText(card.checkedAt ? ai_cards::checked(*card.checkedAt) : QString());
    m_checked->setVisible(card.checkedAt.has_value());
    m_note->setText(card.note);
    m_note->setVisible(!card.note.isEmpty());

    // The grid is rebuilt from scratch: row 0 holds the "节点" header and then one header per
    // column, and each card row follows one grid row lower.
    clearLayout(m_grid);
    m_grid->addWidget(
        PlainLabel::make(QStringLiteral("节点"), AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, m_table),
        0, 0);
    for (qsizetype k = 0; k < card.columns.size(); ++k) {
      QLabel* head =
          PlainLabel::make(card.columns[k], AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, m_table);
      m_grid->addWidget(head, 0, int(k) + 1, Qt::AlignCenter);
    }
    // A row with fewer cells than columns gets this empty object for the rest: with 3 columns and
    // 2 cells, the third shows the untested dash.
    const boost::json::object none;
    for (qsizetype r = 0; r < card.rows.size(); ++r) {
      const AiUnlockRow& row = card.rows[r];
      m_grid->addWidget(nameCell(row), int(r) + 1, 0);
      for (qsizetype k = 0; k < card.columns.size(); ++k) {
        const ai_cards::CellLook look = ai_cards::cell(k < row.cells.size() ? row.cells[k] : none);
        QLabel* label = PlainLabel::make(look.text, 13, QFont::Medium, look.color, m_table);
        label->setAccessibleName(look.accessibleName);
        label->setAlignment(Qt::AlignCenter);
        m_grid->addWidget(label, int(r) + 1, int(k) + 1, Qt::AlignCenter);
      }
    }
    // Cells made for a table already on screen would show only later, and count for nothing until then.
    for (QWidget* cell : m_table->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) cell->show();
    // The scroll view's fixed height comes from the table's hint, so it is asked to recompute
    // after the cells change.
    m_scroll->updateGeometry();
  }

 private:
  // The recommended row gets a leading green dot. The name is elided at 160 px and carries its
  // full text as accessible name, with "ok/total 项可用" under it.
  QWidget* nameCell(const AiUnlockRow& row) {
    auto* cell = new QWidget(m_table);
    auto* lines = new QVBoxLayout(cell);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    if (row.best) {
      auto* dot = new StatusDot(8, AppColors::color(AppColors::success), cell);
      dot->setFixedSize(8, 8);
      dot->setAccessibleName(QStringLiteral("推荐"));
      first->addWidget(dot, 0, Qt::AlignVCenter);
    }
    auto* name =
        new node_detail::ElidedLabel(AppTheme::bodyPx, QFont::Medium, AppColors::color(AppColors::primary), cell);
    name->setText(row.name);
    name->setMaximumWidth(kNameWidth);
    name->setAccessibleName(row.name);
    first->addWidget(name);
    first->addStretch(1);  // names sit at the start whether or not a dot leads them
    lines->addLayout(first);
    lines->addWidget(PlainLabel::make(QStringLiteral("%1/%2 项可用").arg(row.ok).arg(row.total), AppTheme::smallPx,
                                      QFont::Normal, AppColors::secondaryText, cell));
    return cell;
  }

  QLabel* m_checked;
  SidewaysScroll* m_scroll;
  QWidget* m_table;
  QGridLayout* m_grid;
  QLabel* m_note;
};

class LoadBody final : public AiDataCardView::Body {
 public:
  explicit LoadBody(QWidget* parent) : Body(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_name = PlainLabel::make({}, AppTheme::bodyPx, QFont::Normal, AppColors::primary, this);
    m_name->setWordWrap(true);
    column->addWidget(m_name);
    m_range = small({}, AppColors::secondaryText, this);
    column->addWidget(m_range);
    m_chart = new TrendLineChart(this);
    column->addWidget(m_chart);
  }

  void set(const AiCardPointer& pointer, bool) override {
    // The series read the card's own points (by index), so a missing CPU value stays missing rather
    // than the 0 the chart point carries.
    auto card = std::static_pointer_cast<const AiLoadCard>(pointer);
    m_name->setText(card->name);
    m_name->setVisible(!card->name.isEmpty());
    const bool range = card->from && card->to;
    m_range->setText(range ? ai_cards::checked(*card->from) + QStringLiteral(" – ") + ai_cards::checked(*card->to)
                           : QString());
    m_range->setVisible(range);

    TrendLineChart::Options options;
    for (const AiLoadPoint& p : card->points)
      options.points.append(ChartPoint{p.time.value_or(QDateTime()), p.cpu.value_or(0), p.mem, std::nullopt});
    // An index outside the card's points yields null, and the series then report no value.
    const auto at = [card](qsizetype i) -> const AiLoadPoint* {
      return i >= 0 && i < card->points.size() ? &card->points[i] : nullptr;
    };
    options.series = {ChartSeries{QStringLiteral("CPU"), AppColors::color(AppColors::primary),
                                  [at](const ChartPoint&, qsizetype i) { return at(i) ? at(i)->cpu : std::nullopt; }},
                      ChartSeries{QStringLiteral("内存"), AppColors::color(kMemory),
                                  [at](const ChartPoint&, qsizetype i) { return at(i) ? at(i)->mem : std::nullopt; }}};
    // Values are rounded to whole percent: 37.6 is shown as "38%".
    options.valueFormat = [](double v) { return QString::number(v, 'f', 0) + u'%'; };
    options.timeFormat = [](const QDateTime& t) { return ai_cards::clock(t); };
    options.maxY = 100;
    options.minTop = 0;
    options.emptyText = QStringLiteral("暂无数据");
    options.height = 150;
    m_chart->setOptions(std::move(options));
  }

 private:
  QLabel* m_name;
  QLabel* m_range;
  TrendLineChart* m_chart;
};

class RenewalsBody final : public AiDataCardView::Body {
 public:
  RenewalsBody(QWidget* parent, std::function<void()> onToggle) : Body(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_count = small({}, AppColors::secondaryText, this);
    column->addWidget(m_count);
    m_empty = small({}, AppColors::secondaryText, this);
    column->addWidget(m_empty);
    m_items = new QVBoxLayout;
    m_items->setSpacing(12);
    column->addLayout(m_items);
    m_toggle = new TextButton({}, this);
    // The button calls back into the view, which flips its expanded flag and calls `set` again
    // with it.
    connect(m_toggle, &QPushButton::clicked, this, std::move(onToggle));
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_totalsBox = new QWidget(this);
    m_totals = new FlowLayout(m_totalsBox, 8);
    m_totals->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_totalsBox);
    m_more = small({}, AppColors::secondaryText, this);
    column->addWidget(m_more);
  }

  void set(const AiCardPointer& pointer, bool expanded) override {
    const auto& card = static_cast<const AiRenewalsCard&>(*pointer);
    m_count->setText(QStringLiteral("%1 台").arg(card.count));
    // The card's empty text appears only when it has no items and supplies such a text.
    const bool showEmpty = card.items.isEmpty() && !card.empty.isEmpty();
    m_empty->setText(showEmpty ? card.empty : QString());
    m_empty->setVisible(showEmpty);

    clearLayout(m_items);
    // Folded with 7 items, this is min(7, 4) = 4; expanded, it is all 7.
    const qsizetype shown = expanded ? card.items.size() : std::min(card.items.size(), kFolded);
    for (qsizetype i = 0; i < shown; ++i) m_items->addWidget(row(card.items[i]));

    const bool foldable = card.items.size() > kFolded;
    // Folded with 7 items, this reads "展开其余 3 台". With 4 or fewer items the button is hidden, so a
    // zero or negative count is never shown.
    m_toggle->setText(expanded ? QStringLiteral("收起")
                               : QStringLiteral("展开其余 %1 台").arg(card.items.size() - kFolded));
    m_toggle->setVisible(foldable);

    clearLayout(m_totals);
    if (!card.totals.isEmpty()) {
      m_totals->addWidget(
          PlainLabel::make(card.totalLabel, AppTheme::smallPx, QFont::Normal, AppColors::secondaryText, this));
      for (const boost::json::object& total : card.totals) {
        std::optional<double> amount;
        // A total whose amount is missing, is not a number, or is infinite or NaN shows the
        // no-price text.
        if (const auto it = total.find("amount"); it != total.end()) {
          const std::optional<double> n = aiNumber(&it->value());
          if (n && std::isfinite(*n)) amount = n;
        }
        m_totals->addWidget(PlainLabel::make(ai_cards::money(amount, JsonRead::textOr(total, "currency")), kFigurePx,
                                             QFont::Medium, AppColors::primary, this));
      }
    }
    m_totalsBox->setVisible(!card.totals.isEmpty());
    m_more->setText(card.more > 0 ? QStringLiteral("另有 %1 台，完整清单在网页的续费日历").arg(card.more) : QString());
    m_more->setVisible(card.more > 0);
  }

 private:
  QWidget* row(const AiRenewal& r) {
    auto* line = new QWidget(this);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);

    auto* badge = new QWidget(line);
    badge->setFixedWidth(44);
    auto* b = new QVBoxLayout(badge);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(0);
    // The badge shows the size of `daysLeft`: −3 shows 3. The smallest `qint64` cannot be negated,
    // so it is shown as the largest one instead.
    const qint64 days =
        r.daysLeft < 0
            ? (r.daysLeft == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -r.daysLeft)
            : r.daysLeft;
    QLabel* number = PlainLabel::make(QString::number(days), kBadgePx, QFont::DemiBold, ai_cards::badgeColor(r), badge);
    number->setObjectName(QStringLiteral("badge"));
    number->setAlignment(Qt::AlignCenter);
    // An overdue badge reads "N 天前", the days past due; otherwise it reads "N 天", the days left.
    QLabel* unit = PlainLabel::make(r.overdue ? QStringLiteral("天前") : QStringLiteral("天"), AppTheme::smallPx,
                                    QFont::Normal, AppColors::secondaryText, badge);
    unit->setAlignment(Qt::AlignCenter);
    b->addWidget(number);
    b->addWidget(unit);
    h->addWidget(badge, 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    QLabel* name = PlainLabel::make(r.name, AppTheme::bodyPx, QFont::Normal, AppColors::primary, line);
    name->setWordWrap(true);
    middle->addWidget(name);
    if (r.dueAt) {
      // The due date is taken from `dueAt` as stored, without converting it to local time as the
      // check times are.
      const QDate due = r.dueAt->date();
      QString text = QStringLiteral("%1月%2日").arg(due.month()).arg(due.day()) +
                     (r.overdue ? QStringLiteral("已到期") : QStringLiteral("到期"));
      if (!r.cycle.isEmpty()) text += QStringLiteral(" · ") + r.cycle;
      middle->addWidget(small(text, AppColors::secondaryText, line));
    }
    if (!r.tag.isEmpty()) middle->addWidget(small(r.tag, AppColors::error, line));
    h->addLayout(middle, 1);

    auto* price = new node_detail::ElidedLabel(kFigurePx, QFont::Medium, AppColors::color(AppColors::primary), line);
    price->setText(ai_cards::money(r.amount, r.currency));
    // The price label may be elided, so the full text is set as its accessible name.
    price->setAccessibleName(price->text());
    h->addWidget(price, 0, Qt::AlignTop);
    return line;
  }

  QLabel* m_count;
  QLabel* m_empty;
  QVBoxLayout* m_items;
  TextButton* m_toggle;
  QWidget* m_totalsBox;
  FlowLayout* m_totals;
  QLabel* m_more;
};

}  // namespace

// The title goes first in the surface's column, and `setCard` appends the body under it.
AiDataCardView::AiDataCardView(AiCardPointer card, QWidget* parent) : QWidget(parent) {
  auto* content = new QWidget;
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(10);
  m_title = PlainLabel::make({}, kTitlePx, QFont::DemiBold, AppColors::primary, content);
  m_title->setWordWrap(true);
  m_column->addWidget(m_title);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new AiCardSurface(content, this));
  setCard(std::move(card));
}

AiDataCardView::~AiDataCardView() = default;

void AiDataCardView::setCard(AiCardPointer card) {
  // The same card with a body already built is a no-op. A null card with no body goes on and only
  // clears the title.
  if (card == m_card && m_body) return;
  // A body of the same kind is reused, and `m_expanded` carries over to the new card as well.
  const bool sameKind = m_card && card && m_card->kind == card->kind;
  m_card = std::move(card);
  m_title->setText(m_card ? m_card->title : QString());
  if (!sameKind) {
    // Deleting the body also removes it from `m_column`. A kind missing from the switch leaves the
    // card with no body.
    delete m_body;
    m_body = nullptr;
    if (m_card) {
      QWidget* host = m_title->parentWidget();
      switch (m_card->kind) {
        case AiCardKind::unlock: m_body = new UnlockBody(host); break;
        case AiCardKind::load: m_body = new LoadBody(host); break;
        // The body is a descendant of this view, so it is destroyed before the view and `this`
        // stays valid for the callback.
        case AiCardKind::renewals: m_body = new RenewalsBody(host, [this] { toggle(); }); break;
      }
      m_column->addWidget(m_body);
    }
  }
  if (m_body) m_body->set(m_card, m_expanded);
}

void AiDataCardView::toggle() {
  m_expanded = !m_expanded;
  if (m_body && m_card) m_body->set(m_card, m_expanded);
}
