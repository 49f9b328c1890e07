#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs a view's refresh while the view is shown and holds it back while it is not: a page behind
// another tab or under a pushed page does nothing per update, and catches up once when it is shown.
class ShownRefresh : public QObject {
 public:
  ShownRefresh(QWidget* view, std::function<void()> refresh);

  // Refreshes now when the view is shown, else once when it is shown next.
  void request();
  bool isPending() const { return m_pending; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_view;
  std::function<void()> m_refresh;
  bool m_pending = false;
};
