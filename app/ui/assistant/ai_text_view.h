#pragma once

#include <QTextEdit>

// Read-only text the user can select and copy, laid out at the width it will be shown at: `heightAt`
// (and, for a box layout, `heightForWidth`) lays the text out at a width and says how tall it then is,
// and the owner gives it exactly that geometry. It never scrolls vertically. Text that wraps breaks between words, or
// anywhere inside a word wider than the view; text that does not wrap (code) scrolls sideways when it is wider.
class AiTextView : public QTextEdit {
 public:
  enum class Wrap { anywhere, none };

  AiTextView(Wrap wrap, QWidget* parent);

  Wrap wrap() const { return m_wrap; }
  // Lays the text out `width` wide and returns its height there, with room for the sideways scroll bar
  // when unwrapped text is wider. Cheap when neither the width nor the text changed.
  int heightAt(int width);
  // The widest line unwrapped.
  int naturalWidth() const;
  // Text longer than this is taken to want the whole width, so its natural width is not measured.
  static constexpr qsizetype kMeasuredLength = 300;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  const Wrap m_wrap;
};
