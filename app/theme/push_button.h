#pragma once

#include <QPushButton>

class QKeyEvent;

// Clicks the button for an Enter or Return key press (once, not on auto-repeat); false for other keys.
bool clickOnEnter(QAbstractButton& button, QKeyEvent* event);

// A push button that also answers Enter and Return while it has the focus (Qt's QPushButton does so
// only inside dialogs), and takes focus by Tab and click.
class PushButton : public QPushButton {
  Q_OBJECT
 public:
  explicit PushButton(const QString& text = {}, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
