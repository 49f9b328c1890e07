#include "ui/sftp_name_dialog.h"

#include "theme/app_theme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}
}  // namespace

SftpNameDialog::SftpNameDialog(QWidget* parent, const std::optional<SftpEntry>& entry) : QDialog(parent) {
  setObjectName(QStringLiteral("sftpNameDialog"));
  setWindowTitle(entry ? QStringLiteral("改名") : QStringLiteral("新建目录"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* heading = plainLabel(windowTitle(), this);
  heading->setFont(AppTheme::fontOf(AppTheme::appBarTitlePx, QFont::DemiBold));
  layout->addWidget(heading);
  m_field = new QLineEdit(entry ? entry->name : QString(), this);
  m_field->setObjectName(QStringLiteral("name"));
  m_field->setPlaceholderText(entry ? QStringLiteral("新名称") : QStringLiteral("目录名"));
  m_field->setMinimumWidth(320);
  layout->addWidget(m_field);
  m_error = plainLabel(QStringLiteral("名称不能为空，也不能包含 /"), this);
  m_error->setObjectName(QStringLiteral("error"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("color: #ff453a;"));
  m_error->setVisible(false);
  layout->addWidget(m_error);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  QPushButton* submit =
      buttons->addButton(entry ? QStringLiteral("确定") : QStringLiteral("创建"), QDialogButtonBox::AcceptRole);
  submit->setObjectName(QStringLiteral("submit"));
  submit->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, &SftpNameDialog::submit);
  connect(m_field, &QLineEdit::returnPressed, this, &SftpNameDialog::submit);
}

QString SftpNameDialog::text() const { return m_field->text(); }

void SftpNameDialog::submit() {
  if (!sftpValidName(m_field->text())) {
    m_error->setVisible(true);
    return;
  }
  accept();
}
