#pragma once

#include "theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QRgb>
#include <QWidget>

// A modal layer drawn inside a window: it covers the whole window (following its size), dims it or
// not, and holds a panel that the subclasses place and fill. It is a child widget, never a window of
// its own, so it paints wherever the window paints, with or without a window manager or compositor.
//
// While it is open it is modal for its window: clicks beside the panel dismiss it (when allowed), the
// keyboard focus stays inside it (Tab cycles through its controls, focus that moves elsewhere in the
// window comes back), the window's shortcuts are held off, and Esc dismisses it. A key does nothing at
// all while the layer is not on screen (before its first paint, or while its window is hidden or
// minimised), so no key can answer a layer the user has not seen. It closes with a result once,
// restores the focus it took and deletes itself; it also goes when its owner widget goes.
class OverlaySurface : public QWidget {
  Q_OBJECT
 public:
  static constexpr int rejected = 0;
  static constexpr int accepted = 1;

  // `owner` is the widget the layer belongs to (a page); the layer covers `owner->window()`.
  explicit OverlaySurface(QWidget* owner);
  ~OverlaySurface() override;

  // Shows the layer over the window and moves the focus into it.
  void open();
  // Closes the layer with `result` (the first call counts).
  void done(int result);
  void accept() { done(accepted); }
  void reject() { done(rejected); }
  bool isFinished() const { return m_finished; }
  int result() const { return m_result; }

  // Painted since it was opened, and its window is shown and not minimised.
  bool isOnScreen() const;
  // A click beside the panel closes the layer with `rejected` (on by default).
  void setDismissible(bool dismissible) { m_dismissible = dismissible; }
  // The backdrop's colour over the window (black at 150/255 by default; transparent for a menu).
  void setBackdrop(QColor color);
  // The widget that takes the focus when the layer opens (the first control otherwise).
  void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }

  // The layer shown topmost over `window`, if any.
  static OverlaySurface* topmost(const QWidget* window);

  // Opens `surface` and waits until it closes; `rejected` when it is deleted unanswered.
  static QCoro::Task<int> run(OverlaySurface* surface);

 Q_SIGNALS:
  void finished(int result);

 protected:
  // The area of the panel in the layer's coordinates; a click outside it dismisses.
  virtual QRect panelRect() const = 0;
  // Places the panel for the layer's current size.
  virtual void layoutPanel() = 0;
  // Enter or Return that no control inside took (a dialog's default action); ignored by default.
  virtual void defaultAction() {}

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  void focusInside();
  void keepFocus(QWidget* now);
  QList<QWidget*> focusables() const;

  QPointer<QWidget> m_host;
  QPointer<QWidget> m_previousFocus;
  QPointer<QWidget> m_initialFocus;
  QColor m_backdrop = AppColors::color(AppColors::backdrop);
  bool m_dismissible = true;
  bool m_painted = false;
  bool m_finished = false;
  int m_result = rejected;
};

// The card a layer shows its content on: a filled rounded shape, its lower corners square for a sheet
// that stands on the window's bottom edge.
class OverlayPanel : public QWidget {
 public:
  OverlayPanel(QRgb fill, int radius, bool roundBottom, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb m_fill;
  int m_radius;
  bool m_roundBottom;
};
