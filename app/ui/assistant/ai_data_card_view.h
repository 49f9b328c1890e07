#pragma once

#include "ai/ai_models.h"

#include <QDateTime>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

// The texts and colours the data cards show, apart so that tests reach them.
namespace ai_cards {

// Local hours and minutes, two digits each: 09:05.
QString clock(const QDateTime& time);
// "今天 09:05", "昨天 23:59" (the calendar day before today) or "3月7日 09:05", by local date.
QString checked(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());
// Two decimals after the currency's symbol ($12.50), or before the currency's own name (1.50 btc);
// "未填价格" without an amount.
QString money(std::optional<double> amount, const QString& currency);

// One cell of the unlock table, from its "status" and "region".
struct CellLook {
  QString text;
  QRgb color = 0;
  QString accessibleName;
};
CellLook cell(const boost::json::object& entry);

// The colour of a renewal's days badge: red when overdue, white with more than 10 days, else orange.
QRgb badgeColor(const AiRenewal& renewal);

}  // namespace ai_cards

// One AiCard (unlock / load / renewals) on its surface: the title, then the body of its kind. Whether a
// renewals list shows all its items lives as long as the view.
class AiDataCardView : public QWidget {
  Q_OBJECT

 public:
  explicit AiDataCardView(AiCardPointer card, QWidget* parent = nullptr);
  ~AiDataCardView() override;
  // In place; nothing happens for the same pointer; keeps whether the renewals list is expanded.
  void setCard(AiCardPointer card);
  const AiCardPointer& card() const { return m_card; }

  class Body;

 private:
  void toggle();

  AiCardPointer m_card;
  bool m_expanded = false;
  QLabel* m_title;
  QVBoxLayout* m_column;
  Body* m_body = nullptr;
};
