/*
 * Reads the panel's loosely typed JSON answer. Each accessor looks up a key through `member`,
 * which returns null for an absent key, and checks the JSON kind before reading, so a value of the
 * wrong kind counts as missing instead of throwing.
 */
#include "core/panel_envelope.h"

#include "core/json_text.h"

namespace {

const boost::json::value* member(const boost::json::object& body, const char* key) { return body.if_contains(key); }

// A 1 may arrive as a signed, unsigned or floating number, so each kind is compared on its own;
// the text "1" or a boolean true falls to the default and does not match.
bool isNumericOne(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64: return value.get_int64() == 1;
    case boost::json::kind::uint64: return value.get_uint64() == 1;
    case boost::json::kind::double_: return value.get_double() == 1.0;
    default: return false;
  }
}

}  // namespace

bool PanelEnvelope::isSuccess() const {
  // A boolean "success" decides alone, so false wins even over a "status" of "ok"; a "success"
  // that is not a boolean is ignored and "status" is read.
  if (const auto* success = member(body, "success"); success && success->is_bool()) return success->get_bool();
  const auto* status = member(body, "status");
  if (!status) return false;
  if (status->is_string()) {
    const auto& s = status->get_string();
    return s == "success" || s == "ok";
  }
  return isNumericOne(*status);
}

std::optional<QString> PanelEnvelope::errorCode() const {
  const auto* code = member(body, "errorCode");
  // Example: {"errorCode": null, "code": "E1"} gives "E1", but {"errorCode": 5, "code": "E1"}
  // gives nothing, since a present non-null errorCode is never passed over.
  if (!code || code->is_null()) code = member(body, "code");
  if (code && code->is_string()) return JsonText::toQString(code->get_string());
  return std::nullopt;
}

std::optional<QString> PanelEnvelope::failureMessage() const {
  for (const char* key : {"message", "data", "error"}) {
    const auto* value = member(body, key);
    if (!value || !value->is_string()) continue;
    QString message = JsonText::toQString(value->get_string());
    // A blank-only text is skipped so the next key can still supply the message.
    if (!message.trimmed().isEmpty()) return message;
  }
  return std::nullopt;
}

const boost::json::value* PanelEnvelope::data() const& {
  const auto* value = member(body, "data");
  return value && !value->is_null() ? value : nullptr;
}

const boost::json::object* PanelEnvelope::dataMap() const& {
  const auto* value = member(body, "data");
  return value ? value->if_object() : nullptr;
}
