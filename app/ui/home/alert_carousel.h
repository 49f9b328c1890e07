#pragma once

#include "nodes/node_snapshot.h"

#include <QList>
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QPainter;
class QVariantAnimation;
class TickSource;

// Why an alert node is alerting, first match wins: "CPU 95%", "内存 93%", "月流量 91%", else "异常".
QString alertReason(const NodeSnapshot& node);

// The alert banner of the servers page: one alert node at a time (red dot, name, reason and, with two
// or more, "i/n"), moving on to the next every 4 s with a 300 ms cross-fade when the node changes.
// Showing an empty list hides it and starts it afresh, so alerts that come back start at the first.
// It repaints only when what it shows changes, paints itself whole (a fade repaints nothing behind
// it), and draws its frame once per size.
class AlertCarousel : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds interval{4000};
  static constexpr std::chrono::milliseconds fadeDuration{300};

  explicit AlertCarousel(TickSource& ticks, QWidget* parent = nullptr);
  ~AlertCarousel() override;

  void setAlerts(const QList<NodeSnapshot>& alerts);
  const QList<NodeSnapshot>& alerts() const { return m_alerts; }
  int index() const { return m_index; }
  // The node shown, when there is one.
  std::optional<NodeSnapshot> current() const;
  // "2/3", or empty with fewer than two alerts.
  QString counterText() const;
  bool isFading() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // One node's line as painted: its texts, laid out once for the width they were laid out in.
  struct Line {
    QString sid;
    QString name;
    QString reason;
    QString counter;
    int width = -1;
    QStaticText nameText;
    QStaticText reasonText;
    QStaticText counterText;
    qreal reasonX = 0;
    qreal counterX = 0;
    bool shows(const Line& other) const {
      return sid == other.sid && name == other.name && reason == other.reason && counter == other.counter;
    }
  };
  std::optional<Line> shownLine() const;
  void showChange(std::optional<Line> before);
  void tick();
  void layOut(Line& line) const;
  void paintLine(QPainter& p, Line& line, qreal opacity) const;

  TickSource& m_ticks;
  QList<NodeSnapshot> m_alerts;
  int m_index = 0;
  std::unique_ptr<QObject> m_timer;
  std::optional<Line> m_line;
  std::optional<Line> m_fadingFrom;
  QVariantAnimation* m_fade = nullptr;
  qreal m_fadeValue = 1;
  QPixmap m_frame;  // the banner's surface and outline at its present size
};
