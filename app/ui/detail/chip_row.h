#pragma once

#include <QList>
#include <QRgb>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QPushButton;

namespace node_detail {

// A row of chips to tap: the range chips of a chart card and the target chooser. Tapping a chip
// reports it whether or not it is already selected.
class ChipRow : public QWidget {
 public:
  struct Style {
    int px = 11;
    QRgb idleFill = 0;  // 0: clear
    int gap = 4;
  };

  ChipRow(Style style, QWidget* parent);

  // Replaces the chips only when the labels differ, so a redraw keeps the buttons.
  void setChips(const QStringList& labels);
  void setSelected(int index);
  void onPick(std::function<void(int)> pick) { m_onPick = std::move(pick); }
  const QList<QPushButton*>& buttons() const { return m_buttons; }

 private:
  void placeInFocusChain();

  Style m_style;
  QHBoxLayout* m_layout;
  QStringList m_labels;
  QList<QPushButton*> m_buttons;
  int m_selected = -1;
  std::function<void(int)> m_onPick;
};

}  // namespace node_detail
