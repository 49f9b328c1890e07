#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// A map from text keys that keeps the order in which keys were first inserted; writing a key that is
// there replaces its value in place. Iteration gives the entries in that order.
template <typename T>
class OrderedMap {
 public:
  struct Entry {
    QString key;
    T value;
  };

  bool isEmpty() const { return m_entries.empty(); }
  qsizetype size() const { return qsizetype(m_entries.size()); }
  bool contains(const QString& key) const { return m_index.contains(key); }

  T* find(const QString& key) {
    const auto it = m_index.constFind(key);
    return it == m_index.cend() ? nullptr : &m_entries[std::size_t(*it)].value;
  }
  const T* find(const QString& key) const { return const_cast<OrderedMap*>(this)->find(key); }

  // At the end for a new key, in place for one that is there.
  T& insert(const QString& key, T value) {
    if (T* existing = find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    m_index.insert(key, qsizetype(m_entries.size()));
    m_entries.push_back(Entry{key, std::move(value)});
    return m_entries.back().value;
  }

  // The value under `key`, inserting `value` first when the key is new.
  T& ensure(const QString& key, T value) {
    if (T* existing = find(key)) return *existing;
    return insert(key, std::move(value));
  }

  QStringList keys() const {
    QStringList out;
    out.reserve(size());
    for (const Entry& entry : m_entries) out.append(entry.key);
    return out;
  }

  auto begin() { return m_entries.begin(); }
  auto end() { return m_entries.end(); }
  auto begin() const { return m_entries.cbegin(); }
  auto end() const { return m_entries.cend(); }

 private:
  std::vector<Entry> m_entries;
  QHash<QString, qsizetype> m_index;
};
