/*
 * Builds a pill-shaped row of checkable segments in an exclusive QButtonGroup, laid out with equal
 * stretch. Each Segment paints its own fill, focus ring and elided text, and the first and last
 * round their outer ends. The control mirrors the checked button in m_current. User clicks come
 * through idClicked and calls come through setCurrentIndex, and both go through select, which
 * emits only on a real change. setSegments rebuilds every segment and checks the first without
 * emitting.
 */
#include "theme/segmented_control.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// One segment; the first and last round their outer ends into the control's pill shape.
class Segment : public QAbstractButton {
 public:
  Segment(const QString& text, bool first, bool last, bool compact, QWidget* parent)
      : QAbstractButton(parent), m_first(first), m_last(last), m_compact(compact) {
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::ClickFocus);  // a Tab stop too while selected (SegmentedControl)
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
  }

  QSize sizeHint() const override {
    // Compact gives 12 px padding per side and 32 high, otherwise 16 and 40: text 60 px wide
    // yields 84×32 or 92×40.
    const int padding = m_compact ? 12 : 16;
    return {fontMetrics().horizontalAdvance(text()) + 2 * padding, m_compact ? 32 : 40};
  }
  // A layout never squeezes a segment below its text plus padding.
  QSize minimumSizeHint() const override { return sizeHint(); }

  void setCompact(bool compact) {
    m_compact = compact;
    updateGeometry();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled segment paints fill, ring and text at 38% opacity.
    if (!isEnabled()) p.setOpacity(0.38);
    const QRectF r = rect();
    QColor fill = AppColors::color(isChecked() ? AppColors::fill : AppColors::card);
    // Hover lightens an unselected segment by 25% and a press by 50%; the selected segment keeps
    // its fill.
    if ((underMouse() || isDown()) && isEnabled() && !isChecked()) fill = fill.lighter(isDown() ? 150 : 125);
    p.fillPath(shapeIn(r), fill);
    if (FocusRing::visible(this)) {
      // The segment's own shape, inset: an inner edge closes the ring like an outer end does.
      p.setPen(QPen(AppColors::color(AppColors::secondaryText), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p.setBrush(Qt::NoBrush);
      // Inset by 1 px so that the 2 px pen, centred on the path, stays inside the widget.
      p.drawPath(shapeIn(r.adjusted(1, 1, -1, -1)));
    }
    p.setPen(AppColors::color(isChecked() ? AppColors::onSurface : AppColors::secondaryText));
    // Keeps 8 px clear when eliding long text.
    p.drawText(r, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, int(r.width()) - 8));
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }

 private:
  // The segment's shape within `box`: only the outer ends round into the control's pill.
  QPainterPath shapeIn(const QRectF& box) const {
    // Each rounded end is a half circle as wide as the box is high: at 40 high, its arc spans 40
    // px and its straight edge starts 20 px in.
    const qreal d = box.height();
    QPainterPath path;
    if (m_first) {
      path.moveTo(box.left() + d / 2, box.bottom());
      // From the bottom, 180 degrees clockwise through the left end to the top.
      path.arcTo(QRectF(box.left(), box.top(), d, d), 270, -180);
    } else {
      path.moveTo(box.bottomLeft());
      path.lineTo(box.topLeft());
    }
    if (m_last) {
      // arcTo first draws a line from the current point to the arc's top start, then sweeps 180
      // degrees clockwise through the right end to the bottom.
      path.arcTo(QRectF(box.right() - d, box.top(), d, d), 90, -180);
    } else {
      path.lineTo(box.topRight());
      path.lineTo(box.bottomRight());
    }
    path.closeSubpath();
    return path;
  }

  bool m_first;
  bool m_last;
  bool m_compact;
};

}  // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : SegmentedControl(QStringList(), parent) {}

SegmentedControl::SegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)), m_layout(new QHBoxLayout(this)) {
  m_group->setExclusive(true);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Enter and Return reach here too, since clickOnEnter calls click().
  connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::select);
  // One Tab stop, the selected segment: Tab enters there from either side and the next Tab leaves.
  connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    m_group->button(id)->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
  });
  setSegments(segments);
}

void SegmentedControl::setSegments(const QStringList& segments) {
  // Later, not now: this may run inside a segment's own click.
  for (QAbstractButton* b : m_group->buttons()) {
    // Taken out of the group and the layout at once, so the new segments get ids from 0 and the
    // old ones neither answer nor take space before deletion.
    m_group->removeButton(b);
    m_layout->removeWidget(b);
    b->hide();
    b->deleteLater();
  }
  m_segments = segments;
  const int n = int(segments.size());
  for (int i = 0; i < n; ++i) {
    auto* segment = new Segment(segments[i], i == 0, i == n - 1, m_compact, this);
    m_group->addButton(segment, i);
    m_layout->addWidget(segment, 1);
  }
  // Set directly rather than through select, so nothing is emitted: ["A", "B"] gives 0 and an
  // empty list gives -1.
  m_current = n > 0 ? 0 : -1;
  // Checking emits idToggled, not idClicked, so only the Tab stop moves to segment 0.
  if (n > 0) m_group->button(0)->setChecked(true);
}

void SegmentedControl::setCurrentIndex(int index) {
  if (index < 0 || index >= count()) return;
  // Checking first updates the group's exclusivity and Tab stop; select then emits only if the
  // index differs.
  m_group->button(index)->setChecked(true);
  select(index);
}

void SegmentedControl::select(int index) {
  // Clicking the already selected segment emits nothing.
  if (index == m_current) return;
  m_current = index;
  Q_EMIT currentIndexChanged(index);
}

void SegmentedControl::setCompact(bool compact) {
  if (compact == m_compact) return;
  m_compact = compact;
  // The group holds only buttons that setSegments built as Segments, so the cast holds; m_compact
  // also sizes segments built later.
  for (QAbstractButton* b : m_group->buttons()) static_cast<Segment*>(b)->setCompact(compact);
}
