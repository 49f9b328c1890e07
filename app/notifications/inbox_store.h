#pragma once

#include "core/panel_api.h"
#include "notifications/inbox_filter.h"
#include "notifications/inbox_item.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class PanelSession;

// One decoded page of the notification list.
struct InboxPage {
  QList<InboxItemPtr> items;
  qint64 unreadCount = 0;
  bool hasMore = false;
  std::optional<QString> nextCursor;
};

// The panel's notification inbox for one connection: the items loaded so far under a filter, in the
// panel's order, and the unread count of the whole inbox (the shell's badge). It loads page by page,
// marks one item read optimistically (undone when the panel refuses) or everything at once, and
// emits `changed` on every change a view shows. It never polls and never watches the session; work
// superseded by a later refresh is dropped by a generation counter.
class InboxStore : public QObject {
  Q_OBJECT

 public:
  explicit InboxStore(PanelSession& session, QObject* parent = nullptr);

  // A new list each call; the items themselves are shared with the store.
  QList<InboxItemPtr> items() const { return m_items; }
  InboxFilter filter() const { return m_filter; }
  qint64 unreadCount() const { return m_unreadCount; }
  bool loading() const { return m_loading; }
  bool loadingMore() const { return m_loadingMore; }
  const std::optional<QString>& error() const { return m_error; }

  // Reloads the first page under the current filter. A failure sets `error` and keeps the list.
  QCoro::Task<> refresh();
  // Appends the items of the next page that are not listed yet, when there is a next page and nothing
  // else is loading.
  QCoro::Task<> loadMore();
  // Empties the list and reloads under `filter`; nothing when it is the current one.
  QCoro::Task<> changeFilter(InboxFilter filter);
  // Marks the item read at once and tells the panel; a refusal makes it unread again. An id that no
  // request can address (empty, or dots alone) changes nothing and fails with PanelError(format).
  QCoro::Task<> markRead(InboxItemPtr item);
  // Marks everything read; the failure message, or none on success.
  QCoro::Task<std::optional<QString>> markAllRead();

  // The list's query parameters, in the order the panel expects them.
  static QueryParameters listQuery(InboxFilter filter, const std::optional<QString>& cursor);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<InboxPage> fetch(std::optional<QString> cursor);

  PanelApi m_api;
  QList<InboxItemPtr> m_items;
  InboxFilter m_filter = InboxFilter::all;
  qint64 m_unreadCount = 0;
  bool m_hasMore = false;
  std::optional<QString> m_nextCursor;
  bool m_loading = false;
  bool m_loadingMore = false;
  std::optional<QString> m_error;
  quint64 m_generation = 0;
};
