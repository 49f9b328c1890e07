#pragma once

#include "terminal/sftp_api.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PanelSession;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;
class QActionGroup;

enum class SftpAction { download, rename, remove };
enum class SftpSort { name, size, date };

QString sftpActionText(SftpAction action);
QString sftpSortText(SftpSort sort);

// What the file browser shows, as pure functions.
namespace SftpView {
// Directories first; then names ascending, sizes descending or times descending (no time sorts last);
// ties by name. Names compare by UTF-16 code units, case-sensitively.
QList<SftpEntry> sorted(QList<SftpEntry> entries, SftpSort sort);
// "0 B", "1.0 KB" … "1024.0 TB": the unit is chosen before rounding.
QString sizeText(qint64 bytes);
// Local time as 2024-03-07 09:05.
QString dateText(const QDateTime& time);
// An entry's actions: download only for what is not a directory, then rename and delete.
QList<SftpAction> actions(const SftpEntry& entry);
// The remote name as one safe local file name to propose: the last segment after "/" or "\", reserved
// and control characters replaced, trailing dots and blanks trimmed, device names (CON, NUL, COM1 …)
// avoided. A remote name must never pick the folder or the device a download is written to.
QString safeFileName(const QString& remoteName);
}  // namespace SftpView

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

// The file browser of one node: lists a directory, moves between directories, sorts, downloads to a
// place the user picks, uploads into the current directory, creates, renames and deletes entries. One
// operation runs at a time; while it runs (its dialogs included) every control is off.
class SftpPage : public QWidget {
  Q_OBJECT
 public:
  SftpPage(QString sid, QString name, PanelSession& session, QWidget* parent = nullptr,
           std::unique_ptr<SftpDialogs> dialogs = SftpDialogs::standard(), SftpApiOptions options = {});
  ~SftpPage() override;

  const QString& path() const { return m_path; }
  bool isBusy() const { return m_busy; }
  SftpSort sort() const { return m_sort; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Action = std::function<QCoro::Task<>()>;

  void build();
  void render();
  void renderBreadcrumbs();
  void renderEntries();
  void setBusy(bool busy);
  void setSort(SftpSort sort);
  void notice(const QString& text);
  void showProgress(qint64 done, qint64 total);

  void run(Action action);
  QCoro::Task<> guarded(Action action);
  QCoro::Task<> navigate(QString path);
  QCoro::Task<> reload();
  void adopt(SftpListing listing);
  QCoro::Task<> openLink(SftpEntry entry);
  void showActions(SftpEntry entry);
  QCoro::Task<> act(SftpEntry entry, SftpAction action);
  QCoro::Task<> download(SftpEntry entry);
  QCoro::Task<> renameEntry(SftpEntry entry);
  QCoro::Task<> removeEntry(SftpEntry entry);
  QCoro::Task<> makeDirectory();
  QCoro::Task<> uploadFile();
  void tap(QListWidgetItem* item);

  QString m_sid;
  QString m_name;
  SftpApi* m_api = nullptr;
  std::unique_ptr<SftpDialogs> m_dialogs;
  QString m_path = QStringLiteral("/");
  std::optional<QList<SftpEntry>> m_entries;
  std::optional<QString> m_error;
  bool m_busy = false;
  SftpSort m_sort = SftpSort::name;
  std::optional<SftpEntry> m_afterRun;  // an entry whose actions open once the busy state has ended
  QString m_shownPath;                  // the path the rows were built for

  QLabel* m_title = nullptr;
  QList<QToolButton*> m_tools;
  QActionGroup* m_sortGroup = nullptr;
  QWidget* m_crumbs = nullptr;
  QHBoxLayout* m_crumbLayout = nullptr;
  QList<QPushButton*> m_crumbButtons;
  QProgressBar* m_progress = nullptr;
  QStackedWidget* m_panel = nullptr;
  QLabel* m_message = nullptr;
  QPushButton* m_retry = nullptr;
  QListWidget* m_list = nullptr;
  QList<QToolButton*> m_rowMenus;
};
