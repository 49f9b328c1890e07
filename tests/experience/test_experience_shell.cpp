/*
 * Drives the simulated terminal ExperienceShell through a Harness that supplies fixed live values,
 * a fixed clock and a sink keeping each write as one list entry. Tests feed raw keystrokes to
 * input and check echo, width-aware erasing, history, escape handling, restart on logout, and the
 * exact text of each canned command. Live values and clock never change during a test, so derived
 * figures such as percentages, uptimes and file times can be compared exactly.
 */
#include "experience/experience_shell.h"

#include <QTest>

namespace {

// Sizes are doubles in bytes, so GiB multiples stay exact.
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;

// Each disk is listed as device, mount point, used and size: df -h shows /dev/root as 80G size
// with 34G used.
ExperienceShellNode hk1() {
  return {QStringLiteral("hk1"),
          QStringLiteral("hk1-edge"),
          QStringLiteral("dual"),
          {0.28, 0.31, 0.35},
          8 * GiB,
          2 * GiB,
          {{QStringLiteral("/dev/root"), QStringLiteral("/"), 34 * GiB, 80 * GiB},
           {QStringLiteral("/dev/vdb1"), QStringLiteral("/data"), 120 * GiB, 240 * GiB}},
          QStringLiteral("203.0.113.10"),
          1};
}

// A busier node with different loads, memory and disk, used for the process tables.
ExperienceShellNode hk2() {
  return {QStringLiteral("hk2"),
          QStringLiteral("hk2-bgp"),
          QStringLiteral("ipv6"),
          {2.18, 1.94, 1.62},
          4 * GiB,
          2 * GiB,
          {{QStringLiteral("/dev/root"), QStringLiteral("/"), 18 * GiB, 20 * GiB}},
          QStringLiteral("203.0.113.24"),
          2};
}

const QString kPrompt = QStringLiteral("sample@hk1-edge:~$ ");

// The answer to a command the sample shell does not know, spelt out here rather than taken from the
// shell under test.
QString unsupportedAnswer(const QString& command) {
  return QStringLiteral("示例终端不支持该命令：") + command + QStringLiteral("\r\n输入 help 查看可体验命令。\r\n");
}
const QString kBanner =
    QStringLiteral("Quorvik 示例终端 · 模拟会话\r\n不会建立 SSH 连接，也不会执行真实命令。\r\n\r\n");

// A shell whose every write is kept as one entry.
struct Harness {
  // The callbacks read liveValues and now only when the shell calls them, so a test can change
  // either after construction. Both members are declared before shell, so they are initialized
  // before the shell's constructor runs. The default uptime of 11070720 seconds is 128 days plus
  // 11520 seconds, shown as 128 days, 3:12.
  explicit Harness(ExperienceShellNode node = hk1(), ExperienceShellLive live = {23, 41, 12, 11070720})
      : liveValues(live),
        shell([this] { return liveValues; }, std::move(node), [this] { return now; },
              [this](const QString& text) { writes.append(text); }) {}

  // What one input produced, all writes joined.
  QString type(const QString& text) {
    // Clearing first leaves only what this input produced.
    writes.clear();
    shell.input(text);
    return writes.join(QString());
  }
  // The answer of a command, without the echo, the line end and the prompt behind it.
  QString command(const QString& text) {
    // The typed text is echoed before the clear, so only the output of the carriage return is
    // kept.
    shell.input(text);
    writes.clear();
    shell.input(QStringLiteral("\r"));
    const QString all = writes.join(QString());
    // On unexpected framing the raw output is returned with a marker, so the failed comparison
    // shows it.
    if (!all.startsWith(u"\r\n") || !all.endsWith(shell.prompt())) return QStringLiteral("<unexpected>") + all;
    // For pwd, the output "\r\n/home/sample\r\n" plus the prompt is cut to "/home/sample\r\n".
    return all.mid(2, all.size() - 2 - shell.prompt().size());
  }

  ExperienceShellLive liveValues;
  // Times in ls -l, uptime and top are derived from this fixed UTC moment.
  QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3), Qt::UTC);
  QStringList writes;
  ExperienceShell shell;
};

}  // namespace

class ExperienceShellTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startWritesBannerAndPrompt() {
    Harness h;
    h.shell.start();
    QCOMPARE(h.writes, (QStringList{kBanner, kPrompt}));
  }

  void typingEchoesAndEnterRuns() {
    Harness h;
    // Each character is echoed as its own write.
    h.shell.input(QStringLiteral("l"));
    h.shell.input(QStringLiteral("s"));
    QCOMPARE(h.writes, (QStringList{"l", "s"}));
    h.writes.clear();
    h.shell.input(QStringLiteral("\r"));
    h.shell.input(QStringLiteral("\n"));  // right behind the carriage return: dropped
    // Enter writes the line end, the command output and a new prompt as three separate writes.
    QCOMPARE(h.writes,
             (QStringList{"\r\n",
                          "\x1b[1;34mbackup\x1b[0m  \x1b[1;34mlogs\x1b[0m  README.txt  \x1b[1;32mdeploy.sh\x1b[0m\r\n",
                          kPrompt}));
    // A line feed on its own enters a line.
    QCOMPARE(h.type(QStringLiteral("\n")), QStringLiteral("\r\n") + kPrompt);
  }

  void eraseByColumnWidth() {
    Harness h;
    // Erasing on an empty line writes nothing.
    QCOMPARE(h.type(QStringLiteral("\x7f")), QString());  // empty line
    h.type(QStringLiteral("a中"));
    // 中 takes two columns, so the erase moves back two, blanks two and moves back two. The
    // single-column a then needs just one of each.
    QCOMPARE(h.type(QStringLiteral("\x7f")), QStringLiteral("\b\b  \b\b"));
    QCOMPARE(h.type(QStringLiteral("\b")), QStringLiteral("\b \b"));
    // An emoji is one code point: echoed once, erased as two columns.
    h.writes.clear();
    // The emoji is a surrogate pair in QString but counts as one code point.
    h.shell.input(QString::fromUtf8("😀"));
    QCOMPARE(h.writes, QStringList{QString::fromUtf8("😀")});
    QCOMPARE(h.type(QStringLiteral("\x7f")), QStringLiteral("\b\b  \b\b"));
    QCOMPARE(h.type(QStringLiteral("\x7f")), QString());
  }

  void historyWithCursorKeys() {
    Harness h;
    h.command(QStringLiteral("pwd"));
    h.command(QStringLiteral("pwd"));
    h.command(QStringLiteral("uptime"));
    // Up on an empty line writes the newest entry without erasing anything.
    QCOMPARE(h.type(QStringLiteral("\x1b[A")), QStringLiteral("uptime"));
    // The two pwd commands were stored once, so the next step back reaches pwd after erasing the
    // six columns of uptime.
    QCOMPARE(h.type(QStringLiteral("\x1b[A")), QStringLiteral("\b \b").repeated(6) + "pwd");
    QCOMPARE(h.type(QStringLiteral("\x1b[A")), QString());  // the oldest
    QCOMPARE(h.type(QStringLiteral("\x1bOB")), QStringLiteral("\b \b").repeated(3) + "uptime");
    // Stepping down past the newest entry returns to an empty line. ESC O B works like ESC [ B.
    QCOMPARE(h.type(QStringLiteral("\x1bOB")), QStringLiteral("\b \b").repeated(6));  // the fresh line
    QCOMPARE(h.type(QStringLiteral("\x1b[1A")), QString());                           // with a parameter: nothing
    // Ctrl-C drops the line without keeping it.
    h.type(QStringLiteral("df"));
    // The discarded df never enters the history, so Up still recalls uptime.
    QCOMPARE(h.type(QStringLiteral("\x03")), QStringLiteral("^C\r\n") + kPrompt);
    QCOMPARE(h.type(QStringLiteral("\x1b[A")), QStringLiteral("uptime"));
  }

  void unterminatedEscapeSequences() {
    Harness h;
    // Inside ESC [ a carriage return is a parameter; the next final character ends it without effect.
    QCOMPARE(h.type(QStringLiteral("\x1b[\r")), QString());
    QCOMPARE(h.type(QStringLiteral("A")), QString());
    QCOMPARE(h.type(QStringLiteral("x")), QStringLiteral("x"));
    // ESC followed by anything else drops that one character.
    QCOMPARE(h.type(QStringLiteral("\x1bqy")), QStringLiteral("y"));
    // The line holds xy, showing that q was swallowed by the escape and y was kept.
    QCOMPARE(h.command(QString()), unsupportedAnswer(QStringLiteral("xy")));
  }

  void ctrlDAndExitStartOver() {
    Harness h;
    h.type(QStringLiteral("ls"));
    // Ctrl-D does nothing while the line has text.
    QCOMPARE(h.type(QStringLiteral("\x04")), QString());
    // Once both characters are erased the line is empty, so the next Ctrl-D logs out.
    h.type(QStringLiteral("\x7f\x7f"));
    h.writes.clear();
    h.shell.input(QStringLiteral("\x04"));
    QCOMPARE(h.writes, (QStringList{"\r\n", "logout\r\n\r\n", kBanner, kPrompt}));
    h.writes.clear();
    h.shell.input(QStringLiteral("exit\r"));
    // The first four writes are the separate echoes of e, x, i and t.
    QCOMPARE(h.writes.mid(4), (QStringList{"\r\n", "logout\r\n\r\n", kBanner, kPrompt}));
    QCOMPARE(h.type(QStringLiteral("\x1b[A")), QStringLiteral("exit"));  // the history survives
    // Ctrl-L clears the screen, moves home and reprints the prompt with the line being edited.
    QCOMPARE(h.type(QStringLiteral("\x0c")), QStringLiteral("\x1b[2J\x1b[H") + kPrompt + "exit");
  }

  void commandMatching_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Matching tolerates extra spaces around and between words but is case-sensitive. The
    // unsupported message keeps the inner spacing as typed.
    QTest::newRow("long listing with spaces") << "  ls   -la  "
                                              << "<listing>";
    QTest::newRow("ll") << "ll"
                        << "<listing>";
    QTest::newRow("capitals") << "LS" << unsupportedAnswer("LS");
    QTest::newRow("spaces kept in the message") << "ls  x" << unsupportedAnswer("ls  x");
    QTest::newRow("pwd") << "pwd"
                         << "/home/sample\r\n";
    QTest::newRow("help")
        << "help"
        << "可体验命令：ls、pwd、uptime、df -h、free -h、top、ps aux --sort=-%cpu | head、ip addr、clear、exit\r\n";
    QTest::newRow("logout restarts") << "logout"
                                     << "<restart>";
    QTest::newRow("clear") << "clear"
                           << "\x1b[2J\x1b[3J\x1b[H";
    // A line of only spaces runs nothing and prints only the new prompt.
    QTest::newRow("empty") << "   "
                           << "";
  }
  void commandMatching() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Harness h;
    if (expected == u"<restart>") {
      h.shell.input(typed + "\r");
      // One echo write per typed character is skipped before the restart writes.
      QCOMPARE(h.writes.mid(typed.size()), (QStringList{"\r\n", "logout\r\n\r\n", kBanner, kPrompt}));
      return;
    }
    const QString answer = h.command(typed);
    if (expected == u"<listing>") {
      // For listing rows only the first line is checked.
      QVERIFY(answer.startsWith(u"total 20\r\n"));
    } else {
      QCOMPARE(answer, expected);
    }
  }

  void longListingStamps() {
    Harness h;
    // Entries are sorted by name regardless of case. Each time is an offset back from the fixed
    // clock, so every minute field reads :07.
    QCOMPARE(h.command(QStringLiteral("ls -l")),
             QStringLiteral("total 20\r\n"
                            "drwxr-xr-x 2 sample sample 4096 Mar  2 04:07 \x1b[1;34mbackup\x1b[0m\r\n"
                            "-rwxr-xr-x 1 sample sample  812 Feb 26 07:07 \x1b[1;32mdeploy.sh\x1b[0m\r\n"
                            "drwxr-xr-x 2 sample sample 4096 Mar  5 00:07 \x1b[1;34mlogs\x1b[0m\r\n"
                            "-rw-r--r-- 1 sample sample  238 Feb 10 09:07 README.txt\r\n"));
  }

  void diskTable() {
    Harness h;
    // Use% is used over size rounded: 34 of 80 is 42.5, shown as 43%. Avail is 80 minus 34. A
    // tmpfs row is added beyond the node's disks.
    QCOMPARE(h.command(QStringLiteral("df -h")), QStringLiteral("Filesystem  Size  Used  Avail  Use%  Mounted on\r\n"
                                                                "/dev/root    80G   34G    46G   43%  /\r\n"
                                                                "/dev/vdb1   240G  120G   120G   50%  /data\r\n"
                                                                "tmpfs       4.0G     0   4.0G    0%  /dev/shm\r\n"));
  }

  void memoryTable() {
    Harness h;
    // With live values 23, 41, 12, used memory is 41% of 8 GiB, 3.28 GiB shown as 3.3Gi. Swap used
    // is 12% of 2 GiB, 245.76 MiB shown as 246Mi.
    QCOMPARE(h.command(QStringLiteral("free -h")),
             QStringLiteral("       total   used   free  shared  buff/cache  available\r\n"
                            "Mem:   8.0Gi  3.3Gi  3.3Gi    82Mi       1.4Gi      4.7Gi\r\n"
                            "Swap:  2.0Gi  246Mi  1.8Gi\r\n"));
  }

  void processTables() {
    // hk2 with live values 95, 72, 28 and 3125880 seconds of uptime.
    Harness h(hk2(), {95, 72, 28, 3125880});
    QCOMPARE(h.command(QStringLiteral("ps aux --sort=-%cpu|head")),
             QStringLiteral("USER       PID  %CPU  %MEM  COMMAND\r\n"
                            "root      1842  72.2   8.1  node /opt/relay/worker.js\r\n"
                            "postgres   921  11.4  12.4  postgres: checkpointer\r\n"
                            "root       633   4.6   2.0  systemd-journald\r\n"
                            "root      1290   1.8   0.9  quorvik-agent\r\n"
                            "root       774   0.3   0.4  sshd: /usr/sbin/sshd -D\r\n"));
    const QString top = h.command(QStringLiteral("top"));
    // 3125880 seconds is 36 days plus 15480 seconds, shown as 36 days, 4:18.
    QVERIFY(top.startsWith(u"top - 09:07:03 up 36 days, 4:18,  1 user,  load average: 2.18, 1.94, 1.62\r\n"));
    // With the first live value at 95, idle reads 5.0.
    QVERIFY(top.contains(u"%Cpu(s): 81.7 us, 11.4 sy,  0.0 ni, 5.0 id,  0.2 wa,  0.0 hi,  0.1 si,  0.0 st\r\n"));
    // Used is 72% of 4096 MiB, 2949.12 shown as 2949.1.
    QVERIFY(top.contains(u"MiB Mem : 4096.0 total, 409.6 free, 2949.1 used, 737.3 buff/cache\r\n"));
    QVERIFY(top.contains(u"MiB Swap: 2048.0 total, 1474.6 free, 573.4 used. 1146.9 avail Mem\r\n\r\n"));
    // Unlike ps, top trims each command to its first word.
    QVERIFY(
        top.endsWith(QStringLiteral(" PID  USER      %CPU  %MEM  COMMAND\r\n"
                                    "1842  root      72.2   8.1  node\r\n"
                                    " 921  postgres  11.4  12.4  postgres\r\n"
                                    " 633  root       4.6   2.0  systemd-journald\r\n"
                                    "1290  root       1.8   0.9  quorvik-agent\r\n"
                                    " 774  root       0.3   0.4  sshd\r\n")));
  }

  void interfaces() {
    Harness h;
    // A dual badge lists both an inet and an inet6 address.
    QVERIFY(h.command(QStringLiteral("ip a"))
                .endsWith(u"    inet 203.0.113.10/24 scope global eth0\r\n"
                          "    inet6 2001:db8:100::10/64 scope global\r\n"));
    ExperienceShellNode us1 = hk1();
    us1.protocolBadge = QStringLiteral("ipv4");
    Harness v4(us1);
    // An ipv4 badge leaves out the inet6 line.
    QVERIFY(!v4.command(QStringLiteral("ip addr")).contains(u"inet6"));
  }

  void uptimeTexts_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("days") << 11'070'720.0 << "128 days, 3:12";
    // Under a day only H:MM is shown, with seconds dropped: 3599 seconds gives 0:59.
    QTest::newRow("under an hour") << 3'599.0 << "0:59";
    // The day count keeps the plural even for one day.
    QTest::newRow("one day") << 86'400.0 << "1 days, 0:00";
  }
  void uptimeTexts() {
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    Harness h(hk1(), {23, 41, 12, seconds});
    QCOMPARE(h.command(QStringLiteral("uptime")), QStringLiteral(" 09:07:03 up ") + expected +
                                                      QStringLiteral(",  1 user,  load average: 0.28, 0.31, 0.35\r\n"));
  }

  void humanSizes() {
    // Values of ten units or more print as whole numbers, smaller ones with one decimal.
    QCOMPARE(experienceHumanSize(80 * GiB), QStringLiteral("80G"));
    QCOMPARE(experienceHumanSize(4 * GiB), QStringLiteral("4.0G"));
    // 1536 bytes is 1.5K, while 1023 bytes stays below the first unit.
    QCOMPARE(experienceHumanSize(1536), QStringLiteral("1.5K"));
    QCOMPARE(experienceHumanSize(1023), QStringLiteral("1023B"));
    // T is the largest unit, so larger sizes keep growing in T: 3 PiB prints as 3072T.
    QCOMPARE(experienceHumanSize(3.0 * 1024 * 1024 * GiB), QStringLiteral("3072T"));
  }
};

QTEST_GUILESS_MAIN(ExperienceShellTest)
#include "test_experience_shell.moc"
