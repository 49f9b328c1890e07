/*
 * The writer bumps its own fill count, then publishes it under the mutex and wakes the readers.
 * Readers block in waitFor until enough bytes are published or the state leaves arriving.
 */
#include "core/arriving_message.h"

ArrivingMessage::ArrivingMessage(qsizetype size, qsizetype room) : m_size(size) {
  // Reserved before resizing so that the buffer never reallocates while it is being filled.
  m_bytes.reserve(size + room);
  m_bytes.resize(size);
  // Taken while the array is not shared: writing through it never detaches or moves it.
  m_data = m_bytes.data();
}

qsizetype ArrivingMessage::waitFor(qsizetype bytes) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] {
    // A request for the whole size never passes on the count alone, so it waits for complete or
    // dropped.
    return m_state != State::arriving || (bytes < m_size && m_published >= bytes);
  });
  if (m_state == State::dropped) return -1;
  return m_published;
}

ArrivingMessage::State ArrivingMessage::state() const {
  const std::lock_guard lock(m_mutex);
  return m_state;
}

void ArrivingMessage::append(qsizetype count) {
  m_filled += count;
  {
    const std::lock_guard lock(m_mutex);
    m_published = m_filled;
  }
  m_changed.notify_all();
}

void ArrivingMessage::complete() {
  {
    const std::lock_guard lock(m_mutex);
    if (m_state != State::arriving) return;
    m_published = m_filled;
    m_state = State::complete;
  }
  m_changed.notify_all();
}

void ArrivingMessage::drop() {
  {
    const std::lock_guard lock(m_mutex);
    if (m_state != State::arriving) return;
    m_state = State::dropped;
  }
  m_changed.notify_all();
}
