#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <QWidget>

class ProgressRing;
class QLabel;

namespace home_page {

// The summary line: before the first update a progress ring with the source's error or "正在连接…"
// (at most two lines); afterwards the counts in their colours on one line, cut with an ellipsis.
class SummaryLine : public QWidget {
 public:
  struct Run {
    QString text;
    QRgb color;
    bool operator==(const Run&) const = default;
  };

  explicit SummaryLine(QWidget* parent);

  void showConnecting(const QString& text);
  void showRuns(QList<Run> runs);
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  bool hasHeightForWidth() const override { return m_runs.isEmpty(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ProgressRing* m_ring;
  QLabel* m_label;
  QList<Run> m_runs;
};

}  // namespace home_page
