#include "ui/assistant/ai_conversation_entries.h"

#include "ai/ai_turn.h"
#include "ai/global_ai_controller.h"
#include "theme/app_colors.h"
#include "ui/assistant/ai_confirmation_card.h"
#include "ui/assistant/ai_data_card_view.h"
#include "ui/assistant/ai_message_entries.h"
#include "ui/assistant/ai_message_list.h"
#include "ui/widgets/plain_label.h"

#include <QLabel>

// The entries of one part for one notification, by key and in order, reusing those already there.
class AiConversationEntries::Next {
 public:
  explicit Next(const Part& old) : m_old(old) {}

  void keep(const QString& key, QWidget* widget) {
    part.byKey.insert(key, widget);
    part.order.append(key);
  }
  // The entry under `key`, updated in place when one of its type is there, else made anew.
  template <typename W, typename Make, typename Update>
  void place(const QString& key, Make make, Update update) {
    W* widget = dynamic_cast<W*>(m_old.byKey.value(key));
    if (widget) update(widget);
    else widget = make();
    keep(key, widget);
  }
  void bubble(const QString& key, const QString& text, bool user) {
    auto* existing = dynamic_cast<AiBubble*>(m_old.byKey.value(key));
    AiBubble* widget = existing && existing->user() == user ? existing : nullptr;
    if (widget) widget->setText(text);
    else widget = new AiBubble(user, text);
    keep(key, widget);
  }

  Part part;

 private:
  const Part& m_old;
};

AiConversationEntries::AiConversationEntries(AiMessageList& list, Decide decide)
    : m_list(list), m_decide(std::move(decide)) {}

AiConversationEntries::~AiConversationEntries() {
  m_list.setEntries(AiMessageList::Part::history, {});
  m_list.setEntries(AiMessageList::Part::turn, {});
  for (QWidget* widget : widgets(m_history)) widget->deleteLater();
  for (QWidget* widget : widgets(m_turn)) widget->deleteLater();
}

QWidget* AiConversationEntries::entry(const QString& key) const {
  if (QWidget* widget = m_history.byKey.value(key)) return widget;
  return m_turn.byKey.value(key);
}

QList<QWidget*> AiConversationEntries::widgets(const Part& part) const {
  QList<QWidget*> out;
  out.reserve(part.order.size());
  for (const QString& key : part.order) out.append(part.byKey.value(key));
  return out;
}

void AiConversationEntries::conversationOpened() { m_pending = true; }

void AiConversationEntries::update(const GlobalAiController& controller) {
  const bool greeting = controller.messages().isEmpty() && !controller.turn() && !controller.loading();
  if (greeting != m_greeting || !m_shown.isSharedWith(controller.messages())) updateHistory(controller);
  updateTurn(controller);
}

void AiConversationEntries::showOlder(const GlobalAiController& controller) {
  if (m_hidden == 0) return;
  m_hidden = std::max<qsizetype>(0, m_hidden - historyBatch);
  updateHistory(controller);
}

void AiConversationEntries::updateHistory(const GlobalAiController& c) {
  const QList<AiMessage>& messages = c.messages();
  m_shown = messages;
  m_greeting = messages.isEmpty() && !c.turn() && !c.loading();
  Next next(m_history);
  if (m_greeting) {
    next.place<AiSurfaceText>(
        QStringLiteral("greeting"),
        [] {
          return new AiSurfaceText(QStringLiteral("你好，我是你的运维助手。"),
                                   QStringLiteral("可以问我节点状态、异常原因，或下一步怎么处理。"),
                                   AppColors::onSurface);
        },
        [](AiSurfaceText*) {});
  }
  if (m_pending && !messages.isEmpty() && !c.loading()) {
    m_pending = false;
    m_hidden = std::max<qsizetype>(0, messages.size() - firstHistory);
  }
  m_hidden = std::min(m_hidden, messages.size());
  for (qsizetype i = m_hidden; i < messages.size(); ++i) {
    const AiMessage& message = messages[i];
    const QString key = QStringLiteral("history:") + message.id;
    if (message.card) {
      next.place<AiDataCardView>(
          key, [&] { return new AiDataCardView(message.card); },
          [&](AiDataCardView* view) { view->setCard(message.card); });
    } else {
      next.bubble(key, message.content, message.role == QStringLiteral("user"));
    }
  }
  take(m_history, next);
  m_list.setEntries(AiMessageList::Part::history, widgets(m_history));
}

void AiConversationEntries::updateTurn(const GlobalAiController& c) {
  const AiTurn* turn = c.turn();
  if (turn != m_turnShown) {
    m_turnShown = turn;
    ++m_turnSerial;
  }
  Next next(m_turn);
  if (turn) {
    const QString prefix = QStringLiteral("turn%1:").arg(m_turnSerial);
    const QString jobId = turn->jobId.value_or(QString());
    const bool running = c.running();
    next.bubble(prefix + QStringLiteral("question"), turn->question, true);
    if (!turn->reasoning.isEmpty()) {
      const QString text = turn->reasoning.join(QStringLiteral("\n\n"));
      next.place<AiReasoningSection>(
          QStringLiteral("reasoning:") + jobId,
          [&] {
            auto* section = new AiReasoningSection;
            section->setText(text);
            return section;
          },
          [&](AiReasoningSection* section) { section->setText(text); });
    }
    for (const auto& [key, process] : turn->processes) {
      next.place<AiProcessRow>(
          prefix + QStringLiteral("process:") + key,
          [&] {
            auto* row = new AiProcessRow;
            row->set(process);
            return row;
          },
          [&](AiProcessRow* row) { row->set(process); });
    }
    for (const auto& [key, card] : turn->cards) {
      next.place<AiDataCardView>(
          jobId + u':' + key, [&] { return new AiDataCardView(card); },
          [&](AiDataCardView* view) { view->setCard(card); });
    }
    for (const auto& [id, approval] : turn->approvals) {
      // One key holds one approval of one controller (the entries go with the controller), so the
      // callback made with the card stays right. The call notifies, and the card is updated under this
      // very callback: nothing of it is read afterwards.
      const Decide decide = m_decide;
      next.place<AiConfirmationCard>(
          QStringLiteral("approval:") + id,
          [&] {
            return new AiConfirmationCard(
                approval, [decide, approval](bool run) { decide(approval, run); }, running);
          },
          [&](AiConfirmationCard* card) { card->setApproval(approval, running); });
    }
    if (!turn->reply.isEmpty()) next.bubble(prefix + QStringLiteral("reply"), turn->reply, false);
    if (turn->errorText) {
      const QString text = *turn->errorText;
      next.place<AiSurfaceText>(
          prefix + QStringLiteral("error"), [&] { return new AiSurfaceText(text, {}, AppColors::secondaryText); },
          [&](AiSurfaceText* note) { note->setText(text); });
    }
    if (running && turn->reply.isEmpty() && turn->processes.isEmpty() && turn->approvals.isEmpty()) {
      next.place<QLabel>(
          prefix + QStringLiteral("thinking"),
          [] {
            QLabel* label =
                PlainLabel::make(QStringLiteral("AI 正在思考"), 12, QFont::Normal, AppColors::secondaryText, nullptr);
            label->setObjectName(QStringLiteral("thinking"));
            return label;
          },
          [](QLabel*) {});
    }
  }
  take(m_turn, next);
  m_list.setEntries(AiMessageList::Part::turn, widgets(m_turn));
}

bool AiConversationEntries::take(Part& part, Next& next) {
  QList<QWidget*> gone;
  for (auto it = part.byKey.cbegin(); it != part.byKey.cend(); ++it) {
    if (next.part.byKey.value(it.key()) != it.value()) gone.append(it.value());
  }
  const bool changed = !gone.isEmpty() || part.order != next.part.order;
  part = std::move(next.part);
  // Hidden by the list at once, deleted later: one may be running its own click handler.
  for (QWidget* widget : gone) {
    widget->hide();
    widget->deleteLater();
  }
  return changed;
}
