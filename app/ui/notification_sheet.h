#pragma once

#include "notifications/inbox_item.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class PushButton;
class QScrollArea;

namespace notifications_page {

// The opened notification in a panel over the bottom of the window, at most 0.8 of its height. Esc,
// a click beside it or its own close action closes it.
class NotificationSheet : public QWidget {
 public:
  NotificationSheet(QWidget* window, const InboxItem& item, const std::optional<QString>& nodeName,
                    std::function<void()> openNode);

  const QString& nodeText() const { return m_nodeText; }
  QWidget* panel() const { return m_panel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent*) override { layoutPanel(); }

 private:
  void place();
  void layoutPanel();

  QWidget* m_window;
  QWidget* m_panel;
  QScrollArea* m_scroll;
  PushButton* m_node = nullptr;
  QString m_nodeText;
};

}  // namespace notifications_page
