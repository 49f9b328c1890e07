#pragma once

#include "nodes/node_snapshot.h"
#include "terminal/ssh_hints_cache.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The terminal tab's groups, in display order.
enum class TerminalNodeGroup {
  ready,         // "可连接": online and SSH configured
  checking,      // "检测中": online, no answer yet (queued, running or failed)
  unconfigured,  // "未配置 SSH": online and the panel holds no SSH data
  offline,       // "离线": whatever the hint
};

QString terminalNodeGroupTitle(TerminalNodeGroup group);
TerminalNodeGroup terminalNodeGroupOf(bool online, const std::optional<SshHint>& hint);

// One node as the tab shows it.
struct TerminalNodeEntry {
  NodeSnapshot node;
  std::optional<SshHint> hint;

  TerminalNodeGroup group() const { return terminalNodeGroupOf(node.online(), hint); }
  // A terminal can be opened.
  bool isReady() const { return node.online() && hint && hint->configured == true; }
  // Shows the spinner: online with no hint, or its check queued or running.
  bool isChecking() const { return node.online() && (!hint || hint->isChecking()); }
  // The failed check's text, shown under the name of an online node.
  std::optional<QString> subtitle() const { return node.online() && hint ? hint->message : std::nullopt; }
};

struct TerminalNodeSection {
  TerminalNodeGroup group;
  QList<TerminalNodeEntry> entries;  // in the store's order
};

// The nodes whose name contains the search (trimmed, ignoring case), in their groups; only groups with
// nodes, in display order.
QList<TerminalNodeSection> terminalNodeSections(const QList<NodeSnapshot>& nodes,
                                                const std::function<std::optional<SshHint>(const QString& sid)>& hintOf,
                                                const QString& search);
