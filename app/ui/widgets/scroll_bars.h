#pragma once

class QAbstractScrollArea;

namespace ScrollBars {

// Keeps the room of the vertical scroll bar (the theme's thin one) whether or not the content needs
// it, so that nothing moves sideways when the content grows past the view: the bar is always there,
// with no handle while there is nothing to scroll.
void reserveRoom(QAbstractScrollArea* area);

}  // namespace ScrollBars
