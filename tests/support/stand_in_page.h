#pragma once

#include <QWidget>

// A plain page for tests to push: its title, a back action and one line of text.
class StandInPage : public QWidget {
  Q_OBJECT
 public:
  StandInPage(const QString& title, const QString& text, QWidget* parent = nullptr);
};
