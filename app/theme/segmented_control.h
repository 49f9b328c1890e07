#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

// A single-choice segmented control without check marks or outline: the selected segment has white text
// on 0xFF2C2C2E, the others grey text on 0xFF1C1C1E. Segments take Tab focus as one group, at the
// selected segment; the arrow keys move the selection, Space, Enter and Return pick the focused segment.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentedControl(QWidget* parent = nullptr);
  explicit SegmentedControl(const QStringList& segments, QWidget* parent = nullptr);

  // Replaces the segments; the first one (or none, for an empty list) becomes selected, silently.
  void setSegments(const QStringList& segments);
  QStringList segments() const { return m_segments; }
  int count() const { return int(m_segments.size()); }

  // The selected segment, -1 when there are none.
  int currentIndex() const { return m_current; }
  // Selects a segment; out-of-range indexes are ignored.
  void setCurrentIndex(int index);

  // 32 instead of 40 high, with less padding.
  void setCompact(bool compact);
  bool isCompact() const { return m_compact; }

 Q_SIGNALS:
  // Emitted once whenever the selection changes, by the user or by setCurrentIndex.
  void currentIndexChanged(int index);

 private:
  void select(int index);

  QStringList m_segments;
  QButtonGroup* m_group;
  QHBoxLayout* m_layout;
  int m_current = -1;
  bool m_compact = false;
};
