/*
 * Keeps the notification list loaded from the panel and the inbox's unread count, and changes them
 * through the panel's list, read and read-all endpoints. fetch builds the query for the current
 * filter and decodes one page with decodePage; refresh replaces the list, loadMore appends to it,
 * and changeFilter clears it and refreshes. Each refresh bumps m_generation, and refresh and
 * loadMore apply an awaited result only while the counter is unchanged, so an older answer never
 * overwrites a newer one. Those coroutines also hold a QPointer and stop when the store is
 * destroyed during a wait.
 */
#include "notifications/inbox_store.h"

#include "core/json_read.h"
#include "core/panel_error.h"
#include "core/user_texts.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

#include <limits>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

const QString kListPath = QStringLiteral("api/app/v1/notifications");
const QString kReadAllPath = QStringLiteral("api/app/v1/notifications/actions/read-all");
// Upper bound, 2^30, for the unread count kept after a mark; the lower bound is zero.
constexpr qint64 kCountLimit = qint64(1) << 30;

[[noreturn]] void incompatible() { throw PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer()); }

// The integer part of a JSON number, saturating at the 64-bit limits.
qint64 integerPart(const boost::json::value& number) { return JsonRead::integer(&number).value_or(0); }

InboxPage decodePage(const PanelEnvelope& envelope) {
  // A missing data object fails the page; missing items or cursor only leave them empty.
  const boost::json::object* data = envelope.dataMap();
  if (!data) incompatible();
  InboxPage page;
  if (const boost::json::value* items = JsonRead::member(*data, "items"); items && items->is_array()) {
    for (const boost::json::value& element : items->get_array()) {
      // Elements that InboxItem::fromJson rejects are skipped, but a member of the wrong kind
      // inside one throws out of the whole page.
      if (InboxItemPtr item = InboxItem::fromJson(element)) page.items.append(std::move(item));
    }
  }
  if (const boost::json::value* count = JsonRead::member(*data, "unreadCount")) {
    if (!count->is_number()) incompatible();
    page.unreadCount = integerPart(*count);
  }
  const boost::json::value* hasMore = JsonRead::member(*data, "hasMore");
  page.hasMore = hasMore && hasMore->is_bool() && hasMore->get_bool();
  if (const boost::json::value* cursor = JsonRead::member(*data, "nextCursor")) {
    if (!cursor->is_string()) incompatible();
    page.nextCursor = JsonRead::text(cursor->get_string());
  }
  return page;
}

}  // namespace

InboxStore::InboxStore(PanelSession& session, QObject* parent) : QObject(parent), m_api(session) {}

QueryParameters InboxStore::listQuery(InboxFilter filter, const std::optional<QString>& cursor) {
  // Example: the unread filter with cursor "c" gives limit=40, cursor=c, unreadOnly=true; the
  // unread filter adds no category.
  QueryParameters query{{QStringLiteral("limit"), QStringLiteral("40")}};
  if (cursor) query.append({QStringLiteral("cursor"), *cursor});
  if (const std::optional<QString> category = inboxFilterCategory(filter)) {
    query.append({QStringLiteral("category"), *category});
  }
  if (filter == InboxFilter::unread) query.append({QStringLiteral("unreadOnly"), QStringLiteral("true")});
  return query;
}

QCoro::Task<InboxPage> InboxStore::fetch(std::optional<QString> cursor) {
  QCoro::Task<PanelEnvelope> request = m_api.get(kListPath, listQuery(m_filter, cursor));
  const PanelEnvelope envelope = co_await std::move(request);
  co_return decodePage(envelope);
}

QCoro::Task<> InboxStore::refresh() {
  QPointer<InboxStore> self(this);
  // Any refresh or loadMore still waiting holds the old value and will find its result stale.
  const quint64 generation = ++m_generation;
  m_loading = true;
  m_error.reset();
  Q_EMIT changed();

  std::exception_ptr other;
  try {
    QCoro::Task<InboxPage> fetching = fetch(std::nullopt);
    InboxPage page = co_await std::move(fetching);
    // A stale answer leaves everything, m_loading included, to the newer refresh.
    if (!self || m_generation != generation) co_return;
    m_items = std::move(page.items);
    m_unreadCount = page.unreadCount;
    m_hasMore = page.hasMore;
    m_nextCursor = std::move(page.nextCursor);
  } catch (const PanelError& error) {
    if (!self || m_generation != generation) co_return;
    m_error = error.message();
  } catch (...) {
    if (!self || m_generation != generation) throw;
    // Held so loading is cleared and changed emitted before the exception leaves; a stale one is
    // rethrown at once without touching state.
    other = std::current_exception();
  }
  m_loading = false;
  Q_EMIT changed();
  if (other) std::rethrow_exception(other);
}

QCoro::Task<> InboxStore::loadMore() {
  if (!m_hasMore || m_loadingMore || m_loading || !m_nextCursor) co_return;
  QPointer<InboxStore> self(this);
  // Read but not bumped: a refresh started during the wait discards this page, while loadMore
  // never cancels a refresh.
  const quint64 generation = m_generation;
  m_loadingMore = true;
  Q_EMIT changed();

  std::exception_ptr other;
  try {
    QCoro::Task<InboxPage> fetching = fetch(m_nextCursor);
    InboxPage page = co_await std::move(fetching);
    if (!self) co_return;
    if (m_generation == generation) {
      // Ids already listed, and repeats within the page, are skipped: listed a, b and a page b, c,
      // c append c once.
      QSet<QString> listed;
      for (const InboxItemPtr& item : std::as_const(m_items)) listed.insert(item->id());
      for (InboxItemPtr& item : page.items) {
        if (listed.contains(item->id())) continue;
        listed.insert(item->id());
        m_items.append(std::move(item));
      }
      m_unreadCount = page.unreadCount;
      m_hasMore = page.hasMore;
      m_nextCursor = std::move(page.nextCursor);
    }
  } catch (const PanelError& error) {
    if (!self) co_return;
    if (m_generation == generation) m_error = error.message();
  } catch (...) {
    if (!self) throw;
    other = std::current_exception();
  }
  // Cleared even when the page was dropped, since loadMore set it and refresh does not reset it.
  m_loadingMore = false;
  Q_EMIT changed();
  if (other) std::rethrow_exception(other);
}

QCoro::Task<> InboxStore::changeFilter(InboxFilter filter) {
  if (filter == m_filter) co_return;
  m_filter = filter;
  // Cleared before the refresh starts, so the old filter's items never show under the new one
  // while it loads.
  m_items.clear();
  m_hasMore = false;
  m_nextCursor.reset();
  Q_EMIT changed();
  QCoro::Task<> refreshing = refresh();
  co_await std::move(refreshing);
}

QCoro::Task<> InboxStore::markRead(InboxItemPtr item) {
  if (!item || item->isRead()) co_return;
  // An id no request can address fails the mark before anything changes.
  const QString path =
      kListPath + QLatin1Char('/') + PanelEndpoint::requireSegment(item->id()) + QStringLiteral("/actions/read");
  QPointer<InboxStore> self(this);
  // Set before the post so the view shows the mark at once; on the next line a count of 0 stays 0.
  item->setRead(true);
  m_unreadCount = std::clamp<qint64>(m_unreadCount - 1, 0, kCountLimit);
  Q_EMIT changed();
  try {
    QCoro::Task<PanelEnvelope> request = m_api.post(path);
    co_await std::move(request);
  } catch (const PanelError&) {
    // Undone before the store check, so the item is restored even when the store is gone.
    item->setRead(false);
    if (!self) co_return;
    if (m_unreadCount < std::numeric_limits<qint64>::max()) ++m_unreadCount;
    Q_EMIT changed();
  }
}

QCoro::Task<std::optional<QString>> InboxStore::markAllRead() {
  QPointer<InboxStore> self(this);
  qint64 remaining = 0;
  try {
    QCoro::Task<PanelEnvelope> request = m_api.post(kReadAllPath);
    const PanelEnvelope envelope = co_await std::move(request);
    if (const boost::json::object* data = envelope.dataMap()) {
      const boost::json::value* count = JsonRead::member(*data, "unreadCount");
      if (count && count->is_number()) remaining = std::clamp<qint64>(integerPart(*count), 0, kCountLimit);
    }
  } catch (const PanelError& error) {
    // A failure returns its message and changes nothing locally.
    co_return error.message();
  }
  if (!self) co_return std::nullopt;
  // Only after the panel accepted: every loaded item is marked read and the count set to what the
  // panel reports, 0 when it reports none.
  for (const InboxItemPtr& item : std::as_const(m_items)) item->setRead(true);
  m_unreadCount = remaining;
  // Under the unread filter no loaded item qualifies any more, so the list is emptied.
  if (m_filter == InboxFilter::unread) m_items.clear();
  Q_EMIT changed();
  co_return std::nullopt;
}
