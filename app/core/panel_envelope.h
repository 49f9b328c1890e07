#pragma once

#include <boost/json.hpp>

#include <QString>

#include <optional>

// One decoded JSON answer of the panel: the HTTP status and the decoded object (an empty object when
// the answer was not a JSON object). The accessors read `body` each time; nothing is cached.
//
// `data` and `dataMap` point into `body`, so they are only offered on an envelope that outlives the
// pointer (a named variable); calling them on a temporary does not compile.
struct PanelEnvelope {
  int statusCode = 0;
  boost::json::object body;

  // "success" when it is a JSON boolean; otherwise "status" equal to the text "success" or "ok",
  // or numerically equal to 1. Anything else is not success.
  bool isSuccess() const;
  // "errorCode", or "code" when "errorCode" is absent or null; a value that is not a text is no code.
  std::optional<QString> errorCode() const;
  // The first of "message", "data", "error" that is a text with something besides blanks, untrimmed.
  std::optional<QString> failureMessage() const;
  // "data" as it is; null when absent or JSON null.
  const boost::json::value* data() const&;
  const boost::json::value* data() const&& = delete;
  // "data" when it is a JSON object, else null.
  const boost::json::object* dataMap() const&;
  const boost::json::object* dataMap() const&& = delete;
};
