#pragma once

#include "theme/app_colors.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

// Plain text in at most `maxLines` lines, the last one cut with an ellipsis.
class ClampedText : public QWidget {
 public:
  ClampedText(int maxLines, int px, QFont::Weight weight, QWidget* parent);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  void setColor(QColor c);
  void setWeight(QFont::Weight weight);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  // The lines as drawn, the last one elided when the text goes on.
  QStringList lines(int width) const;

  int m_maxLines;
  QString m_text;
  QColor m_color = AppColors::color(AppColors::primary);
};
