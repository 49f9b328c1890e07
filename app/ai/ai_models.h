#pragma once

#include <boost/json.hpp>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The assistant's records, read leniently from the panel's JSON: every key has a default, and a record
// that cannot be read (a card, an approval) is left out rather than failing the whole answer. All are
// immutable but AiApproval, whose decision state the controller and the turn change in place.

// A JSON number that is finite; nothing for anything else (numeric text included) and for a missing value.
std::optional<double> aiNumber(const boost::json::value* value);
// An instant in local time: a number counts as seconds up to 1e10 and as milliseconds above, rounded to
// a whole millisecond and within 8.64e15 ms of 1970; a text is ISO 8601 (core/iso_time.h). Else nothing.
std::optional<QDateTime> aiTime(const boost::json::value* value);
// The same instant, but for a text in the zone the text gives, so that its date is the date written.
std::optional<QDateTime> aiWrittenTime(const boost::json::value* value);
// A copy of a JSON object; an empty object for anything else.
boost::json::object aiMap(const boost::json::value* value);

struct AiConversation {
  QString sessionId;
  QString title;

  static AiConversation fromJson(const boost::json::object& object);
};

struct AiConversationList {
  QList<AiConversation> conversations;  // in the panel's order

  // Nothing when "currentSessionId" is present and neither text nor null: the answer is not one to trust.
  static std::optional<AiConversationList> fromData(const boost::json::object& data);
};

enum class AiCardKind { unlock, load, renewals };

// A data card attached to an answer: one of the three kinds below, held by shared pointer.
class AiCard {
 public:
  virtual ~AiCard() = default;

  AiCardKind kind;
  QString cardId;  // "" when none
  QString title;

  // The card of a JSON object or of JSON text ("v" must be 1); nothing when the kind is unknown, a
  // required part is missing or a typed key holds another type. Never partly read.
  static std::shared_ptr<const AiCard> parse(const boost::json::value& json, QString cardId);

 protected:
  explicit AiCard(AiCardKind k) : kind(k) {}
  AiCard(const AiCard&) = default;
  AiCard& operator=(const AiCard&) = default;
};

struct AiUnlockRow {
  QString name;
  qint64 ok = 0;
  qint64 total = 0;
  bool best = false;
  QList<boost::json::object> cells;  // one per column, read by the view ("status", "region")
};

// Streaming-service availability per node.
class AiUnlockCard final : public AiCard {
 public:
  AiUnlockCard() : AiCard(AiCardKind::unlock) {}
  QStringList columns;
  QList<AiUnlockRow> rows;  // never empty
  std::optional<QDateTime> checkedAt;
  QString note;
};

struct AiLoadPoint {
  std::optional<QDateTime> time;
  std::optional<double> cpu;  // percent
  std::optional<double> mem;  // percent
};

// CPU and memory of one node over a time range.
class AiLoadCard final : public AiCard {
 public:
  AiLoadCard() : AiCard(AiCardKind::load) {}
  QString name;
  QList<AiLoadPoint> points;  // at least two, each with a time, in time order
  std::optional<QDateTime> from;
  std::optional<QDateTime> to;
};

struct AiRenewal {
  QString name;
  QString cycle;
  QString currency;
  QString tag;
  std::optional<QDateTime> dueAt;  // in the zone the panel wrote it in: its date is the due date
  qint64 daysLeft = 0;
  bool overdue = false;
  std::optional<double> amount;
};

// Servers whose renewal is due.
class AiRenewalsCard final : public AiCard {
 public:
  AiRenewalsCard() : AiCard(AiCardKind::renewals) {}
  QList<AiRenewal> items;
  QList<boost::json::object> totals;  // the view reads "amount" and "currency"
  qint64 count = 0;
  qint64 more = 0;
  QString totalLabel;
  QString empty;  // shown for an empty list
};

using AiCardPointer = std::shared_ptr<const AiCard>;

// One item of a conversation's history, or one the controller made for a turn it shows locally.
struct AiMessage {
  QString id;
  QString role;  // "user", "assistant", "tool", ...
  QString kind;  // "chat", "text", "card", ...
  QString content;
  AiCardPointer card;  // only for a readable card of role "tool" and kind "card"

  static AiMessage fromJson(const boost::json::object& object);
  // A card, or chat or text of the user or the assistant with content.
  bool visible() const;
};

enum class AiApprovalState { pending, submitting, accepted, denied, unavailable, uncertain };
// "AiApprovalState." followed by the value's name.
QString aiApprovalStateText(AiApprovalState state);

// A command the assistant wants to run, waiting for the user's decision. The one mutable record: the
// controller and the turn change its state in place and compare it by identity.
class AiApproval {
 public:
  // Nothing unless "approvalId" is non-empty text, "command" and "commandHash" are text, "targetSids"
  // is a list of texts and "expiresAt" is a finite number of milliseconds within 8.64e15.
  static std::shared_ptr<AiApproval> parse(const boost::json::value& value);

  // The approval as the panel sent it.
  const boost::json::object& data() const { return m_data; }
  const QDateTime& expiresAt() const { return m_expiresAt; }

  QString id() const;
  QString command() const;
  QString commandHash() const;
  QStringList targetSids() const;
  // The text items of "targetLabels", in order.
  QStringList targetLabels() const;
  // "riskLevel" lower-cased, or "".
  QString risk() const;
  // The panel's title, or one made from the action kind and the targets.
  QString title() const;
  // At `expiresAt` and after.
  bool expired(const QDateTime& now) const { return now >= m_expiresAt; }
  // The body of the decision: approvalId, commandHash, targetSids and allowed, in this order.
  boost::json::object confirmation(bool allowed) const;

  AiApprovalState state = AiApprovalState::pending;
  std::optional<bool> decision;  // the decision being or last submitted (true = run)
  bool resultReceived = false;
  std::optional<QString> error;  // the message of a failed submission

 private:
  AiApproval(boost::json::object data, QDateTime expiresAt)
      : m_data(std::move(data)), m_expiresAt(std::move(expiresAt)) {}
  QString text(std::string_view key) const;

  boost::json::object m_data;
  QDateTime m_expiresAt;
};

using AiApprovalPointer = std::shared_ptr<AiApproval>;

// One job of the panel's assistant, as a check reads it.
struct AiJob {
  QString status;  // "completed", "failed" and "canceled" end a job
  boost::json::object result;
  boost::json::value error;

  static AiJob fromData(const boost::json::object& data);
  bool terminal() const;
  // The error as text, or its "message"; nothing when that is empty.
  std::optional<QString> errorMessage() const;
  AiApprovalPointer pendingApproval() const;
};
