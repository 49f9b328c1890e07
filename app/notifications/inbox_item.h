#pragma once

#include <boost/json.hpp>

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// One notification of the panel's inbox. Everything but the read mark is fixed at construction; the
// read mark is changed in place by the store, and since the store hands out shared pointers, a change
// shows in every list that holds the item.
class InboxItem {
 public:
  InboxItem(QString id, QString category, QString severity, QString title, QString summary, QString body,
            std::optional<QDateTime> occurredAt, std::optional<QString> relatedTargetKey, bool isRead);

  // The item an element of the list answer describes, or null when the element is no item (not an
  // object, or no usable id). Each member is read under its one key; only JSON true is true and numbers
  // are taken only as JSON numbers. A member of the wrong kind ("eventType" or "relatedTargetKey" not a
  // text, an "occurredAt" beyond the representable dates) makes the whole answer unusable: that throws
  // PanelError(format, "面板返回格式不兼容").
  static std::shared_ptr<InboxItem> fromJson(const boost::json::value& value);

  const QString& id() const { return m_id; }
  const QString& category() const { return m_category; }  // lower case, "system" when none was given
  const QString& severity() const { return m_severity; }  // lower case, "info" when none was given
  const QString& title() const { return m_title; }
  const QString& summary() const { return m_summary; }
  const QString& body() const { return m_body; }
  const std::optional<QDateTime>& occurredAt() const { return m_occurredAt; }
  const std::optional<QString>& relatedTargetKey() const { return m_relatedTargetKey; }
  bool isRead() const { return m_isRead; }
  void setRead(bool read) { m_isRead = read; }

  // The server id after "sid:" (exact case), empty for the bare prefix; none for any other key.
  std::optional<QString> relatedSid() const;
  // The trimmed body, or the trimmed summary when the body is blank.
  QString displayBody() const;
  // The trimmed summary, or the trimmed body when the summary is blank, on one line: every run of white
  // space that holds a line break becomes one space.
  QString preview() const;

 private:
  QString m_id;
  QString m_category;
  QString m_severity;
  QString m_title;
  QString m_summary;
  QString m_body;
  std::optional<QDateTime> m_occurredAt;
  std::optional<QString> m_relatedTargetKey;
  bool m_isRead;
};

using InboxItemPtr = std::shared_ptr<InboxItem>;
