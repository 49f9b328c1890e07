#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// What the simulated shell reads of a sample node.
struct ExperienceShellNode {
  struct Disk {
    QString device;
    QString mount;
    double used = 0;   // bytes
    double total = 0;  // bytes
  };
  QString id;
  QString hostname;
  QString protocolBadge;  // "ipv4", "ipv6" or "dual"
  std::array<double, 3> load{};
  double memTotal = 0;   // bytes
  double swapTotal = 0;  // bytes
  QList<Disk> disks;
  QString ip;        // IPv4
  int position = 0;  // place in the sample fleet counted from 1; 0 when not in it
};

// The node's simulated values at the moment of a command.
struct ExperienceShellLive {
  double cpu = 0;              // percent
  double mem = 0;              // percent
  std::optional<double> swap;  // percent; none without swap
  double uptime = 0;           // seconds
};

// The shell behind a terminal WebSocket of the simulated panel: edits one input line itself (echo,
// erase, history, a few control keys and cursor sequences) and answers a fixed set of harmless commands
// with text made from the node's sample values. It never runs anything and never touches a file: every
// answer is built here from the values it is given.
class ExperienceShell {
 public:
  using Live = std::function<ExperienceShellLive()>;
  using Clock = std::function<QDateTime()>;
  using Write = std::function<void(const QString&)>;  // one call is one text frame

  ExperienceShell(Live live, ExperienceShellNode node, Clock clock, Write write);

  // The banner, then the prompt.
  void start();
  // What the user typed; surrogate pairs are joined into one code point.
  void input(const QString& text);

  QString prompt() const;
  static QString unsupported(const QString& command);

  // Column widths of the wide (two-column) characters.
  static bool isWide(char32_t c);

 private:
  void feed(char32_t c);
  void erase(char32_t c);
  void enter();
  bool run(const QString& command);
  void recall(int step);
  void out(const QString& text) { m_write(text); }

  QString longListing() const;
  QString uptimeLine() const;
  QString uptimeText(const ExperienceShellLive& live) const;
  QString clock() const;
  QString loadText() const;
  QString df() const;
  QString free() const;
  QString top() const;
  QString ps() const;
  QString ipAddr() const;

  struct Process {
    QString id;
    QString user;
    double cpu;
    double mem;
    QString command;
  };
  QList<Process> processes(double cpu) const;

  Live m_live;
  ExperienceShellNode m_node;
  Clock m_clock;
  Write m_write;
  QList<char32_t> m_line;
  QStringList m_history;
  qsizetype m_historyIndex = 0;
  int m_escapeState = 0;  // 0 normal, 1 after ESC, 2 inside ESC [, 3 after ESC O
  QString m_escapeBuffer;
  bool m_skipLineFeed = false;
};

// Rows of cells laid out in columns: each column as wide as its longest cell, right-aligned columns
// (counted from 0) padded on the left, the others on the right, except a left-aligned last cell.
QString experienceTable(const QList<QStringList>& rows, const QList<int>& rightAligned);
// Bytes in the short form of "df -h": 80G, 4.0G, 1.5K, 1023B.
QString experienceHumanSize(double bytes);
