#pragma once

#include "billing/billing_records.h"
#include "core/panel_api.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <optional>

class PanelSession;

// CNY per unit of an upper-case currency code; every rate is above 0.
using BillingRateTable = QHash<QString, double>;

// The panel's four billing requests and the readers of their answers. Holds only the session and its
// PanelApi and may be a temporary: a request in flight does not need it. Requests fail with the
// PanelError of PanelApi, or with PanelError(format, "账单返回格式不兼容") for an answer of the wrong shape.
// Every answer is read into records on a pool thread (OffThread), where its JSON is freed too; the
// readers are pure, and the request's coroutine resumes on its own thread with the records.
class BillingApi {
 public:
  BillingApi(PanelSession& session, PanelApi api);

  QCoro::Task<QList<BillingServerItem>> serverBilling() const;
  QCoro::Task<BillingAdminReport> adminReport() const;
  QCoro::Task<QList<BillingDeletedHistoryItem>> deletedHistory() const;
  // The rates of the codes other than CNY, asked 20 codes at a time, one request after the other. No
  // request at all when no code is left; one failing request fails the whole call.
  QCoro::Task<BillingRateTable> cnyRates(QStringList codes) const;

  // Of the session's current connection; false and nothing while there is none.
  bool hasFullAccess() const;
  std::optional<QString> accessScope() const;

  // The notice shown in place of the fee model for a connection without full access.
  static QString unavailableMessage(const std::optional<QString>& scope);
  // The text of an answer of the wrong shape.
  static QString incompatibleText();

  // The readers of whole answer bodies.
  static QList<BillingServerItem> parseServerBilling(const boost::json::value& body);
  static BillingAdminReport parseAdminReport(const boost::json::value& body);
  static QList<BillingDeletedHistoryItem> parseDeletedHistory(const boost::json::value& body);
  static BillingRateTable parseRates(const boost::json::value& body);

  // The codes cnyRates asks for: trimmed, without empty ones and CNY, upper-cased, each once, sorted.
  static QStringList rateCodes(const QStringList& codes);

  // Nothing for nothing, a value that is not finite or not above 0; a value above 1e12 counts as
  // milliseconds; the result is rounded down to whole seconds.
  static std::optional<double> normalizeEpoch(std::optional<double> value);

  // The lenient value readers of every billing answer. A number: a JSON number, or a text holding a
  // plain decimal number (blanks around it allowed; never "Infinity", "NaN", hex or an overflow). A
  // text: a JSON text as it is, or a number's text (12.0 gives "12"). A whole number: a number rounded
  // half away from zero, held within the 64-bit range.
  static std::optional<double> num(const boost::json::value* value);
  static std::optional<QString> str(const boost::json::value* value);
  static std::optional<qint64> integer(const boost::json::value* value);

 private:
  QPointer<PanelSession> m_session;
  PanelApi m_api;
};
