/*
 * Escapes the text and wraps it in a paragraph that keeps blanks.
 */
#include "ui/widgets/plain_tool_tip.h"

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
