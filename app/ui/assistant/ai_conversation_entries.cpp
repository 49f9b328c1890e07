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
#include <QSet>

#include <limits>

// The entries of one part for one notification, by key and in order, reusing those already there.
class AiConversationEntries::Next {
 public:
  explicit Next(const Part& old) : m_old(old) {}

  // The entry under `key` as it is.
  void keep(const QString& key, QWidget* widget) {
    Q_ASSERT(!part.byKey.contains(key));
    part.byKey.insert(key, widget);
    part.order.append(key);
  }
  // The entry under `key`, updated in place when one of its type is there, else made anew.
  template <typename W, typename Make, typename Update>
  void place(const QString& key, Make make, Update update) {
    W* widget = dynamic_cast<W*>(m_old.byKey.value(key));
    touched();
    if (widget) update(widget);
    else widget = make();
    keep(key, widget);
  }
  void bubble(const QString& key, const QString& text, bool user) {
    auto* existing = dynamic_cast<AiBubble*>(m_old.byKey.value(key));
    AiBubble* widget = existing && existing->user() == user ? existing : nullptr;
    touched();
    if (widget) widget->setText(text);
    else widget = new AiBubble(user, text);
    keep(key, widget);
  }
  // An entry taken over from elsewhere, as it is.
  void adopt(const QString& key, QWidget* widget) {
    touched();
    keep(key, widget);
  }
  // The first entry that may differ from what the part showed: made, updated or moved.
  qsizetype changedFrom() const {
    qsizetype same = 0;
    while (same < part.order.size() && same < m_old.order.size() && part.order[same] == m_old.order[same] &&
           part.byKey.value(part.order[same]) == m_old.byKey.value(m_old.order[same]))
      ++same;
    return std::min(same, m_touched);
  }

  Part part;

 private:
  void touched() { m_touched = std::min(m_touched, part.order.size()); }

  const Part& m_old;
  qsizetype m_touched = std::numeric_limits<qsizetype>::max();
};

namespace {

// The key of each history message: "history:" + its id, and for an id used before (a panel may send the
// same id twice, or numbers or nothing, which read as "") the id with the count of its earlier uses, so
// that every message has an entry of its own and a history that grows keeps the keys it had.
QStringList historyKeys(const QList<AiMessage>& messages) {
  QStringList keys;
  keys.reserve(messages.size());
  QHash<QString, int> uses;
  QSet<QString> taken;
  for (const AiMessage& message : messages) {
    const QString base = QStringLiteral("history:") + message.id;
    int& used = uses[message.id];
    QString key = used == 0 ? base : base + u'#' + QString::number(used);
    ++used;
    while (taken.contains(key)) key = base + u'#' + QString::number(used++);
    taken.insert(key);
    keys.append(key);
  }
  return keys;
}

// Whether an entry made for `shown` already shows `message`. A card is read from its content and its
// card id, so the same texts are the same card.
bool showsSame(const AiMessage& shown, const AiMessage& message) {
  if (shown.role != message.role || shown.kind != message.kind || shown.content != message.content ||
      bool(shown.card) != bool(message.card))
    return false;
  return !message.card || shown.card == message.card ||
         (!message.content.isEmpty() && shown.card->cardId == message.card->cardId);
}

}  // namespace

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
  // The turn shown so far leaves the screen (a new question, or the history read again without it): its
  // question, reply and cards become the history messages that hold them, without being made again.
  const bool turnLeaves = c.turn() != m_turnShown;
  const QStringList keys = historyKeys(messages);
  QHash<QString, AiMessage> shown;
  shown.reserve(messages.size() - m_hidden);
  for (qsizetype i = m_hidden; i < messages.size(); ++i) {
    const AiMessage& message = messages[i];
    const QString& key = keys[i];
    shown.insert(key, message);
    // A refresh brings the whole history again: what did not change is left as it is.
    if (QWidget* kept = m_history.byKey.value(key);
        kept && m_showing.contains(key) && showsSame(m_showing.value(key), message)) {
      next.keep(key, kept);
    } else if (QWidget* taken = turnLeaves && !m_history.byKey.contains(key) ? takeFromTurn(message) : nullptr) {
      next.adopt(key, taken);
    } else if (message.card) {
      next.place<AiDataCardView>(
          key, [&] { return new AiDataCardView(message.card); },
          [&](AiDataCardView* view) { view->setCard(message.card); });
    } else {
      next.bubble(key, message.content, message.role == QStringLiteral("user"));
    }
  }
  m_showing = std::move(shown);
  const qsizetype from = next.changedFrom();
  take(m_history, next);
  m_list.setEntries(AiMessageList::Part::history, widgets(m_history), from);
}

QWidget* AiConversationEntries::takeFromTurn(const AiMessage& message) {
  const bool user = message.role == QStringLiteral("user");
  for (const QString& key : std::as_const(m_turn.order)) {
    QWidget* widget = m_turn.byKey.value(key);
    bool same = false;
    if (message.card) {
      // The turn shows the history's own card once the history holds it.
      auto* view = qobject_cast<AiDataCardView*>(widget);
      same = view && view->card() == message.card;
    } else if (auto* bubble = dynamic_cast<AiBubble*>(widget)) {
      same = bubble->user() == user && bubble->text() == message.content;
    }
    if (!same) continue;
    m_turn.byKey.remove(key);
    m_turn.order.removeOne(key);
    return widget;
  }
  return nullptr;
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
