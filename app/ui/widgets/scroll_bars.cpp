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
  QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
    QWidget* content = area->widget();
    if (!now || !content || !content->isAncestorOf(now) || !FocusRing::visible(now)) return;
    // Room for the ring and a little of what lies around the stop.
    area->ensureWidgetVisible(now, 16, 16);
  });
}
