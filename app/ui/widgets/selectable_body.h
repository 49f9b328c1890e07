#pragma once

#include <QString>
#include <QTextEdit>

// A read-only body whose text can be selected and copied, at 1.5 times the line height, as tall as its text.
class SelectableBody : public QTextEdit {
 public:
  SelectableBody(const QString& text, QWidget* parent);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {400, heightForWidth(width() > 0 ? width() : 400)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
};
