#pragma once

#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

// A transient bar: a toast floating over the bottom of a host widget with one line or more of plain
// text (white 14 px medium on 0xFF2C2C2E). It hides itself after its duration, never takes the focus
// and lets clicks pass through. A new bar on the same host replaces the one shown there.
class TransientBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds defaultDuration{4000};

  // Shows `text` (as plain text) over `host`; returns the bar, which deletes itself when it hides.
  static TransientBar* showOn(QWidget* host, const QString& text, std::chrono::milliseconds duration = defaultDuration);

  QString text() const;
  // Hides and deletes the bar now.
  void dismiss();

 Q_SIGNALS:
  void dismissed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TransientBar(QWidget* host, const QString& text, std::chrono::milliseconds duration);
  void place();

  QLabel* m_label;
  QTimer* m_timer;
  bool m_dismissed = false;
};
