/*
 * Gives each failure kind a fixed ASCII name that serves both `panelErrorKindText` and `what()`,
 * so the exception text never carries the user message.
 */
#include "core/panel_error.h"

#include <utility>

namespace {

const char* kindName(PanelErrorKind kind) {
  switch (kind) {
    case PanelErrorKind::network: return "PanelErrorKind.network";
    case PanelErrorKind::tls: return "PanelErrorKind.tls";
    case PanelErrorKind::expired: return "PanelErrorKind.expired";
    case PanelErrorKind::revoked: return "PanelErrorKind.revoked";
    case PanelErrorKind::forbidden: return "PanelErrorKind.forbidden";
    case PanelErrorKind::rejected: return "PanelErrorKind.rejected";
    case PanelErrorKind::format: return "PanelErrorKind.format";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it is then
  // named as network.
  return "PanelErrorKind.network";
}

}  // namespace

QString panelErrorKindText(PanelErrorKind kind) { return QString::fromLatin1(kindName(kind)); }

PanelError::PanelError(PanelErrorKind kind, QString message, std::optional<QString> code, std::optional<int> statusCode)
    : m_kind(kind), m_message(std::move(message)), m_code(std::move(code)), m_statusCode(statusCode) {}

const char* PanelError::what() const noexcept { return kindName(m_kind); }
