#pragma once

#include "terminal/sftp_api.h"

#include <QDateTime>
#include <QList>
#include <QString>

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
// The icon of an action in its menu and sheet.
char16_t actionGlyph(SftpAction action);
}  // namespace SftpView
