#pragma once

#include "ui/widgets/overlay_surface.h"

class QScrollArea;
class QVBoxLayout;

// A sheet drawn inside the window (see OverlaySurface) that rises from its bottom edge over the dimmed
// window: a dark panel (the card colour, upper corners rounded) at most 720 wide and 0.8 of the window high,
// with a drag handle above its content, which scrolls when it is taller. Esc, a click above it, or
// dragging the handle down closes it.
class BottomSheet : public OverlaySurface {
  Q_OBJECT
 public:
  static constexpr int maxWidth = 720;
  static constexpr qreal maxHeightRatio = 0.8;

  explicit BottomSheet(QWidget* owner);

  // The sheet's content, top to bottom, with the sheet's margins.
  QVBoxLayout* contentLayout() const { return m_content; }
  QWidget* panel() const { return m_panel; }
  QWidget* handle() const { return m_handle; }

 protected:
  QRect panelRect() const override;
  void layoutPanel() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_panel;
  QWidget* m_strip;
  QWidget* m_handle;
  QScrollArea* m_scroll;
  QVBoxLayout* m_content;
  int m_dragFrom = -1;  // where a drag of the handle started, -1 when none
  int m_dragBy = 0;
};
