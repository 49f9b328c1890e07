#pragma once

#include "terminal/sftp_api.h"
#include "ui/sftp_view.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The dialogs of the file browser. The page awaits each; tests answer them without windows.
class SftpDialogs {
 public:
  virtual ~SftpDialogs() = default;
  // One local file to read, or nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title) = 0;
  // Where to save a file proposed under `proposedName` (the dialog asks before replacing one).
  virtual QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title, QString proposedName) = 0;
  virtual QCoro::Task<bool> confirm(QWidget* parent, QString title, QString message, QString confirmLabel) = 0;
  // A new name (for `entry`, or a new directory without one), exactly as typed; nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> name(QWidget* parent, std::optional<SftpEntry> entry) = 0;
  // The actions sheet of an entry.
  virtual QCoro::Task<std::optional<SftpAction>> chooseAction(QWidget* parent, SftpEntry entry,
                                                              QList<SftpAction> actions) = 0;

  // The real dialogs: the platform's file dialogs, window-modal confirmation and name dialogs.
  static std::unique_ptr<SftpDialogs> standard();
};
