/*
 * Compares UTF-8 sids with QString sids without decoding where it can, and finds a previous
 * frame's snapshot by sid. The lookup tries the slot after the last hit first, and builds a hash
 * index over the list only on the first miss.
 */
#include "nodes/previous_frame.h"

#include <QAnyStringView>
#include <QUtf8StringView>

// UTF-8 never takes fewer bytes than UTF-16 takes code units, and the two agree position by position
// while both are ASCII.
bool sameText(std::string_view utf8, QStringView text) {
  if (utf8.size() < size_t(text.size())) return false;
  // With equal lengths, an all-ASCII pair is settled byte by byte; the first byte at or above 0x80
  // falls through to the full comparison below.
  if (utf8.size() == size_t(text.size())) {
    size_t i = 0;
    for (; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c >= 0x80) break;
      if (text[qsizetype(i)].unicode() != c) return false;
    }
    if (i == utf8.size()) return true;
  }
  return QAnyStringView::equal(QUtf8StringView(utf8.data(), qsizetype(utf8.size())), text);
}

const NodeSnapshot* PreviousFrame::find(std::string_view sid) {
  if (!m_list) return nullptr;
  if (m_next < m_list->size() && sameText(sid, (*m_list)[m_next].sid())) return &(*m_list)[m_next++];
  if (m_index.empty()) {
    m_index.reserve(size_t(m_list->size()));
    // The index holds views into the list's own sids, so it is valid only while that list lives
    // and stays unchanged.
    for (qsizetype i = 0; i < m_list->size(); ++i) m_index.emplace((*m_list)[i].sid(), i);
  }
  const QString key = QString::fromUtf8(sid.data(), qsizetype(sid.size()));
  const auto it = m_index.find(QStringView(key));
  if (it == m_index.end()) return nullptr;
  // A hit through the index moves the sequential guess to the slot right after it.
  m_next = it->second + 1;
  return &(*m_list)[it->second];
}
