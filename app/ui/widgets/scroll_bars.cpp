#include "ui/widgets/scroll_bars.h"

#include "theme/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

void ScrollBars::reserveRoom(QAbstractScrollArea* area) {
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QScrollBar* bar = area->verticalScrollBar();
  // A disabled bar draws no handle (the theme's style sheet).
  const auto follow = [bar](int min, int max) { bar->setEnabled(max > min); };
  QObject::connect(bar, &QScrollBar::rangeChanged, bar, follow);
  follow(bar->minimum(), bar->maximum());
}

void ScrollBars::followFocus(QScrollArea* area) {
  QObject* context = area;
  QObject::connect(qApp, &QApplication::focusChanged, area, [context](QWidget*, QWidget* now) {
    // The focus also moves while the area's children are destroyed, when it is a QScrollArea no more.
    auto* area = qobject_cast<QScrollArea*>(context);
    QWidget* content = area ? area->widget() : nullptr;
    if (!now || !content || !content->isAncestorOf(now) || !FocusRing::visible(now)) return;
    // Room for the ring and a little of what lies around the stop.
    area->ensureWidgetVisible(now, 16, 16);
  });
}
