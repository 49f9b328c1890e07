#pragma once

#include "terminal/sftp_api.h"
#include "ui/widgets/modal_dialog.h"

#include <optional>

class QLabel;
class TextField;

// The name dialog, drawn in the window: "新建目录" or "改名", one field (the entry's name for a rename)
// validated on submit with the path rules, "取消" and "创建" or "确定"; Enter in the field submits.
class SftpNameDialog : public ModalDialog {
  Q_OBJECT
 public:
  SftpNameDialog(QWidget* owner, const std::optional<SftpEntry>& entry);

  // The name exactly as typed.
  QString text() const;
  TextField* field() const { return m_field; }

 private:
  bool validate();

  TextField* m_field;
  QLabel* m_error;
};
