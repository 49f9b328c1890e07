/*
 * Tracks, for the whole application, whether the last input was a key or a pointer press. One
 * lazily built Tracker, owned by the application, filters every event and flips keyboard mode.
 * Each flip, and each focus change (for the widget losing and the one gaining focus), refreshes
 * the widget involved. Widgets registered with follow get their "focusRing" property updated and
 * restyled, and every refreshed widget is repainted.
 */
#include "theme/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {

constexpr const char* kProperty = "focusRing";
constexpr const char* kFollows = "focusRingFollows";

class Tracker : public QObject {
 public:
  Tracker() {
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
      refresh(old);
      refresh(now);
    });
  }

  bool keyboard() const { return m_keyboard; }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Modifiers alone leave the mode as it is, so Ctrl+click or Shift+click keeps the pointer
        // state.
        const bool modifier = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                              key == Qt::Key_Meta || key == Qt::Key_AltGr;
        if (!modifier) setKeyboard(true);
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin: setKeyboard(false); break;
      default: break;
    }
    // Only observes: every event still reaches its target.
    return false;
  }

  static void refresh(QWidget* widget) {
    if (!widget) return;
    if (widget->property(kFollows).toBool()) {
      const bool shown = FocusRing::visible(widget);
      if (widget->property(kProperty).toBool() != shown) {
        widget->setProperty(kProperty, shown);
        // Unpolish then polish makes the sheet evaluate the [focusRing] selector again; changing
        // the property alone leaves the old style in place.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->updateGeometry();  // a sheet may size the outlined state differently; show it at once
      }
    }
    widget->update();
  }

 private:
  void setKeyboard(bool keyboard) {
    if (keyboard == m_keyboard) return;
    m_keyboard = keyboard;
    refresh(QApplication::focusWidget());
  }

  bool m_keyboard = false;
};

Tracker* tracker() {
  static QPointer<Tracker> instance;
  if (!instance && qApp) instance = new Tracker;
  // Owned by the application, so it is deleted with it; the QPointer then reads null, and a later
  // call builds a new tracker.
  if (instance && instance->parent() != qApp) instance->setParent(qApp);
  return instance;
}

}  // namespace

bool FocusRing::visible(const QWidget* widget) {
  const Tracker* t = tracker();
  return widget && widget->hasFocus() && t && t->keyboard();
}

void FocusRing::follow(QWidget* widget) {
  tracker();
  widget->setProperty(kFollows, true);
  // Starts without an outline until the tracker next refreshes this widget.
  widget->setProperty(kProperty, false);
}
