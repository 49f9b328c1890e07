#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Small helpers the node detail page's views share.
namespace node_detail {

QColor rgb(QRgb argb);
// A label of plain text in the app's font at `px` pixels, on no background.
QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent);
void setLabelColor(QLabel* label, const QColor& color);

}  // namespace node_detail
