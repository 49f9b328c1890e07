#pragma once

#include "ai/ai_models.h"

#include <QPlainTextEdit>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class PanelClock;
class PushButton;
class QLabel;
class TickSource;

// What a confirmation card shows for its approval at one instant.
namespace ai_confirmation {

struct Risk {
  QRgb color = 0;
  QString label;
};
// From the approval's "riskLevel", any case: high, low, or medium for anything else.
Risk risk(const AiApproval& approval);
// Seconds until the approval expires, rounded up, within 0 … 999,999.
qint64 remainingSeconds(const AiApproval& approval, const QDateTime& now);
QString stateLine(const AiApproval& approval, bool live, const QDateTime& now);
// Whether the user may decide now: a live turn, not expired, still pending.
bool decidable(const AiApproval& approval, bool live, const QDateTime& now);
QString runLabel(const AiApproval& approval, bool live);
// "目标：" and the labels; the target ids too when the labels are missing or not one per id, so the
// nodes being confirmed are always on the card. Empty without targets.
QString targets(const AiApproval& approval);
// A run of a command as the box shows it: original [start, start + length) drawn as `shown`.
struct CommandPiece {
  QString shown;
  qsizetype start = 0;
  qsizetype length = 0;
  bool placeholder = false;
};
// The command in runs of plain text and single hidden characters, in order.
QList<CommandPiece> commandPieces(const QString& command);
// The command with every control and format character as a visible placeholder (<ESC>, <CR>, <U+202E>,
// <U+200B>, ...); line feeds and tabs stay.
QString visibleCommand(const QString& command);

}  // namespace ai_confirmation

// The command of an approval as it will run: plain monospace text that wraps anywhere, with controls and
// invisible characters drawn as marked placeholders; copying gives the exact original text. At most 220
// px high, scrolling beyond that.
class AiCommandBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit AiCommandBox(QWidget* parent = nullptr);
  // Keeps the selection and the scroll position when the command is the same.
  void setCommand(const QString& command);
  const QString& command() const { return m_command; }

  static constexpr int maxHeight = 220;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The original text of the shown range; a placeholder touched at all gives its whole character.
  QString originalOf(int shownFrom, int shownTo) const;
  void fitHeight();

  QString m_command;
  QList<ai_confirmation::CommandPiece> m_pieces;
  QList<int> m_shownStarts;  // of each piece in the document
};

// One AiApproval with its risk, targets, command box, state, countdown and the 不执行/执行 buttons.
class AiConfirmationCard : public QWidget {
  Q_OBJECT

 public:
  // The clock and the ticks default to the system's (tests pass their own).
  AiConfirmationCard(AiApprovalPointer approval, std::function<void(bool run)> onDecision, bool live,
                     QWidget* parent = nullptr, PanelClock* clock = nullptr, TickSource* ticks = nullptr);
  ~AiConfirmationCard() override;
  // In place, keeping the ticker and the command box's selection and scroll position: the tab calls
  // it after every change of the turn (the approval object may be the same, its fields changed).
  void setApproval(AiApprovalPointer approval, bool live);
  void setOnDecision(std::function<void(bool run)> onDecision);
  const AiApprovalPointer& approval() const { return m_approval; }

 private:
  void refresh();
  void decide(bool run);
  void setButtonColor(PushButton* button, QRgb rgb, QRgb* shown);

  AiApprovalPointer m_approval;
  std::function<void(bool run)> m_onDecision;
  bool m_live;
  PanelClock* m_clock;
  std::unique_ptr<QObject> m_ticker;

  QLabel* m_shield;
  QLabel* m_title;
  QLabel* m_risk;
  QLabel* m_targets;
  AiCommandBox* m_command;
  QLabel* m_state;
  QLabel* m_error;
  PushButton* m_skip;
  PushButton* m_run;
  QRgb m_skipColor = 0;
  QRgb m_runColor = 0;
};
