/*
 * Gives each InboxFilter a fixed name, a display label and an optional category from one table,
 * and lists every filter in a fixed order for display.
 */
#include "notifications/inbox_filter.h"

namespace {

struct FilterInfo {
  const char* name;
  const char16_t* label;
  const char* category;  // null: no category
};

// Rows are looked up by the enum's integer value, so their order must follow InboxFilter's
// declaration order.
const FilterInfo& info(InboxFilter filter) {
  static const FilterInfo table[] = {
      {"all", u"全部", nullptr},         {"unread", u"仅未读", nullptr},
      {"alert", u"告警", "alert"},       {"availability", u"状态", "availability"},
      {"traffic", u"流量", "traffic"},   {"billing", u"续费", "billing"},
      {"security", u"安全", "security"}, {"system", u"系统", "system"},
  };
  return table[int(filter)];
}

}  // namespace

const QList<InboxFilter>& inboxFilters() {
  static const QList<InboxFilter> all{InboxFilter::all,          InboxFilter::unread,  InboxFilter::alert,
                                      InboxFilter::availability, InboxFilter::traffic, InboxFilter::billing,
                                      InboxFilter::security,     InboxFilter::system};
  return all;
}

QString inboxFilterLabel(InboxFilter filter) { return QString::fromUtf16(info(filter).label); }

std::optional<QString> inboxFilterCategory(InboxFilter filter) {
  const char* category = info(filter).category;
  // Only "all" and "unread" have no category, so they give none.
  if (!category) return std::nullopt;
  return QString::fromLatin1(category);
}

QString inboxFilterText(InboxFilter filter) {
  // For example, InboxFilter::traffic gives "InboxFilter.traffic".
  return QStringLiteral("InboxFilter.") + QString::fromLatin1(info(filter).name);
}
