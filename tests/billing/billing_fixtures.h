#pragma once

#include "billing/billing_model.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

// What the billing tests share: instants named on the UTC+8 clock (through QDateTime at a fixed offset,
// so neither the test nor the code reads the machine's zone) and node lists by address.
namespace billing_test {

inline double at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::OffsetFromUTC, 28'800).toSecsSinceEpoch());
}

// "yyyy-MM-dd HH:mm" of an instant on the UTC+8 clock.
inline QString shown(double t) {
  return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::OffsetFromUTC, 28'800).toString("yyyy-MM-dd HH:mm");
}

inline BillingNodeRefs refs(const QList<BillingComputedNode>& nodes) {
  BillingNodeRefs out;
  for (const BillingComputedNode& node : nodes) out.append(&node);
  return out;
}

inline QStringList sids(const BillingNodeRefs& nodes) {
  QStringList out;
  for (const BillingComputedNode* node : nodes) out.append(node->sid);
  return out;
}

}  // namespace billing_test
