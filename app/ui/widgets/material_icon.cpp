/*
 * Loads the bundled icon font once and turns code points into fonts, one-character strings and
 * icons; icon() paints each glyph through font() and glyph(), so every icon uses the family that
 * familyName() chose.
 */
#include "ui/widgets/material_icon.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace {
// The font the app carries, loaded once; the same glyphs everywhere, whatever the system has installed.
const QString& familyName() {
  // The lambda runs on the first call only; every later call returns the same family name.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    const QStringList loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
    // If the resource does not load or names no family, the font is asked for by the plain family
    // name.
    return loaded.isEmpty() ? QStringLiteral("Material Icons") : loaded.first();
  }();
  return family;
}
}  // namespace

QFont MaterialIcon::font(int pixelSize) {
  QFont f(familyName());
  f.setPixelSize(pixelSize);
  // Stops Qt from drawing a missing glyph from another font.
  f.setStyleStrategy(QFont::NoFontMerging);
  return f;
}

QString MaterialIcon::glyph(char16_t codePoint) { return QString(QChar(codePoint)); }

QIcon MaterialIcon::icon(char16_t codePoint, const QColor& color, int pixelSize) {
  QIcon result;
  // E.g. 20 px gives one 20×20 pixmap and one 40×40 pixmap at ratio 2, so the icon stays sharp on
  // dense screens.
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, glyph(codePoint));
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}
