#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace node_detail {

// One line of text cut with an ellipsis to the width it is given; panel texts stay plain.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(int px, QFont::Weight weight, QColor color, QWidget* parent);
  void setText(const QString& text);
  const QString& text() const { return m_text; }
  void setColor(const QColor& color);
  void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QColor m_color;
  Qt::Alignment m_alignment = Qt::AlignLeft;
};

}  // namespace node_detail
