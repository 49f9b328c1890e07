#pragma once

#include <QWidget>

// A pushed page for a screen that is not built yet: its title, a back action and one line saying what
// will be here.
class StandInPage : public QWidget {
  Q_OBJECT
 public:
  StandInPage(const QString& title, const QString& text, QWidget* parent = nullptr);
};
