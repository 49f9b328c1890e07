#pragma once

#include "ui/widgets/bottom_sheet.h"

#include <QList>
#include <QString>

class QAbstractButton;

// A bottom sheet headed by a title (at most two lines) with one row per action: an icon and a text.
// A click on a row, or Enter or Space on the focused one, closes the sheet with that row; the arrow
// keys move between the rows.
class ActionSheet : public BottomSheet {
  Q_OBJECT
 public:
  ActionSheet(QWidget* owner, const QString& title);

  // Adds a row; its index is the answer of `chosen`.
  QAbstractButton* addAction(char16_t glyph, const QString& text);
  // The chosen row, -1 when the sheet closed without one.
  int chosen() const { return m_chosen; }

  // Opens the sheet and waits for the chosen row (-1 for none).
  static QCoro::Task<int> choose(ActionSheet* sheet);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QList<QAbstractButton*> m_rows;
  int m_chosen = -1;
};
