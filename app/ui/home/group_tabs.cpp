/*
 * Two widgets make the group filter: GroupTab paints one centred label, in the primary colour
 * while selected or hovered, with a two-pixel underline while selected; GroupTabs is a scroll area
 * with hidden scroll bars that lays these tabs out left to right on an opaque strip. setGroups
 * reconciles the tabs with a value list that starts with a null value shown as "全部". It reuses
 * tabs by position, only adds or deletes at the end, and then relabels every tab. A click reports
 * the value held at the tab's index at click time. The wheel and keyboard focus both scroll the
 * strip so the tab in use is visible.
 */
#include "ui/home/group_tabs.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace home_page {

namespace {
QColor c(QRgb argb) { return AppColors::color(argb); }
}  // namespace

GroupTab::GroupTab(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFont(AppTheme::fontOf(14));
}

void GroupTab::setLabel(const QString& label) {
  // An unchanged label returns early, so it costs no relayout or repaint.
  if (label == m_label) return;
  m_label = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

void GroupTab::setSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  updateGeometry();
  update();
}

QSize GroupTab::sizeHint() const {
  // The width is always measured in the semi-bold face, so a tab keeps its width whether or not it
  // is selected and selecting one never shifts its neighbours.
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  // The 20 px covers the 10 px of padding on each side that paintEvent keeps clear.
  return {QFontMetrics(f).horizontalAdvance(m_label) + 20, 32};
}

void GroupTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), c(AppColors::page));
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = font();
  if (m_selected) f.setWeight(QFont::DemiBold);
  p.setFont(f);
  // Hover is read from underMouse; the enter and leave handlers below only ask for the repaint
  // that shows it.
  p.setPen(m_selected || underMouse() ? c(AppColors::primary) : c(AppColors::secondaryText));
  // The bottom 2 px are kept out of the text box because the selection underline is drawn there.
  const QRect textRect = rect().adjusted(10, 0, -10, -2);
  // Drawn as plain text: group names come from the panel.
  p.drawText(textRect, Qt::AlignCenter, m_label);
  // The underline is inset 10 px on each side so it matches the text box, not the whole tab.
  if (m_selected) p.fillRect(QRect(10, height() - 2, width() - 20, 2), c(AppColors::primary));
  if (FocusRing::visible(this)) {
    p.setPen(QPen(c(AppColors::missingText), 1));
    // The ring is inset 2 px more at the bottom than on the other sides so it stays clear of the
    // underline row.
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -3.5), 6, 6);
  }
}

void GroupTab::keyPressEvent(QKeyEvent* event) {
  // Keys go to clickOnEnter first; when it does not take a key, the usual button handling runs.
  if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
}

void GroupTab::enterEvent(QEnterEvent* e) {
  update();
  QAbstractButton::enterEvent(e);
}

void GroupTab::leaveEvent(QEvent* e) {
  update();
  QAbstractButton::leaveEvent(e);
}

GroupTabs::GroupTabs(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With a resizable widget the strip fills the viewport and only grows wider than it when the
  // tabs need more room; that extra width is what the hidden horizontal bar scrolls.
  setWidgetResizable(true);
  setFixedHeight(34);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);  // Tab goes to the tabs, not to the strip that holds them
  m_strip = new QWidget(this);
  // Opaque on the page colour: a translucent strip let the previous tab's pixels show through.
  QPalette black = m_strip->palette();
  black.setColor(QPalette::Window, c(AppColors::page));
  m_strip->setPalette(black);
  m_strip->setAutoFillBackground(true);
  m_layout = new QHBoxLayout(m_strip);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  // The trailing stretch keeps the tabs packed to the left; new tabs are inserted at their index,
  // which keeps them in front of it.
  m_layout->addStretch(1);
  setWidget(m_strip);
  // The viewport gets the same opaque page colour as the strip, so no area around the strip is
  // left unfilled.
  viewport()->setPalette(black);
  viewport()->setAutoFillBackground(true);
}

bool GroupTabs::setGroups(const QStringList& groups, const std::optional<QString>& selected) {
  // The first entry stands for all groups. For example, groups ["A", "B"] give [null, "A", "B"],
  // so there are three tabs.
  QList<std::optional<QString>> values{std::nullopt};
  for (const QString& g : groups) values.append(g);
  // When both the values and the selection are the same as before, no tab is touched and the call
  // reports no change.
  if (values == m_values && selected == m_selected) return false;
  m_selected = selected;
  const qsizetype before = m_tabs.size();
  while (m_tabs.size() > values.size()) delete m_tabs.takeLast();
  while (m_tabs.size() < values.size()) {
    auto* tab = new GroupTab(m_strip);
    const int index = int(m_tabs.size());
    // The lambda captures the index, not the value, so a tab that is relabelled later reports its
    // new group; the bound check ignores an index past the current values.
    connect(tab, &QAbstractButton::clicked, this, [this, index] {
      if (onSelect && index < m_values.size()) onSelect(m_values[index]);
    });
    // Pressing a tab scrolls it fully into view, keeping a 24 px margin beside it.
    connect(tab, &QAbstractButton::pressed, this, [this, tab] { ensureWidgetVisible(tab, 24, 0); });
    m_layout->insertWidget(index, tab);
    m_tabs.append(tab);
  }
  m_values = values;
  for (int i = 0; i < m_tabs.size(); ++i) {
    m_tabs[i]->setLabel(values[i] ? *values[i] : QStringLiteral("全部"));
    // Comparing optionals means a null selection selects the "全部" tab and no other tab.
    m_tabs[i]->setSelected(values[i] == selected);
    // The "全部" tab gets an invalid QVariant; each other tab gets its group name.
    m_tabs[i]->setProperty("groupValue", values[i] ? QVariant(*values[i]) : QVariant());
  }
  // This is true only when the tab count changed. Renaming ["A"] to ["B"] relabels the one group
  // tab and returns false.
  return m_tabs.size() != before;
}

void GroupTabs::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  // A one-pixel line in the fill colour is painted across the bottom of the viewport before the
  // base class paints.
  p.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), c(AppColors::fill));
  QScrollArea::paintEvent(event);
}

void GroupTabs::wheelEvent(QWheelEvent* event) {
  // A plain mouse wheel scrolls the strip sideways.
  const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  // Half the delta is applied, so one 120-unit notch moves the strip 60 px; it is subtracted so
  // wheeling down moves towards later tabs.
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta / 2);
  event->accept();
}

bool GroupTabs::focusNextPrevChild(bool next) {
  const bool moved = QScrollArea::focusNextPrevChild(next);
  // When Tab moves the focus onto a tab in the strip, that tab is scrolled into view with the same
  // 24 px margin.
  if (QWidget* f = focusWidget(); f && m_strip->isAncestorOf(f)) ensureWidgetVisible(f, 24, 0);
  return moved;
}

}  // namespace home_page
