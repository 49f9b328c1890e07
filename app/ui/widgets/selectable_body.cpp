/*
 * A read-only QTextEdit with no frame and no scroll bars whose height follows its text at a given
 * width. heightForWidth lays out a clone of the document at that width, and resizeEvent keeps the
 * shown document wrapped at the viewport's width, so the measured height and the shown layout
 * agree.
 */
#include "ui/widgets/selectable_body.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

SelectableBody::SelectableBody(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("sheetBody"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setStyleSheet(
      QStringLiteral("QTextEdit { background: transparent; color: %1; }").arg(AppColors::css(AppColors::bodyText)));
  setFont(AppTheme::fontOf(15));
  // With no document margin, the measured height is the text alone.
  document()->setDocumentMargin(0);
  setPlainText(text);
  // Line height is a block format, so it is merged into every block of the whole document. This
  // happens after setPlainText, which makes those blocks.
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(format);
  // Replaces the fixed vertical policy set above with one that asks the layout for heightForWidth.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMinimumHeight(1);
}

int SelectableBody::heightForWidth(int width) const {
  // Measures a clone so the shown document's text width stays as it is. For example, a width of
  // 300 lays the text out at 300 px and rounds the height up to whole pixels.
  std::unique_ptr<QTextDocument> measure(document()->clone());
  measure->setTextWidth(width);
  return int(std::ceil(measure->size().height()));
}

void SelectableBody::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // Rewraps the text at the viewport's new width.
  document()->setTextWidth(viewport()->width());
}
