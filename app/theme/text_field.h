#pragma once

#include <QLineEdit>

// The theme's single-line text field (see FieldFrame): the label rests inside the field and floats
// above the text while the field has the focus or holds text. The hint shows in an empty field when the
// label has floated (or when there is no label). Use setHint, not setPlaceholderText; setTrailingSpace,
// not setTextMargins, to keep room for a button over the trailing edge. Hidden text shows as "•".
class TextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextField(QWidget* parent = nullptr);
  explicit TextField(const QString& label, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return m_label; }
  void setHint(const QString& hint);
  QString hint() const { return m_hint; }
  void setTrailingSpace(int pixels);
  int trailingSpace() const { return m_trailingSpace; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateMargins();
  void takeMaskFromStyle();
  int textLineHeight() const;

  QString m_label;
  QString m_hint;
  int m_trailingSpace = 0;
};
