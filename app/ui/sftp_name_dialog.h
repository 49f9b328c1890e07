#pragma once

#include "terminal/sftp_api.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

// The name dialog: one field validated on submit with the path rules.
class SftpNameDialog : public QDialog {
 public:
  SftpNameDialog(QWidget* parent, const std::optional<SftpEntry>& entry);

  QString text() const;

 private:
  void submit();

  QLineEdit* m_field;
  QLabel* m_error;
};
