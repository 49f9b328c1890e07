/*
 * Shows the controller's conversations in a bottom sheet and records which one the user picked and
 * what to do with it. The constructor builds a "新建会话" row over a box of rows and calls `refresh`,
 * which runs again on every `changed` signal of the controller. `refresh` rebuilds the rows only
 * when the list or the current id differs from what is shown, and on every call it enables or
 * disables them by `busy`. Each row, its menu actions and the create row end in `choose`, which
 * stores a `Choice` and accepts the sheet. `AiRenameDialog` is a separate modal with one
 * length-capped field and a live character counter.
 */
#include "ui/assistant/ai_conversation_sheet.h"

#include "ai/ai_turn.h"
#include "ai/global_ai_controller.h"
#include "theme/app_colors.h"
#include "theme/push_button.h"
#include "theme/text_field.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/plain_tool_tip.h"
#include "ui/widgets/popup_menu.h"
#include "ui/widgets/sheet_row.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char16_t kAdd = 0xe145;
constexpr char16_t kChatBubbleOutline = 0xe0cb;

// An empty title shows a fixed placeholder; rows use it for both their text and their tool tip.
QString shownTitle(const AiConversation& conversation) {
  return conversation.title.isEmpty() ? QStringLiteral("未命名会话") : conversation.title;
}

}  // namespace

AiConversationSheet::AiConversationSheet(QWidget* owner, GlobalAiController* controller)
    : BottomSheet(owner), m_controller(controller) {
  setObjectName(QStringLiteral("conversationSheet"));
  contentLayout()->setSpacing(2);
  auto* create = new SheetRow(kAdd, QStringLiteral("新建会话"), 2, panel());
  create->setObjectName(QStringLiteral("newConversation"));
  // The create row passes a default-constructed conversation, because only the action matters for
  // it.
  connect(create, &QAbstractButton::clicked, this, [this] { choose(Action::create, {}); });
  m_create = create;
  contentLayout()->addWidget(create);
  setInitialFocus(create);
  m_rows = new QWidget(panel());
  m_rows->setObjectName(QStringLiteral("conversationRows"));
  auto* rows = new QVBoxLayout(m_rows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  contentLayout()->addWidget(m_rows);
  contentLayout()->addStretch(1);
  // Without a controller nothing is connected, and the `refresh` below disables both the create
  // row and the rows.
  if (controller) connect(controller, &GlobalAiController::changed, this, &AiConversationSheet::refresh);
  refresh();
}

// No turn at all counts as idle, so this is true only while loading or while a turn exists that
// has not reached a terminal state.
bool AiConversationSheet::busy(const GlobalAiController& controller) {
  return controller.loading() || (controller.turn() && !controller.turn()->terminal());
}

void AiConversationSheet::refresh() {
  if (!m_controller || m_controller->isDisposed()) {
    // The tab dropped the controller; nothing here can be done any more.
    m_create->setEnabled(false);
    m_rows->setEnabled(false);
    return;
  }
  const bool enabled = !busy(*m_controller);
  m_create->setEnabled(enabled);
  const QList<AiConversation>& list = m_controller->conversations();
  const std::optional<QString>& current = m_controller->conversationId();
  // Only ids, titles, their order and the current id are compared; when they all match, the rows
  // keep the conversation copies they were built with.
  const bool same = list.size() == m_shown.size() && current == m_shownCurrent &&
                    std::equal(list.cbegin(), list.cend(), m_shown.cbegin(), [](const auto& a, const auto& b) {
                      return a.sessionId == b.sessionId && a.title == b.title;
                    });
  if (!same) {
    m_shown = list;
    m_shownCurrent = current;
    // Only direct `SheetRow` children are deleted, and each is dropped from the box's layout as it
    // goes, so new rows append to an empty column.
    qDeleteAll(m_rows->findChildren<SheetRow*>(QString(), Qt::FindDirectChildrenOnly));
    for (const AiConversation& conversation : list) {
      const bool isCurrent = current && conversation.sessionId == *current;
      auto* row =
          new SheetRow(isCurrent ? MaterialIcon::check : kChatBubbleOutline, shownTitle(conversation), 2, m_rows);
      row->setObjectName(QStringLiteral("conversation"));
      row->setToolTip(plainToolTip(shownTitle(conversation)));
      // The conversation is captured by value, so the choice stays valid after `m_shown` is
      // replaced by a later refresh.
      connect(row, &QAbstractButton::clicked, this, [this, conversation] { choose(Action::select, conversation); });
      QToolButton* more = row->addMenuButton();
      connect(more, &QToolButton::clicked, this, [this, more, conversation] {
        // A new menu is built on each click, parented to the menu button, and is deleted later
        // once it closes, so menus do not pile up.
        auto* menu = new PopupMenu(more);
        QAction* rename = menu->addAction(QStringLiteral("重命名会话"));
        rename->setObjectName(QStringLiteral("rename"));
        connect(rename, &QAction::triggered, this, [this, conversation] { choose(Action::rename, conversation); });
        QAction* remove = menu->addAction(QStringLiteral("删除会话"));
        remove->setObjectName(QStringLiteral("delete"));
        connect(remove, &QAction::triggered, this, [this, conversation] { choose(Action::remove, conversation); });
        connect(menu, &PopupMenu::closed, menu, &QObject::deleteLater);
        menu->popup(more);
      });
      m_rows->layout()->addWidget(row);
    }
    // Only a sheet already on screen lays its panel out again for the new rows.
    if (isVisible()) layoutPanel();
  }
  // This runs on every refresh, even when the rows were kept, so a change in `busy` alone still
  // reaches them; new rows inherit it from the box.
  m_rows->setEnabled(enabled);
}

void AiConversationSheet::choose(Action action, const AiConversation& conversation) {
  // A choice made in the moment the controller turned busy is not taken.
  if (isFinished() || !m_controller || busy(*m_controller)) return;
  m_choice = Choice{action, conversation};
  accept();
}

void AiConversationSheet::layoutPanel() {
  BottomSheet::layoutPanel();
  // A fixed share of the window, however many conversations there are; the base keeps the drag offset.
  const QRect placed = panel()->geometry();
  // With a window 800 px tall the panel is 520 px; if the base placed it at y 300 with height 500,
  // its bottom is 799 and the new top is 799 + 1 − 520 = 280, so the bottom edge stays where the
  // base put it.
  const int h = int(height() * heightRatio);
  panel()->setGeometry(placed.x(), placed.bottom() + 1 - h, placed.width(), h);
}

AiRenameDialog::AiRenameDialog(QWidget* owner, const QString& title)
    : ModalDialog(owner, QStringLiteral("重命名会话")) {
  setObjectName(QStringLiteral("renameConversationDialog"));
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  m_field = new TextField(QStringLiteral("会话名称"), body);
  m_field->setObjectName(QStringLiteral("title"));
  // `QLineEdit` caps both typing and `setText` at this length, so a longer current title appears
  // cut to 200 characters.
  m_field->setMaxLength(maxLength);
  m_field->setText(title);
  layout->addWidget(m_field);
  m_counter = PlainLabel::make({}, 12, QFont::Normal, AppColors::secondaryText, body);
  m_counter->setObjectName(QStringLiteral("counter"));
  m_counter->setAlignment(Qt::AlignRight);
  layout->addWidget(m_counter);
  // Shows, for example, "12/200"; the count is in UTF-16 units. It is called once right away so
  // the counter is filled before the first edit.
  auto count = [this] { m_counter->setText(QStringLiteral("%1/%2").arg(m_field->text().size()).arg(maxLength)); };
  connect(m_field, &QLineEdit::textChanged, this, count);
  count();
  setBody(body);
  addButton(QStringLiteral("取消"), Role::reject)->setObjectName(QStringLiteral("cancel"));
  PushButton* save = addButton(QStringLiteral("保存"), Role::accept);
  save->setObjectName(QStringLiteral("save"));
  setDefaultButton(save);
  setInitialFocus(m_field);
}

// Returned as typed, without trimming, so it may be empty or only spaces.
QString AiRenameDialog::text() const { return m_field->text(); }
