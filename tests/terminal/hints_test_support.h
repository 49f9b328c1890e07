#pragma once

// What the readiness tests share: a connected session whose connection can turn read-only or be
// replaced, the path the readiness check of a node is asked on, and the groups as text.

#include "core/panel_http.h"
#include "terminal/ssh_hints_cache.h"
#include "terminal/terminal_node_groups.h"

#include "support/scripted_panel_session.h"

#include <memory>

class HintsSession : public ScriptedPanelSession {
 public:
  using ScriptedPanelSession::ScriptedPanelSession;

  bool readonly = false;

  std::optional<PanelConnectionInfo> connectionInfo() const override {
    if (!client) return std::nullopt;
    PanelConnectionInfo info;
    info.baseUrl = client->baseUrl();
    info.isReadonly = readonly;
    return info;
  }
  void setReadonly(bool value) {
    readonly = value;
    Q_EMIT changed();
  }
  // A new connection to the same panel; the old client is handed back so a test can keep it alive.
  std::unique_ptr<PanelHttp> switchConnection() {
    std::unique_ptr<PanelHttp> old = std::move(client);
    client = std::make_unique<PanelHttp>(old->baseUrl());
    Q_EMIT changed();
    return old;
  }
};

inline QString hintsPath(const QString& sid) { return QStringLiteral("/") + sshHintsPath(sid); }

// "title:sid,sid" per group, in display order.
inline QStringList sectionsText(const QList<TerminalNodeSection>& sections) {
  QStringList out;
  for (const TerminalNodeSection& section : sections) {
    QStringList sids;
    for (const TerminalNodeEntry& entry : section.entries) sids.append(entry.node.sid());
    out.append(terminalNodeGroupTitle(section.group) + QStringLiteral(":") + sids.join(','));
  }
  return out;
}

// Runs a task on and sets `done` when it has ended; `done` must outlive the task.
inline QCoro::Task<> markWhenDone(QCoro::Task<> task, bool& done) {
  co_await std::move(task);
  done = true;
}
