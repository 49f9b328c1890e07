/*
 * Formats SFTP entries for display: it picks a glyph and a label for each action and a label for
 * each sort order, orders listings, renders sizes and times as text, lists the actions an entry
 * allows, and turns a remote name into a local file name for downloads. Every function is
 * stateless, and sorted works on its by-value copy and returns it.
 */
#include "ui/sftp_view.h"

#include <QStringList>

#include <algorithm>

namespace {
namespace Glyph {
constexpr char16_t file = 0xe24d;
constexpr char16_t download = 0xe2c4;
constexpr char16_t edit = 0xe3c9;
constexpr char16_t remove = 0xe872;
}  // namespace Glyph
}  // namespace

char16_t SftpView::actionGlyph(SftpAction action) {
  switch (action) {
    case SftpAction::download: return Glyph::download;
    case SftpAction::rename: return Glyph::edit;
    case SftpAction::remove: return Glyph::remove;
  }
  // Reached only for a value outside the three listed actions.
  return Glyph::file;
}

QString sftpActionText(SftpAction action) {
  switch (action) {
    case SftpAction::download: return QStringLiteral("下载");
    case SftpAction::rename: return QStringLiteral("改名");
    case SftpAction::remove: return QStringLiteral("删除");
  }
  return {};
}

QString sftpSortText(SftpSort sort) {
  switch (sort) {
    case SftpSort::name: return QStringLiteral("按名称");
    case SftpSort::size: return QStringLiteral("按大小");
    case SftpSort::date: return QStringLiteral("按日期");
  }
  return {};
}

QList<SftpEntry> SftpView::sorted(QList<SftpEntry> entries, SftpSort sort) {
  const auto time = [](const SftpEntry& e) { return e.mtime ? e.mtime->toMSecsSinceEpoch() : qint64(-1); };
  // Directories come before files in every order. Size and date sort descending, and ties fall
  // back to case-sensitive name order. Entries without mtime count as -1, so they follow any entry
  // dated at or after the epoch.
  std::stable_sort(entries.begin(), entries.end(), [&](const SftpEntry& a, const SftpEntry& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    if (sort == SftpSort::size && a.size != b.size) return a.size > b.size;
    if (sort == SftpSort::date && time(a) != time(b)) return time(a) > time(b);
    return a.name < b.name;
  });
  return entries;
}

QString SftpView::sizeText(qint64 bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = double(bytes);
  int unit = 0;
  // 1536 becomes 1.5, giving "1.5 KB", while 1023 stays "1023 B". The loop stops at TB, so larger
  // values show as thousands of TB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  return (unit == 0 ? QString::number(qint64(value)) : QString::number(value, 'f', 1)) + QLatin1Char(' ') +
         QLatin1String(units[unit]);
}

QString SftpView::dateText(const QDateTime& time) {
  // Converted to local time first, so the text depends on the machine's zone. It shows minutes but
  // no seconds.
  const QDateTime local = time.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) +
         QLatin1Char(' ') + two(t.hour()) + QLatin1Char(':') + two(t.minute());
}

QList<SftpAction> SftpView::actions(const SftpEntry& entry) {
  // Directories offer no download.
  if (entry.isDirectory) return {SftpAction::rename, SftpAction::remove};
  return {SftpAction::download, SftpAction::rename, SftpAction::remove};
}

QString SftpView::safeFileName(const QString& remoteName) {
  // Only the part after the last slash or backslash is kept, so "a/b\\c.txt" becomes "c.txt".
  QString name =
      remoteName.mid(std::max(remoteName.lastIndexOf(QLatin1Char('/')), remoteName.lastIndexOf(QLatin1Char('\\'))) + 1);
  for (QChar& c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"<>:\"/\\|?*").contains(c)) c = QLatin1Char('_');
  }
  while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))) name.chop(1);
  // Input such as "..." chops to nothing and falls back to "download".
  if (name.isEmpty()) return QStringLiteral("download");
  // Windows opens a device for these names, whatever the extension.
  static const QStringList devices{
      QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
      QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
      QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
      QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
      QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
      QStringLiteral("LPT8"), QStringLiteral("LPT9")};
  // The stem is the text before the first dot, trimmed. So "nul.tar.gz" and "Com1 .txt" both get a
  // leading underscore.
  const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
  if (devices.contains(stem, Qt::CaseInsensitive)) name.prepend(QLatin1Char('_'));
  return name;
}
