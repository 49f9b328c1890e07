/*
 * Builds an ActionSheet's title and rows and turns the sheet into a row index. Each row's click
 * handler stores the row's index in m_chosen and then accepts. choose copies that value into a
 * local when the surface emits finished, so after the await only the local is read. The arrow keys
 * move focus through m_rows and wrap at both ends.
 */
#include "ui/widgets/action_sheet.h"

#include "ui/widgets/clamped_text.h"
#include "ui/widgets/sheet_row.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QVBoxLayout>

ActionSheet::ActionSheet(QWidget* owner, const QString& title) : BottomSheet(owner) {
  setObjectName(QStringLiteral("actionSheet"));
  auto* heading = new ClampedText(2, 16, QFont::DemiBold, panel());
  heading->setObjectName(QStringLiteral("sheetTitle"));
  heading->setText(title);
  heading->setToolTip(title.toHtmlEscaped());
  contentLayout()->setSpacing(2);
  contentLayout()->addWidget(heading);
  contentLayout()->addSpacing(8);
}

QAbstractButton* ActionSheet::addAction(char16_t glyph, const QString& text) {
  auto* row = new SheetRow(glyph, text, 1, panel());
  row->setObjectName(QStringLiteral("sheetAction"));
  // The index is taken before the append, so it equals the row's position in m_rows: the first row
  // is 0.
  const int index = int(m_rows.size());
  connect(row, &QAbstractButton::clicked, this, [this, index] {
    m_chosen = index;
    accept();
  });
  m_rows.append(row);
  contentLayout()->addWidget(row);
  if (index == 0) setInitialFocus(row);
  return row;
}

QCoro::Task<int> ActionSheet::choose(ActionSheet* raw) {
  QPointer<ActionSheet> sheet = raw;
  int chosen = -1;
  // The local is captured by reference and lives in the coroutine frame across the co_await; it
  // keeps -1 unless finished fires.
  connect(raw, &OverlaySurface::finished, raw, [&chosen, raw] { chosen = raw->chosen(); });
  QCoro::Task<int> answered = OverlaySurface::run(raw);
  co_await std::move(answered);
  co_return chosen;
}

void ActionSheet::keyPressEvent(QKeyEvent* event) {
  const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
  const qsizetype at = m_rows.indexOf(qobject_cast<QAbstractButton*>(focusWidget()));
  // Other keys go to BottomSheet, and so do arrows when there are no rows or the sheet is not on
  // screen.
  if (step != 0 && !m_rows.isEmpty() && isOnScreen()) {
    const qsizetype count = m_rows.size();
    // Focus outside the rows (-1) starts at row 0. Otherwise the double modulo wraps both ways:
    // with 3 rows, Up from row 0 gives ((0 - 1) % 3 + 3) % 3 = 2.
    const qsizetype to = at < 0 ? 0 : ((at + step) % count + count) % count;
    m_rows[to]->setFocus(Qt::TabFocusReason);
    return;
  }
  BottomSheet::keyPressEvent(event);
}
