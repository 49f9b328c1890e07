#pragma once

#include "core/json_read_impl.h"
#include "nodes/node_snapshot.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>

// What a statistics frame may share with the frame before it (stats_mapper.cpp): each node's previous
// snapshot, found by sid, and the texts the panel sent again unchanged. A kept QString shares its
// characters with the previous snapshot's, which never change, so equal snapshots hold one copy. On the
// decoding thread, where each link keeps its previous frame.

// Whether UTF-8 text holds the same characters as a QString, without decoding it.
bool sameText(std::string_view utf8, QStringView text);

// The previous frame's snapshots, found by sid. Panels list their nodes in the same order frame after
// frame, so the one after the last found is tried first.
class PreviousFrame {
 public:
  explicit PreviousFrame(const QList<NodeSnapshot>* list) : m_list(list && !list->isEmpty() ? list : nullptr) {}

  const NodeSnapshot* find(std::string_view sid);

 private:
  struct Hash {
    size_t operator()(QStringView s) const { return qHash(s); }
  };
  const QList<NodeSnapshot>* m_list;
  qsizetype m_next = 0;
  std::unordered_map<QStringView, qsizetype, Hash> m_index;  // views of the list's sids
};

// The readers that keep what the previous frame gave, for any JSON view (core/json_read.h).
template <typename View>
struct KeptTexts {
  using R = BasicJsonRead<View>;
  using Ref = typename View::Ref;
  using TextPool = typename R::TextPool;

  static bool isAsciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // R::str, keeping the previous text when the value holds it.
  static std::optional<QString> keptStr(Ref v, const QString* previous, TextPool* pool = nullptr) {
    if (previous && v && v->is_string() && sameText(JsonReadDetail::chars(v->get_string()), *previous))
      return *previous;
    return R::str(v, pool);
  }
  // R::firstDisplay, keeping the previous text when a candidate, trimmed, holds it.
  static std::optional<QString> keptDisplay(std::initializer_list<Ref> values, const QString* previous,
                                            TextPool* pool = nullptr) {
    for (const Ref& v : values) {
      if (previous && v && v->is_string()) {
        std::string_view s = JsonReadDetail::chars(v->get_string());
        while (!s.empty() && isAsciiBlank(s.front())) s.remove_prefix(1);
        while (!s.empty() && isAsciiBlank(s.back())) s.remove_suffix(1);
        if (s.empty()) continue;  // only blanks
        // The previous text was trimmed, so its ends are no blanks of any kind: when what remains is
        // that text, trimming the whole gives it too.
        if (sameText(s, *previous)) return *previous;
      }
      if (auto text = R::firstDisplay({v}, pool)) return text;
    }
    return std::nullopt;
  }
};
