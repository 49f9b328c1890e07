#pragma once

#include "ai/ai_models.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/modal_dialog.h"

#include <QList>
#include <QPointer>

#include <optional>

class GlobalAiController;
class QLabel;
class TextField;

// The panel's assistant conversations in a sheet over the window, 65 % of its height: "新建会话", then
// one row per conversation (a check mark on the current one) with a menu to rename or delete it. It
// follows the controller while it is open: while the controller loads or a turn runs, every row and
// menu is disabled. It only asks: choosing closes it, and the tab acts on `choice` afterwards.
class AiConversationSheet : public BottomSheet {
  Q_OBJECT
 public:
  static constexpr qreal heightRatio = 0.65;

  enum class Action { create, select, rename, remove };
  struct Choice {
    Action action;
    AiConversation conversation;
  };

  AiConversationSheet(QWidget* owner, GlobalAiController* controller);

  // What the user chose, once the sheet has closed through a choice.
  const std::optional<Choice>& choice() const { return m_choice; }
  // Conversation changes are refused now: the controller loads, or its turn has not ended.
  static bool busy(const GlobalAiController& controller);

 protected:
  void layoutPanel() override;

 private:
  void refresh();
  void choose(Action action, const AiConversation& conversation);

  QPointer<GlobalAiController> m_controller;
  QWidget* m_create;
  QWidget* m_rows;
  QList<AiConversation> m_shown;
  std::optional<QString> m_shownCurrent;
  std::optional<Choice> m_choice;
};

// "重命名会话": one field "会话名称", focused and filled with the current title, at most 200 characters
// with a counter; "取消" and "保存" (the text exactly as typed, possibly empty).
class AiRenameDialog : public ModalDialog {
  Q_OBJECT
 public:
  static constexpr int maxLength = 200;

  AiRenameDialog(QWidget* owner, const QString& title);

  QString text() const;
  TextField* field() const { return m_field; }

 private:
  TextField* m_field;
  QLabel* m_counter;
};
