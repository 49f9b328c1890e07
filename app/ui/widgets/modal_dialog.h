#pragma once

#include "ui/widgets/overlay_surface.h"

#include <QString>

#include <functional>

class PushButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// A dialog drawn inside the window (see OverlaySurface): a dark card (the card colour) centred over the
// dimmed window with a title, a text, an optional body (a field, say) and a row of text buttons at the
// right. Texts are plain text. Enter that no button took runs the default button; Esc and a click
// beside the card answer `rejected`.
class ModalDialog : public OverlaySurface {
  Q_OBJECT
 public:
  enum class Role {
    reject,       // closes with `rejected` (grey)
    accept,       // closes with `accepted` (white)
    destructive,  // closes with `accepted` (red)
  };

  ModalDialog(QWidget* owner, const QString& title, const QString& text = {});

  // Adds a button at the end of the row. The first button added is the default one unless another is
  // named; the default button takes the focus when the dialog opens.
  PushButton* addButton(const QString& text, Role role);
  void setDefaultButton(PushButton* button);
  // Runs before the dialog accepts; returning false keeps it open (a field that does not validate).
  void setAcceptCheck(std::function<bool()> check) { m_acceptCheck = std::move(check); }
  // A widget between the text and the buttons; the dialog takes it over.
  void setBody(QWidget* body);

  QWidget* panel() const { return m_panel; }
  QLabel* titleLabel() const { return m_title; }
  QLabel* textLabel() const { return m_text; }

  // A confirmation, not yet open: "取消" (object name "cancel", the default) and `confirmLabel` ("confirm").
  static ModalDialog* confirmation(QWidget* owner, const QString& title, const QString& text,
                                   const QString& confirmLabel, Role confirmRole = Role::accept);
  // Opens `dialog` and waits: true only when it was accepted.
  static QCoro::Task<bool> ask(ModalDialog* dialog);

 protected:
  QRect panelRect() const override;
  void layoutPanel() override;
  void defaultAction() override;

 private:
  void answer(Role role);

  QWidget* m_panel;
  QVBoxLayout* m_layout;
  QLabel* m_title;
  QLabel* m_text;
  QHBoxLayout* m_buttons;
  PushButton* m_default = nullptr;
  std::function<bool()> m_acceptCheck;
};
