// A card that writes its colours out instead of naming the theme's: each line below must be found.
constexpr QRgb kRed = 0xFFFF453A;
const QString kSheet = QStringLiteral("QLabel { color: #8e8e93; background: #1C1C1E; border: 1px solid #fff; }");
const QString kHover = QStringLiteral("QPushButton:hover { background-color: rgba(255, 255, 255, 15); }");
const QString kTint = QStringLiteral("QFrame { background: #26FF9F0A; }");
const QColor kWash = QColor(255, 159, 10, 38);
const QRgb kGreen = qRgb(48, 209, 88);
const QColor kInk = Qt::white;
const QString kWord = QStringLiteral("QLabel { color: white; }");
const QColor kNamed = QColor(QStringLiteral("orange"));
void tint(QColor& colour) { colour.setRgb(255, 69, 58); }
const QColor kAlarm = QColor(Qt::GlobalColor::red);
const QColor kSplit = QColor(  // the tint of a warning
    255, 159, 10);
const QColor kBraced{48, 209, 88};
constexpr QRgb kGrey = 0xFF8E8E93u;
const QColor kSvg = QColorConstants::Svg::orange;
const QColor kG(QLatin1StringView("darkorange"));
const QString kSalmon = QStringLiteral("QLabel { color: salmon; }");
