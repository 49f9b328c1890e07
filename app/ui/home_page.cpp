#include "ui/home_page.h"

#include "core/format.h"
#include "core/panel_endpoint.h"
#include "core/panel_session.h"
#include "nodes/node_sort_config.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "theme/text_field.h"
#include "ui/billing/billing_page.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"
#include "ui/node_card.h"
#include "ui/node_grid.h"
#include "ui/stand_in_page.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/popup_menu.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/tick_source.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

namespace {

constexpr QRgb kGreen = 0xFF30D158;
constexpr QRgb kOrange = 0xFFFF9F0A;
constexpr QRgb kRed = 0xFFFF453A;
constexpr int kMargin = 20;

QColor c(QRgb argb) { return QColor::fromRgba(argb); }

// Every shown card is expanded (false when none is shown).
bool everyExpanded(const QList<NodeSnapshot>& visible, const QSet<QString>& expanded) {
  return !visible.isEmpty() && std::all_of(visible.cbegin(), visible.cend(),
                                           [&](const NodeSnapshot& s) { return expanded.contains(s.sid()); });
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

namespace home_detail {

// A stadium-shaped button in the card colour with a grey icon (white with an outline while `lit`).
class RoundButton : public QAbstractButton {
 public:
  RoundButton(char16_t glyph, const QString& tooltip, QSize size, QWidget* parent)
      : QAbstractButton(parent), m_glyph(glyph), m_size(size) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  void setGlyph(char16_t glyph) {
    if (glyph == m_glyph) return;
    m_glyph = glyph;
    update();
  }
  void setLit(bool lit) {
    if (lit == m_lit) return;
    m_lit = lit;
    update();
  }
  bool isLit() const { return m_lit; }
  QSize sizeHint() const override { return m_size; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    p.setBrush(c(isDown() ? AppColors::fill : (underMouse() ? 0xFF242426 : AppColors::card)));
    if (m_lit) {
      p.setPen(QPen(c(AppColors::missingText), 1));
    } else if (FocusRing::visible(this)) {
      p.setPen(QPen(c(AppColors::secondaryText), 1));
    } else {
      p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(r, radius, radius);
    const int iconPx = height() > 30 ? 18 : 14;
    p.setFont(MaterialIcon::font(iconPx));
    p.setPen(m_lit ? c(AppColors::primary) : c(AppColors::secondaryText));
    p.drawText(rect(), Qt::AlignCenter, MaterialIcon::glyph(m_glyph));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent* event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  char16_t m_glyph;
  QSize m_size;
  bool m_lit = false;
};

// The summary line: before the first update a progress ring with the source's error or "正在连接…"
// (at most two lines); afterwards the counts in their colours on one line, cut with an ellipsis.
class SummaryLine : public QWidget {
 public:
  struct Run {
    QString text;
    QRgb color;
  };

  explicit SummaryLine(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_ring = new ProgressRing(12, c(AppColors::secondaryText), this);
    // Level with the first line of the text, which may wrap onto a second.
    auto* ringColumn = new QVBoxLayout;
    ringColumn->setContentsMargins(0, (QFontMetrics(AppTheme::fontOf(13)).height() - 12) / 2, 0, 0);
    ringColumn->addWidget(m_ring);
    ringColumn->addStretch(1);
    layout->addLayout(ringColumn);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("summaryText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setFont(AppTheme::fontOf(13));
    m_label->setStyleSheet(QStringLiteral("color: #8E8E93;"));
    m_label->setMaximumHeight(2 * QFontMetrics(m_label->font()).lineSpacing() + 2);
    layout->addWidget(m_label, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::fontOf(13));
  }

  void showConnecting(const QString& text) {
    m_runs.clear();
    m_ring->show();
    m_label->show();
    if (m_label->text() != text) m_label->setText(text);
    updateGeometry();
    update();
  }
  void showRuns(QList<Run> runs) {
    m_ring->hide();
    m_label->hide();
    m_runs = std::move(runs);
    updateGeometry();
    update();
  }
  QString text() const {
    if (m_runs.isEmpty()) return m_label->text();
    QString all;
    for (const Run& r : m_runs) all += r.text;
    return all;
  }
  QSize sizeHint() const override {
    if (m_runs.isEmpty()) return QWidget::sizeHint();
    return {200, QFontMetrics(font()).height() + 2};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  bool hasHeightForWidth() const override { return m_runs.isEmpty(); }

 protected:
  void paintEvent(QPaintEvent*) override {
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
      const QString shown = w <= room ? r.text : fm.elidedText(r.text, Qt::ElideRight, room);
      p.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
      if (w > room) break;
      x += w;
    }
  }

 private:
  ProgressRing* m_ring;
  QLabel* m_label;
  QList<Run> m_runs;
};

// One group tab: grey, or white, semi-bold and underlined while selected.
class GroupTab : public QAbstractButton {
 public:
  GroupTab(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(AppTheme::fontOf(14));
  }
  void setLabel(const QString& label) {
    if (label == m_label) return;
    m_label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
  }
  const QString& label() const { return m_label; }
  void setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    updateGeometry();
    update();
  }
  bool isSelected() const { return m_selected; }
  QSize sizeHint() const override {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return {QFontMetrics(f).horizontalAdvance(m_label) + 20, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), c(AppColors::page));
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = font();
    if (m_selected) f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(m_selected || underMouse() ? c(AppColors::primary) : c(AppColors::secondaryText));
    const QRect textRect = rect().adjusted(10, 0, -10, -2);
    // Drawn as plain text: group names come from the panel.
    p.drawText(textRect, Qt::AlignCenter, m_label);
    if (m_selected) p.fillRect(QRect(10, height() - 2, width() - 20, 2), c(AppColors::primary));
    if (FocusRing::visible(this)) {
      p.setPen(QPen(c(AppColors::missingText), 1));
      p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -3.5), 6, 6);
    }
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent* e) override {
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    update();
    QAbstractButton::leaveEvent(e);
  }

 private:
  QString m_label;
  bool m_selected = false;
};

// The horizontally scrolling strip of group tabs over a thin line: "全部", then each group.
class GroupTabs : public QScrollArea {
 public:
  std::function<void(std::optional<QString>)> onSelect;

  explicit GroupTabs(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_strip = new QWidget(this);
    // Opaque on the page colour: a translucent strip let the previous tab's pixels show through.
    QPalette black = m_strip->palette();
    black.setColor(QPalette::Window, c(AppColors::page));
    m_strip->setPalette(black);
    m_strip->setAutoFillBackground(true);
    m_layout = new QHBoxLayout(m_strip);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setWidget(m_strip);
    viewport()->setPalette(black);
    viewport()->setAutoFillBackground(true);
  }

  void setGroups(const QStringList& groups, const std::optional<QString>& selected) {
    QList<std::optional<QString>> values{std::nullopt};
    for (const QString& g : groups) values.append(g);
    while (m_tabs.size() > values.size()) delete m_tabs.takeLast();
    while (m_tabs.size() < values.size()) {
      auto* tab = new GroupTab(m_strip);
      const int index = int(m_tabs.size());
      connect(tab, &QAbstractButton::clicked, this, [this, index] {
        if (onSelect && index < m_values.size()) onSelect(m_values[index]);
      });
      connect(tab, &QAbstractButton::pressed, this, [this, tab] { ensureWidgetVisible(tab, 24, 0); });
      m_layout->insertWidget(index, tab);
      m_tabs.append(tab);
    }
    m_values = values;
    for (int i = 0; i < m_tabs.size(); ++i) {
      m_tabs[i]->setLabel(values[i] ? *values[i] : QStringLiteral("全部"));
      m_tabs[i]->setSelected(values[i] == selected);
      m_tabs[i]->setProperty("groupValue", values[i] ? QVariant(*values[i]) : QVariant());
    }
  }
  const QList<GroupTab*>& tabs() const { return m_tabs; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(viewport());
    p.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), c(AppColors::fill));
    QScrollArea::paintEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    // A plain mouse wheel scrolls the strip sideways.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta / 2);
    event->accept();
  }
  bool focusNextPrevChild(bool next) override {
    const bool moved = QScrollArea::focusNextPrevChild(next);
    if (QWidget* f = focusWidget(); f && m_strip->isAncestorOf(f)) ensureWidgetVisible(f, 24, 0);
    return moved;
  }

 private:
  QWidget* m_strip;
  QHBoxLayout* m_layout;
  QList<GroupTab*> m_tabs;
  QList<std::optional<QString>> m_values;
};

// The search field: a search icon before the text (and before the hint, which the field paints itself).
class SearchField : public TextField {
 public:
  explicit SearchField(QWidget* parent) : TextField(parent) { indent(); }

 protected:
  void changeEvent(QEvent* event) override {
    TextField::changeEvent(event);
    // The field sets its margins again on a font change; the icon's room goes on top.
    if (event->type() == QEvent::FontChange) indent();
  }
  void paintEvent(QPaintEvent* event) override {
    TextField::paintEvent(event);
    QPainter p(this);
    p.setFont(MaterialIcon::font(18));
    p.setPen(c(AppColors::secondaryText));
    p.drawText(QRect(AppTheme::fieldPaddingH - 2, 0, kIconRoom, height()), Qt::AlignVCenter | Qt::AlignLeft,
               MaterialIcon::glyph(MaterialIcon::search));
  }

 private:
  static constexpr int kIconRoom = 26;
  void indent() {
    QMargins m = textMargins();
    m.setLeft(m.left() + kIconRoom);
    setTextMargins(m);
  }
};

// Six placeholder blocks pulsing between 0.6 and 1.0 opacity (900 ms each way) while shown.
class SkeletonList : public QWidget {
 public:
  static constexpr int blocks = 6;
  static constexpr int blockHeight = 112;

  explicit SkeletonList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("skeleton"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(blocks * blockHeight + (blocks - 1) * 10);
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.6);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(900);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_opacity = v.toReal();
      update();
    });
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
      m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
      m_pulse->start();
    });
  }
  bool isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }
  qreal opacity() const { return m_opacity; }

 protected:
  void showEvent(QShowEvent*) override {
    m_pulse->setDirection(QAbstractAnimation::Forward);
    m_pulse->start();
    setProperty("pulsing", true);
  }
  void hideEvent(QHideEvent*) override {
    m_pulse->stop();
    setProperty("pulsing", false);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(c(AppColors::card));
    for (int i = 0; i < blocks; ++i) p.drawRoundedRect(QRectF(0, i * (blockHeight + 10), width(), blockHeight), 16, 16);
  }

 private:
  QVariantAnimation* m_pulse;
  qreal m_opacity = 0.6;
};

}  // namespace home_detail

using namespace home_detail;

// --- AlertCarousel ---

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

// --- HomePage ---

HomePage::HomePage(PanelSession& session, NodeStore& store, HomePageOptions options, QWidget* parent)
    : QWidget(parent),
      m_session(&session),
      m_store(&store),
      m_ticks(options.ticks ? options.ticks : &TickSource::system()) {
  setObjectName(QStringLiteral("homePage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(false);
  m_scroll->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; border: none; }"
      "QScrollBar::handle:vertical { background-color: #3A3A3C; border: none; border-radius: 4px; min-height: 32px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  outer->addWidget(m_scroll);

  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("homeContent"));
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(kMargin, 16, kMargin, 24);
  column->setSpacing(12);

  // Header: summary above the title; billing at the right.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  m_summary = new SummaryLine(m_content);
  m_summary->setObjectName(QStringLiteral("summary"));
  titles->addWidget(m_summary);
  auto* title = new QLabel(QStringLiteral("服务器"), m_content);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(AppTheme::fontOf(28, QFont::DemiBold));
  titles->addWidget(title);
  header->addLayout(titles, 1);
  auto* billing = new RoundButton(MaterialIcon::receipt, QStringLiteral("账单"), QSize(40, 34), m_content);
  billing->setObjectName(QStringLiteral("billing"));
  connect(billing, &QAbstractButton::clicked, this, &HomePage::openBilling);
  m_billing = billing;
  header->addWidget(billing, 0, Qt::AlignVCenter);
  column->addLayout(header);

  m_readonlyHint = new QLabel(QStringLiteral("当前为只读授权：只能查看监控，管理请在网页面板操作。"), m_content);
  m_readonlyHint->setObjectName(QStringLiteral("readonlyHint"));
  m_readonlyHint->setTextFormat(Qt::PlainText);
  m_readonlyHint->setWordWrap(true);
  m_readonlyHint->setStyleSheet(
      QStringLiteral("background: #2C2C2E; color: #FF9F0A; border-radius: 10px; padding: 10px 12px;"));
  column->addWidget(m_readonlyHint);

  m_search = new SearchField(m_content);
  m_search->setObjectName(QStringLiteral("search"));
  m_search->setHint(QStringLiteral("搜索节点"));
  m_clearSearch = m_search->addAction(MaterialIcon::icon(MaterialIcon::cancel, c(AppColors::missingText), 18),
                                      QLineEdit::TrailingPosition);
  m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
  m_clearSearch->setToolTip(QStringLiteral("清除"));
  m_clearSearch->setVisible(false);
  connect(m_clearSearch, &QAction::triggered, this, [this] { m_search->clear(); });
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (m_store) m_store->setSearch(text);
  });
  column->addWidget(m_search);

  m_carousel = new AlertCarousel(*m_ticks, m_content);
  column->addWidget(m_carousel);

  // Group tabs, expand-all, sort menu and re-sort.
  m_groupRow = new QWidget(m_content);
  m_groupRow->setObjectName(QStringLiteral("groupRow"));
  auto* row = new QHBoxLayout(m_groupRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  m_groups = new GroupTabs(m_groupRow);
  m_groups->setObjectName(QStringLiteral("groupTabs"));
  m_groups->onSelect = [this](std::optional<QString> group) {
    if (m_store) m_store->selectGroup(std::move(group));
  };
  row->addWidget(m_groups, 1);
  m_expandAll = new RoundButton(MaterialIcon::unfoldMore, QStringLiteral("展开全部节点"), QSize(34, 26), m_groupRow);
  m_expandAll->setObjectName(QStringLiteral("expandAll"));
  connect(m_expandAll, &QAbstractButton::clicked, this, &HomePage::toggleAll);
  row->addWidget(m_expandAll);
  m_sortButton = new RoundButton(MaterialIcon::sort, QStringLiteral("排序"), QSize(26, 26), m_groupRow);
  m_sortButton->setObjectName(QStringLiteral("sortButton"));
  row->addWidget(m_sortButton);
  auto* resort = new RoundButton(MaterialIcon::refresh, QStringLiteral("按当前排序重排"), QSize(26, 26), m_groupRow);
  resort->setObjectName(QStringLiteral("resort"));
  connect(resort, &QAbstractButton::clicked, this, [this] {
    if (m_store) m_store->refreshOrder();
  });
  row->addWidget(resort);
  column->addWidget(m_groupRow);

  m_sortMenu = new PopupMenu(this);
  m_sortMenu->setObjectName(QStringLiteral("sortMenu"));
  for (const NodeSortType type : allNodeSortTypes) {
    QAction* action = m_sortMenu->addAction(nodeSortTypeLabel(type));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, type] {
      if (m_store) m_store->selectSort(type);
    });
    m_sortActions.append(action);
  }
  m_sortMenu->addSeparator();
  m_realtimeAction = m_sortMenu->addAction(QStringLiteral("实时排序"));
  m_realtimeAction->setCheckable(true);
  connect(m_realtimeAction, &QAction::triggered, this, [this] {
    if (m_store) m_store->setRealtimeSort(!m_store->realtimeSort());
  });
  connect(m_sortButton, &QAbstractButton::clicked, this, [this] {
    refreshSortMenu();
    m_sortMenu->popup(m_sortButton);
  });

  // The node area: skeleton before the first update, then the cards or a note.
  m_skeleton = new SkeletonList(m_content);
  column->addWidget(m_skeleton);
  m_grid = new NodeGrid(m_content);
  m_grid->setObjectName(QStringLiteral("nodeGrid"));
  m_grid->setViewport(m_scroll->viewport());
  connect(m_grid, &NodeGrid::toggleRequested, this, &HomePage::toggle);
  connect(m_grid, &NodeGrid::openRequested, this, &HomePage::openNode);
  column->addWidget(m_grid);
  m_empty = new QLabel(m_content);
  m_empty->setObjectName(QStringLiteral("emptyText"));
  m_empty->setTextFormat(Qt::PlainText);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setMinimumHeight(120);
  m_empty->setStyleSheet(QStringLiteral("color: #8E8E93;"));
  column->addWidget(m_empty);
  column->addStretch(1);

  m_scroll->setWidget(m_content);
  m_scroll->viewport()->installEventFilter(this);

  connect(&store, &NodeStore::changed, this, &HomePage::refresh);
  connect(&session, &PanelSession::changed, this, &HomePage::refresh);
  refresh();
}

HomePage::~HomePage() = default;

QString HomePage::summaryText() const { return m_summary->text(); }

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) relayoutContent();
  return QWidget::eventFilter(watched, event);
}

void HomePage::relayoutContent() {
  QWidget* viewport = m_scroll->viewport();
  const int w = viewport->width();
  if (w <= 0) return;
  QLayout* layout = m_content->layout();
  const int h = std::max(layout->totalHeightForWidth(w), viewport->height());
  if (m_content->size() != QSize(w, h)) m_content->resize(w, h);
}

void HomePage::refresh() {
  if (!m_store) return;
  NodeStore& store = *m_store;
  const std::optional<PanelConnectionInfo> access = m_session ? m_session->connectionInfo() : std::nullopt;
  m_billing->setVisible(access && access->hasFullAccess);
  m_readonlyHint->setVisible(access && access->isReadonly);

  const bool loaded = store.loaded();
  const QList<NodeSnapshot> alerts = store.alertNodes();
  if (loaded) {
    const QList<NodeSnapshot> nodes = store.nodes();
    QList<SummaryLine::Run> runs{
        {QString::number(nodes.size()) + QStringLiteral(" 台节点 · "), AppColors::secondaryText},
        {QString::number(store.onlineCount()) + QStringLiteral(" 在线"), kGreen}};
    if (!alerts.isEmpty()) {
      runs.append({QStringLiteral(" · %1 告警").arg(alerts.size()), kRed});
    }
    if (store.linkState() != LinkState::live) {
      QString sync = QStringLiteral(" · 同步中");
      if (store.lastUpdated())
        sync += QStringLiteral(" · ") + Format::time(*store.lastUpdated()) + QStringLiteral(" 更新");
      runs.append({sync, AppColors::missingText});
    }
    m_summary->showRuns(std::move(runs));

    const QList<NodeSnapshot> visible = store.visibleNodes();
    m_groups->setGroups(store.groups(), store.selectedGroup());
    const bool allExpanded = everyExpanded(visible, m_expanded);
    m_expandAll->setGlyph(allExpanded ? MaterialIcon::unfoldLess : MaterialIcon::unfoldMore);
    m_expandAll->setToolTip(allExpanded ? QStringLiteral("收起全部节点") : QStringLiteral("展开全部节点"));
    m_expandAll->setAccessibleName(m_expandAll->toolTip());
    m_expandAll->setProperty("allExpanded", allExpanded);
    m_sortButton->setLit(store.realtimeSort());
    refreshSortMenu();

    m_grid->setNodes(nodes, visible, m_expanded);
    m_grid->setVisible(!visible.isEmpty());
    if (visible.isEmpty()) {
      const bool filtered = store.selectedGroup().has_value() || !store.search().trimmed().isEmpty();
      m_empty->setText(filtered ? QStringLiteral("没有匹配的节点") : QStringLiteral("暂无节点"));
    }
    m_empty->setVisible(visible.isEmpty());
  } else {
    m_summary->showConnecting(store.lastError().value_or(QStringLiteral("正在连接…")));
    m_grid->hide();
    m_empty->hide();
  }
  m_skeleton->setVisible(!loaded);
  m_groupRow->setVisible(loaded);

  m_carousel->setAlerts(alerts);
  m_clearSearch->setVisible(!store.search().isEmpty());
  // The field is the source of the search text; it is never written back while the user types.
  if (m_search->text() != store.search()) m_search->setText(store.search());

  relayoutContent();
}

void HomePage::refreshSortMenu() {
  if (!m_store) return;
  const NodeSortConfig sort = m_store->sort();
  for (int i = 0; i < int(allNodeSortTypes.size()); ++i) {
    const NodeSortType type = allNodeSortTypes[i];
    const bool current = type == sort.type;
    QString label = nodeSortTypeLabel(type);
    if (current) label += sort.ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    QAction* action = m_sortActions[i];
    if (action->text() != label) action->setText(label);
    action->setChecked(current);
  }
  m_realtimeAction->setChecked(m_store->realtimeSort());
}

void HomePage::toggle(const QString& sid) {
  if (!m_expanded.remove(sid)) m_expanded.insert(sid);
  refresh();
}

void HomePage::toggleAll() {
  if (!m_store) return;
  const QList<NodeSnapshot> visible = m_store->visibleNodes();
  const bool allExpanded = everyExpanded(visible, m_expanded);
  if (allExpanded) {
    m_expanded.clear();
  } else {
    for (const NodeSnapshot& s : visible) m_expanded.insert(s.sid());
  }
  refresh();
}

void HomePage::openNode(const QString& sid) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator || !m_store || !m_session) return;
  navigator->push(new NodeDetailPage(sid, *m_store, *m_session));
}

void HomePage::openBilling() {
  Navigator* navigator = Navigator::of(this);
  if (!navigator || !m_session) return;
  const std::optional<PanelConnectionInfo> access = m_session->connectionInfo();
  if (!access || !access->hasFullAccess || !m_store) return;
  navigator->push(new BillingPage(*m_session, *m_store));
}
