#pragma once

#include "notifications/inbox_item.h"

#include <QColor>
#include <QDateTime>
#include <QWidget>

#include <functional>

class ClampedText;
class QLabel;

namespace notifications_page {

// One notification as a card; the whole card opens it.
class NotificationRow : public QWidget {
 public:
  NotificationRow(InboxItemPtr item, QWidget* parent);

  const InboxItemPtr& item() const { return m_item; }
  // The same notification as a reload brings it anew; shown at the next refresh.
  void setItem(InboxItemPtr item) { m_item = std::move(item); }
  std::function<void()> onTap;

  void refresh(const QDateTime& now);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  InboxItemPtr m_item;
  QColor m_color;
  bool m_pressed = false;
  QLabel* m_icon;
  ClampedText* m_title;
  QLabel* m_time;
  ClampedText* m_preview;
  QLabel* m_category;
  QLabel* m_unread;
};

}  // namespace notifications_page
