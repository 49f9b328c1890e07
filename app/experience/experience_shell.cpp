/*
 * Emulates a small terminal session. Input text is decoded into code points, passed through an
 * escape-sequence state machine and a line editor, and each entered line is mapped to a canned
 * command. Command output is built from the node description, the live readings and the clock
 * callback. Output leaves through out with CRLF line ends and ANSI sequences for colour and
 * clearing. experienceTable and experienceHumanSize lay out columns and sizes. The shell keeps its
 * editing state between calls: the current line, the history with its cursor, the escape state,
 * and a pending line feed after CR.
 */
#include "experience/experience_shell.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

const QString kBanner =
    QStringLiteral("Quorvik 示例终端 · 模拟会话\r\n不会建立 SSH 连接，也不会执行真实命令。\r\n\r\n");
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// fromUcs4 yields a surrogate pair for code points above U+FFFF.
QString codePointText(char32_t c) {
  const char32_t units[1] = {c};
  return QString::fromUcs4(units, 1);
}

// At least 1 GiB gets one decimal and "Gi", less is rounded to whole MiB; 2147483648 bytes gives
// "2.0Gi", 536870912 gives "512Mi".
QString memorySize(double bytes) {
  if (bytes >= kGiB) return fixed(bytes / kGiB, 1) + QStringLiteral("Gi");
  return QString::number(std::llround(bytes / kMiB)) + QStringLiteral("Mi");
}

}  // namespace

// Each width is the longest cell of that column over all rows, header included; shorter rows
// simply have fewer cells.
QString experienceTable(const QList<QStringList>& rows, const QList<int>& rightAligned) {
  QList<qsizetype> widths;
  for (const QStringList& row : rows) {
    for (qsizetype i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.append(0);
      // Widths count UTF-16 code units.
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  QStringList lines;
  for (const QStringList& row : rows) {
    QStringList cells;
    for (qsizetype i = 0; i < row.size(); ++i) {
      const bool right = rightAligned.contains(int(i));
      // Right-aligned cells are always padded; a left-aligned last cell is not, and trailing
      // blanks left by empty cells are stripped below.
      if (right) {
        cells.append(row[i].rightJustified(widths[i], QLatin1Char(' ')));
      } else if (i == row.size() - 1) {
        cells.append(row[i]);
      } else {
        cells.append(row[i].leftJustified(widths[i], QLatin1Char(' ')));
      }
    }
    QString line = cells.join(QStringLiteral("  "));
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1) == QLatin1Char(' ')) --end;
    line.truncate(end);
    lines.append(line);
  }
  // Every line, the last included, ends with CRLF.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Divides by 1024 at most four times, so large values stay in T; one decimal only when scaled and
// below 10: 1536 gives "1.5K", 20*1024^3 gives "20G", 512 gives "512B".
QString experienceHumanSize(double bytes) {
  static const char units[] = {'B', 'K', 'M', 'G', 'T'};
  double value = bytes;
  int divisions = 0;
  while (value >= 1024 && divisions < 4) {
    value /= 1024;
    ++divisions;
  }
  const int decimals = divisions > 0 && value < 10 ? 1 : 0;
  return fixed(value, decimals) + QLatin1Char(units[divisions]);
}

ExperienceShell::ExperienceShell(Live live, ExperienceShellNode node, Clock clock, Write write)
    : m_live(std::move(live)), m_node(std::move(node)), m_clock(std::move(clock)), m_write(std::move(write)) {}

// Code points in these ranges are treated as two terminal columns wide, which erase relies on.
bool ExperienceShell::isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F300;
}

QString ExperienceShell::prompt() const { return QStringLiteral("sample@") + m_node.hostname + QStringLiteral(":~$ "); }

QString ExperienceShell::unsupported(const QString& command) {
  return QStringLiteral("示例终端不支持该命令：") + command + QStringLiteral("\r\n输入 help 查看可体验命令。\r\n");
}

// Also used by exit to restart the session; history is kept across the restart.
void ExperienceShell::start() {
  out(kBanner);
  out(prompt());
}

// A high surrogate followed by a low one is fed as one code point; an unpaired surrogate, or a
// pair split across two calls, is fed unit by unit.
void ExperienceShell::input(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      feed(QChar::surrogateToUcs4(c, text.at(i + 1)));
      ++i;
    } else {
      feed(c.unicode());
    }
  }
}

void ExperienceShell::feed(char32_t c) {
  // m_escapeState: 0 normal, 1 after ESC, 2 inside ESC '[' sequence, 3 after ESC 'O'.
  switch (m_escapeState) {
    case 2:
      // Parameter and intermediate characters are collected until a final byte in 0x40..0x7E ends
      // the sequence.
      if (c < 0x40 || c > 0x7E) {
        m_escapeBuffer += codePointText(c);
        return;
      }
      m_escapeState = 0;
      // Only a bare "ESC [ A" or "ESC [ B" recalls history; sequences with parameters and every
      // other final byte are swallowed.
      if (m_escapeBuffer.isEmpty()) {
        if (c == U'A') recall(-1);
        if (c == U'B') recall(+1);
      }
      return;
    case 1:
      if (c == U'[') {
        m_escapeState = 2;
        m_escapeBuffer.clear();
      } else if (c == U'O') {
        m_escapeState = 3;
      } else {
        // Any other character after ESC is dropped together with the ESC.
        m_escapeState = 0;
      }
      return;
    // The character after ESC 'O' is always consumed; A and B recall history as in the '[' form.
    case 3:
      m_escapeState = 0;
      if (c == U'A') recall(-1);
      if (c == U'B') recall(+1);
      return;
    default: break;
  }
  // An LF right after a CR is swallowed, so CRLF, CR alone and LF alone each enter exactly one
  // line.
  if (m_skipLineFeed && c == 10) {
    m_skipLineFeed = false;
    return;
  }
  m_skipLineFeed = false;
  switch (c) {
    // Ctrl-C discards the typed line and moves the history cursor to its end without running
    // anything.
    case 3:
      m_line.clear();
      m_historyIndex = m_history.size();
      out(QStringLiteral("^C\r\n") + prompt());
      return;
    case 4:
      // Ctrl-D acts only on an empty line, where it runs exit and so restarts the session;
      // otherwise it is ignored.
      if (m_line.isEmpty()) {
        out(QStringLiteral("\r\n"));
        run(QStringLiteral("exit"));
      }
      return;
    case 8:
    case 127:
      // Backspace and DEL remove the last code point, erasing one or two columns by its width.
      if (!m_line.isEmpty()) erase(m_line.takeLast());
      return;
    case 10:
    case 13:
      m_skipLineFeed = c == 13;
      enter();
      return;
    // Ctrl-L clears the screen and redraws the prompt with the pending line.
    case 12: {
      QString line;
      for (char32_t p : m_line) line += codePointText(p);
      out(QStringLiteral("\x1b[2J\x1b[H") + prompt() + line);
      return;
    }
    case 27: m_escapeState = 1; return;
    default: break;
  }
  // Remaining control characters are ignored; anything else is echoed and appended.
  if (c < 32) return;
  m_line.append(c);
  out(codePointText(c));
}

void ExperienceShell::erase(char32_t c) { out(isWide(c) ? QStringLiteral("\b\b  \b\b") : QStringLiteral("\b \b")); }

void ExperienceShell::enter() {
  QString typed;
  for (char32_t c : m_line) typed += codePointText(c);
  // The typed line is trimmed; a blank command is not stored, and a repeat of the newest history
  // entry is not stored twice.
  const QString command = typed.trimmed();
  m_line.clear();
  out(QStringLiteral("\r\n"));
  if (!command.isEmpty() && (m_history.isEmpty() || m_history.last() != command)) m_history.append(command);
  m_historyIndex = m_history.size();
  if (run(command)) out(prompt());
}

// m_historyIndex runs from 0 to the history size, the size meaning the empty line after the newest
// entry. With history [ls, pwd] at index 2, up shows pwd, up shows ls, a further up does nothing,
// and two downs return to an empty line.
void ExperienceShell::recall(int step) {
  if (m_history.isEmpty()) return;
  const qsizetype target = std::clamp<qsizetype>(m_historyIndex + step, 0, m_history.size());
  if (target == m_historyIndex) return;
  m_historyIndex = target;
  while (!m_line.isEmpty()) erase(m_line.takeLast());
  const QString text = target == m_history.size() ? QString() : m_history.at(target);
  for (char32_t c : text.toUcs4()) m_line.append(c);
  if (!text.isEmpty()) out(text);
}

bool ExperienceShell::run(const QString& command) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // Runs of whitespace collapse to single blanks, so "df   -h" matches "df -h"; enter has already
  // trimmed both ends.
  const QString c = QString(command).replace(blanks, QStringLiteral(" "));
  if (c.isEmpty()) return true;
  if (c == u"help") {
    out(QStringLiteral(
        "可体验命令：ls、pwd、uptime、df -h、free -h、top、ps aux --sort=-%cpu | head、ip addr、clear、exit\r\n"));
  } else if (c == u"ls") {
    out(QStringLiteral("\x1b[1;34mbackup\x1b[0m  \x1b[1;34mlogs\x1b[0m  README.txt  \x1b[1;32mdeploy.sh\x1b[0m\r\n"));
  } else if (c == u"ls -l" || c == u"ls -la" || c == u"ls -al" || c == u"ll") {
    out(longListing());
  } else if (c == u"pwd") {
    out(QStringLiteral("/home/sample\r\n"));
  } else if (c == u"uptime") {
    out(uptimeLine() + QStringLiteral("\r\n"));
  } else if (c == u"df -h") {
    out(df());
  } else if (c == u"free -h") {
    out(free());
  } else if (c == u"top") {
    out(top());
  } else if (c == u"ps aux --sort=-%cpu | head" || c == u"ps aux --sort=-%cpu|head") {
    out(ps());
  } else if (c == u"ip addr" || c == u"ip a") {
    out(ipAddr());
  } else if (c == u"clear") {
    out(QStringLiteral("\x1b[2J\x1b[3J\x1b[H"));
  } else if (c == u"exit" || c == u"logout") {
    out(QStringLiteral("logout\r\n\r\n"));
    start();
    return false;
  } else {
    // The message echoes the command as received, not the collapsed form.
    out(unsupported(command));
  }
  return true;
}

QString ExperienceShell::clock() const {
  const QTime time = m_clock().time();
  return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
         twoDigits(time.second());
}

// live.uptime is in seconds; 90061 gives days 1, hours 1, minutes 1, shown as "1 days, 1:01";
// hours are not zero-padded.
QString ExperienceShell::uptimeText(const ExperienceShellLive& live) const {
  const long long s = std::llround(live.uptime);
  const long long days = s / 86400;
  const long long hours = (s % 86400) / 3600;
  const long long minutes = (s % 3600) / 60;
  QString text = QString::number(hours) + QLatin1Char(':') + twoDigits(int(minutes));
  if (days >= 1) text.prepend(QString::number(days) + QStringLiteral(" days, "));
  return text;
}

QString ExperienceShell::loadText() const {
  return fixed(m_node.load[0], 2) + QStringLiteral(", ") + fixed(m_node.load[1], 2) + QStringLiteral(", ") +
         fixed(m_node.load[2], 2);
}

QString ExperienceShell::uptimeLine() const {
  return QLatin1Char(' ') + clock() + QStringLiteral(" up ") + uptimeText(m_live()) +
         QStringLiteral(",  1 user,  load average: ") + loadText();
}

// File times are the clock minus fixed ages in seconds, so the listing moves with the sample
// clock.
QString ExperienceShell::longListing() const {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime now = m_clock();
  // The day of month is space-padded to two places.
  const auto stamp = [&](qint64 age) {
    const QDateTime t = now.addSecs(-age);
    return QString::fromLatin1(months[t.date().month() - 1]) + QLatin1Char(' ') +
           QString::number(t.date().day()).rightJustified(2, QLatin1Char(' ')) + QLatin1Char(' ') +
           twoDigits(t.time().hour()) + QLatin1Char(':') + twoDigits(t.time().minute());
  };
  const QStringList lines{
      QStringLiteral("total 20"),
      QStringLiteral("drwxr-xr-x 2 sample sample 4096 ") + stamp(277200) + QStringLiteral(" \x1b[1;34mbackup\x1b[0m"),
      QStringLiteral("-rwxr-xr-x 1 sample sample  812 ") + stamp(612000) +
          QStringLiteral(" \x1b[1;32mdeploy.sh\x1b[0m"),
      QStringLiteral("drwxr-xr-x 2 sample sample 4096 ") + stamp(32400) + QStringLiteral(" \x1b[1;34mlogs\x1b[0m"),
      QStringLiteral("-rw-r--r-- 1 sample sample  238 ") + stamp(1987200) + QStringLiteral(" README.txt"),
  };
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString ExperienceShell::df() const {
  QList<QStringList> rows{{QStringLiteral("Filesystem"), QStringLiteral("Size"), QStringLiteral("Used"),
                           QStringLiteral("Avail"), QStringLiteral("Use%"), QStringLiteral("Mounted on")}};
  for (const ExperienceShellNode::Disk& disk : m_node.disks) {
    // A disk with zero total reports 0% instead of dividing; Avail is total minus used.
    const double percent = disk.total > 0 ? disk.used / disk.total * 100 : 0;
    rows.append({disk.device, experienceHumanSize(disk.total), experienceHumanSize(disk.used),
                 experienceHumanSize(disk.total - disk.used), QString::number(std::llround(percent)) + QLatin1Char('%'),
                 disk.mount});
  }
  // A tmpfs row is always appended, sized at half the node's memory and reported unused.
  const QString half = experienceHumanSize(m_node.memTotal / 2);
  rows.append(
      {QStringLiteral("tmpfs"), half, QStringLiteral("0"), half, QStringLiteral("0%"), QStringLiteral("/dev/shm")});
  return experienceTable(rows, {1, 2, 3, 4});
}

QString ExperienceShell::free() const {
  const ExperienceShellLive live = m_live();
  const double total = m_node.memTotal;
  // live.mem is a percentage of memTotal; cache is fixed at 18% and shared at 1%, and free is
  // available minus cache, never below zero. 4 GiB at 50% gives used 2.0Gi, buff/cache 737Mi, free
  // 1.3Gi, available 2.0Gi.
  const double used = total * live.mem / 100;
  const double available = total - used;
  const double cache = 0.18 * total;
  const double freeMemory = std::max(0.0, available - cache);
  const double shared = 0.01 * total;
  const double swapTotal = m_node.swapTotal;
  // A missing swap reading counts as no swap in use.
  const double swapUsed = live.swap ? swapTotal * *live.swap / 100 : 0;
  const QList<QStringList> rows{
      {QString(), QStringLiteral("total"), QStringLiteral("used"), QStringLiteral("free"), QStringLiteral("shared"),
       QStringLiteral("buff/cache"), QStringLiteral("available")},
      {QStringLiteral("Mem:"), memorySize(total), memorySize(used), memorySize(freeMemory), memorySize(shared),
       memorySize(cache), memorySize(available)},
      {QStringLiteral("Swap:"), memorySize(swapTotal), memorySize(swapUsed), memorySize(swapTotal - swapUsed),
       QString(), QString(), QString()},
  };
  return experienceTable(rows, {1, 2, 3, 4, 5, 6});
}

// The first two processes scale with the given CPU percentage, the rest are fixed; the node id
// "hk2" selects a different set.
QList<ExperienceShell::Process> ExperienceShell::processes(double cpu) const {
  if (m_node.id == u"hk2") {
    return {
        {QStringLiteral("1842"), QStringLiteral("root"), 0.76 * cpu, 8.1, QStringLiteral("node /opt/relay/worker.js")},
        {QStringLiteral("921"), QStringLiteral("postgres"), 0.12 * cpu, 12.4, QStringLiteral("postgres: checkpointer")},
        {QStringLiteral("633"), QStringLiteral("root"), 4.6, 2.0, QStringLiteral("systemd-journald")},
        {QStringLiteral("1290"), QStringLiteral("root"), 1.8, 0.9, QStringLiteral("quorvik-agent")},
        {QStringLiteral("774"), QStringLiteral("root"), 0.3, 0.4, QStringLiteral("sshd: /usr/sbin/sshd -D")},
    };
  }
  return {
      {QStringLiteral("1207"), QStringLiteral("www-data"), 0.45 * cpu, 3.2, QStringLiteral("nginx: worker process")},
      {QStringLiteral("988"), QStringLiteral("root"), 0.2 * cpu, 6.8, QStringLiteral("dockerd")},
      {QStringLiteral("1290"), QStringLiteral("root"), 1.6, 0.9, QStringLiteral("quorvik-agent")},
      {QStringLiteral("633"), QStringLiteral("root"), 0.7, 1.1, QStringLiteral("systemd-journald")},
      {QStringLiteral("774"), QStringLiteral("root"), 0.1, 0.4, QStringLiteral("sshd: /usr/sbin/sshd -D")},
  };
}

QString ExperienceShell::top() const {
  const ExperienceShellLive live = m_live();
  // Same model as free but in MiB with one decimal; user and system CPU are 86% and 12% of
  // live.cpu, and idle never drops below zero.
  const double t = m_node.memTotal / kMiB;
  const double u = live.mem * t / 100;
  const double c = 0.18 * t;
  const double f = std::max(0.0, t - u - c);
  const double s = m_node.swapTotal / kMiB;
  const double v = live.swap ? s * *live.swap / 100 : 0;
  const double cpu = live.cpu;
  const double idle = std::max(0.0, 100 - cpu);
  const QStringList lines{
      QStringLiteral("top - ") + clock() + QStringLiteral(" up ") + uptimeText(live) +
          QStringLiteral(",  1 user,  load average: ") + loadText(),
      QStringLiteral("Tasks: 142 total,   1 running, 141 sleeping,   0 stopped,   0 zombie"),
      QStringLiteral("%Cpu(s): ") + fixed(0.86 * cpu, 1) + QStringLiteral(" us, ") + fixed(0.12 * cpu, 1) +
          QStringLiteral(" sy,  0.0 ni, ") + fixed(idle, 1) + QStringLiteral(" id,  0.2 wa,  0.0 hi,  0.1 si,  0.0 st"),
      QStringLiteral("MiB Mem : ") + fixed(t, 1) + QStringLiteral(" total, ") + fixed(f, 1) +
          QStringLiteral(" free, ") + fixed(u, 1) + QStringLiteral(" used, ") + fixed(c, 1) +
          QStringLiteral(" buff/cache"),
      QStringLiteral("MiB Swap: ") + fixed(s, 1) + QStringLiteral(" total, ") + fixed(s - v, 1) +
          QStringLiteral(" free, ") + fixed(v, 1) + QStringLiteral(" used. ") + fixed(t - u, 1) +
          QStringLiteral(" avail Mem"),
      QString(),
  };
  QList<QStringList> rows{{QStringLiteral("PID"), QStringLiteral("USER"), QStringLiteral("%CPU"),
                           QStringLiteral("%MEM"), QStringLiteral("COMMAND")}};
  for (const Process& p : processes(cpu)) {
    // COMMAND keeps only the first word without colons, so "postgres: checkpointer" becomes
    // "postgres".
    rows.append({p.id, p.user, fixed(p.cpu, 1), fixed(p.mem, 1),
                 p.command.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(':'))});
  }
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n") + experienceTable(rows, {0, 2, 3});
}

QString ExperienceShell::ps() const {
  QList<QStringList> rows{{QStringLiteral("USER"), QStringLiteral("PID"), QStringLiteral("%CPU"),
                           QStringLiteral("%MEM"), QStringLiteral("COMMAND")}};
  // ps lists the same processes in the order processes returns them, with the full command line.
  for (const Process& p : processes(m_live().cpu))
    rows.append({p.user, p.id, fixed(p.cpu, 1), fixed(p.mem, 1), p.command});
  return experienceTable(rows, {1, 2, 3});
}

QString ExperienceShell::ipAddr() const {
  QString text = QStringLiteral(
                     "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\r\n    inet 127.0.0.1/8 scope host lo\r\n"
                     "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\r\n    inet ") +
                 m_node.ip + QStringLiteral("/24 scope global eth0\r\n");
  if (m_node.protocolBadge != u"ipv4") {
    text += QStringLiteral("    inet6 2001:db8:") + QString::number(m_node.position) + QStringLiteral("00::") +
            m_node.ip.section(QLatin1Char('.'), -1) + QStringLiteral("/64 scope global\r\n");
  }
  return text;
}
