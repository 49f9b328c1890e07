/*
 * Builds the sheet's panel, a handle strip above a scroll area that holds the content layout, and
 * places the panel at the bottom of the surface. m_dragFrom and m_dragBy are shared by eventFilter
 * and layoutPanel. The filter updates them from mouse events on the strip and calls layoutPanel,
 * which shifts the panel down by m_dragBy. On release, the drag either rejects the sheet or resets
 * the offset so the panel snaps back.
 */
#include "ui/widgets/bottom_sheet.h"

#include "theme/app_colors.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kRadius = 18;
constexpr int kHandleStrip = 24;  // the top strip that holds the handle and takes a drag
constexpr int kDismissDrag = 80;  // a drag down this far closes the sheet
}  // namespace

BottomSheet::BottomSheet(QWidget* owner) : OverlaySurface(owner) {
  setObjectName(QStringLiteral("bottomSheet"));
  m_panel = new OverlayPanel(AppColors::card, kRadius, false, this);
  m_panel->setObjectName(QStringLiteral("sheetPanel"));
  auto* outer = new QVBoxLayout(m_panel);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* strip = m_strip = new QWidget(m_panel);
  strip->setObjectName(QStringLiteral("sheetHandleStrip"));
  strip->setFixedHeight(kHandleStrip);
  strip->setCursor(Qt::OpenHandCursor);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 10, 0, 9);
  m_handle = new OverlayPanel(AppColors::outline, 2, true, strip);
  m_handle->setObjectName(QStringLiteral("sheetHandle"));
  m_handle->setFixedSize(36, 5);
  // The handle ignores the mouse, so presses over it reach the strip, where the drag starts.
  m_handle->setAttribute(Qt::WA_TransparentForMouseEvents);
  stripLayout->addWidget(m_handle, 0, Qt::AlignHCenter);
  outer->addWidget(strip);
  m_scroll = new QScrollArea(m_panel);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Clears the backgrounds of the scroll area and the widgets inside it so the panel's card colour
  // shows through.
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  outer->addWidget(m_scroll);
  // Created without a parent; setWidget below takes ownership of it.
  auto* content = new QWidget;
  m_content = new QVBoxLayout(content);
  m_content->setContentsMargins(22, 8, 22, 24);
  m_content->setSpacing(14);
  m_scroll->setWidget(content);
}

QRect BottomSheet::panelRect() const { return m_panel->geometry(); }

void BottomSheet::layoutPanel() {
  const int width = std::min(this->width(), maxWidth);
  const int margins = m_scroll->contentsMargins().top() + m_scroll->contentsMargins().bottom();
  // The natural height is the content's height at the panel width (when it depends on width), plus
  // the handle strip and the scroll area's margins. For example, content 300 high gives 324 plus
  // margins, below the 640 cap of an 800-high window.
  const int natural =
      (m_content->hasHeightForWidth() ? m_content->totalHeightForWidth(width) : m_content->totalSizeHint().height()) +
      kHandleStrip + margins;
  const int height = std::min(natural, int(this->height() * maxHeightRatio));
  // The panel is centred horizontally and anchored to the bottom. A downward drag moves it down by
  // m_dragBy; an upward one is clamped to 0, so the panel never rises above its rest position.
  m_panel->setGeometry((this->width() - width) / 2, this->height() - height + std::max(0, m_dragBy), width, height);
}

// The handle's strip is watched through the application filter the layer holds while it is open.
bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_strip) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // Global y is used because the panel moves under the pointer while dragging, so a local y
        // would shift with it.
        m_dragFrom = int(mouse->globalPosition().y());
        m_dragBy = 0;
        return true;
      }
      case QEvent::MouseMove:
        // Moves with no drag in progress (m_dragFrom is -1) fall through to the base filter.
        if (m_dragFrom < 0) break;
        m_dragBy = int(static_cast<QMouseEvent*>(event)->globalPosition().y()) - m_dragFrom;
        layoutPanel();
        return true;
      case QEvent::MouseButtonRelease: {
        if (m_dragFrom < 0) break;
        // The threshold is 80 px or a third of the panel's height, whichever is smaller. A
        // 150-high panel closes after a 50 px drag.
        const bool away = m_dragBy >= std::min(kDismissDrag, m_panel->height() / 3);
        // The state is cleared before either branch so that the else branch's layoutPanel puts the
        // panel back at rest.
        m_dragFrom = -1;
        m_dragBy = 0;
        if (away) {
          reject();
        } else {
          layoutPanel();
        }
        return true;
      }
      default: break;
    }
  }
  return OverlaySurface::eventFilter(watched, event);
}
