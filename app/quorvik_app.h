#pragma once

#include <QWidget>

// The root view: its page follows the session phase. Until the session exists it shows the theme's
// black page.
class QuorvikApp : public QWidget {
  Q_OBJECT
 public:
  explicit QuorvikApp(QWidget* parent = nullptr);
};
