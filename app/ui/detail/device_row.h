#pragma once

#include "nodes/node_snapshot.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace node_detail {

class ElidedLabel;

// One network interface: its name (marked when the panel counts it) beside its rates and totals.
class DeviceRow : public QWidget {
 public:
  explicit DeviceRow(QWidget* parent);
  void set(const NetworkDevice& device);
  QString nameText() const;

 private:
  ElidedLabel* m_name;
  QLabel* m_rates;
  QLabel* m_totals;
};

}  // namespace node_detail
