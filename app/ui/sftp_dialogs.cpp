#include "ui/sftp_dialogs.h"

#include "core/panel_wait.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/sftp_name_dialog.h"
#include "ui/widgets/material_icon.h"

#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

class StandardDialogs final : public SftpDialogs {
 public:
  QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title) override {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    co_return co_await ask(dialog);
  }

  QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title, QString proposedName) override {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);  // replacing a file is confirmed by the dialog
    co_return co_await ask(dialog);
  }

  QCoro::Task<bool> confirm(QWidget* parent, QString title, QString message, QString confirmLabel) override {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("sftpConfirm"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title, dialog);
    heading->setFont(AppTheme::fontOf(AppTheme::appBarTitlePx, QFont::DemiBold));
    layout->addWidget(heading);
    auto* text = plainLabel(message, dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    buttons->addButton(confirmLabel, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QCoro::Task<int> answered = result(dialog);
    const int answer = co_await std::move(answered);
    co_return answer == QDialog::Accepted;
  }

  QCoro::Task<std::optional<QString>> name(QWidget* parent, std::optional<SftpEntry> entry) override {
    QPointer<SftpNameDialog> dialog = new SftpNameDialog(parent, entry);
    QCoro::Task<int> answered = result(dialog.data());
    const int answer = co_await std::move(answered);
    if (answer != QDialog::Accepted || !dialog) co_return std::nullopt;
    co_return dialog->text();
  }

  QCoro::Task<std::optional<SftpAction>> chooseAction(QWidget* parent, SftpEntry entry,
                                                      QList<SftpAction> actions) override {
    QPointer<QMenu> menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* heading = menu->addAction(QFontMetrics(menu->font()).elidedText(entry.name, Qt::ElideMiddle, 320));
    heading->setEnabled(false);
    menu->addSeparator();
    std::optional<SftpAction> chosen;
    for (SftpAction action : actions) {
      QAction* item =
          menu->addAction(MaterialIcon::icon(SftpView::actionGlyph(action), AppColors::color(AppColors::primary)),
                          sftpActionText(action));
      QObject::connect(item, &QAction::triggered, menu, [&chosen, action] { chosen = action; });
    }
    PanelWait wait;
    // The menu hides before it reports the chosen action; the resume comes later from the event loop.
    QObject::connect(menu, &QMenu::aboutToHide, wait.context(), [&wait] { wait.settle(); });
    menu->popup(QCursor::pos());
    co_await wait.settled();
    co_return chosen;
  }

 private:
  static QCoro::Task<std::optional<QString>> ask(QPointer<QFileDialog> dialog) {
    QCoro::Task<int> answered = result(dialog.data());
    const int answer = co_await std::move(answered);
    if (answer != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
    co_return dialog->selectedFiles().first();
  }

  // Opens the dialog without a nested event loop and waits for its answer; the dialog goes afterwards.
  static QCoro::Task<int> result(QDialog* raw) {
    QPointer<QDialog> dialog = raw;
    int answer = QDialog::Rejected;
    PanelWait wait;
    QObject::connect(dialog, &QDialog::finished, wait.context(), [&answer, &wait](int code) {
      answer = code;
      wait.settle();
    });
    QObject::connect(dialog, &QObject::destroyed, wait.context(), [&wait] { wait.settle(); });
    dialog->open();
    co_await wait.settled();
    if (dialog) dialog->deleteLater();
    co_return answer;
  }
};

}  // namespace

std::unique_ptr<SftpDialogs> SftpDialogs::standard() { return std::make_unique<StandardDialogs>(); }
