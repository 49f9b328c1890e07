#pragma once

class QAbstractScrollArea;
class QScrollArea;

namespace ScrollBars {

// Keeps the room of the vertical scroll bar (the theme's thin one) whether or not the content needs
// it, so that nothing moves sideways when the content grows past the view: the bar is always there,
// with no handle while there is nothing to scroll.
void reserveRoom(QAbstractScrollArea* area);

// Scrolls the area so that a stop inside it that the keyboard gives the focus to is in view with its
// ring, however the focus came in: Qt does so only for Tab pressed on a widget already inside it.
void followFocus(QScrollArea* area);

}  // namespace ScrollBars
