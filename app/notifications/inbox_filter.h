#pragma once

#include <QList>
#include <QString>

#include <optional>

// The inbox filters, in the order of their chips.
enum class InboxFilter { all, unread, alert, availability, traffic, billing, security, system };

// Every filter in declaration order.
const QList<InboxFilter>& inboxFilters();
// The chip's text: "全部", "仅未读", "告警", ...
QString inboxFilterLabel(InboxFilter filter);
// The "category" query value; none for `all` and `unread`.
std::optional<QString> inboxFilterCategory(InboxFilter filter);
// "InboxFilter." followed by the value's name.
QString inboxFilterText(InboxFilter filter);
