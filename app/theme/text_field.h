#pragma once

#include <QLineEdit>

// The theme's single-line text field: filled 0xFF2C2C2E with rounded corners, no border line, an
// underline of 1.5 px in grey while focused, and a label that rests inside the field and floats above
// the text while the field has the focus or holds text. The hint shows in an empty field when the
// label has floated (or when there is no label). Use setHint, not setPlaceholderText.
class TextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextField(QWidget* parent = nullptr);
  explicit TextField(const QString& label, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return m_label; }
  void setHint(const QString& hint);
  QString hint() const { return m_hint; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateMargins();
  int labelLineHeight() const;
  int textLineHeight() const;

  QString m_label;
  QString m_hint;
};
