#pragma once

#include "theme/app_colors.h"
#include "ui/detail/detail_style.h"

#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace node_detail {

// A full-width dark card with corners of radius 16.
class Card : public QWidget {
 public:
  Card(int insets, QWidget* parent);
  QVBoxLayout* body() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVBoxLayout* m_layout;
};

// A titled card of rows that keeps its row widgets while the number of entries stays. A Row is a
// widget made with its parent that shows one Entry through `set`.
template <typename Row, typename Entry>
class ListCard : public Card {
 public:
  ListCard(const QString& title, QWidget* parent) : Card(14, parent) {
    body()->setSpacing(12);
    body()->addWidget(plainLabel(title, 14, QFont::Medium, AppColors::primary, this));
  }
  void setEntries(const QList<Entry>& entries) {
    while (m_rows.size() > entries.size()) delete m_rows.takeLast();
    while (m_rows.size() < entries.size()) {
      m_rows.append(new Row(this));
      body()->addWidget(m_rows.last());
    }
    for (qsizetype i = 0; i < entries.size(); ++i) m_rows[i]->set(entries[i]);
  }
  const QList<Row*>& rows() const { return m_rows; }

 private:
  QList<Row*> m_rows;
};

}  // namespace node_detail
