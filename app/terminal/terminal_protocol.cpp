/*
 * Reads the panel's terminal WebSocket messages and maps close and error codes to recovery
 * actions. Each message first goes through `controlFrame`, which parses only text beginning with
 * `{` and recognises mode, pong and error objects. Anything else is terminal text, which
 * `textFrame` scans for the SSH ready and failure banners. `TerminalFrameDecoder` adds
 * per-connection state: it holds an unfinished UTF-8 tail for the next binary message, and it
 * keeps pre-banner text so that a split banner is still found. The other functions build outgoing
 * frames and apply Ctrl and Alt to typed input.
 */
#include "terminal/terminal_protocol.h"

#include "core/json_text.h"
#include "core/utf8_validator.h"

#include <boost/json.hpp>

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kSignInAgain = QStringLiteral("登录已失效，请重新连接面板。");
const QString kReadonly = QStringLiteral("当前是只读授权，不能使用终端。");
const QString kConnectFailed = QStringLiteral("终端连接失败");
constexpr QStringView kReadyBanner = u"*** SSH CONNECTION ESTABLISHED ***";
constexpr QStringView kFailureStart = u"*** SSH CONNECTION ERROR: ";

const QRegularExpression& sshFailurePattern() {
  // The lazy `[\s\S]*?` captures up to the first " ***" after the start, line breaks included; the
  // pattern is static so it is compiled once.
  static const QRegularExpression pattern(QStringLiteral(R"(\*\*\* SSH CONNECTION ERROR: ([\s\S]*?) \*\*\*)"));
  return pattern;
}

bool isJsonSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Only a JSON object can be a control frame, so anything else skips the parser.
bool mayBeObject(const QString& text) {
  // Leading JSON whitespace is skipped and the first other character decides; empty or all-space
  // text is not an object.
  for (QChar c : text) {
    if (isJsonSpace(c)) continue;
    return c == u'{';
  }
  return false;
}

const boost::json::string* stringAt(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  // A missing key and a non-string value both give null.
  return value ? value->if_string() : nullptr;
}

using JsonText::toQString;

// Steps 2 to 5 of reading a message: a control frame, or nothing when the text is terminal text.
std::optional<TerminalFrame> controlFrame(const QString& text) {
  if (!mayBeObject(text)) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), ec);
  // Parse errors and non-object JSON, such as a cut-off `{`, are handled as terminal text rather
  // than as failures.
  if (ec || !value.is_object()) return std::nullopt;
  const boost::json::object& object = value.as_object();
  const boost::json::value* type = object.if_contains("type");
  const boost::json::string* typeText = type ? type->if_string() : nullptr;
  if (typeText && *typeText == "WEBSSH_MODE") {
    const boost::json::string* mode = stringAt(object, "mode");
    // A WEBSSH_MODE object with any other mode falls through; because it has a type, it ends up as
    // terminal text.
    if (mode && (*mode == "tmux" || *mode == "shell")) {
      TerminalFrame frame;
      frame.kind = TerminalFrameKind::mode;
      frame.mode = toQString(*mode);
      const boost::json::value* tmux = object.if_contains("tmuxAvailable");
      // A non-boolean `tmuxAvailable` leaves the field empty.
      if (tmux && tmux->is_bool()) frame.tmuxAvailable = tmux->as_bool();
      return frame;
    }
  }
  if (typeText && *typeText == "pong") return TerminalFrame{TerminalFrameKind::pong, {}, {}, {}, {}};
  // Error objects are recognised only when there is no `type` key at all; an object with an
  // unknown type is shown as text.
  if (!type) {
    if (const boost::json::string* error = stringAt(object, "error")) {
      std::optional<QString> message;
      if (const boost::json::string* m = stringAt(object, "message")) message = toQString(*m);
      TerminalFrame frame;
      frame.kind = TerminalFrameKind::error;
      frame.failure = classifyTerminalError(toQString(*error), message);
      return frame;
    }
  }
  return std::nullopt;
}

// The length (0 to 3) of a character begun but not finished at the end of `bytes`: bytes that the
// next message may still complete. A sequence that is already wrong is no such beginning.
qsizetype unfinishedTail(QByteArrayView bytes) {
  // Walks back over at most three bytes looking for a lead byte. For example, a message ending in
  // the first two bytes of a three-byte character (E2 82) gives 0x82, a continuation byte, then E2
  // as the lead; the validator accepts E2 82 as unfinished, so 2 is returned. A final ASCII byte
  // is complete and gives 0. If three continuation bytes end the data, no lead byte is found and 0
  // is returned.
  for (qsizetype length = 1; length <= 3 && length <= bytes.size(); ++length) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - length]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    Utf8Validator validator;
    return validator.feed(bytes.last(length)) && !validator.isComplete() ? length : 0;
  }
  return 0;
}

// Steps 6 to 8: the banners, else plain output.
TerminalFrame textFrame(const QString& text) {
  TerminalFrame frame;
  frame.text = text;
  // The cheap substring test runs before the regex.
  if (text.contains(kFailureStart)) {
    const QRegularExpressionMatch match = sshFailurePattern().match(text);
    // A start marker without its closing " ***" is not a failure; the text is then checked for the
    // ready banner.
    if (match.hasMatch()) {
      frame.kind = TerminalFrameKind::sshFailure;
      frame.failure =
          TerminalFailure{TerminalRecovery::stop, QStringLiteral("连不上服务器的 SSH：") + match.captured(1)};
      return frame;
    }
  }
  if (text.contains(kReadyBanner)) frame.kind = TerminalFrameKind::sshReady;
  return frame;
}

}  // namespace

TerminalFailure TerminalFailure::networkLost() {
  return {TerminalRecovery::reconnect, QStringLiteral("网络断开，正在重连")};
}
TerminalFailure TerminalFailure::tokenExpired() { return {TerminalRecovery::refreshToken, kSignInAgain}; }
TerminalFailure TerminalFailure::signedOut() { return {TerminalRecovery::signOut, kSignInAgain}; }
TerminalFailure TerminalFailure::panelFault() {
  return {TerminalRecovery::stop, QStringLiteral("面板出错，稍后再试。")};
}
TerminalFailure TerminalFailure::readonlyAccess() { return {TerminalRecovery::stop, kReadonly}; }

TerminalFrame parseTerminalFrame(const QString& message) {
  if (std::optional<TerminalFrame> control = controlFrame(message)) return std::move(*control);
  return textFrame(message);
}

TerminalFrame parseTerminalFrame(const QByteArray& message) { return parseTerminalFrame(QString::fromUtf8(message)); }

TerminalFrame TerminalFrameDecoder::add(const QString& message) { return addText(message); }

TerminalFrame TerminalFrameDecoder::add(const QByteArray& message) {
  // The bytes of a character cut at the end of one message wait for the next one instead of becoming
  // replacement characters; everything before them is decoded now, on its own. Qt's stateful decoder
  // is not used: after a cut invalid sequence it drops the first byte of the next message.
  QByteArray bytes = m_unfinished.isEmpty() ? message : m_unfinished + message;
  const qsizetype unfinished = unfinishedTail(bytes);
  // With a tail length of 0 this clears `m_unfinished`.
  m_unfinished = bytes.last(unfinished);
  bytes.chop(unfinished);
  return addText(QString::fromUtf8(bytes));
}

TerminalFrame TerminalFrameDecoder::addText(const QString& text) {
  if (std::optional<TerminalFrame> control = controlFrame(text)) {
    // Once the shell is up, anything on the node can print into the stream; such text may stop the
    // terminal but must not delete the device's authorisation. Sign-out stays with the close codes.
    if (m_bannerSeen && control->failure && control->failure->recovery == TerminalRecovery::signOut) {
      control->failure->recovery = TerminalRecovery::stop;
    }
    return std::move(*control);
  }
  TerminalFrame frame;
  frame.text = text;
  // Once a banner has been seen, text is passed through without buffering or searching.
  if (m_bannerSeen) return frame;

  m_buffer += text;
  // The search runs on the accumulated buffer so that a banner split across messages matches. The
  // returned frame still carries only this message's text.
  const TerminalFrame whole = textFrame(m_buffer);
  if (whole.kind == TerminalFrameKind::sshReady || whole.kind == TerminalFrameKind::sshFailure) {
    m_bannerSeen = true;
    m_buffer.clear();
    // Squeezing releases the buffer's memory, since it is never used again on this connection.
    m_buffer.squeeze();
    frame.kind = whole.kind;
    frame.failure = whole.failure;
    return frame;
  }
  // Only the newest `kBufferLimit` units are kept; for example, a 9000-unit buffer loses its first
  // 808.
  if (m_buffer.size() > kBufferLimit) m_buffer.remove(0, m_buffer.size() - kBufferLimit);
  return frame;
}

QString terminalResizeFrame(int columns, int rows) {
  return QStringLiteral(R"({"cols":%1,"rows":%2})").arg(std::clamp(columns, 10, 400)).arg(std::clamp(rows, 5, 200));
}

QString terminalPingFrame() { return QStringLiteral(R"({"type":"ping"})"); }

TerminalFailure classifyTerminalClose(std::optional<int> code, const std::optional<QString>& reason) {
  // An empty optional compares unequal to 1008 and 1011, so a close with no code counts as a lost
  // network.
  if (code == 1008) {
    static const QStringList renew{QStringLiteral("App device authorization expired or revoked"),
                                   QStringLiteral("App device credential rotated"),
                                   QStringLiteral("App device access scope changed")};
    static const QStringList lost{QStringLiteral("App device authorization deleted"),
                                  QStringLiteral("App device authorization revoked")};
    if (reason && renew.contains(*reason)) return TerminalFailure::tokenExpired();
    if (reason && lost.contains(*reason)) return TerminalFailure::signedOut();
    // Any other 1008 reason is looked up as an error code; an unknown reason becomes the shown
    // message with recovery stop.
    return classifyTerminalError(reason.value_or(QString()), reason);
  }
  if (code == 1011) return TerminalFailure::panelFault();
  return TerminalFailure::networkLost();
}

TerminalFailure classifyTerminalError(const QString& code, const std::optional<QString>& message) {
  // Only revoked and deleted authorisations sign out; AUTH_REQUIRED and APP_DEVICE_AUTH_INVALID
  // share the sign-in text but only stop.
  const bool signOut = code == u"APP_DEVICE_AUTH_REVOKED" || code == u"APP_DEVICE_AUTH_DELETED";
  const TerminalRecovery recovery = signOut ? TerminalRecovery::signOut : TerminalRecovery::stop;
  struct Row {
    // Rows with fewer than four codes are padded with empty views, which the lookup skips.
    QStringView codes[4];
    QStringView text;
  };
  static constexpr Row table[] = {
      {{u"SSH_CONFIG_MISSING"}, u"这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。"},
      {{u"AUTH_REQUIRED", u"APP_DEVICE_AUTH_INVALID", u"APP_DEVICE_AUTH_REVOKED", u"APP_DEVICE_AUTH_DELETED"},
       u"登录已失效，请重新连接面板。"},
      {{u"APP_DEVICE_SCOPE_FORBIDDEN", u"ACCESS_SCOPE_READONLY"}, u"当前是只读授权，不能使用终端。"},
      {{u"FEATURE_NOT_AVAILABLE", u"FEATURE_CHECKER_UNAVAILABLE", u"FEATURE_CHECK_FAILED"},
       u"当前授权不包含终端功能。"},
      {{u"WEBSSH_GLOBAL_LIMIT_REACHED", u"WEBSSH_DEVICE_LIMIT_REACHED", u"WEBSSH_NODE_LIMIT_REACHED"},
       u"同时打开的终端太多，请先关掉一些再试。"},
      {{u"NOT_FOUND"}, u"服务器不存在或已删除。"},
  };
  if (!code.isEmpty()) {
    for (const Row& row : table) {
      for (QStringView known : row.codes) {
        if (!known.isEmpty() && known == code) return {recovery, row.text.toString()};
      }
    }
  }
  // A blank or whitespace-only message falls back to the generic connection-failed text.
  if (message && !message->trimmed().isEmpty()) return {recovery, *message};
  return {recovery, kConnectFailed};
}

QString terminalModifiedInput(const QString& input, bool alt, bool ctrl) {
  if (input.isEmpty()) return input;
  QString result = input;
  if (ctrl) {
    // A surrogate pair is decoded to its single code point; otherwise the first UTF-16 unit is
    // used.
    const char32_t c =
        input.front().isHighSurrogate() && input.size() == 2 ? input.toUcs4().front() : input.front().unicode();
    const bool single =
        input.size() == 1 || (input.size() == 2 && input.front().isHighSurrogate() && input.back().isLowSurrogate());
    if (single) {
      // Letters map to 1..26, ignoring case: 'c' (0x63) & 0x1F gives 3.
      if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) {
        result = QChar(char16_t(c & 0x1F));
      } else if (c == U' ' || c == U'@') {
        result = QChar(char16_t(0));
      } else if (c >= 0x5B && c <= 0x5F) {
        result = QChar(char16_t(c - 0x40));
      } else if (c == U'?') {
        result = QChar(char16_t(0x7F));
      }
    }
  }
  // Alt adds ESC even when Ctrl left the input unchanged, for example for multi-character input.
  if (alt) result.prepend(QChar(0x1B));
  return result;
}
