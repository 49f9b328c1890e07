#pragma once

#include <QPlainTextEdit>

// The theme's multi-line text field, boxed and labelled like TextField (see FieldFrame). Its height
// follows the text between a smallest and a largest number of lines; setTrailingSpace keeps room for
// a button over the trailing edge.
class TextArea : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TextArea(const QString& label, QWidget* parent = nullptr);

  QString label() const { return m_label; }
  void setTrailingSpace(int pixels);
  int trailingSpace() const { return m_trailingSpace; }
  void setLineRange(int fewest, int most);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void updateMargins();
  void fitHeight();
  int lineHeight() const;
  void paintFrame();

  QString m_label;
  int m_trailingSpace = 0;
  int m_fewestLines = 3;
  int m_mostLines = 6;
};
