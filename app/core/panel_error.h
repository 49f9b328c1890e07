#pragma once

#include <QString>

#include <exception>
#include <optional>

// Kinds of panel failures. Callers switch on them; keep the order.
enum class PanelErrorKind {
  network,
  tls,
  expired,
  revoked,
  forbidden,
  rejected,
  format,
};

// "PanelErrorKind." followed by the value's name.
QString panelErrorKindText(PanelErrorKind kind);

// The one failure type of all panel communication. `message` is the Chinese text shown to the user
// unchanged; `code` is the panel's error code where the answer carried one; `statusCode` the HTTP
// status where one is known. Everything is fixed at creation.
class PanelError : public std::exception {
 public:
  PanelError(PanelErrorKind kind, QString message, std::optional<QString> code = std::nullopt,
             std::optional<int> statusCode = std::nullopt);

  PanelErrorKind kind() const { return m_kind; }
  const QString& message() const { return m_message; }
  const std::optional<QString>& code() const { return m_code; }
  std::optional<int> statusCode() const { return m_statusCode; }

  // The kind's text form only: the message may hold panel text and must not end up in logs.
  const char* what() const noexcept override;

 private:
  PanelErrorKind m_kind;
  QString m_message;
  std::optional<QString> m_code;
  std::optional<int> m_statusCode;
};
