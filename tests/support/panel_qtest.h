#pragma once

#include "core/panel_error.h"

#include <QTest>

// Lets QCOMPARE print panel error kinds.
template <>
inline char* QTest::toString(const PanelErrorKind& kind)
{
    return qstrdup(panelErrorKindText(kind).toLatin1().constData());
}
