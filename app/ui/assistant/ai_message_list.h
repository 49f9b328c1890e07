// AiMessageList: the scrolling list widget that places the conversation's entries and follows its end.
#pragma once

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QSet>

class TextButton;

// An entry that lays itself out at the width the list gives it and says how tall it is there; the list
// then gives it exactly that width and height. Entries that are not one are asked for their height for
// that width (or their size hint) instead.
class AiListEntry {
 public:
  virtual int heightAt(int width) = 0;

 protected:
  ~AiListEntry() = default;
};

// The conversation's entries one under the other, in two parts (the history, then the current turn),
// laid out by the list itself at the width of its view: each entry is measured at the width it is shown
// at, once, and only the entries from the first one that changed are placed again. It follows the newest
// content while the user stays within `followDistance` of the end ("回到最新" floats over its corner
// otherwise); while it does not follow, entries that grow or arrive above keep what the user looks at in
// its place.
class AiMessageList : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int followDistance = 80;
  static constexpr int spacing = 12;

  enum class Part { history, turn };

  explicit AiMessageList(QWidget* parent = nullptr);

  // The entries of one part, top to bottom; they become the list's children and are shown, and the
  // part's entries from `changedFrom` (the first one new, moved or changed) and all below them are laid
  // out again. Entries left out are hidden, not deleted (their owner deletes them); one the other part
  // held moves to this one.
  void setEntries(Part part, const QList<QWidget*>& entries, qsizetype changedFrom = 0);
  // Lays the entries of `part` and all below them out again: one of them may have changed its height.
  void relayout(Part part);
  QList<QWidget*> entries() const { return m_history + m_turn; }

  bool followsLatest() const { return m_follow; }
  // Widgets that come after the entries in Tab order (the composer and its button): entries arrive
  // after them, and Tab would otherwise reach a new card only once past them.
  void setFocusAfter(QList<QWidget*> after);

  // Following on and "回到最新" gone; the list jumps to its end now and as the content grows.
  void followLatest();
  // The list as wide as the view, its entries' column (the part of the list they are laid out in).
  QWidget* column() const;

 Q_SIGNALS:
  // A scroll by the user turned following on or off.
  void followChanged(bool following);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Column;

  void layoutFrom(qsizetype index);
  void orderFocus(qsizetype from = 0);
  void userScrolled(int position);
  void placeLatestButton();
  void jumpToEnd();

  Column* m_column;
  TextButton* m_latest;
  QList<QWidget*> m_history;
  QList<QWidget*> m_turn;
  QList<QWidget*> m_focusAfter;
  QSet<const QWidget*> m_placed;               // entries with a place from an earlier layout
  QHash<const QWidget*, QWidget*> m_lastStop;  // each entry's last Tab stop in the order last set
  bool m_follow = true;
};
