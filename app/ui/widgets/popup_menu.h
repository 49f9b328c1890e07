#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class OverlaySurface;
class QAction;
class QWidget;

// A menu drawn inside the window (an OverlaySurface without a backdrop), opened below the button it
// belongs to and kept inside the window whatever its width. Its items are QActions: a checkable item
// shows a check mark while it is checked, and only then (no boxes, no radio dots); separators draw a
// line. The arrow keys move through the items, Enter or Space choose, Esc or a click beside it close
// it; choosing an item closes the menu and then triggers the action.
class PopupMenu : public QObject {
  Q_OBJECT
 public:
  explicit PopupMenu(QObject* parent = nullptr);

  QAction* addAction(const QString& text);
  QAction* addSeparator();
  QList<QAction*> actions() const { return m_actions; }

  // Opens below `anchor` (above it when there is no room below), over `anchor`'s window.
  void popup(QWidget* anchor);
  // The open menu, if any.
  OverlaySurface* surface() const;

 Q_SIGNALS:
  void aboutToShow();
  void closed();

 private:
  QList<QAction*> m_actions;
  QPointer<OverlaySurface> m_surface;
};
