#pragma once

// One scripted conversation of the loopback assistant, shared by the tab's end-to-end test and the
// real-display pictures: the panel's current conversation with a short history, a question's job whose
// events stream a reply with a tool step, a load card and a command waiting for approval.

#include "support/fake_assistant_server.h"

#include <boost/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace assistant_script {

inline const QString kBase = QStringLiteral("/api/admin/v1/global-ai");
inline const QString kMessages = kBase + QStringLiteral("/conversations/s1/messages");
inline const QString kJob = kBase + QStringLiteral("/jobs/job-1");

inline FakeAnswer ok(boost::json::value data) {
  return FakeAnswer::json(200, {{"success", true}, {"data", std::move(data)}});
}

inline QByteArray sseEvent(int id, const char* name, const QByteArray& data) {
  return "id: " + QByteArray::number(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

// The answers of a panel whose current conversation "日常巡检" holds one earlier exchange.
inline void serve(FakeAssistantServer& server) {
  server.setAnswer("GET", kBase + QStringLiteral("/conversations/current"),
                   ok({{"conversation", {{"sessionId", "s1"}, {"title", "日常巡检"}}}}));
  server.setAnswer(
      "GET", kBase + QStringLiteral("/conversations"),
      ok({{"currentSessionId", "s1"},
          {"conversations", {{{"sessionId", "s1"}, {"title", "日常巡检"}}, {{"sessionId", "s2"}, {"title", ""}}}}}));
  server.setAnswer("GET", kMessages,
                   ok({{"messages",
                        {{{"id", "m1"}, {"role", "user"}, {"kind", "chat"}, {"content", "昨晚有节点离线吗？"}},
                         {{"id", "m2"},
                          {"role", "assistant"},
                          {"kind", "chat"},
                          {"content", "没有。**5 台**节点整夜在线，最长的一次延迟抖动在 `02:14`。"}}}}}));
  server.setAnswer("POST", kMessages, ok({{"jobId", "job-1"}}));
  server.setAnswer("GET", kJob, ok({{"status", "running"}}));
  server.setAnswer("POST", kJob + QStringLiteral("/confirm"), FakeAnswer::json(200, {{"success", true}}));
  server.streamEvents(kJob + QStringLiteral("/events"));
}

// A load card of the last hour of node "东京-01", as the panel sends it.
inline QByteArray loadCard(const QDateTime& end) {
  boost::json::array points;
  for (int i = 0; i <= 12; ++i) {
    const QDateTime at = end.addSecs(qint64(i - 12) * 300);
    const double cpu = 40 + 45 * (i >= 8 ? 1.0 : i / 8.0) - (i == 12 ? 3 : 0);
    points.push_back({{"ts", at.toMSecsSinceEpoch()}, {"cpu", cpu}, {"mem", 55 + i}});
  }
  boost::json::object card{{"v", 1},
                           {"kind", "load_trend"},
                           {"name", "东京-01"},
                           {"from", end.addSecs(-3600).toMSecsSinceEpoch()},
                           {"to", end.toMSecsSinceEpoch()},
                           {"points", points}};
  return QByteArray::fromStdString(boost::json::serialize(boost::json::object{{"cardId", "load-1"}, {"card", card}}));
}

inline QByteArray approval(const QDateTime& expiresAt) {
  return QByteArray(R"({"approvalId":"ap-1","command":"systemctl restart app","commandHash":"h1",)") +
         R"("targetSids":["n1"],"targetLabels":["东京-01"],"riskLevel":"medium","expiresAt":)" +
         QByteArray::number(expiresAt.toMSecsSinceEpoch()) + "}";
}

// The job's events up to the approval: reasoning, a tool step, the card, the reply and the approval.
inline QByteArray turnEvents(const QDateTime& now) {
  return sseEvent(1, "global_ai.text_delta", R"({"channel":"assistant","delta":"我先查一下东京-01 的负载。"})") +
         ": keep-alive\n\n" + sseEvent(2, "global_ai.tool_call", R"({"stepId":"st1","alias":"查询负载"})") +
         sseEvent(3, "global_ai.tool_step", R"({"stepId":"st1","ok":true,"message":"CPU 82%，内存 67%"})") +
         sseEvent(4, "global_ai.card", loadCard(now)) +
         sseEvent(5, "global_ai.text_delta",
                  R"({"channel":"assistant","delta":"过去一小时 CPU 从 40% 升到 **85%**，内存平稳。\n\n)"
                  R"(可能的原因：\n1. 应用进程占用升高\n2. 定时任务集中执行\n\n建议先重启应用：)"
                  R"(\n```\nsystemctl restart app\n```"})") +
         sseEvent(6, "global_ai.confirmation_required", approval(now.addSecs(300)));
}

// After the decision: the command runs, its result arrives and the job ends.
inline QByteArray endEvents() {
  return sseEvent(7, "global_ai.exec_start", R"({"command":"systemctl restart app"})") +
         sseEvent(8, "global_ai.tool_result",
                  R"({"commandHash":"h1","ok":true,"results":[{"target":"东京-01","ok":true}]})") +
         sseEvent(9, "global_ai.done", "{}");
}

}  // namespace assistant_script
