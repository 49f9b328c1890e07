/*
 * Sorts nodes into the terminal tab's four groups and names those groups. `terminalNodeGroupOf`
 * picks a group from the online flag and the SSH hint. `terminalNodeSections` filters the nodes by
 * name and builds one entry for each remaining node. Each entry goes into its group's section, and
 * only sections with entries are returned, in display order.
 */
#include "terminal/terminal_node_groups.h"

#include <array>

QString terminalNodeGroupTitle(TerminalNodeGroup group) {
  switch (group) {
    case TerminalNodeGroup::ready: return QStringLiteral("可连接");
    case TerminalNodeGroup::checking: return QStringLiteral("检测中");
    case TerminalNodeGroup::unconfigured: return QStringLiteral("未配置 SSH");
    // Offline breaks out of the switch so that its title comes from the return below, which also
    // covers any value outside the enum.
    case TerminalNodeGroup::offline: break;
  }
  return QStringLiteral("离线");
}

TerminalNodeGroup terminalNodeGroupOf(bool online, const std::optional<SshHint>& hint) {
  if (!online) return TerminalNodeGroup::offline;
  // A missing hint and a hint whose `configured` is empty both mean checking; only a known true or
  // false decides between ready and unconfigured.
  if (!hint || !hint->configured) return TerminalNodeGroup::checking;
  return *hint->configured ? TerminalNodeGroup::ready : TerminalNodeGroup::unconfigured;
}

QList<TerminalNodeSection> terminalNodeSections(const QList<NodeSnapshot>& nodes,
                                                const std::function<std::optional<SshHint>(const QString& sid)>& hintOf,
                                                const QString& search) {
  // An empty query keeps every node.
  const QString query = search.trimmed().toLower();
  // The array follows the enum's order, so `size_t(group)` indexes it directly and the output
  // keeps display order.
  std::array<TerminalNodeSection, 4> sections{{{TerminalNodeGroup::ready, {}},
                                               {TerminalNodeGroup::checking, {}},
                                               {TerminalNodeGroup::unconfigured, {}},
                                               {TerminalNodeGroup::offline, {}}}};
  for (const NodeSnapshot& node : nodes) {
    if (!query.isEmpty() && !node.name().toLower().contains(query)) continue;
    // Without `hintOf`, every entry has no hint, so online nodes land in checking.
    TerminalNodeEntry entry{node, hintOf ? hintOf(node.sid()) : std::nullopt};
    sections[size_t(entry.group())].entries.append(std::move(entry));
  }
  QList<TerminalNodeSection> shown;
  for (TerminalNodeSection& section : sections) {
    if (!section.entries.isEmpty()) shown.append(std::move(section));
  }
  return shown;
}
