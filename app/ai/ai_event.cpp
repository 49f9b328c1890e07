/*
 * Turns an event-stream body into AiEvent values and keeps each job's last event id.
 * AiSseParser::feed checks a piece's UTF-8. consume splits the piece into lines, carrying an
 * unended line and a trailing CR over to the next piece. line applies each field to the event
 * being built and emits it at an empty line.
 */
#include "ai/ai_event.h"

#include "core/json_text.h"

#include <cstring>

namespace {

// Digits are rejected once the value reaches 2^53, so n is below 2^53 before each n * 10 and the
// product stays far inside qint64.
constexpr qint64 kSequenceLimit = qint64(1) << 53;

constexpr QByteArrayView kBom("\xEF\xBB\xBF");

// Valid UTF-8 as text. QString::fromUtf8 drops a leading U+FEFF, which in a field is text.
QString utf8(QByteArrayView bytes) {
  // Leading BOMs are counted and kept as text; e.g. two BOMs then "a" give two U+FEFF characters
  // followed by "a".
  qsizetype boms = 0;
  while (bytes.sliced(boms * 3).startsWith(kBom)) ++boms;
  if (boms == 0) return QString::fromUtf8(bytes.data(), bytes.size());
  return QString(boms, QChar(0xFEFF)) + QString::fromUtf8(bytes.sliced(boms * 3));
}

// Whether any byte of the word equals `c`.
constexpr bool hasByte(quint64 word, unsigned char c) {
  // The XOR zeroes every byte equal to c, and the subtract-and-mask test is nonzero only when some
  // byte of x is zero.
  const quint64 x = word ^ (0x0101010101010101ull * c);
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// The first CR or LF at or after `from`, or the end; eight bytes at a time while a word holds neither.
qsizetype lineEnd(QByteArrayView bytes, qsizetype from) {
  const char* p = bytes.data();
  const qsizetype n = bytes.size();
  qsizetype i = from;
  // The word scan only finds the first word holding CR or LF; the byte loop below finds the exact
  // position in it and covers a tail of fewer than eight bytes.
  for (; i + 8 <= n; i += 8) {
    quint64 word;
    std::memcpy(&word, p + i, sizeof word);
    if (hasByte(word, '\n') || hasByte(word, '\r')) break;
  }
  while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
}

}  // namespace

boost::json::object AiEvent::payload() const {
  return JsonText::parseObject(m_data.toUtf8()).value_or(boost::json::object());
}

bool AiEvent::needsResync() const { return m_event == u"replay_gap" || m_event == u"resync_required"; }

PanelHeaders AiEventCursor::headers(const QString& jobId) const {
  const auto it = m_lastIds.constFind(jobId);
  if (it == m_lastIds.cend()) return {};
  return {{QByteArrayLiteral("Last-Event-ID"), it->toUtf8()}};
}

std::optional<QString> AiEventCursor::lastId(const QString& jobId) const {
  const auto it = m_lastIds.constFind(jobId);
  return it == m_lastIds.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<qint64> AiEventCursor::sequence(const std::optional<QString>& id) {
  if (!id || id->isEmpty()) return std::nullopt;
  qint64 n = 0;
  for (const QChar c : *id) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c.unicode() - u'0');
    if (n >= kSequenceLimit) return std::nullopt;
  }
  return n;
}

bool AiSseParser::feed(QByteArrayView bytes, QList<AiEvent>& events) {
  if (m_failed) return false;
  // The validator state before this piece, so a bad piece can be checked again line by line.
  const Utf8Validator before = m_validator;
  if (m_validator.feed(bytes)) {
    consume(bytes, events);
    return true;
  }
  // Rare: take the lines that end before the bad bytes, then stop for good.
  m_failed = true;
  Utf8Validator upTo = before;
  qsizetype good = 0;
  // A line counts only if it ends inside this piece and validates with its terminator; e.g. "a\nb"
  // followed by an invalid byte keeps just "a\n".
  for (qsizetype from = 0; from < bytes.size();) {
    const qsizetype end = lineEnd(bytes, from);
    if (end == bytes.size() || !upTo.feed(bytes.sliced(from, end + 1 - from))) break;
    good = from = end + 1;
  }
  consume(bytes.first(good), events);
  return false;
}

void AiSseParser::consume(QByteArrayView bytes, QList<AiEvent>& events) {
  qsizetype from = 0;
  // A CR ended the previous piece, so a leading LF completes that CR LF: "x\r" then "\ny" give one
  // line "x", not an extra empty line.
  if (m_afterCr && !bytes.isEmpty()) {
    m_afterCr = false;
    if (bytes.front() == '\n') from = 1;
  }
  while (from < bytes.size()) {
    const qsizetype end = lineEnd(bytes, from);
    if (end == bytes.size()) {
      m_partial.append(bytes.sliced(from));
      return;
    }
    // A line wholly inside this piece is passed as a view without copying; only a line begun in an
    // earlier piece goes through m_partial.
    if (m_partial.isEmpty()) {
      line(bytes.sliced(from, end - from), events);
    } else {
      m_partial.append(bytes.sliced(from, end - from));
      line(m_partial, events);
      m_partial.resize(0);
    }
    from = end + 1;
    if (bytes[end] == '\r') {
      if (from == bytes.size()) {
        m_afterCr = true;
      } else if (bytes[from] == '\n') {
        ++from;
      }
    }
  }
}

void AiSseParser::line(QByteArrayView text, QList<AiEvent>& events) {
  if (m_firstLine) {
    m_firstLine = false;
    if (text.startsWith(kBom)) text = text.sliced(3);  // one U+FEFF, on the first line only
  }
  // An event is emitted only when it had data, but its whole state resets either way, so a name or
  // id never carries into the next event.
  if (text.isEmpty()) {
    if (m_hasData) {
      if (m_name != m_lastName) {
        m_lastName = m_name;
        m_lastNameText = m_name.isEmpty() ? QStringLiteral("message") : utf8(m_name);
      }
      events.append(AiEvent(m_hasId ? std::optional<QString>(utf8(m_id)) : std::nullopt, m_lastNameText, utf8(m_data)));
    }
    m_data.resize(0);
    m_hasData = false;
    m_name.resize(0);
    m_hasId = false;
    return;
  }
  if (text.front() == ':') return;  // a comment
  const char* colonAt = static_cast<const char*>(std::memchr(text.data(), ':', std::size_t(text.size())));
  const qsizetype colon = colonAt ? colonAt - text.data() : -1;
  const QByteArrayView field = colon < 0 ? text : text.first(colon);
  // Without a colon the whole line is the field name and the value is empty, so a bare "data" line
  // adds an empty data line. Fields other than data, event and id are ignored.
  QByteArrayView value = colon < 0 ? QByteArrayView() : text.sliced(colon + 1);
  if (value.startsWith(' ')) value = value.sliced(1);
  if (field == "data") {
    if (m_hasData) m_data.append('\n');
    m_data.append(value);
    m_hasData = true;
  } else if (field == "event") {
    m_name.resize(0);
    m_name.append(value);
  } else if (field == "id") {
    // An id holding a NUL is ignored, and any earlier id of this event stays.
    if (!value.isEmpty() && std::memchr(value.data(), '\0', std::size_t(value.size()))) return;
    m_id.resize(0);
    m_id.append(value);
    m_hasId = true;
  }
}
