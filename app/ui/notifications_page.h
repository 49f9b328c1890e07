#pragma once

#include "notifications/inbox_item.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

class InboxStore;
class NodeStore;
class PanelClock;
class PanelSession;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TextButton;

class CenterNote;

namespace notifications_page {
class NotificationRow;
class NotificationSheet;
}  // namespace notifications_page

// The notifications tab: the unread count with "全部已读" (after a confirmation), eight filter chips,
// the inbox as cards with severity, category, relative time and an unread mark, the next page loaded
// while less than 400 px remain below the visible part, and a refresh action (also F5). Opening a card
// marks it read and shows it in a sheet over the window, from which the node it is about can be opened.
// Everything shown is read from the inbox store on each of its notifications; the widgets are built once
// and updated in place (one card per notification id).
class NotificationsPage : public QWidget {
  Q_OBJECT

 public:
  NotificationsPage(InboxStore& inbox, NodeStore& store, PanelSession& session, QWidget* parent = nullptr);
  ~NotificationsPage() override;

  // The clock the relative times are read from (the system clock by default).
  void setClock(PanelClock& clock);

  // "刚刚", "N 分钟前", "N 小时前", "N 天前", the date from 7 days on, "时间未知" without a time.
  static QString relativeTime(const std::optional<QDateTime>& time, const QDateTime& now);
  // The severity's title and colour: 严重/错误 red, 警告 orange, 已恢复 green, anything else 提示 grey.
  static QString severityTitle(const QString& severity);
  static QColor severityColor(const QString& severity);
  // The label of the first filter with this category, else "系统".
  static QString categoryLabel(const QString& category);

  // Opens the item: marks it read (not awaited) and shows the sheet.
  void open(const InboxItemPtr& item);
  // The sheet shown over the window, if any.
  QWidget* sheet() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void rebuildHeader();
  void rebuildChips();
  void rebuildContent();
  void maybeLoadMore(bool scrolled);
  QCoro::Task<> loadMore();
  QCoro::Task<> userRefresh();
  QCoro::Task<> confirmMarkAll();
  QCoro::Task<> markRead(InboxItemPtr item);
  QString emptyDetail() const;
  QDateTime now() const;

  InboxStore& m_inbox;
  NodeStore& m_store;
  PanelSession& m_session;
  PanelClock* m_clock;

  QLabel* m_count = nullptr;
  TextButton* m_markAll = nullptr;
  QAbstractButton* m_refresh = nullptr;
  QList<QAbstractButton*> m_chips;
  QScrollArea* m_scroll = nullptr;
  CenterNote* m_note = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_rows = nullptr;
  QWidget* m_moreSpinner = nullptr;
  QHash<QString, notifications_page::NotificationRow*> m_rowById;
  QPointer<notifications_page::NotificationSheet> m_sheet;

  bool m_userRefreshing = false;
  bool m_pageRequested = false;  // a page load this page started is under way
  bool m_pagingStalled = false;  // the last page load brought nothing: wait for a scroll or refresh
};
