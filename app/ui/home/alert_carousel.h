#pragma once

#include "nodes/node_snapshot.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QPainter;
class TickSource;

// Why an alert node is alerting, first match wins: "CPU 95%", "内存 93%", "月流量 91%", else "异常".
QString alertReason(const NodeSnapshot& node);

// The alert banner of the servers page: one alert node at a time (red dot, name, reason and, with two
// or more, "i/n"), moving on to the next every 4 s with a 300 ms cross-fade when the node changes.
// Showing an empty list hides it and starts it afresh, so alerts that come back start at the first.
// It repaints only when what it shows changes, and then only the texts that change (the surface, its
// outline and the dot stay); it paints every pixel it repaints, so nothing behind it is painted again.
// A new value of the node shown lays out and repaints only the texts that changed; during a fade each
// line is drawn once into an image of the text band, so the fade blends two images.
// A fade takes `fadeSteps` frames, one every `fadeStep`, from its ticks.
class AlertCarousel : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds interval{4000};
  static constexpr std::chrono::milliseconds fadeDuration{300};
  // Thirty frames a second show a fade of text as smooth as more would; the last one is the new node.
  static constexpr int fadeSteps = 10;
  static constexpr std::chrono::milliseconds fadeStep{fadeDuration / fadeSteps};

  explicit AlertCarousel(TickSource& ticks, QWidget* parent = nullptr);
  ~AlertCarousel() override;

  void setAlerts(const QList<NodeSnapshot>& alerts);
  const QList<NodeSnapshot>& alerts() const { return m_alerts; }
  int index() const { return m_index; }
  // The node shown, when there is one.
  std::optional<NodeSnapshot> current() const;
  // "2/3", or empty with fewer than two alerts.
  QString counterText() const;
  bool isFading() const { return m_fadingFrom.has_value(); }
  // The part that a change of the shown texts repaints: the texts of both lines, inside the outline.
  QRegion changingRegion() const;

  QSize sizeHint() const override;
  // How many texts the banner has laid out so far (each one shaped anew).
  int layoutCount() const { return m_layouts; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // One text of a line as painted, laid out once for its text and room.
  struct Piece {
    QString source;  // before eliding
    int room = -1;   // the width it was elided to, or -1
    QStaticText text;
    int advance = 0;  // its width as the font measures it
    qreal x = 0;
    QRect span;  // where it is painted
  };
  // One node's line as painted: its texts, laid out once for the width they were laid out in.
  struct Line {
    QString sid;
    QString name;
    QString reason;
    QString counter;
    int width = -1;
    Piece nameText;
    Piece reasonText;
    Piece counterText;
    QRegion texts;  // where its texts are painted
    QPixmap image;  // the banner's text band with this line's texts, made when a fade first paints it
    bool shows(const Line& other) const {
      return sid == other.sid && name == other.name && reason == other.reason && counter == other.counter;
    }
  };
  std::optional<Line> shownLine() const;
  void showChange(std::optional<Line> before);
  void tick();
  void startFade();
  void fadeOn(quint64 fade);
  void stopFade();
  QRegion textsOf(const std::optional<Line>& line) const;
  void layOut(Line& line) const;
  // A text of a kind (name, reason, counter) elided to `room` (none when -1), laid out once.
  void prepare(Piece& piece, char kind, const QString& source, int room, const QFont& font) const;
  // Where the texts of any line lie: right of the dot, inside the outline.
  QRect bandRect() const;
  const QPixmap& imageOf(Line& line) const;
  void paintLine(QPainter& p, Line& line) const;

  TickSource& m_ticks;
  QList<NodeSnapshot> m_alerts;
  int m_index = 0;
  std::unique_ptr<QObject> m_timer;
  mutable std::optional<Line> m_line;
  mutable std::optional<Line> m_fadingFrom;  // the node fading out
  std::unique_ptr<QObject> m_fadeTicks;
  quint64 m_fade = 0;  // counts the fades: ticks of an ended one change nothing
  int m_fadeStepsDone = 0;
  QPixmap m_frame;  // the banner's surface and outline at its present size
  mutable int m_layouts = 0;
  mutable QHash<QString, std::pair<QStaticText, int>> m_laidOut;  // text and advance, by kind, room and text
};
