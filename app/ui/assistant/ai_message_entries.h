// The entries' own widgets: the user's and the reply's bubbles (AiBubble), notes, reasoning and steps.
#pragma once

#include "ai/ai_turn.h"
#include "ui/assistant/ai_card_surface.h"
#include "ui/assistant/ai_message_list.h"

#include <QRgb>
#include <QString>
#include <QWidget>

#include <optional>

class AiRichText;
class AiTextView;
class QLabel;
class QToolButton;

// The rounded box of one message, on the right for the user's (plain text, hugging short text) and on
// the left for the assistant's (rich text, the bubble's whole width). It lays its text out itself at the
// width the list gives it, so what it shows is always its whole current text.
class AiBubble : public QWidget, public AiListEntry {
 public:
  static constexpr int padX = 14;
  static constexpr int padY = 10;
  static constexpr int userWidth = 560;
  static constexpr int assistantWidth = 720;

  AiBubble(bool user, const QString& text, QWidget* parent = nullptr);
  bool user() const { return m_user; }
  const QString& text() const { return m_text; }
  void setText(const QString& text);
  int heightAt(int width) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int boxWidth(int width);
  QRect box() const;
  void place();

  bool m_user;
  QString m_text;
  AiTextView* m_plain = nullptr;
  AiRichText* m_rich = nullptr;
  std::optional<int> m_natural;  // the text's unwrapped width, for a user's bubble
  int m_laidWidth = -1;          // the row width the text was laid out for, until it changes
  int m_height = 0;
  int m_boxWidth = 0;
};

// A text in a card surface: the greeting, a turn's error.
class AiSurfaceText : public AiCardSurface {
 public:
  AiSurfaceText(const QString& text, const QString& note, QRgb color);
  void setText(const QString& text);

 private:
  QLabel* m_text;
};

// "思考过程": the earlier segments of the answer, folded until opened.
class AiReasoningSection : public AiCardSurface {
 public:
  AiReasoningSection();
  void setText(const QString& text);
  bool isOpen() const { return m_open; }
  void setOpen(bool open);

 private:
  QToolButton* m_toggle;
  AiTextView* m_body;
  bool m_open = false;
};

// One tool step or command of the turn: icon, title, status word and the detail under them.
class AiProcessRow : public AiCardSurface {
 public:
  AiProcessRow();
  void set(const AiProcess& process);

 private:
  QLabel* m_icon;
  QLabel* m_title;
  QLabel* m_status;
  AiTextView* m_detail;
  char16_t m_glyph = 0;
  QRgb m_color = 0;
};
