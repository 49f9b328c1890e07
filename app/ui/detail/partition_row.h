#pragma once

#include "nodes/node_snapshot.h"

#include <QWidget>

class QLabel;

namespace node_detail {

class ElidedLabel;
class UsageBar;

// One disk partition: its mount point, usage and percentage over a bar, and its device.
class PartitionRow : public QWidget {
 public:
  explicit PartitionRow(QWidget* parent);
  void set(const DiskPartition& partition);

 private:
  ElidedLabel* m_mount;
  QLabel* m_usage;
  QLabel* m_percent;
  UsageBar* m_bar;
  ElidedLabel* m_device;
};

}  // namespace node_detail
