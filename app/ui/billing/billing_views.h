#pragma once

#include "theme/app_colors.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QVBoxLayout;

// The small views of the billing page, shared by its two source files. Every text is plain text: names,
// groups, periods and messages come from the panel.
namespace billing_view {

inline constexpr int kGap = 12;

// A tooltip that shows the text as it is, markup included.
QString plainToolTip(const QString& text);
// The text laid out at a width on at most maxLines lines (0: no limit), the last one cut with "…" when
// more would follow; `cut` tells whether anything was left out.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines, bool* cut);

// A plain-text label in the theme's font: one line cut with "…" (the whole text in its tooltip), or,
// with maxLines above 1, wrapped onto at most that many lines, the last one cut; 0 wraps without limit.
class TextLabel : public QLabel {
  Q_OBJECT
 public:
  TextLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent, int maxLines = 1);

  void setColor(QRgb color);
  bool hasHeightForWidth() const override { return m_maxLines != 1; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The lines of the text at a width, the last one cut when more would follow.
  QStringList lines(int width, bool* cut = nullptr) const;
  void updateToolTip();

  int m_maxLines;
  mutable int m_cachedWidth = -1;
  mutable QString m_cachedText;
  mutable QStringList m_cachedLines;
  mutable bool m_cachedCut = false;
};

// A one-line value that shrinks its font until it fits the width (down to a third of its size).
class FitLabel : public QLabel {
  Q_OBJECT
 public:
  FitLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_px;
};

// A full-width rounded dark surface whose children sit inset in a column.
class Card : public QWidget {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent, int inset = 14, int spacing = 8);
  QVBoxLayout* column() const { return m_column; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* m_column;
};

// A surface that reacts to a click or to Enter and Space while it has the focus; an inert one does not.
class TapArea : public QWidget {
  Q_OBJECT
 public:
  explicit TapArea(QWidget* parent, bool surface = false, bool interactive = true);
  // Draws the focus ring round this child instead of round the whole area (for text at its edge).
  void setRingAround(QWidget* child) { m_ringAround = child; }

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool m_surface;
  bool m_interactive;
  bool m_pressed = false;
  bool m_hovered = false;
  QPointer<QWidget> m_ringAround;
};

// One row of a list card, painted in one piece: a title (one line, cut with "…") with a figure at its
// right, and an optional subtitle of up to two lines; a divider above it when it follows another row.
// Lists of many rows stay cheap to build this way.
class ListRow : public TapArea {
  Q_OBJECT
 public:
  struct Texts {
    QString title;
    QString trailing;
    QRgb trailingColor = AppColors::secondaryText;
    int trailingPx = 12;
    bool trailingBold = false;
    QString subtitle;  // none when empty
  };
  ListRow(Texts texts, bool divider, bool interactive, QWidget* parent);

  const Texts& texts() const { return m_texts; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QStringList subtitleLines(int width, bool* cut = nullptr) const;
  int heightWith(int subtitleLines) const;

  Texts m_texts;
  bool m_divider;
  QFont m_titleFont;
  QFont m_trailingFont;
  QFont m_subtitleFont;
  mutable int m_cachedWidth = -1;
  mutable QStringList m_cachedLines;
  mutable bool m_cachedCut = false;
};

// One small fully rounded pill; a click runs its action also when it is the selected one.
class Pill : public QPushButton {
  Q_OBJECT
 public:
  Pill(const QString& text, bool selected, QWidget* parent);
  bool isSelected() const { return m_selected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_selected;
};

struct PillItem {
  QString label;
  bool selected = false;
  std::function<void()> action;
};

// The page's shared pieces. The texts are the page's own unless said otherwise.
QLabel* sectionLabel(const QString& text, QWidget* parent);
QLabel* loadingText(QWidget* parent);
QLabel* emptyText(const QString& text, QWidget* parent);
QLabel* moreText(qsizetype count, QWidget* parent);
// The panel's message in orange with "重试".
QWidget* errorText(const QString& message, std::function<void()> retry, QWidget* parent);
// A full-width orange box holding the text.
QWidget* notice(const QString& text, QWidget* parent);
QWidget* pills(const QList<PillItem>& items, QWidget* parent);

struct KpiItem {
  QString title;
  QString value;
  std::optional<QString> subtitle;
};
// The cards two per row, both of a row equally tall; an odd last card leaves the right half empty.
QWidget* kpiGrid(const QList<KpiItem>& cards, QWidget* parent);

// A thin track with a white fill of the given share (0 to 1).
class ShareBar : public QWidget {
  Q_OBJECT
 public:
  ShareBar(double share, QWidget* parent);
  double share() const { return m_share; }
  QSize sizeHint() const override { return {40, 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_share;
};

// A downward chevron that turns half a turn when open, over 200 ms from where it was.
class Chevron : public QWidget {
  Q_OBJECT
 public:
  Chevron(bool open, std::optional<bool> wasOpen, QWidget* parent);
  double angle() const { return m_angle; }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_angle;
};

// A column of views with an even gap; aligned at the top.
QWidget* stack(const QList<QWidget*>& views, QWidget* parent);
// Two equally wide columns when wide, else one column of both lists.
QWidget* twoColumns(bool wide, const QList<QWidget*>& first, const QList<QWidget*>& second, QWidget* parent);

}  // namespace billing_view
