#pragma once

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class IpTabController;
class QBoxLayout;
class QShowEvent;
class QResizeEvent;

namespace ip_section {

class InfoCard;
class StreamingCard;

// Display rules of the IP section. Scores come as a fraction (up to 1) or a percent.
QString scoreText(std::optional<double> score);
QColor trustColor(std::optional<double> score);
QColor riskColor(std::optional<double> score);
// "低", "中", "高", "严重", or nothing for another word.
std::optional<QString> riskLevelName(const std::optional<QString>& level);
// "2024/3/5 09:07".
QString dateTime(const QDateTime& time);

}  // namespace ip_section

// The IP section of the node detail page: the "IP 信息" and "流媒体解锁" cards over an IpTabController
// that the page owns. Side by side from 720 px of width, one above the other below that. Built once and
// updated in place on each change of the controller.
class IpSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr int sideBySideWidth = 720;

  explicit IpSection(IpTabController* controller, QWidget* parent = nullptr);

  bool isSideBySide() const;
  // The streaming card's list is collapsed again whenever the section is shown anew.
  bool isExpanded() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QPointer<IpTabController> m_controller;
  QBoxLayout* m_layout = nullptr;
  ip_section::InfoCard* m_info = nullptr;
  ip_section::StreamingCard* m_streaming = nullptr;
};
