/*
 * Supplies the standard SftpDialogs returned by standard(), which the file browser awaits for
 * every question it asks. Local files are picked with a QFileDialog opened window-modally and
 * awaited without a nested event loop. Confirmations use a destructive ModalDialog, names use
 * SftpNameDialog, and entry actions use an ActionSheet. Each task ends when the user answers, and
 * a cancellation yields nullopt or false.
 */
#include "ui/sftp_dialogs.h"

#include "core/panel_wait.h"
#include "theme/app_colors.h"
#include "ui/sftp_name_dialog.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

class StandardDialogs final : public SftpDialogs {
 public:
  // ExistingFile mode allows only a file that already exists to be chosen, never a directory or a
  // typed new name.
  QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title) override {
    QPointer<QFileDialog> dialog = fileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QCoro::Task<std::optional<QString>> asking = ask(dialog);
    std::optional<QString> chosen = co_await std::move(asking);
    co_return chosen;
  }

  QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title, QString proposedName) override {
    QPointer<QFileDialog> dialog = fileDialog(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);  // replacing a file is confirmed by the dialog
    QCoro::Task<std::optional<QString>> asking = ask(dialog);
    std::optional<QString> chosen = co_await std::move(asking);
    co_return chosen;
  }

  QCoro::Task<bool> confirm(QWidget* parent, QString title, QString message, QString confirmLabel) override {
    ModalDialog* dialog =
        ModalDialog::confirmation(parent, title, message, confirmLabel, ModalDialog::Role::destructive);
    dialog->setObjectName(QStringLiteral("sftpConfirm"));
    QCoro::Task<bool> asking = ModalDialog::ask(dialog);
    const bool confirmed = co_await std::move(asking);
    co_return confirmed;
  }

  QCoro::Task<std::optional<QString>> name(QWidget* parent, std::optional<SftpEntry> entry) override {
    auto* dialog = new SftpNameDialog(parent, entry);
    std::optional<QString> answer;
    // The answer is read in the finished handler and only on acceptance, so any other ending
    // yields nullopt; the reference stays valid because the local lives in the coroutine frame
    // until co_return.
    QObject::connect(dialog, &OverlaySurface::finished, dialog, [&answer, dialog](int result) {
      if (result == OverlaySurface::accepted) answer = dialog->text();
    });
    // The result code is not needed: the text was already captured when finished fired.
    QCoro::Task<int> asking = OverlaySurface::run(dialog);
    co_await std::move(asking);
    co_return answer;
  }

  QCoro::Task<std::optional<SftpAction>> chooseAction(QWidget* parent, SftpEntry entry,
                                                      QList<SftpAction> actions) override {
    auto* sheet = new ActionSheet(parent, entry.name);
    sheet->setObjectName(QStringLiteral("sftpActions"));
    // Actions are added in the list's order, so the sheet's index maps directly onto `actions`.
    for (SftpAction action : actions) sheet->addAction(SftpView::actionGlyph(action), sftpActionText(action));
    QCoro::Task<int> choosing = ActionSheet::choose(sheet);
    const int chosen = co_await std::move(choosing);
    // A negative index or one outside the list (the sheet dismissed) means no action.
    if (chosen < 0 || chosen >= actions.size()) co_return std::nullopt;
    co_return actions[chosen];
  }

 private:
  // The platform's dialog where it has one; Qt's own elsewhere, in the theme's card colour (a palette:
  // a style sheet background on a window of its own is not painted everywhere).
  static QFileDialog* fileDialog(QWidget* parent, const QString& title) {
    // A new dialog per call; ask() disposes of it once answered.
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QStringLiteral("sftpFileDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, AppColors::color(AppColors::card));
    dialog->setPalette(palette);
    return dialog;
  }

  // The dialog is held in a QPointer because it can be destroyed while waiting; the destroyed
  // connection settles the wait too, so the task still ends, with `answer` left as Rejected.
  static QCoro::Task<std::optional<QString>> ask(QPointer<QFileDialog> dialog) {
    int answer = QDialog::Rejected;
    {
      PanelWait wait;
      QObject::connect(dialog, &QDialog::finished, wait.context(), [&answer, &wait](int code) {
        answer = code;
        wait.settle();
      });
      QObject::connect(dialog, &QObject::destroyed, wait.context(), [&wait] { wait.settle(); });
      // Opened without a nested event loop; the answer comes through `finished`.
      dialog->open();
      co_await wait.settled();
    }
    std::optional<QString> chosen;
    // Accepted with at least one selection gives the first selected path; anything else gives
    // nothing.
    if (answer == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty())
      chosen = dialog->selectedFiles().first();
    if (dialog) {
      // Without a window manager nobody gives the keyboard back to the client's window.
      if (QWidget* owner = dialog->parentWidget()) owner->window()->activateWindow();
      dialog->deleteLater();
    }
    co_return chosen;
  }
};

}  // namespace

std::unique_ptr<SftpDialogs> SftpDialogs::standard() { return std::make_unique<StandardDialogs>(); }
