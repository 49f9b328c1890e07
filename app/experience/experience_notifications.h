#pragma once

#include <boost/json.hpp>

#include <QDateTime>
#include <QString>

class ExperienceRouter;

// The simulated panel's notification inbox: eight fixed items dated back from the moment it was made,
// newest first, with read marks that last as long as the panel.
class ExperienceNotifications {
 public:
  explicit ExperienceNotifications(const QDateTime& now);

  // {"items", "unreadCount", "hasMore": false, "nextCursor": null}: copies of the stored items, in
  // stored order, of `category` (every category when empty), only unread ones when `unreadOnly`, at
  // most `limit` of them.
  boost::json::object page(const QString& category, int limit, bool unreadOnly) const;
  // Marks the first item with that id read at `time`; an item already read keeps its read time. False
  // when no item has the id.
  bool markRead(const QString& id, const QDateTime& time);
  // Marks every unread item read at `time`.
  void markAllRead(const QDateTime& time);
  int unreadCount() const;

  // The list, mark-one and mark-all routes under "/api/app/v1/notifications", answered from `inbox`.
  // The inbox must outlive the router.
  static void addRoutes(ExperienceRouter& router, ExperienceNotifications& inbox);

 private:
  boost::json::array m_items;
};
