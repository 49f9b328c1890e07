#pragma once

#include <QByteArray>

#include <condition_variable>
#include <mutex>

// A message whose bytes may be read while it arrives. One writer fills it from the front, then
// completes or drops it; readers on other threads see the part filled so far. The buffer is laid out
// once for the whole message and never moves, so what a reader was shown stays where it is for as
// long as it holds the message.
class ArrivingMessage {
 public:
  enum class State { arriving, complete, dropped };

  // `size` bytes of message, followed by `room` spare bytes (as a QByteArray's capacity).
  ArrivingMessage(qsizetype size, qsizetype room);
  ArrivingMessage(const ArrivingMessage&) = delete;
  ArrivingMessage& operator=(const ArrivingMessage&) = delete;

  qsizetype size() const { return m_size; }
  // The message's first byte; only the part filled so far may be read, and the spare room only
  // once the message is complete.
  const char* data() const { return m_data; }

  // Waits until the first `bytes` are in (for the whole size: until the message is complete) and
  // returns how many are in; -1 once the message is dropped instead.
  qsizetype waitFor(qsizetype bytes) const;
  State state() const;
  // The whole message with its spare room, once waitFor(size()) returned size().
  const QByteArray& bytes() const { return m_bytes; }

  // Writer: where the next bytes go, and that `count` more are in.
  char* tail() { return m_data + m_filled; }
  qsizetype filled() const { return m_filled; }
  void append(qsizetype count);
  // Writer: every byte is in and the message is delivered.
  void complete();
  // Either side: the message will not be delivered, or its reader no longer waits for it. Waiting
  // readers return; the writer may go on filling the buffer.
  void drop();

 private:
  QByteArray m_bytes;
  char* m_data;
  qsizetype m_size;
  qsizetype m_filled = 0;  // the writer's own count
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  qsizetype m_published = 0;  // under the mutex
  State m_state = State::arriving;
};
