#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace node_detail {

// A red dot, the message and, with a retry action, "重试".
class ErrorRow : public QWidget {
 public:
  explicit ErrorRow(QWidget* parent);
  // No message hides the row.
  void setError(const std::optional<QString>& message, std::function<void()> retry);

 private:
  QLabel* m_message;
  QPushButton* m_retry;
  std::function<void()> m_onRetry;
};

}  // namespace node_detail
