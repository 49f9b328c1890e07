#pragma once

#include "theme/text_field.h"

// The search field of the lists (servers, terminal): a search icon before the text (and before the hint,
// which the field paints itself).
class SearchField : public TextField {
 public:
  explicit SearchField(QWidget* parent);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kIconRoom = 26;
  void indent();
};
