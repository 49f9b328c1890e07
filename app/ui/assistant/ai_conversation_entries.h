// AiConversationEntries: which entries the list shows for a controller's history and turn, kept by key.
#pragma once

#include "ai/ai_models.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AiMessageList;
class GlobalAiController;

// The message list's entries for one controller: the greeting or the history, and the current turn (its
// question, reasoning, steps, cards, approvals, reply, error and the thinking note). Entries are widgets
// kept by key and updated in place, so open sections, selections, countdowns and expanded lists survive
// each notification. Every history message has an entry of its own ("history:" + its id, counted on when
// the panel repeats an id or sends none). The history's entries are touched only when the history itself
// changes, and then only those whose message changed (a refresh brings the whole history again); a
// streamed piece of reply updates the turn's entries alone, so the work per notification does not grow
// with the conversation. An opened conversation shows its newest messages first and the older ones a
// batch at a time (`showOlder`).
class AiConversationEntries {
 public:
  using Decide = std::function<void(const AiApprovalPointer& approval, bool run)>;

  AiConversationEntries(AiMessageList& list, Decide decide);
  ~AiConversationEntries();
  AiConversationEntries(const AiConversationEntries&) = delete;
  AiConversationEntries& operator=(const AiConversationEntries&) = delete;

  void update(const GlobalAiController& controller);
  // The next history shown belongs to a conversation just opened: its newest messages come first.
  void conversationOpened();
  // Messages of the history without entries yet, the oldest ones.
  qsizetype hidden() const { return m_hidden; }
  // The next batch of older messages, above what is shown.
  void showOlder(const GlobalAiController& controller);

  QStringList keys() const { return m_history.order + m_turn.order; }
  QWidget* entry(const QString& key) const;

  static constexpr qsizetype firstHistory = 12;
  static constexpr qsizetype historyBatch = 24;

 private:
  struct Part {
    QHash<QString, QWidget*> byKey;
    QStringList order;
  };
  class Next;

  void updateHistory(const GlobalAiController& controller);
  void updateTurn(const GlobalAiController& controller);
  // The entry of the turn shown that shows `message`, no longer the turn's; nothing when there is none.
  QWidget* takeFromTurn(const AiMessage& message);
  // Makes `next` the part's entries: those no longer listed go, later (one may be running its own click
  // handler); returns whether the part changed.
  bool take(Part& part, Next& next);
  QList<QWidget*> widgets(const Part& part) const;

  AiMessageList& m_list;
  Decide m_decide;
  Part m_history;
  Part m_turn;
  QList<AiMessage> m_shown;             // the history the entries show (shares the controller's list)
  QHash<QString, AiMessage> m_showing;  // the message each history entry shows, by key
  bool m_greeting = false;
  bool m_pending = true;  // the next history shown is a conversation opened
  qsizetype m_hidden = 0;
  const void* m_turnShown = nullptr;  // the turn the turn's entries belong to
  int m_turnSerial = 0;
};
