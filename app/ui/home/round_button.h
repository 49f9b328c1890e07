#pragma once

#include <QAbstractButton>
#include <QSize>
#include <QString>

namespace home_page {

// A stadium-shaped button in the card colour with a grey icon (white with an outline while `lit`).
class RoundButton : public QAbstractButton {
 public:
  RoundButton(char16_t glyph, const QString& tooltip, QSize size, QWidget* parent);
  void setGlyph(char16_t glyph);
  void setLit(bool lit);
  bool isLit() const { return m_lit; }
  QSize sizeHint() const override { return m_size; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  char16_t m_glyph;
  QSize m_size;
  bool m_lit = false;
};

}  // namespace home_page
