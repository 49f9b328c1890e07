#pragma once

#include "notifications/inbox_item.h"
#include "ui/widgets/bottom_sheet.h"

#include <QString>

#include <functional>
#include <optional>

class PushButton;

namespace notifications_page {

// The opened notification in a bottom sheet over the window, at most 0.8 of its height: severity and
// time, the title, the body as selectable text and, for a node the store knows, "查看节点".
class NotificationSheet : public BottomSheet {
  Q_OBJECT
 public:
  // `owner` is the notifications page; `openNode` runs after the sheet closed through "查看节点".
  NotificationSheet(QWidget* owner, const InboxItem& item, const std::optional<QString>& nodeName,
                    std::function<void()> openNode);

  const QString& nodeText() const { return m_nodeText; }

 protected:
  void layoutPanel() override;

 private:
  PushButton* m_node = nullptr;
  QString m_nodeText;
};

}  // namespace notifications_page
