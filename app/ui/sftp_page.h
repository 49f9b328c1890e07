#pragma once

#include "terminal/sftp_api.h"
#include "ui/sftp_dialogs.h"
#include "ui/sftp_view.h"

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
class PopupMenu;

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
  PopupMenu* m_sortMenu = nullptr;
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
