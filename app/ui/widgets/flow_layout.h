#pragma once

#include <QLayout>
#include <QList>

#include <utility>

// Lays its items out left to right at their preferred sizes, `spacing` apart, on as many rows as the
// width needs. Rows are as tall as their tallest item.
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int spacing);
  ~FlowLayout() override;

  // The wrap rule, for anything that flows: items of these widths placed `gap` apart, each on a new
  // row where it would pass `width` (an item wider than a row gets a row of its own). The (x, row)
  // of each item.
  static QList<std::pair<double, int>> positions(const QList<double>& widths, double width, double gap);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  // The height the items take in `rect`; places them there when `apply`.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> m_items;
  int m_spacing;
};
