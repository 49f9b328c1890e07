/*
 * Builds the window-drawn dialog for naming a new directory or renaming an entry: one field
 * prefilled with the entry's name for a rename, a hidden error line, and cancel and submit
 * buttons. ModalDialog calls the accept check on submit, which runs validate(). Callers read
 * text() after the dialog has been accepted.
 */
#include "ui/sftp_name_dialog.h"

#include "theme/app_colors.h"
#include "theme/push_button.h"
#include "theme/text_field.h"
#include "ui/widgets/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

SftpNameDialog::SftpNameDialog(QWidget* owner, const std::optional<SftpEntry>& entry)
    : ModalDialog(owner, entry ? QStringLiteral("改名") : QStringLiteral("新建目录")) {
  setObjectName(QStringLiteral("sftpNameDialog"));
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  m_field = new TextField(body);
  m_field->setObjectName(QStringLiteral("name"));
  m_field->setText(entry ? entry->name : QString());
  m_field->setHint(entry ? QStringLiteral("新名称") : QStringLiteral("目录名"));
  layout->addWidget(m_field);
  m_error = PlainLabel::make(QStringLiteral("名称不能为空，也不能包含 /"), 13, QFont::Normal, AppColors::error, body);
  m_error->setObjectName(QStringLiteral("error"));
  m_error->setWordWrap(true);
  // Capped at two lines, plus 2 px, so a long message cannot grow the dialog further.
  m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 2 + 2);  // up to two lines
  // Its room is kept while it is hidden: the dialog, centred in the window, does not move when it shows.
  QSizePolicy keep = m_error->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  m_error->setSizePolicy(keep);
  m_error->setVisible(false);
  layout->addWidget(m_error);
  setBody(body);
  addButton(QStringLiteral("取消"), Role::reject)->setObjectName(QStringLiteral("cancel"));
  PushButton* submit = addButton(entry ? QStringLiteral("确定") : QStringLiteral("创建"), Role::accept);
  submit->setObjectName(QStringLiteral("submit"));
  setDefaultButton(submit);
  // The field gets the focus on opening, so typing starts at once and Enter submits through the
  // default button.
  setInitialFocus(m_field);
  // Checked on submit only, never while typing.
  setAcceptCheck([this] { return validate(); });
}

QString SftpNameDialog::text() const { return m_field->text(); }

// A failing name shows the error and reflows the panel so the line fits, and the false result is
// what the accept check reports; a later valid submit hides the line again.
bool SftpNameDialog::validate() {
  const bool valid = sftpValidName(m_field->text());
  m_error->setVisible(!valid);
  if (!valid) layoutPanel();
  return valid;
}
