#pragma once

#include <QString>

// User texts that more than one part of the client shows for the same situation.
namespace UserTexts {

// A panel answer the client cannot read (no JSON, a required member missing or unusable).
inline QString incompatibleAnswer() { return QStringLiteral("面板返回格式不兼容"); }
// A request made while no panel connection is open.
inline QString notConnected() { return QStringLiteral("尚未连接面板"); }
// A refused token, when the panel gave no message of its own.
inline QString loginExpired() { return QStringLiteral("登录已过期"); }

}  // namespace UserTexts
