#pragma once

class QWidget;

// Focus outlines show only while the user drives the focus with the keyboard: a key press turns them
// on, a mouse press turns them off, so a control clicked with the mouse keeps the focus but no outline.
// The tracker installs itself on the application the first time it is asked.
namespace FocusRing {

// `widget` has the focus and the keyboard is in use.
bool visible(const QWidget* widget);

// For a control styled by a style sheet: keeps its dynamic property "focusRing" (true or false) in
// step with `visible`, so that the sheet can draw the outline with `[focusRing="true"]`.
void follow(QWidget* widget);

}  // namespace FocusRing
