#pragma once

#include "core/panel_error.h"

#include <QTest>

// The transport's fixed user texts, as tests expect them.
inline const QString kNetworkFailureText =
    QStringLiteral("无法连接面板。请确认面板地址、端口、网络或 VPN 可达后重试。");
inline const QString kTlsFailureText =
    QStringLiteral("HTTPS 证书校验失败。请检查面板证书，或在自托管面板中开启“允许不受信任证书”后重试。");
inline const QString kLiveFailureText = QStringLiteral("实时连接失败，正在自动重连");

// Lets QCOMPARE print panel error kinds.
template <>
inline char* QTest::toString(const PanelErrorKind& kind) {
  return qstrdup(panelErrorKindText(kind).toLatin1().constData());
}
