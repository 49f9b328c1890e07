// Numbers and texts that are no colours: nothing here may be found.
#include "theme/app_colors.h"
#define PLANTED_ABC 1
#ifdef PLANTED_ABC
constexpr uint32_t kContinuation = 0xFFFFFFFFu;
constexpr quint64 kBytes = 0x0101010101010101ull;
constexpr char32_t kLast = 0x10FFFF;
constexpr char16_t kRefresh = 0xe5d5;
#endif
const QColor kNone = QColor(Qt::transparent);
const QColor kError = rgb(AppColors::error);
const QString kSheet = QStringLiteral("QLabel { color: %1; }").arg(AppColors::css(AppColors::secondaryText));
const QString kTag = QStringLiteral("#%1").arg(42);
const QString kWordOnly = QStringLiteral("orange");
void tint(QColor& colour) { colour.setRgba(AppColors::error); }
const QColor kSplitRole = QColor(  // the role, not its value
    AppColors::primary);
const QColor kFromName = QColor(AppColors::css(AppColors::error));
const QRgb kAlert = AppColors::error;  // once written out as 0xFFFF453A, "#ff453a"
const QColor kClear = QColorConstants::Transparent;
const QString kClearSheet = QStringLiteral("QLabel { background: transparent; border: 1px solid transparent; }");
