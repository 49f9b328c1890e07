#include "ui/widgets/scroll_bars.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

void ScrollBars::reserveRoom(QAbstractScrollArea* area) {
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QScrollBar* bar = area->verticalScrollBar();
  // A disabled bar draws no handle (the theme's style sheet).
  const auto follow = [bar](int min, int max) { bar->setEnabled(max > min); };
  QObject::connect(bar, &QScrollBar::rangeChanged, bar, follow);
  follow(bar->minimum(), bar->maximum());
}
