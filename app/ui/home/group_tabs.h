#pragma once

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace home_page {

// One group tab: grey, or white, semi-bold and underlined while selected.
class GroupTab : public QAbstractButton {
 public:
  GroupTab(QWidget* parent);
  void setLabel(const QString& label);
  const QString& label() const { return m_label; }
  void setSelected(bool selected);
  bool isSelected() const { return m_selected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  QString m_label;
  bool m_selected = false;
};

// The horizontally scrolling strip of group tabs over a thin line: "全部", then each group.
class GroupTabs : public QScrollArea {
 public:
  std::function<void(std::optional<QString>)> onSelect;

  explicit GroupTabs(QWidget* parent);

  // True when tabs were added or removed (a new tab is last in the window's keyboard order).
  bool setGroups(const QStringList& groups, const std::optional<QString>& selected);
  const QList<GroupTab*>& tabs() const { return m_tabs; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QWidget* m_strip;
  QHBoxLayout* m_layout;
  QList<GroupTab*> m_tabs;
  QList<std::optional<QString>> m_values;
  std::optional<QString> m_selected;
};

}  // namespace home_page
