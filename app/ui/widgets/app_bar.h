#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;

// The bar at the top of a pushed page: the white back arrow, which pops the page's navigator, then
// what the page adds: its title (with stretch) and its icon actions.
class AppBar : public QWidget {
 public:
  explicit AppBar(QWidget* page);

  QHBoxLayout* row() const { return m_row; }
  // An icon action at the end of the bar, in the secondary text colour.
  QToolButton* addAction(char16_t icon, const QString& tip, const QString& objectName);
  // "刷新", also on F5 anywhere in the page.
  QToolButton* addRefresh(std::function<void()> refresh);

 private:
  QWidget* m_page;
  QHBoxLayout* m_row;
};
