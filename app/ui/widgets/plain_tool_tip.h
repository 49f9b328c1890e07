#pragma once

#include <QString>

// A tooltip that shows `text` exactly as it stands. Qt renders a tooltip as rich text whenever the
// text looks like markup, so text from outside (names from the panel, file names) is escaped and
// marked as rich text, with its blanks kept. Empty text gives no tooltip.
QString plainToolTip(const QString& text);
