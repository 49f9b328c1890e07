#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class ProgressRing;
class QLabel;
class TextButton;

// The centred message shown instead of the list: an icon or a spinner, a title, a text and an action.
class CenterNote : public QWidget {
 public:
  explicit CenterNote(QWidget* parent);

  // glyph 0: a spinner.
  void present(char16_t glyph, const QString& title, const QString& text, const QString& action = {},
               std::function<void()> run = {});

 private:
  QLabel* m_icon;
  ProgressRing* m_spinner;
  QLabel* m_title;
  QLabel* m_text;
  TextButton* m_action;
  std::function<void()> m_run;
};
