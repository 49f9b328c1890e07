#pragma once

#include <QAbstractButton>

class ClampedText;
class QLabel;
class QToolButton;

// One row of a sheet: an icon and a title of at most `lines` lines across the sheet's width, and for a
// row with more to offer a menu button at its end. Every sheet draws its rows alike: a rounded fill
// under the mouse and while pressed, the focus outline only while the keyboard drives the focus, grey
// ink while disabled. Enter and Space click it.
class SheetRow : public QAbstractButton {
  Q_OBJECT
 public:
  SheetRow(char16_t glyph, const QString& title, int lines, QWidget* parent);

  // The round "更多" button at the end of the row (object name "rowMenu"); one per row.
  QToolButton* addMenuButton();
  void setGlyph(char16_t glyph);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_icon;
  ClampedText* m_title;
  QToolButton* m_menu = nullptr;
};
