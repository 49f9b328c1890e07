// The theme itself writes its colours out: nothing here may be found.
static constexpr QRgb error = 0xFFFF453A;
const char* const kSheet = "QScrollBar::handle { background-color: #3A3A3C; } QMenu { color: white; }";
const QColor kBlack = Qt::black;
