#pragma once

#include <QString>

// A button label that shows `text` exactly as it stands. Qt reads "&" in a button's text as a mnemonic
// (the next letter underlined and bound to Alt), so outside text (names from the panel, file names)
// has each "&" doubled.
inline QString plainButtonText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }
