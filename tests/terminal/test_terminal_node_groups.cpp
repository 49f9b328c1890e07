// The terminal tab's groups: which group a node goes into, what its tile shows, and the name search.

#include "hints_test_support.h"

#include <QTest>

namespace {

NodeSnapshot node(const char* sid, const char* name, bool online) {
  // Designated initializers set only the id, name and online flag; every other field keeps its
  // default.
  return NodeSnapshot({.sid = QString::fromUtf8(sid), .name = QString::fromUtf8(name), .online = online});
}

}  // namespace

class TerminalNodeGroupsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void groupAndTileByOnlineFlagAndHint_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<std::optional<SshHint>>("hint");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<QString>("subtitle");
    // Each row gives the online flag and the hint, then the expected group title, the ready and
    // checking flags and the subtitle. An offline node always goes to "离线" and never shows the
    // failure text. An online node with no hint, a running check or a failed check stays in "检测中".
    // A failure ends isChecking and shows its text as the subtitle.
    const QString failed = QStringLiteral("终端连接失败");
    QTest::newRow("online, never asked") << true << std::optional<SshHint>() << "检测中" << false << true << QString();
    QTest::newRow("online, running") << true << std::optional(SshHint::checking()) << "检测中" << false << true
                                     << QString();
    QTest::newRow("online, failed") << true << std::optional(SshHint::failed(failed)) << "检测中" << false << false
                                    << failed;
    QTest::newRow("online, configured") << true << std::optional(SshHint::answered(true)) << "可连接" << true << false
                                        << QString();
    QTest::newRow("online, not configured")
        << true << std::optional(SshHint::answered(false)) << "未配置 SSH" << false << false << QString();
    QTest::newRow("offline, configured") << false << std::optional(SshHint::answered(true)) << "离线" << false << false
                                         << QString();
    QTest::newRow("offline, failed: no text shown")
        << false << std::optional(SshHint::failed(failed)) << "离线" << false << false << QString();
    QTest::newRow("offline, never asked") << false << std::optional<SshHint>() << "离线" << false << false << QString();
  }
  void groupAndTileByOnlineFlagAndHint() {
    QFETCH(bool, online);
    QFETCH(std::optional<SshHint>, hint);
    QFETCH(QString, group);
    QFETCH(bool, ready);
    QFETCH(bool, checking);
    QFETCH(QString, subtitle);
    // An entry pairs a node with an optional hint; an absent hint behaves like a check in
    // progress.
    const TerminalNodeEntry entry{node("a", "a", online), hint};
    QCOMPARE(terminalNodeGroupTitle(entry.group()), group);
    QCOMPARE(entry.isReady(), ready);
    QCOMPARE(entry.isChecking(), checking);
    QCOMPARE(entry.subtitle().value_or(QString()), subtitle);
  }

  void sectionsKeepTheStoreOrderAndSkipEmptyGroups() {
    const QList<NodeSnapshot> nodes{node("off1", "东京", false), node("r1", "hk-1", true), node("u1", "sg", true),
                                    node("c1", "us", true),      node("r2", "hk-2", true), node("off2", "fra", false)};
    const QHash<QString, SshHint> hints{{"r1", SshHint::answered(true)},
                                        {"r2", SshHint::answered(true)},
                                        {"u1", SshHint::answered(false)},
                                        {"off1", SshHint::answered(true)}};
    // Sids missing from the map give nullopt, the same as a node that was never asked.
    const auto hintOf = [&](const QString& sid) -> std::optional<SshHint> {
      return hints.contains(sid) ? std::optional(hints.value(sid)) : std::nullopt;
    };
    // Sections come in a fixed group order, whatever the order of the nodes, and each keeps the
    // input order within itself. c1 has no hint, so it is listed under "检测中". An empty hint
    // function counts every online node as being checked, and groups left with no nodes are
    // omitted.
    QCOMPARE(sectionsText(terminalNodeSections(nodes, hintOf, QString())),
             (QStringList{"可连接:r1,r2", "检测中:c1", "未配置 SSH:u1", "离线:off1,off2"}));
    // No hints at all: every online node is being checked.
    QCOMPARE(sectionsText(terminalNodeSections(nodes, {}, QString())),
             (QStringList{"检测中:r1,u1,c1,r2", "离线:off1,off2"}));
    // No nodes give no sections at all.
    QVERIFY(terminalNodeSections({}, hintOf, QString()).isEmpty());
  }

  void searchMatchesNamesOnlyIgnoringCaseAndBlanks_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("sids");
    // The search compares only the display name, ignoring case and leading and trailing blanks. An
    // empty search keeps every node, including offline ones. A match on the sid or the hostname
    // does not count.
    QTest::newRow("empty") << QString() << QStringList{"a", "b", "c"};
    QTest::newRow("upper case finds lower case") << "HK" << QStringList{"a", "b"};
    QTest::newRow("trimmed") << "  hk-2 " << QStringList{"b"};
    QTest::newRow("Chinese") << "东京" << QStringList{"c"};
    QTest::newRow("not the sid") << "a" << QStringList{};
    QTest::newRow("not the host name") << "edge" << QStringList{};
  }
  void searchMatchesNamesOnlyIgnoringCaseAndBlanks() {
    QFETCH(QString, search);
    QFETCH(QStringList, sids);
    const QList<NodeSnapshot> nodes{
        NodeSnapshot({.sid = "a", .name = "hk-1", .hostname = QStringLiteral("hk1-edge"), .online = true}),
        NodeSnapshot({.sid = "b", .name = "Hk-2", .online = false}),
        NodeSnapshot({.sid = "c", .name = "东京 Tokyo", .online = true})};
    QStringList found;
    for (const TerminalNodeSection& section : terminalNodeSections(nodes, {}, search)) {
      for (const TerminalNodeEntry& entry : section.entries) found.append(entry.node.sid());
    }
    // Entries from all sections are collected and sorted, so only which nodes were found is
    // compared, not their groups or their order.
    found.sort();
    QCOMPARE(found, sids);
  }
};

QTEST_GUILESS_MAIN(TerminalNodeGroupsTest)
#include "test_terminal_node_groups.moc"
