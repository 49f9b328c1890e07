#pragma once

#include "core/panel_http.h"
#include "core/utf8_validator.h"

#include <boost/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One server-sent event of a job's stream.
class AiEvent {
 public:
  AiEvent(std::optional<QString> id, QString event, QString data)
      : m_id(std::move(id)), m_event(std::move(event)), m_data(std::move(data)) {}

  // The event's id line; nothing when it had none (an id line without a value gives "").
  const std::optional<QString>& id() const { return m_id; }
  // The event name, "message" when it had none.
  const QString& event() const { return m_event; }
  // Its data lines joined with "\n".
  const QString& data() const { return m_data; }

  // The data as a JSON object, read anew each time; empty when it is not one.
  boost::json::object payload() const;
  // "replay_gap" or "resync_required": the panel lost track of what this client has seen.
  bool needsResync() const;

 private:
  std::optional<QString> m_id;
  QString m_event;
  QString m_data;
};

// The last event id taken for each job, so that a reopened stream resumes after it. Written by the
// controller after it has handled an event.
class AiEventCursor {
 public:
  // {"Last-Event-ID": the remembered id} for a job with one, else nothing.
  PanelHeaders headers(const QString& jobId) const;
  std::optional<QString> lastId(const QString& jobId) const;
  void remember(const QString& jobId, const QString& id) { m_lastIds.insert(jobId, id); }
  void forget(const QString& jobId) { m_lastIds.remove(jobId); }

  // The id's value when it is ASCII digits only (leading zeros allowed) and below 2^53; else nothing.
  static std::optional<qint64> sequence(const std::optional<QString>& id);

 private:
  QHash<QString, QString> m_lastIds;
};

// Frames the bytes of an event-stream body into events as they arrive. Lines end at CR LF, LF or CR
// (also when a CR LF is cut between two pieces); an empty line ends an event that has data. An id
// belongs to its own event only. The bytes must be strict UTF-8.
class AiSseParser {
 public:
  // The next bytes of the body: the events they complete are appended to `events`, in order. False
  // when they are not UTF-8; the events that ended before the bad bytes are still given, and from then
  // on nothing more is read.
  bool feed(QByteArrayView bytes, QList<AiEvent>& events);
  // The body ended: false when it ended inside a character or was malformed before. An event that no
  // empty line ended is dropped.
  bool finish() const { return !m_failed && m_validator.isComplete(); }

 private:
  void consume(QByteArrayView bytes, QList<AiEvent>& events);
  void line(QByteArrayView line, QList<AiEvent>& events);

  Utf8Validator m_validator;
  bool m_failed = false;
  bool m_firstLine = true;
  bool m_afterCr = false;  // the last piece ended with CR: a leading LF of the next one ends nothing
  QByteArray m_partial;    // a line not yet ended
  // The event so far; the buffers keep their room from one event to the next.
  QByteArray m_data;  // data lines joined with "\n"
  bool m_hasData = false;
  QByteArray m_name;
  QByteArray m_id;
  bool m_hasId = false;
  // Most events share a handful of names: the text of the last one is reused.
  QByteArray m_lastName;
  QString m_lastNameText = QStringLiteral("message");
};
