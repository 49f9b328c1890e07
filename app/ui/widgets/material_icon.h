#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

// Icons drawn from the Material Design icon font, by code point.
namespace MaterialIcon {
inline constexpr char16_t visibility = 0xe8f4;
inline constexpr char16_t visibilityOff = 0xe8f5;
inline constexpr char16_t contentPaste = 0xe14f;
inline constexpr char16_t autoAwesome = 0xe65f;
inline constexpr char16_t chevronRight = 0xe5cc;
inline constexpr char16_t search = 0xe8b6;
inline constexpr char16_t cancel = 0xe5c9;
inline constexpr char16_t receipt = 0xe8b0;
inline constexpr char16_t unfoldMore = 0xe5d7;
inline constexpr char16_t unfoldLess = 0xe5d6;
inline constexpr char16_t sort = 0xe164;
inline constexpr char16_t refresh = 0xe5d5;
inline constexpr char16_t arrowUpward = 0xe5d8;
inline constexpr char16_t arrowDownward = 0xe5db;
inline constexpr char16_t keyboardArrowDown = 0xe313;
inline constexpr char16_t accessTime = 0xe192;
inline constexpr char16_t calendarToday = 0xe935;
inline constexpr char16_t dns = 0xe875;  // a server
inline constexpr char16_t terminal = 0xeb8e;
inline constexpr char16_t schedule = 0xe8b5;  // a clock
inline constexpr char16_t arrowBack = 0xe5c4;
inline constexpr char16_t shield = 0xe9e0;
inline constexpr char16_t check = 0xe5ca;
inline constexpr char16_t notificationsOff = 0xe7f6;

// The icon font at a pixel size; the font comes with the app and is loaded once.
QFont font(int pixelSize);
QString glyph(char16_t codePoint);
QIcon icon(char16_t codePoint, const QColor& color, int pixelSize = 20);
}  // namespace MaterialIcon
